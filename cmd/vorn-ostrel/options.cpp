/*
 * ParseOptions fills an Options by binding each field to a named option of one FlagSet, then lets
 * the set parse the arguments. Parse errors and help requests come back with the parser's own
 * message. Any argument left over after the options ends the parse as a failure, so a successful
 * result has consumed every argument. The values are only parsed here, not checked against each
 * other.
 */
#include "cmd/vorn-ostrel/options.h"

#include "lib/entry/flags.h"

namespace entry {

base::Result<Options> ParseOptions(std::span<const std::string> args, std::ostream& usage_out) {
  Options o;
  // The set's name heads the usage text as "Usage of vorn-ostrel:".
  FlagSet f(kFlagSetName);
  f.Bool("version", &o.version, false,
         "Print Ostrel version without opening state or starting services");
  f.Bool("parent-stdin", &o.parent_stdin, false,
         "Stop gracefully when the owning launcher closes stdin");
  // Only the integer syntax is checked here; a negative value still parses, and whether a PID may
  // be given without --parent-stdin is decided later, when the run checks the options.
  f.Int64("desktop-owner-pid", &o.DesktopOwnerPID, 0, "Owning installed desktop launcher process");
  // Keep each default passed here equal to the struct's initializer: this is the value the usage
  // prints after "(default ...)".
  f.String("listen", &o.listen, kDefaultListen, "Ostrel listen address");
  f.String("api-listen", &o.api_listen, "",
           "Optional separate API listener with the same authenticated handler");
  f.Bool("trusted-lan", &o.trusted_lan, false,
         "Explicitly permit unauthenticated access on a trusted private network");
  f.String("data-root", &o.DataRoot, "", "Private Ostrel Quenn state root");
  f.String("ui-dist", &o.UIDist, "", "Compiled Vue editor directory");
  f.String("toolchains", &o.ToolchainRoot, "", "Read-only existing compiler catalog");
  f.String("collaboration-root", &o.SharedRoot, "", "Read-only existing collaborative store");
  f.String("vault-root", &o.VaultRoot, "",
           "Explicit private Node-compatible credential vault; stop the old writer first");
  f.String("recovery-root", &o.RecoveryRoot, "",
           "Explicit private existing recovery archive store; stop the old writer first");
  f.String("system-locales", &o.SystemLocales, "",
           "Installed system translation catalog directory");
  f.String("release-root", &o.ReleaseRoot, "", "Readonly signed application update feed");
  // An explicit empty value ("--release-feed=") replaces this non-empty default.
  f.String("release-feed", &o.PublicReleaseFeed, kDefaultReleaseFeed,
           "Company HTTPS signed release feed; empty disables online downloads");
  f.Bool("engineering-installers", &o.EngineeringInstallers, false,
         "Explicitly expose RSA-signed unapproved desktop installers; never enabled by browser "
         "requests");
  f.String("compiler-components", &o.CompilerComponentRoot, "",
           "Explicit private shared compiler object store");
  f.Bool("project-writes", &o.ProjectWrites, false,
         "Enable Quenn project file operations through the operator Connector");
  f.Bool("compiler-distribution", &o.CompilerDistribution, false,
         "Enable signed shared compiler components with a persistent private Ostrel signing key");
  f.Bool("compiler-signer-from-vault", &o.CompilerSignerFromVault, false,
         "Explicitly reuse the existing Node vault compiler signer; never replace a different "
         "Quenn identity");
  f.String("hosts", &o.Hosts, "", "Comma-separated exact allowed host names");
  f.String("origins", &o.Origins, "", "Comma-separated exact allowed browser origins");

  auto positional = f.Parse(args, usage_out);
  if (!positional) return std::unexpected(std::move(positional.error()));
  // Leftovers include a bare "-", anything after "--", and a word after a bool switch such as
  // "false" in "--parent-stdin false", because a switch takes no separate value.
  if (!positional->empty()) return base::Fail(kErrUnexpectedArgs);
  return o;
}

}  // namespace entry
