#include "app/app.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "app/owner_lock.h"
#include "app/patterns.h"
#include "core/base/text.h"
#include "vo/version.h"

namespace app {
namespace {

constexpr std::string_view kComponent = "Ostrel";
constexpr size_t kMinTokenBytes = 32;
// The collaboration store's own folders, made at start so every route finds them.
constexpr std::string_view kSharedFolders[] = {"heads", "snapshots", "blobs", "projects"};

// Characters that would let a host entry smuggle in a path, query, fragment, user or header.
constexpr std::string_view kHostForbidden = "/?#@\r\n\t ";

bool ValidHostEntry(std::string_view h) {
  return !h.empty() && h.find_first_of(kHostForbidden) == std::string_view::npos;
}

base::Result<std::optional<platform::Root>> OpenIfSet(const std::string& path) {
  if (path.empty()) return std::optional<platform::Root>();
  auto root = platform::Root::Open(path);
  if (!root) return std::unexpected(std::move(root.error()));
  return std::optional<platform::Root>(std::move(*root));
}

}  // namespace

base::Result<std::unique_ptr<App>> New(Options options) {
  auto a = std::make_unique<App>();
  a->options = std::move(options);
  const Options& o = a->options;
  if (!o.Token.empty() && o.Token.size() < kMinTokenBytes) {
    return base::Fail(std::string(kErrShortToken));
  }

  a->hosts = {"localhost", "127.0.0.1", "::1"};
  for (const std::string& h : o.Hosts) {
    if (!ValidHostEntry(h)) return base::Fail(std::string(kErrInvalidHost));
    a->hosts.insert(base::ToLowerASCII(h));
  }
  for (const std::string& origin : o.Origins) {
    if (!IsExactOrigin(origin)) return base::Fail(std::string(kErrInvalidOrigin));
    a->origins.insert(origin);
  }

  // From here on a failure leaves nothing open.
  auto fail = [&a](base::Error e) -> std::unexpected<base::Error> {
    (void)a->Close();
    return std::unexpected(std::move(e));
  };

  for (auto [path, slot] :
       {std::pair{&o.UIDist, &a->ui}, std::pair{&o.ToolchainRoot, &a->toolchains},
        std::pair{&o.SharedRoot, &a->shared}}) {
    auto root = OpenIfSet(*path);
    if (!root) return fail(std::move(root.error()));
    *slot = std::move(*root);
  }

  if (a->ui) {
    auto index = a->ui->Stat(kEditorIndex, false);
    if (!index || !S_ISREG(index->st_mode)) return fail({std::string(kErrEditorIndex), 0, {}});
  }

  auto platform = platform::New(kComponent, vo::kVersion, o.DataRoot);
  if (!platform) return fail(std::move(platform.error()));
  a->platform = std::move(*platform);

  if (o.ProjectWrites) {
    // The job ownership and preview tables join the object with the job routes.
    if (auto s = a->openVault(); !s) return fail(std::move(s.error()));
    if (auto s = a->openRecoveryStore(); !s) return fail(std::move(s.error()));
    a->hub = std::make_shared<connectorHub>(&a->platform->Log);
    // The per-project lock and presence tables join the hub with the project routes.
    if (a->shared) {
      auto owner = claimStore(*a->shared, StoreLock::kCollaboration);
      if (!owner) return fail(std::move(owner.error()));
      a->sharedOwner = std::move(*owner);
      for (std::string_view folder : kSharedFolders) {
        if (auto s = a->shared->MkdirAll(folder, 0700); !s) return fail(std::move(s.error()));
      }
      if (auto id = a->sharedIdentity(); !id) return fail(std::move(id.error()));
    }
  }
  // Compiler distribution starts here once the compiler store lands.
  // The automatic update task starts here once self-update lands.
  return a;
}

std::string App::storeFolder(const std::string& configured, std::string_view name) const {
  if (!configured.empty()) return configured;
  return platform ? platform->Paths.Data + "/" + std::string(name) : std::string(name);
}

base::Status App::Close() {
  base::Failures failures;
  auto closeRoot = [&failures](std::optional<platform::Root>& root) {
    if (root) failures.Add(root->Close());
    root.reset();
  };
  // The history maintenance scheduler stops here once project history lands.
  {
    std::lock_guard lock(recoveryMu);
    if (!recoveryClosed) {
      recoveryClosed = true;
      failures.Add(recoveryOwner.Close());
      closeRoot(recovery);
    }
  }
  if (vault) failures.Add(vault->close());
  if (hub) hub->close();
  failures.Add(sharedOwner.Close());
  closeRoot(ui);
  closeRoot(toolchains);
  closeRoot(shared);
  if (platform) failures.Add(platform->Close());
  return std::move(failures).Result();
}

}  // namespace app
