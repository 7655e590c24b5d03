// Use leases on installed compilers and the collection of what no compiler needs any more.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "core/base/hash.h"
#include "core/compilerstore/blobs.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/store.h"
#include "core/compilerstore/tree.h"

namespace compilerstore {

namespace {

// 2 << 20 is 2,097,152 bytes (2 MiB). It caps every read here of a receipt, a retained recipe or a
// component descriptor.
constexpr int64_t kReceiptBound = 2 << 20;
constexpr std::string_view kJsonSuffix = ".json";

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// A blob file name is exactly 66 characters: 64 hex digits of a SHA-256, a dash, then 'r' or 'x'.
// These are the suffixes Marks::Recipe gives to non-executable and executable files.
bool IsBlobName(std::string_view name) {
  return name.size() == 66 && base::IsSha256Hex(name.substr(0, 64)) && name[64] == '-' &&
         (name[65] == 'r' || name[65] == 'x');
}

// The marked component digests and blob names ("{sha256}-r" or "-x").
struct Marks {
  // These sets hold what some recipe still needs. Anything in the store that is absent from them
  // is counted, and it is removed when applying.
  std::unordered_set<std::string> components, blobs;

  // A component's digest is marked even when its folder is absent, so a recipe whose component is
  // gone does not stop the marking. Any other failure to read an inventory does stop it.
  base::Status Recipe(const platform::Root& root, const compilerstore::Recipe& r) {
    for (const Component& c : r.components) {
      components.insert(c.digest);
      auto inventory = component(root, c);
      if (!inventory) {
        if (notExist(inventory.error())) continue;
        return std::unexpected(std::move(inventory.error()));
      }
      for (const File& f : inventory->files) {
        blobs.insert(f.sha256 + (f.executable ? "-x" : "-r"));
      }
    }
    return {};
  }
};

// Marks the recipes of the compilers installed in `catalog`; `store` is the store folder.
base::Status MarkInstalled(const base::Context& ctx, const std::string& catalog,
                           const platform::Root& store, Marks& marks) {
  auto installed = platform::Root::Open(catalog);
  if (!installed) return std::unexpected(std::move(installed.error()));
  auto listed = installed->ReadDir(".");
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (const platform::DirEntry& e : *listed) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    // Only entries named by a bare SHA-256 count as installed compilers, so a leftover
    // installation folder is passed over. A hex-named entry that is not a directory refuses the
    // whole collection. A folder without its receipt is skipped.
    if (!base::IsSha256Hex(e.name)) continue;
    auto st = installed->Stat(e.name, false);
    if (!st) return std::unexpected(std::move(st.error()));
    if (!S_ISDIR(st->st_mode)) return Refuse(kErrCollectLinked);
    auto receipt = read(*installed, e.name + "/" + std::string(kReceiptFile), kReceiptBound);
    if (!receipt) {
      if (notExist(receipt.error())) continue;
      return std::unexpected(std::move(receipt.error()));
    }
    auto recipe = ParseRecipe(*receipt);
    // A receipt that names another digest than its folder refuses the collection.
    if (!recipe || recipe->digest != e.name) return Refuse(kErrCollectReceipt);
    if (auto s = marks.Recipe(store, *recipe); !s) return s;
  }
  return {};
}

}  // namespace

// The state is kept behind a unique_ptr, so a move carries the lock file, the closed flag and the
// first result along with it. The moved-from lease is left with a null s_.
struct CompilerUse::State {
  std::mutex mu;
  bool closed = false;
  base::Status result;
  platform::File lock;
};

CompilerUse::CompilerUse() : s_(std::make_unique<State>()) {}
CompilerUse::CompilerUse(std::string directory, platform::File lock)
    : Directory(std::move(directory)), s_(std::make_unique<State>()) {
  s_->lock = std::move(lock);
}
CompilerUse::CompilerUse(CompilerUse&&) noexcept = default;
CompilerUse& CompilerUse::operator=(CompilerUse&&) noexcept = default;
// A moved-from lease has no state and closes nothing. Otherwise a lease that was never closed is
// closed here and the status is dropped.
CompilerUse::~CompilerUse() {
  if (s_) (void)Close();
}

