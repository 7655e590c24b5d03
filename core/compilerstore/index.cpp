// Store::Index: an original compiler into blobs, components and a recorded recipe.
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>

#include "core/compilerstore/blobs.h"
#include "core/compilerstore/capsule.h"
#include "core/compilerstore/component_archive.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/store.h"

namespace compilerstore {

namespace {

// The retained recipe `r` with every component replaced by its stored record, once that record
// still has the recipe's group and every blob of it is proved.
base::Status Reuse(const base::Context& ctx, const platform::Root& store, Recipe& r) {
  for (Component& c : r.components) {
    auto stored = componentDescriptor(store, c.digest);
    if (!stored || stored->group != c.group) {
      return base::Fail(base::Code::kInvalid, kErrRetainedDiffers);
    }
    auto inventory = component(store, *stored);
    if (!inventory) return std::unexpected(std::move(inventory.error()));
    if (auto s = verifyBlobs(ctx, store, inventory->files); !s) return s;
    c = std::move(*stored);
  }
  return r.Validate();
}

// Stores group `group` of the original compiler `original` as a component (its blobs and
// archive), or proves the stored one; its record.
base::Result<Component> StoreGroup(const base::Context& ctx, const platform::Root& store,
                                   const platform::Root& original, const std::string& group,
                                   const std::vector<File>& files) {
  Component c;
  c.digest = SHA(Encode(ComponentManifest{kInventoryFormat, group, files}));
  for (const File& f : files) c.expandedBytes += f.bytes;
  c.files = static_cast<int64_t>(files.size());
  c.group = group;
  const std::string folder = componentFolder(c.digest);
  auto seen = store.Stat(folder, false);
  if (!seen && !notExist(seen.error())) return std::unexpected(std::move(seen.error()));
  if (!seen) {
    BlobBatch blobs(ctx, store);
    for (const File& f : files) {
      auto in = regular(original, f.name, f.bytes);
      if (!in) return std::unexpected(std::move(in.error()));
      auto added = blobs.Add(f.name, f.sha256, f.bytes, false, platform::FileReader(in->fd()));
      if (!added) return std::unexpected(std::move(added.error()));
    }
    if (auto s = blobs.Commit(); !s) return std::unexpected(std::move(s.error()));
    auto published = publishArchive(ctx, store, kInventoryFormat, group, files, c);
    if (!published) return std::unexpected(std::move(published.error()));
    return c;
  }
  auto bytes = read(store, folder + "/descriptor.json", kRecipeBound);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  Component stored;
  if (auto s = decode(*bytes, stored, kRecipeBound); !s)
    return std::unexpected(std::move(s.error()));
  if (stored.digest != c.digest || stored.group != group) return std::unexpected(mismatch(group));
  auto inventory = component(store, stored);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  if (auto s = verifyBlobs(ctx, store, files); !s) return std::unexpected(std::move(s.error()));
  return stored;
}

}  // namespace

base::Result<Recipe> Store::Index(const base::Context& ctx, const std::string& dir) const {
  struct stat seen;
  if (::lstat(dir.c_str(), &seen) != 0) return base::FailSys("lstat " + dir, errno);
  if (!S_ISDIR(seen.st_mode)) return base::Fail(base::Code::kInvalid, kErrOriginalLink);
  auto original = platform::Root::Open(dir);
  if (!original) return std::unexpected(std::move(original.error()));
  struct stat opened;
  if (::fstat(original->fd(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino) {
    return base::Fail(base::Code::kConflict, kErrOriginalChanged);
  }
  auto cap = inspectCapsule(ctx, *original);
  if (!cap) return std::unexpected(std::move(cap.error()));

  Recipe out;
  auto indexed = locked(ctx, [&](const platform::Root& store) -> base::Status {
    auto bytes = read(store, recipeName(cap->digest), kRecipeBound);
    if (!bytes && !notExist(bytes.error())) return std::unexpected(std::move(bytes.error()));
    if (bytes) {
      auto retained = ParseRecipe(*bytes);
      if (!retained) return std::unexpected(std::move(retained.error()));
      if (retained->toolchainSha256 == cap->toolchainSha256) {
        out = std::move(*retained);
        if (auto s = Reuse(ctx, store, out); !s) return s;
        return remember(store, out);
      }
    }
    out = Recipe{kRecipeFormat, std::string(kRecipeKind), cap->digest,
                 cap->compiler, cap->toolchainSha256,     {}};
    // Files stay in name order within a group; groups come in byte order.
    std::map<std::string, std::vector<File>> groups;
    for (const File& f : cap->files) groups[componentGroup(f.name)].push_back(f);
    for (const auto& [group, files] : groups) {
      auto c = StoreGroup(ctx, store, *original, group, files);
      if (!c) return std::unexpected(std::move(c.error()));
      out.components.push_back(std::move(*c));
    }
    if (auto s = out.Validate(); !s) return s;
    return remember(store, out);
  });
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  return out;
}

}  // namespace compilerstore
