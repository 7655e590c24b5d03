// The start-up checks of the server: which combinations of listeners, token and switches may run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/vorn-ostrel/options.h"
#include "core/base/error.h"

namespace entry {

// The environment variable holding the bearer token.
inline constexpr char kTokenVariable[] = "VORN_OSTREL_TOKEN";
// The login of the preview relay, read once at start like the token.
inline constexpr char kPreviewUserVariable[] = "VORN_PREVIEW_USER";
inline constexpr char kPreviewPasswordVariable[] = "VORN_PREVIEW_PASSWORD";
// A token this long lets a listener leave the loopback network.
inline constexpr size_t kMinNetworkTokenBytes = 32;

inline constexpr char kErrDesktopOwnership[] =
    "desktop ownership requires the private parent transport";
inline constexpr char kErrSameListeners[] = "API and UI listeners must use different addresses";
inline constexpr char kErrLiteralIP[] = "listen address must use a literal IP";
inline constexpr char kErrNetworkToken[] =
    "network Ostrel requires VORN_OSTREL_TOKEN or explicit --trusted-lan";
inline constexpr char kErrSignerMigration[] =
    "signer migration requires --project-writes and --compiler-distribution";

// What the checked command line starts.
struct StartPlan {
  Options options;
  std::string token;                 // the bearer token, unchanged ("" for none)
  std::vector<std::string> listen;   // one HTTP server per address, in this order
  std::vector<std::string> hosts;    // --hosts split at every comma
  std::vector<std::string> origins;  // --origins split at every comma
};

// Checks the options with the token read from the environment, in the order of start-up; the
// first failure is returned.
base::Result<StartPlan> Check(const Options& options, std::string_view token);

// Splits at every comma, keeping empty entries and spaces; "" gives no entries.
std::vector<std::string> SplitList(std::string_view text);

}  // namespace entry
