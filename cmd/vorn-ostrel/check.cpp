/*
 * Validates the server's options in start-up order and returns the first failure. Otherwise it
 * builds the start plan: the token, the listen addresses with the API one second, and the host and
 * origin lists split at commas.
 */
#include "cmd/vorn-ostrel/check.h"

#include "core/http/hostport.h"

namespace entry {

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

base::Result<StartPlan> Check(const Options& options, std::string_view token) {
  // A negative owner pid always fails, a positive one needs the parent stdin transport, and 0
  // passes.
  if (options.DesktopOwnerPID < 0 || (options.DesktopOwnerPID > 0 && !options.parent_stdin)) {
    return base::Fail(kErrDesktopOwnership);
  }

  StartPlan plan;
  plan.options = options;
  plan.token = std::string(token);
  plan.listen.push_back(options.listen);
  if (!options.api_listen.empty()) {
    // Only an identical string is refused here; two different spellings of one address both pass.
    if (options.api_listen == options.listen) return base::Fail(kErrSameListeners);
    plan.listen.push_back(options.api_listen);
  }

  for (const std::string& address : plan.listen) {
    auto split = http::SplitHostPort(address);
    if (!split) return std::unexpected(std::move(split.error()));
    http::LiteralIP ip = http::ClassifyIP(split->host);
    if (ip == http::LiteralIP::kNotIP) return base::Fail(kErrLiteralIP);
    if (ip != http::LiteralIP::kLoopback && token.size() < kMinNetworkTokenBytes &&
        !options.trusted_lan) {
      return base::Fail(kErrNetworkToken);
    }
  }

  if (options.CompilerSignerFromVault &&
      (!options.ProjectWrites || !options.CompilerDistribution)) {
    return base::Fail(kErrSignerMigration);
  }

  plan.hosts = SplitList(options.Hosts);
  plan.origins = SplitList(options.Origins);
  return plan;
}

}  // namespace entry
