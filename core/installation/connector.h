// The compiler Host that a Connector release carries: its descriptors and the check that binds
// the installed Host to the release.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace installation {

inline constexpr std::string_view kConnectorDescriptorFile = "connector-install.json";
inline constexpr std::string_view kHostDirectory = "CompilerHost";
inline constexpr std::string_view kHostDescriptorFile = "CompilerHost/compiler-host.json";
inline constexpr std::string_view kHostEntry = "app/k58342.02/src/local-compiler-host.mjs";
inline constexpr int64_t kMaxConnectorDescriptorBytes = 4096;
inline constexpr int64_t kMaxHostDescriptorBytes = 8388608;

inline constexpr char kErrConnectorDescriptorFile[] =
    "installed Connector descriptor missing or oversized";
inline constexpr char kErrConnectorDescriptor[] = "invalid installed Connector descriptor";
inline constexpr char kErrHostOversized[] = "installed compiler Host descriptor oversized";
inline constexpr char kErrHostIdentity[] = "installed compiler Host identity mismatch";
inline constexpr char kErrHostFiles[] = "installed compiler Host file inventory mismatch";
inline constexpr char kErrHostIncomplete[] = "installed compiler Host is incomplete";

// connector-install.json.
struct ConnectorDescriptor {
  int64_t formatVersion = 0;
  std::string component;
  std::string version;
  std::string hostDirectory;
  std::string hostSHA256;
};

// CompilerHost/compiler-host.json.
struct CompilerHostDescriptor {
  int64_t formatVersion = 0;
  std::string platform;
  std::string node;
  std::string entry;
  std::map<std::string, std::string> files;  // path below CompilerHost -> digest
};

// Where a verified Connector release keeps its compiler Host, and that Host's digest.
struct CompilerHostBinding {
  std::string root;
  std::string sha256;
};

// Strict readings of the two descriptors.
base::Result<ConnectorDescriptor> DecodeConnectorDescriptor(std::string_view bytes);
base::Result<CompilerHostDescriptor> DecodeCompilerHostDescriptor(std::string_view bytes);

// Verifies `directory` as a Connector release of `version`, then its descriptor and its
// compiler Host for `platform` ("windows-amd64", "linux-amd64", ...).
base::Result<CompilerHostBinding> CheckConnector(const std::string& directory,
                                                 std::string_view version,
                                                 std::string_view platform);

// The file name of a program on `platform`: ".exe" appended on "windows-" platforms.
std::string ExecutableName(std::string_view base, std::string_view platform);

}  // namespace installation
