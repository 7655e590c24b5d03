/*
 * Checks a release against its signed Release record before it is staged. The verify functions
 * compare a bundle folder's inventory digest, host digest and executable size and digest with the
 * Connector or Ostrel contract, and stop at the first mismatch. SelfTest runs the release's
 * executable once, with arguments and environment chosen by component, and keeps its output up to
 * kSelfTestOutputBytes. For Connector releases, and for Manager releases that carry a manager
 * contract, that output is parsed as JSON and checked against the contract. A workspace named
 * under paths.Cache serves the run and is removed on every return after it is named.
 */
#include "core/updates/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/installation/connector.h"
#include "core/installation/inventory.h"
#include "core/json/parse.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/root.h"
#include "core/updates/control.h"

namespace updates {
namespace {

// Compared with release.component. Only this component gets a fresh mkdtemp workspace and the
// reduced child environment, and only it has its probe checked against release.manager.
constexpr std::string_view kManagerComponent = "runtime-manager";

// Contract mismatches in this file are reported with kInvalid and a fixed kErr message. Run, I/O
// and context failures keep their own codes.
std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// A regular file (not a link) of `size` bytes whose SHA-256 is `sha256`.
bool SameBinary(const std::string& path, int64_t size, std::string_view sha256) {
  // lstat does not follow a link, so a symbolic link fails S_ISREG even when its target would
  // match. The size is compared before hashing, so a file of the wrong length is never read.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size &&
         binaryHash(path) == sha256;
}

// binaryHash yields "" when the inventory file is missing or not a regular file, so such a folder
// fails the comparison with the signed inventory digest.
std::string InventoryHash(const std::string& folder) {
  return binaryHash(folder + "/" + std::string(installation::kInventoryFile));
}

// rfind returns npos when there is no slash, and npos + 1 wraps to 0: "a/b/c.exe" gives "c.exe",
// and "c.exe" stays whole.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Accepts the Connector's check-installation report only when all of these hold: its version is
// the release's, installedPayloadVerified is the boolean true, and compilerHost is an object. That
// object's sha256 must be the signed host digest, and its root must be the host directory inside
// the folder of the executable that was run.
base::Status CheckConnectorProbe(const json::Value& probe, const std::string& executable,
                                 const Release& release) {
  const json::Value* host = probe.Find("compilerHost");
  const json::Value* verified = probe.Find("installedPayloadVerified");
  auto text = [](const json::Value* v, std::string_view key) {
    const json::Value* m = v != nullptr ? v->Find(key) : nullptr;
    // A missing member, a non-string member or an absent host object yields a fixed placeholder
    // text in place of a value.
    return m != nullptr && m->IsString() ? std::string(m->Str()) : std::string("\x01");
  };
  if (text(&probe, "version") != release.info.version || verified == nullptr ||
      !verified->IsBool() || !verified->AsBool() || host == nullptr || !host->IsObject() ||
      text(host, "sha256") != release.connector->hostSha256 ||
      text(host, "root") !=
          platform::FolderOf(executable) + "/" + std::string(installation::kHostDirectory)) {
    return Refuse(kErrConnectorProbe);
  }
  return {};
}

// Reads an integer member in either number form the parser keeps: a native int, or number text
// that from_chars consumes whole. "7" gives 7, while "7.0" stops at '.' and gives nullopt. A
// nullopt never equals a contract value, so a missing member fails the comparison.
std::optional<int64_t> IntMember(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  if (m == nullptr || !m->IsNumber()) return std::nullopt;
  if (m->Form() == json::NumberForm::kInt) return m->AsInt();
  if (m->Form() == json::NumberForm::kText) {
    std::string_view t = m->NumberTextView();
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec == std::errc() && end == t.data() + t.size()) return n;
  }
  return std::nullopt;
}

// The Manager's report must name the expected application and the release version, and match the
// contract's protocol and state schema numbers. servicesStarted and plcContacted must both be
// present as the boolean false, so a missing flag is a mismatch.
base::Status CheckManagerProbe(const json::Value& probe, const Release& release) {
  const ManagerContract& c = *release.manager;
  auto is_false = [&](std::string_view key) {
    const json::Value* m = probe.Find(key);
    return m != nullptr && m->IsBool() && !m->AsBool();
  };
  const json::Value* app = probe.Find("application");
  const json::Value* version = probe.Find("version");
  if (app == nullptr || !app->IsString() || app->Str() != "Vorn Runtime Manager" ||
      version == nullptr || !version->IsString() || version->Str() != release.info.version ||
      IntMember(probe, "managerProtocol") != c.protocol ||
      IntMember(probe, "stateSchema") != c.stateSchema || !is_false("servicesStarted") ||
      !is_false("plcContacted")) {
    return Refuse(kErrManagerProbe);
  }
  // Features must equal the contract list element by element and in the same order: ["a","b"]
  // against ["b","a"] fails, as do a non-string entry and a different length. The size check
  // guards the indexing in the loop.
  const json::Value* features = probe.Find("features");
  bool same =
      features != nullptr && features->IsArray() && features->Arr().size() == c.features.size();
  for (size_t i = 0; same && i < c.features.size(); ++i) {
    const json::Value& f = features->Arr()[i];
    same = f.IsString() && f.Str() == c.features[i];
  }
  if (!same) return Refuse(kErrManagerFeaturesProbe);
  return {};
}

}  // namespace

