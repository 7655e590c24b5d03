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

// The record of group `group` of `files`, without its archive fields.
Component Describe(const std::string& group, const std::vector<File>& files) {
  Component c;
  c.digest = SHA(Encode(ComponentManifest{kInventoryFormat, group, files}));
  for (const File& f : files) c.expandedBytes += f.bytes;
  c.files = static_cast<int64_t>(files.size());
  c.group = group;
  return c;
}

// The stored component of the computed record `c` once it is proved: the same digest and group in
// its record, its inventory and every blob of `files`.
base::Result<Component> ProveStored(const base::Context& ctx, const platform::Root& store,
                                    const Component& c, const std::vector<File>& files) {
  auto bytes = read(store, componentFolder(c.digest) + "/descriptor.json", kRecipeBound);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  Component stored;
  if (auto s = decode(*bytes, stored, kRecipeBound); !s)
    return std::unexpected(std::move(s.error()));
  if (stored.digest != c.digest || stored.group != c.group)
    return std::unexpected(mismatch(c.group));
  auto inventory = component(store, stored);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  if (auto s = verifyBlobs(ctx, store, files); !s) return std::unexpected(std::move(s.error()));
  return stored;
}

// The components of the groups of `original`, in group order: stored ones proved, new ones
// stored. The new blobs are flushed together, then the new archives are written in parallel.
base::Result<std::vector<Component>> StoreGroups(
    const base::Context& ctx, const platform::Root& store, const platform::Root& original,
    const std::vector<std::pair<std::string, std::vector<File>>>& groups) {
  std::vector<Component> out;
  std::vector<size_t> fresh;
  BlobBatch blobs(ctx, store);
  for (const auto& [group, files] : groups) {
    Component c = Describe(group, files);
    auto seen = store.Stat(componentFolder(c.digest), false);
    if (!seen && !notExist(seen.error())) return std::unexpected(std::move(seen.error()));
    if (seen) {
      auto stored = ProveStored(ctx, store, c, files);
      if (!stored) return std::unexpected(std::move(stored.error()));
      out.push_back(std::move(*stored));
      continue;
    }
    for (const File& f : files) {
      auto in = regular(original, f.name, f.bytes);
      if (!in) return std::unexpected(std::move(in.error()));
      auto added = blobs.Add(f.name, f.sha256, f.bytes, false, platform::FileReader(in->fd()));
      if (!added) return std::unexpected(std::move(added.error()));
    }
    fresh.push_back(out.size());
    out.push_back(std::move(c));
  }
  if (auto s = blobs.Commit(); !s) return std::unexpected(std::move(s.error()));
  auto published = eachIndex(ctx, fresh.size(), [&](const base::Context& walk, size_t k) {
    const size_t i = fresh[k];
    return publishArchive(walk, store, kInventoryFormat, groups[i].first, groups[i].second, out[i]);
  });
  if (!published) return std::unexpected(std::move(published.error()));
  return out;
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
    std::map<std::string, std::vector<File>> by_group;
    for (const File& f : cap->files) by_group[componentGroup(f.name)].push_back(f);
    auto components = StoreGroups(
        ctx, store, *original,
        std::vector<std::pair<std::string, std::vector<File>>>(by_group.begin(), by_group.end()));
    if (!components) return std::unexpected(std::move(components.error()));
    out.components = std::move(*components);
    if (auto s = out.Validate(); !s) return s;
    return remember(store, out);
  });
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  return out;
}

}  // namespace compilerstore