// Only the first call does work: it records the outcome of closing the lock file, and every later
// call returns that same status. A lease with no lock file (fd below zero) records EINVAL.
base::Status CompilerUse::Close() {
  if (!s_) return base::FailSys("close compiler use", EINVAL);
  std::lock_guard lock(s_->mu);
  if (!s_->closed) {
    s_->closed = true;
    s_->result = s_->lock.fd() < 0 ? base::Status(base::FailSys("close compiler use", EINVAL))
                                   : s_->lock.Close();
  }
  return s_->result;
}

void Write(json::Writer& w, const Collection& c) {
  w.BeginObject();
  w.FieldInt("blobFiles", c.blobFiles);
  w.FieldInt("components", c.components);
  w.FieldInt("bytes", c.bytes);
  w.Key("applied");
  w.Bool(c.applied);
  w.EndObject();
}

// The name is stat'ed before opening so that an existing non-regular entry is refused as the wrong
// type. O_CREAT makes the file on first use. An open that meets a directory or a link (EISDIR,
// ELOOP) is reported the same way.
base::Result<platform::File> catalogUseFile(const platform::Root& root) {
  auto seen = root.Stat(kCatalogUseLockFile, false);
  if (seen && !S_ISREG(seen->st_mode)) return Refuse(kErrUseLockType);
  if (!seen && !notExist(seen.error())) return std::unexpected(std::move(seen.error()));
  auto file = root.OpenFile(kCatalogUseLockFile, O_RDWR | O_CREAT | O_NONBLOCK, 0600);
  if (!file) {
    const int err = file.error().sys;
    if (err == EISDIR || err == ELOOP) return Refuse(kErrUseLockType);
    return file;
  }
  // Device and inode of the path are compared with those of the open descriptor. This refuses a
  // name that was replaced by another file between the open and this check, so the lock is on the
  // file others find by that name.
  auto again = root.Stat(kCatalogUseLockFile, false);
  if (!again) return std::unexpected(std::move(again.error()));
  struct stat opened;
  if (::fstat(file->fd(), &opened) != 0) return base::FailSys("fstat catalog use lock", errno);
  if (!S_ISREG(again->st_mode) || !S_ISREG(opened.st_mode) || again->st_dev != opened.st_dev ||
      again->st_ino != opened.st_ino) {
    return Refuse(kErrUseLockChanged);
  }
  return file;
}

