#include "core/compilerstore/blobs.h"

#include <fcntl.h>

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/hash.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/pending.h"
#include "core/compilerstore/store.h"
#include "core/platform/file.h"
#include "core/taskprogress/store.h"

namespace compilerstore {

namespace {

std::string RecipeName(std::string_view digest, std::string_view variant) {
  std::string name = "recipes/";
  name += digest;
  if (!variant.empty()) {
    name += '.';
    name += variant;
  }
  name += ".json";
  return name;
}

// Writes `bytes` as `name` unless it exists; an existing file must hold exactly `bytes`, else
// `differs` is the failure. A read failure other than "does not exist" is returned.
base::Status WriteOnce(const platform::Root& root, const std::string& name, std::string_view bytes,
                       const base::Error& differs) {
  auto stored = read(root, name, kRecipeBound);
  if (!stored) {
    if (notExist(stored.error())) return writeAtomic(root, name, bytes);
    return std::unexpected(std::move(stored.error()));
  }
  if (*stored == bytes) return {};
  return std::unexpected(differs);
}

}  // namespace

std::string blobName(std::string_view sha256, bool executable) {
  std::string name = "blobs/";
  name += sha256;
  name += executable ? "-x" : "-r";
  return name;
}

std::string componentFolder(std::string_view digest) { return "components/" + std::string(digest); }

base::Status verifyBlob(const base::Context& ctx, const platform::Root& root, std::string_view name,
                        std::string_view sha256, int64_t bytes, bool executable) {
  auto file = regular(root, blobName(sha256, executable), bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  auto digest = checksum(ctx, platform::FileReader(file->fd()));
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (digest->bytes != bytes || digest->sha256 != sha256) return std::unexpected(mismatch(name));
  return {};
}

base::Status storeBlob(const base::Context& ctx, const platform::Root& root, std::string_view name,
                       std::string_view sha256, int64_t bytes, bool executable,
                       const base::ReadFunc& src) {
  const std::string blob = blobName(sha256, executable);
  const base::ReadFunc limited = base::LimitReader(src, static_cast<uint64_t>(bytes) + 1);
  auto seen = root.Stat(blob, false);
  if (seen) {
    // The stored blob is never rewritten, but the source is still read whole and proved.
    if (auto s = verifyBlob(ctx, root, name, sha256, bytes, executable); !s) return s;
    auto digest = checksum(ctx, limited);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (digest->bytes != bytes || digest->sha256 != sha256) return std::unexpected(mismatch(name));
    return {};
  }
  if (!notExist(seen.error())) return std::unexpected(std::move(seen.error()));

  const std::string temp = PendingName();
  auto file = root.OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  Removal removal(root, temp);
  base::Sha256Hasher hasher;
  const base::WriteFunc to_file = platform::FileWriter(file->fd());
  auto copied = copyContext(
      ctx,
      [&](const char* p, size_t n) {
        hasher.Update(std::string_view(p, n));
        return to_file(p, n);
      },
      limited);
  base::Status done = copied ? base::Status() : std::unexpected(std::move(copied.error()));
  if (done && (*copied != bytes || hasher.FinishHex() != sha256))
    done = std::unexpected(mismatch(name));
  if (done) done = platform::SyncFd(file->fd());
  auto closed = file->Close();
  if (!done) return done;
  if (!closed) return closed;
  return root.Rename(temp, blob);
}

base::Result<ComponentManifest> component(const platform::Root& root, const Component& c) {
  auto bytes = read(root, componentFolder(c.digest) + "/manifest.json", kInventoryBound);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (SHA(*bytes) != c.digest) return std::unexpected(mismatch(c.digest));
  ComponentManifest m;
  if (auto s = decode(*bytes, m, kInventoryBound); !s) return std::unexpected(std::move(s.error()));
  if (auto s = m.validate(c); !s) return std::unexpected(std::move(s.error()));
  return m;
}

base::Result<Component> componentDescriptor(const platform::Root& root, std::string_view digest) {
  auto bytes = read(root, componentFolder(digest) + "/descriptor.json", kRecipeBound);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  Component c;
  if (auto s = decode(*bytes, c, kRecipeBound); !s) return std::unexpected(std::move(s.error()));
  if (c.digest != digest) return std::unexpected(mismatch(digest));
  if (auto m = component(root, c); !m) return std::unexpected(std::move(m.error()));
  return c;
}

base::Status remember(const platform::Root& root, const Recipe& recipe) {
  const std::string bytes = Encode(recipe);
  const std::string first = RecipeName(recipe.digest, "");
  auto stored = read(root, first, kRecipeBound);
  if (!stored) {
    if (notExist(stored.error())) return writeAtomic(root, first, bytes);
    return std::unexpected(std::move(stored.error()));
  }
  if (*stored == bytes) return {};
  auto earlier = ParseRecipe(*stored);
  if (!earlier || earlier->compiler != recipe.compiler) {
    return base::Fail(base::Code::kConflict, kErrOtherVersion);
  }
  const std::string variant = RecipeName(recipe.digest, SHA(bytes));
  return WriteOnce(root, variant, bytes, mismatch(variant));
}

base::Result<std::string> Store::Archive(const base::Context& ctx, const Recipe& recipe,
                                         std::string_view digest) const {
  if (auto s = recipe.Validate(); !s) return std::unexpected(std::move(s.error()));
  auto c = std::find_if(recipe.components.begin(), recipe.components.end(),
                        [&](const Component& e) { return e.digest == digest; });
  if (c == recipe.components.end()) return base::Fail(base::Code::kNotFound, kErrNotInRecipe);
  const std::string name = componentFolder(digest) + "/" + std::string(kArchiveFile);
  auto proved = locked(ctx, [&](const platform::Root& root) -> base::Status {
    if (auto m = component(root, *c); !m) return std::unexpected(std::move(m.error()));
    auto file = regular(root, name, c->bytes);
    if (!file) return std::unexpected(std::move(file.error()));
    auto d = checksum(ctx, platform::FileReader(file->fd()));
    if (!d) return std::unexpected(std::move(d.error()));
    if (d->sha256 != c->archiveSha256 || d->bytes != c->bytes) {
      return std::unexpected(mismatch(digest));
    }
    return {};
  });
  if (!proved) return std::unexpected(std::move(proved.error()));
  return Root + "/" + name;
}

base::Result<compilerstore::Plan> Store::Plan(const base::Context& ctx,
                                              const Recipe& recipe) const {
  return plan(ctx, true, recipe);
}

base::Result<compilerstore::Plan> Store::PlanInstallation(const base::Context& ctx,
                                                          const Recipe& recipe) const {
  return plan(ctx, false, recipe);
}

base::Result<compilerstore::Plan> Store::plan(const base::Context& ctx, bool verify,
                                              const Recipe& recipe) const {
  if (auto s = recipe.Validate(); !s) return std::unexpected(std::move(s.error()));
  compilerstore::Plan out;
  out.components = static_cast<int64_t>(recipe.components.size());
  auto planned = locked(ctx, [&](const platform::Root& root) -> base::Status {
    if (auto s = remember(root, recipe); !s) return s;
    std::vector<File> blobs;
    std::unordered_set<std::string> seen;
    for (const Component& c : recipe.components) {
      if (ctx.Done()) return std::unexpected(*ctx.Err());
      auto m = component(root, c);
      if (!m) {
        if (!notExist(m.error()))
          return std::unexpected(base::Wrap(m.error(), kErrNeedsInspection));
        out.missing.push_back(c);
        out.downloadBytes += c.bytes;
        continue;
      }
      out.reusedBytes += c.bytes;
      for (File& f : m->files) {
        if (seen.insert(blobName(f.sha256, f.executable)).second) blobs.push_back(std::move(f));
      }
    }
    if (!verify) return {};
    taskprogress::Report(ctx, "checking-files", 0, static_cast<int64_t>(blobs.size()), "files");
    return eachFile(ctx, blobs, [&root](const base::Context& walk, size_t, const File& f) {
      return verifyBlob(walk, root, f.name, f.sha256, f.bytes, f.executable);
    });
  });
  if (!planned) return std::unexpected(std::move(planned.error()));
  return out;
}

}  // namespace compilerstore
