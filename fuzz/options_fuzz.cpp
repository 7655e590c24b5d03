// Command lines from outside (the arguments separated by NUL bytes): the server's options parse
// and check with a verdict, the options parsed are written back as a command line that parses to
// the same options, options given again later win, and integer texts read as the standard
// library reads their decimal and hexadecimal forms.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cmd/vorn-ostrel/check.h"
#include "cmd/vorn-ostrel/options.h"
#include "core/http/hostport.h"
#include "fuzz/support/check.h"
#include "lib/entry/flags.h"

using fuzzsupport::Require;

namespace {

// Ties every option into one tuple so that two parsed option sets compare field by field with ==.
// An option left out of this list is never compared by the round-trip checks below.
auto Fields(const entry::Options& o) {
  return std::tie(o.version, o.parent_stdin, o.DesktopOwnerPID, o.listen, o.api_listen,
                  o.trusted_lan, o.DataRoot, o.UIDist, o.ToolchainRoot, o.SharedRoot, o.VaultRoot,
                  o.RecoveryRoot, o.SystemLocales, o.ReleaseRoot, o.PublicReleaseFeed,
                  o.EngineeringInstallers, o.CompilerComponentRoot, o.ProjectWrites,
                  o.CompilerDistribution, o.CompilerSignerFromVault, o.Hosts, o.Origins);
}

// The command line that sets every option to its value in `o`.
std::vector<std::string> CommandLine(const entry::Options& o) {
  // Writes each boolean as an explicit --name=true or --name=false rather than a bare flag, so a
  // false value can override a true given earlier.
  auto flag = [](const char* name, bool v) {
    return "--" + std::string(name) + "=" + (v ? "true" : "false");
  };
  // The line mixes forms on purpose: a single dash with the value as the next argument
  // (desktop-owner-pid), two dashes with a separate value (api-listen), and --name=value for the
  // rest. The round trip therefore covers every form.
  return {flag("version", o.version),
          flag("parent-stdin", o.parent_stdin),
          "-desktop-owner-pid",
          std::to_string(o.DesktopOwnerPID),
          "--listen=" + o.listen,
          "--api-listen",
          o.api_listen,
          flag("trusted-lan", o.trusted_lan),
          "--data-root=" + o.DataRoot,
          "--ui-dist=" + o.UIDist,
          "--toolchains=" + o.ToolchainRoot,
          "--collaboration-root=" + o.SharedRoot,
          "--vault-root=" + o.VaultRoot,
          "--recovery-root=" + o.RecoveryRoot,
          "--system-locales=" + o.SystemLocales,
          "--release-root=" + o.ReleaseRoot,
          "--release-feed=" + o.PublicReleaseFeed,
          flag("engineering-installers", o.EngineeringInstallers),
          "--compiler-components=" + o.CompilerComponentRoot,
          flag("project-writes", o.ProjectWrites),
          flag("compiler-distribution", o.CompilerDistribution),
          flag("compiler-signer-from-vault", o.CompilerSignerFromVault),
          "--hosts=" + o.Hosts,
          "--origins=" + o.Origins};
}

// Checks the listen plan only when entry::Check accepts the options and token. A refused plan
// proves nothing here.
void CheckPlan(const entry::Options& o, std::string_view token) {
  auto plan = entry::Check(o, token);
  if (!plan) return;
  Require(!plan->listen.empty() && plan->listen.front() == o.listen, "the listener comes first");
  for (const std::string& address : plan->listen) {
    auto hp = http::SplitHostPort(address);
    Require(hp && http::ClassifyIP(hp->host) != http::LiteralIP::kNotIP,
            "a listener is a literal IP and a port");
    // A token counts only from kMinNetworkTokenBytes up. The fuzzer's token is empty, "short" or
    // 32 bytes, chosen by size % 3.
    Require(o.trusted_lan || token.size() >= entry::kMinNetworkTokenBytes ||
                http::ClassifyIP(hp->host) == http::LiteralIP::kLoopback,
            "a listener off the loopback needs a token or trust");
  }
  std::string hosts;
  // Joins the hosts with commas. For example, {"a", "b"} gives "a,b". The result must match
  // o.Hosts byte for byte, so an option such as "a,,b" must keep its empty entry.
  for (size_t i = 0; i < plan->hosts.size(); ++i) hosts += (i == 0 ? "" : ",") + plan->hosts[i];
  Require(hosts == o.Hosts, "the hosts are the option split at commas");
}

// Integer texts that the standard library reads too: decimal and 0x hexadecimal without
// underscores or a leading zero.
void CheckInteger(std::string_view text) {
  auto got = entry::ParseInt64Text(text);
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  int base = 10;
  // Only 0x followed by at least one digit counts as hexadecimal. "-0x1F" becomes "-1F" in base
  // 16, which reads as -31. A bare "0x" falls to the next branch and is skipped.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    return;  // octal in Go's syntax
  }
  // from_chars takes no '+' and no underscore. Texts with a second sign or with underscores are
  // left unchecked, and so is a sign with no digits, such as "-".
  if (digits.empty() || digits.find_first_of("_+-") != std::string_view::npos) return;
  std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  int64_t want = 0;
  auto [end, ec] = std::from_chars(signed_digits.data(),
                                   signed_digits.data() + signed_digits.size(), want, base);
  // from_chars stops at the first byte that is not a digit. If it did not read everything, as with
  // "12a" or an empty parse, the parser must refuse the text too.
  if (end != signed_digits.data() + signed_digits.size()) {
    Require(!got, "a text the library cannot read is refused");
    return;
  }
  // "9223372036854775808" is past int64 and must be refused with kErrIntRange.
  // "-9223372036854775808" fits and reads.
  if (ec == std::errc::result_out_of_range) {
    Require(!got && got.error().message == entry::kErrIntRange, "out of range as the library says");
    return;
  }
  Require(got && *got == want, "an integer reads as the library reads it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!text.empty()) {
    // Splits the input at NUL bytes. "a\0b" gives "a" and "b", and a trailing NUL gives a trailing
    // empty argument. Empty input gives no arguments at all.
    for (size_t start = 0;;) {
      const size_t nul = text.find('\0', start);
      args.emplace_back(text.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }
  for (const std::string& a : args) {
    CheckInteger(a);
    // Also checks the value after '=', so "--x=0x10" tests "0x10".
    if (size_t eq = a.find('='); eq != std::string::npos) CheckInteger(a.substr(eq + 1));
  }

  std::ostringstream usage;
  auto options = entry::ParseOptions(args, usage);
  const std::string token = size % 3 == 0 ? "" : size % 3 == 1 ? "short" : std::string(32, 't');
  if (!options) {
    // On failure, the usage text must be printed exactly when the error is a help request.
    Require(usage.str().empty() == (options.error().message != entry::kErrHelp),
            "the usage is printed on a help request only");
    return 0;
  }
  Require(usage.str().empty(), "no usage without a help request");
  CheckPlan(*options, token);

  const std::vector<std::string> line = CommandLine(*options);
  auto again = entry::ParseOptions(line, usage);
  Require(again && Fields(*again) == Fields(*options), "options written back parse the same");
  bool ended = false;
  // After "--", the appended options would not be read as flags, so the later-wins check is
  // skipped.
  for (const std::string& a : args) ended |= a == "--";
  if (!ended) {
    std::vector<std::string> both = args;
    both.insert(both.end(), line.begin(), line.end());
    // The written line sets every option, so appending it to the input must yield the same options
    // as the line alone, with each later value winning.
    auto later = entry::ParseOptions(both, usage);
    Require(later && Fields(*later) == Fields(*options), "options given later win");
  }
  return 0;
}
