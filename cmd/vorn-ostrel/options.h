// The command line of the server: its options, their defaults and the product's name.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "core/base/error.h"
#include "core/updates/release.h"

namespace entry {

// The edition printed by --version before the version.
inline constexpr char kProductName[] = "Vorn Ostrel Quenn";
// The name of the option set, shown in the usage.
inline constexpr char kFlagSetName[] = "vorn-ostrel";
// The maker's public signed release feed, shared with the desktop program.
using updates::kDefaultReleaseFeed;
inline constexpr char kDefaultListen[] = "127.0.0.1:18308";

inline constexpr char kErrUnexpectedArgs[] = "unexpected Ostrel arguments";

// Every option of the command line. Fields named like the application's options receive them
// unchanged; the others are used by the entry itself.
struct Options {
  bool version = false;
  bool parent_stdin = false;
  int64_t DesktopOwnerPID = 0;
  std::string listen = kDefaultListen;
  std::string api_listen;
  bool trusted_lan = false;
  std::string DataRoot;
  std::string UIDist;
  std::string ToolchainRoot;
  std::string SharedRoot;
  std::string VaultRoot;
  std::string RecoveryRoot;
  std::string SystemLocales;
  std::string ReleaseRoot;
  std::string PublicReleaseFeed = kDefaultReleaseFeed;
  bool EngineeringInstallers = false;
  std::string CompilerComponentRoot;
  bool ProjectWrites = false;
  bool CompilerDistribution = false;
  bool CompilerSignerFromVault = false;
  std::string Hosts;    // comma-separated, split by Check
  std::string Origins;  // comma-separated, split by Check
};

// Parses the arguments (without the program name). Parser errors and help requests (the usage
// goes to `usage_out`) fail with the parser's message; a positional argument fails with
// "unexpected Ostrel arguments".
base::Result<Options> ParseOptions(std::span<const std::string> args, std::ostream& usage_out);

}  // namespace entry
