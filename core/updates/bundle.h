// What a downloaded release must prove before it is staged: the identity of its bundle against
// the signed record, Authenticode trust of Windows executables, and a bounded self-test of the
// executable it brings.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/platform/paths.h"
#include "core/updates/release.h"

namespace updates {

inline constexpr char kErrConnectorInventory[] =
    "Connector bundle inventory differs from signed identity";
inline constexpr char kErrConnectorHost[] = "Connector compiler Host differs from signed identity";
inline constexpr char kErrConnectorExecutable[] =
    "Connector executable differs from signed bundle identity";
inline constexpr char kErrOstrelInventory[] = "Ostrel inventory differs from signed identity";
inline constexpr char kErrOstrelIncomplete[] = "complete Ostrel API/editor/launcher required";
inline constexpr char kErrOstrelLauncher[] = "Ostrel launcher differs from signed identity";
// Followed by the file's base name, ": " and the trust provider's failure.
inline constexpr char kErrAuthenticode[] = "Windows Authenticode trust validation failed for ";
inline constexpr char kErrNoTrustProvider[] = "no Windows trust provider on this platform";
// Followed by the run failure and the kept output in parentheses.
inline constexpr char kErrSelfTestFailed[] = "new release self-test failed: ";
inline constexpr char kErrSelfTestOverflow[] =
    "new release self-test exceeds the bounded16KiB contract";
inline constexpr char kErrConnectorProbe[] = "Connector installed application/Host probe mismatch";
inline constexpr char kErrManagerProbe[] = "Manager self-test contract mismatch";
inline constexpr char kErrManagerFeaturesProbe[] =
    "Manager self-test software capabilities mismatch";
inline constexpr char kErrManagerWorkspace[] =
    "local canonical Manager self-test workspace required";

inline constexpr std::chrono::seconds kSelfTestTimeout{20};
// Name prefixes of the self-test workspaces in the cache.
inline constexpr std::string_view kSelfTestPrefix = "update-self-test-";
inline constexpr std::string_view kManagerSelfTestPrefix = ".manager-self-test-";
inline constexpr size_t kSelfTestOutputBytes = 16384;

// The file name of a release's main executable: "vorn-" and the component ("vorn-ostrel-desktop"
// for "ostrel"), with ".exe" on "windows-" platforms.
std::string executableName(std::string_view component, std::string_view platform);

// Identity of an unpacked bundle folder against the release's Connector or Ostrel contract.
base::Status verifyConnectorBundle(const std::string& folder, const Release& release);
base::Status verifyOstrelBundle(const std::string& folder, const Release& release);

// Asks the operating system whether it trusts the signature of a Windows executable. Checked only
// for Windows hosts; this build has no trust provider and refuses every file.
using AuthenticodeCheck = std::function<base::Status(const base::Context&, const std::string&)>;
base::Status verifyAuthenticode(const base::Context& ctx, const std::string& path);

// The whole environment of a Manager self-test child: "SystemRoot", "PATH", "USERPROFILE",
// "TEMP", "TMP" (the last three the workspace), or a refusal of the workspace path.
base::Result<std::vector<std::string>> managerProbeEnvironment(const std::string& workspace);

// The first 16 KiB of a self-test's output and whether more came.
struct boundedSelfTestOutput {
  std::string kept;
  bool overflow = false;
  // Keeps what fits and reports the whole chunk as written.
  size_t Write(std::string_view chunk);
};

// Runs the executable of a downloaded release in its self-test and checks what it reports:
// within `timeout` of `ctx`, in a workspace below paths.Cache named after `sha256` (the archive
// digest, 32 bytes), removed afterwards.
base::Status SelfTest(const base::Context& ctx, const std::string& executable,
                      const Release& release, std::string_view sha256, const platform::Paths& paths,
                      std::chrono::milliseconds timeout = kSelfTestTimeout);

}  // namespace updates
