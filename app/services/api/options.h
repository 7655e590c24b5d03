// The configuration of the server application; App owns it and the route families read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/client.h"

namespace app {

// The configuration of the server application, filled from the command line.
struct Options {
  std::string DataRoot;
  std::string UIDist;
  std::string ToolchainRoot;
  std::string SharedRoot;
  std::string VaultRoot;
  std::string SystemLocales;
  std::string RecoveryRoot;
  std::string ReleaseRoot;
  std::string CompilerComponentRoot;
  std::string PublicReleaseFeed;
  std::string ReleasePublicKey;
  // The release key that signed releases are checked against: the configured one, else the
  // built-in one.
  std::string_view ReleaseKeyPEM() const;
  // The client of release feed requests; none: the default client.
  std::optional<http::Client> ReleaseHTTPClient;
  std::string Token;
  // The login with which the preview relay signs into every preview runtime; no built-in value,
  // and without both the relay refuses to run.
  std::string PreviewUser;
  std::string PreviewPassword;
  std::vector<std::string> Hosts;
  std::vector<std::string> Origins;
  bool ProjectWrites = false;
  bool CompilerDistribution = false;
  bool CompilerSignerFromVault = false;
  bool EngineeringInstallers = false;
  int64_t DesktopOwnerPID = 0;
};

}  // namespace app