// "ostrel" is the only component whose base name gains "-desktop", giving "vorn-ostrel-desktop";
// "connector" gives "vorn-connector". installation::ExecutableName then applies the platform's
// form of the name.
std::string executableName(std::string_view component, std::string_view platform) {
  std::string base = "vorn-" + std::string(component);
  if (component == "ostrel") base += "-desktop";
  return installation::ExecutableName(base, platform);
}

// The checks run in order: contract validity and inventory digest, then
// installation::CheckConnector (whose errors pass through unchanged), then the host digest it
// reports, then the vorn-connector executable's size and digest.
base::Status verifyConnectorBundle(const std::string& folder, const Release& release) {
  if (!validConnectorContract(release.connector) ||
      InventoryHash(folder) != release.connector->inventorySha256) {
    return Refuse(kErrConnectorInventory);
  }
  const ConnectorContract& c = *release.connector;
  auto binding = installation::CheckConnector(folder, release.info.version, release.platform);
  if (!binding) return std::unexpected(binding.error());
  if (binding->sha256 != c.hostSha256) return Refuse(kErrConnectorHost);
  const std::string exe =
      folder + "/" + installation::ExecutableName("vorn-connector", release.platform);
  if (!SameBinary(exe, c.binarySize, c.binarySha256)) return Refuse(kErrConnectorExecutable);
  return {};
}

// installation::Verify must accept the inventory, and its file list must include the launcher, the
// vorn-ostrel executable and ui/index.html. Only the launcher is compared with the signed size and
// digest; the other two are checked for presence alone.
base::Status verifyOstrelBundle(const std::string& folder, const Release& release) {
  if (!validOstrelContract(release.ostrel) ||
      InventoryHash(folder) != release.ostrel->inventorySha256) {
    return Refuse(kErrOstrelInventory);
  }
  const OstrelContract& c = *release.ostrel;
  auto inventory = installation::Verify(folder, "ostrel", release.info.version);
  if (!inventory) return std::unexpected(inventory.error());
  const std::string launcher = executableName("ostrel", release.platform);
  for (const std::string& needed :
       {launcher, installation::ExecutableName("vorn-ostrel", release.platform),
        std::string("ui/index.html")}) {
    if (!inventory->files.contains(needed)) return Refuse(kErrOstrelIncomplete);
  }
  if (!SameBinary(folder + "/" + launcher, c.binarySize, c.binarySha256)) {
    return Refuse(kErrOstrelLauncher);
  }
  return {};
}

// An ended or cancelled context is reported first. Otherwise every path fails with kUnavailable
// and a message built from kErrAuthenticode, the base name, ": " and kErrNoTrustProvider.
base::Status verifyAuthenticode(const base::Context& ctx, const std::string& path) {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  // No trust provider here: fail closed. Windows hosts replace this check.
  return base::Fail(base::Code::kUnavailable,
                    std::string(kErrAuthenticode) + BaseName(path) + ": " + kErrNoTrustProvider);
}

// The workspace must be absolute, already in the form CleanPath returns, and free of NUL and line
// breaks, since it is written into three environment entries. Anything else is refused with
// kErrManagerWorkspace. The returned list is the child's entire environment; nothing is inherited
// from this process.
base::Result<std::vector<std::string>> managerProbeEnvironment(const std::string& workspace) {
  if (workspace.empty() || workspace.front() != '/' ||
      platform::CleanPath(workspace) != workspace || workspace.starts_with("\\\\") ||
      base::HasNulOrLineBreak(workspace)) {
    return Refuse(kErrManagerWorkspace);
  }
  // The system's own folders: the root and the folder of its programs.
  return std::vector<std::string>{"SystemRoot=/", "PATH=/usr/bin", "USERPROFILE=" + workspace,
                                  "TEMP=" + workspace, "TMP=" + workspace};
}