base::Result<CompilerUse> Store::AcquireCompilerUse(const base::Context& ctx,
                                                    std::string_view digest) const {
  // The digest is checked before any locking, so a malformed one such as "ABC" fails without
  // touching the store.
  if (!base::IsSha256Hex(digest)) return Refuse(kErrLeaseDigest);
  if (auto err = ctx.Err()) return std::unexpected(*err);
  CompilerUse lease;
  auto done = locked(ctx, [&](const platform::Root& root) -> base::Status {
    auto file = catalogUseFile(root);
    if (!file) return std::unexpected(std::move(file.error()));
    // The false flag takes the use lock in the mode that lets several leases hold it at once.
    // idleCatalog's true flag is refused while any of them is held.
    if (auto s = tryCatalogUseLock(file->fd(), false); !s) return s;
    auto installed = platform::Root::Open(Catalog);
    if (!installed) return std::unexpected(std::move(installed.error()));
    auto st = installed->Stat(digest, false);
    if (!st) return std::unexpected(std::move(st.error()));
    if (!S_ISDIR(st->st_mode)) return Refuse(kErrInstalledFolder);
    // Unlike in MarkInstalled, a missing receipt is an error here (ENOENT) rather than skipped.
    auto receipt =
        read(*installed, std::string(digest) + "/" + std::string(kReceiptFile), kReceiptBound);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    auto recipe = ParseRecipe(*receipt);
    if (!recipe || recipe->digest != digest) return Refuse(kErrReceiptIdentity);
    if (auto err = ctx.Err()) return std::unexpected(*err);
    // The open lock file moves into the lease, so the use lock outlives the store lock taken by
    // locked. It lasts until the lease is closed or destroyed.
    lease = CompilerUse(Catalog + "/" + std::string(digest), std::move(*file));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return lease;
}

// op runs under both the store lock and the use lock taken with the true flag, so it runs only
// while no lease is held. The context is checked again after the lock is won.
base::Status Store::idleCatalog(const base::Context& ctx, const LockedOperation& op) const {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  return locked(ctx, [&](const platform::Root& root) -> base::Status {
    auto file = catalogUseFile(root);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto s = tryCatalogUseLock(file->fd(), true); !s) return s;
    if (auto err = ctx.Err()) return std::unexpected(*err);
    return op(root);
  });
}

base::Status Store::Collect(const base::Context& ctx, bool apply, Collection& out) const {
  // out is reset and applied is recorded before any work. A refused run therefore still reports
  // the requested mode, along with whatever counts it reached.
  out = Collection{};
  out.applied = apply;
  return idleCatalog(ctx, [&](const platform::Root& root) -> base::Status {
    Marks marks;
    // Both installed compilers and retained recipes are marked before anything is counted, so a
    // component needed by either one survives.
    if (auto s = MarkInstalled(ctx, Catalog, root, marks); !s) return s;

    auto recipes = root.ReadDir("recipes");
    if (!recipes) return std::unexpected(std::move(recipes.error()));
    for (const platform::DirEntry& e : *recipes) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
      const std::string name = "recipes/" + e.name;
      auto st = root.Stat(name, false);
      if (!st) return std::unexpected(std::move(st.error()));
      if (!S_ISREG(st->st_mode) || !e.name.ends_with(kJsonSuffix)) {
        return Refuse(kErrCollectRecipeEntry);
      }
      auto bytes = read(root, name, kReceiptBound);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto recipe = ParseRecipe(*bytes);
      // A retained recipe file must be named {digest}.json or {digest}.{SHA of its bytes}.json.
      // Any other name is refused, even when the content parses.
      if (!recipe || (e.name != recipe->digest + ".json" &&
                      e.name != recipe->digest + "." + SHA(*bytes) + ".json")) {
        return Refuse(kErrCollectRecipe);
      }
      if (auto s = marks.Recipe(root, *recipe); !s) return s;
    }

    auto components = root.ReadDir("components");
    if (!components) return std::unexpected(std::move(components.error()));
    for (const platform::DirEntry& e : *components) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
      const std::string folder = componentFolder(e.name);
      auto st = root.Stat(folder, false);
      if (!st) return std::unexpected(std::move(st.error()));
      if (!S_ISDIR(st->st_mode) || !base::IsSha256Hex(e.name)) {
        return Refuse(kErrCollectComponentEntry);
      }
      // Marked components are skipped before their descriptor is read. An unmarked one must still
      // decode, match its folder name and have a readable inventory before it is counted or
      // removed.
      if (marks.components.contains(e.name)) continue;
      auto bytes = read(root, folder + "/descriptor.json", kReceiptBound);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      Component c;
      if (!decode(*bytes, c, kReceiptBound) || c.digest != e.name) {
        return Refuse(kErrCollectComponent);
      }
      if (auto inventory = component(root, c); !inventory) {
        return std::unexpected(std::move(inventory.error()));
      }
      ++out.components;
      // bytes adds the component's own stated size here, and the blob loop adds file sizes. In the
      // test, two unused files of 4 and 6 bytes add 10 on top of the component's bytes.
      out.bytes += c.bytes;
      if (apply) {
        if (auto s = root.RemoveAll(folder); !s) return s;
      }
    }

    // Blobs are marked only through marked components, so the blobs of a component removed above
    // go in the same run. Removals done before a later refusal stay done.
    auto blobs = root.ReadDir("blobs");
    if (!blobs) return std::unexpected(std::move(blobs.error()));
    for (const platform::DirEntry& e : *blobs) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
      const std::string name = "blobs/" + e.name;
      auto st = root.Stat(name, false);
      if (!st) return std::unexpected(std::move(st.error()));
      if (!S_ISREG(st->st_mode) || !IsBlobName(e.name)) return Refuse(kErrCollectBlob);
      if (marks.blobs.contains(e.name)) continue;
      ++out.blobFiles;
      out.bytes += st->st_size;
      if (apply) {
        if (auto s = root.Remove(name); !s) return s;
      }
    }
    return {};
  });
}

}  // namespace compilerstore