// room is what is left under the cap. With 16000 bytes kept and a 500-byte chunk, room is 384,
// those 384 bytes are kept and overflow is set. Once kept is full, room is 0 and nothing more is
// appended, so kept never exceeds kSelfTestOutputBytes. The whole chunk size is returned even when
// only part was kept.
size_t boundedSelfTestOutput::Write(std::string_view chunk) {
  const size_t room = kSelfTestOutputBytes - kept.size();
  if (chunk.size() > room) overflow = true;
  if (room > 0) kept.append(chunk.substr(0, std::min(room, chunk.size())));
  return chunk.size();
}

base::Status SelfTest(const base::Context& ctx, const std::string& executable,
                      const Release& release, std::string_view sha256, const platform::Paths& paths,
                      std::chrono::milliseconds timeout) {
  const bool manager = release.component == kManagerComponent;
  std::string workspace;
  if (manager) {
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder
    // with owner-only access. On failure, errno is reported with the pattern.
    std::string pattern = paths.Cache + "/" + std::string(kManagerSelfTestPrefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return base::FailSys("mkdtemp " + pattern, errno);
    workspace = pattern;
  } else {
    // Other components get a name fixed by the archive digest: the first 8 bytes of sha256 in hex,
    // 16 characters after kSelfTestPrefix. The folder is not created here, and only the generic
    // self-test arguments hand it to the child.
    workspace = paths.Cache + "/" + std::string(kSelfTestPrefix) +
                base::Hex(std::span(reinterpret_cast<const uint8_t*>(sha256.data()),
                                    std::min<size_t>(8, sha256.size())));
  }
  // Built after workspace is set, so every return below removes the workspace by its last path
  // component, through a Root opened on the cache folder. A failure to open the cache or to remove
  // the folder is ignored.
  struct Cleanup {
    const platform::Paths& paths;
    const std::string& workspace;
    ~Cleanup() {
      if (auto cache = platform::Root::Open(paths.Cache)) {
        (void)cache->RemoveAll(workspace.substr(workspace.rfind('/') + 1));
      }
    }
  } cleanup{paths, workspace};

  platform::Command cmd;
  cmd.path = executable;
  // The arguments follow which contract the release carries. Connector and Ostrel releases run
  // their own check commands; every other release, the Manager included, runs self-test with the
  // workspace as its data root.
  if (release.connector) {
    cmd.args = {"check-installation"};
  } else if (release.ostrel) {
    cmd.args = {"--self-test", "--quiet"};
  } else {
    cmd.args = {"self-test", "--data-root", workspace};
  }
  // Only the Manager gets the reduced environment from managerProbeEnvironment; other executables
  // inherit this process's environment.
  if (manager) {
    auto env = managerProbeEnvironment(workspace);
    if (!env) return std::unexpected(env.error());
    cmd.env = std::move(*env);
  } else {
    cmd.env = platform::CurrentEnvironment();
  }

  boundedSelfTestOutput output;
  // The timeout is layered on ctx, so cancelling ctx still ends the run earlier.
  auto bounded = ctx.WithTimeout(timeout);
  auto code = platform::RunCommand(bounded, cmd, [&](std::string_view s) { output.Write(s); });
  std::string failure;
  // A run that could not complete and a non-zero exit are both failures. The message carries the
  // kept output, e.g. "new release self-test failed: exit status 3 (...)".
  if (!code) {
    failure = code.error().message;
  } else if (*code != 0) {
    failure = "exit status " + std::to_string(*code);
  }
  if (!failure.empty()) {
    std::string message = std::string(kErrSelfTestFailed) + failure + " (" + output.kept + ")";
    // A non-zero exit becomes a generic failure. An error from RunCommand keeps its code and only
    // takes the longer message.
    if (code) return base::Fail(std::move(message));
    // Keeps what ended the run recognisable (a context's end).
    base::Error e = code.error();
    e.message = std::move(message);
    return std::unexpected(std::move(e));
  }
  // Overflow is checked only after a clean exit and before any parsing, so a report longer than
  // the cap is refused instead of parsed.
  if (output.overflow) return Refuse(kErrSelfTestOverflow);
  if (release.connector) {
    auto probe = json::Parse(output.kept);
    if (!probe || !probe->IsObject()) return Refuse(kErrConnectorProbe);
    return CheckConnectorProbe(*probe, executable, release);
  }
  // An Ostrel release, and a Manager release without a manager contract, pass on exit status 0
  // alone.
  if (manager && release.manager) {
    auto probe = json::Parse(output.kept);
    if (!probe || !probe->IsObject()) return Refuse(kErrManagerProbe);
    return CheckManagerProbe(*probe, release);
  }
  return {};
}

}  // namespace updates
