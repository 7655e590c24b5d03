#include "core/compilerstore/blobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

constexpr std::string_view kBlobFolder = "blobs";

// A blob's name inside "blobs".
std::string BlobFile(std::string_view sha256, bool executable) {
  std::string name(sha256);
  name += executable ? "-x" : "-r";
  return name;
}

}  // namespace

std::string blobName(std::string_view sha256, bool executable) {
  return std::string(kBlobFolder) + "/" + BlobFile(sha256, executable);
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

struct BlobBatch::State {
  State(const base::Context& c, const platform::Root& r) : ctx(c), root(r) {
    // The two folders stay open, so that each blob costs no look-up of them; the pending one is
    // opened for reading before anything is written, so that a flush of the file system through
    // it reports every write-back failure since.
    auto p = root.OpenRoot(kPendingFolder);
    auto b = root.OpenRoot(kBlobFolder);
    auto f = root.OpenFile(kPendingFolder, O_RDONLY | O_DIRECTORY);
    if (!p || !b || !f) {
      failed = !p ? p.error() : !b ? b.error() : f.error();
      return;
    }
    pending.emplace(std::move(*p));
    blobs.emplace(std::move(*b));
    file_system = std::move(*f);
  }

  // Flushes what was written: the one file itself, or the whole file system once for many.
  base::Status Flush() {
    if (written.size() == 1) return platform::SyncFd(newest.fd());
    if (::syncfs(file_system.fd()) != 0) return base::FailSys("syncfs", errno);
    return {};
  }

  const base::Context& ctx;
  const platform::Root& root;
  std::optional<platform::Root> pending, blobs;
  platform::File file_system;
  platform::File newest;  // the last blob written, still open
  std::vector<std::pair<std::string, std::string>> written;  // in pending, in blobs
  std::unordered_set<std::string> added;                     // blobs stored by this batch
  std::optional<base::Error> failed;
};

BlobBatch::BlobBatch(const base::Context& ctx, const platform::Root& root)
    : s_(std::make_unique<State>(ctx, root)) {}

BlobBatch::~BlobBatch() { (void)Commit(); }

base::Status BlobBatch::Add(std::string_view name, std::string_view sha256, int64_t bytes,
                            bool executable, const base::ReadFunc& src) {
  if (s_->failed) return std::unexpected(*s_->failed);
  const base::Context& ctx = s_->ctx;
  const platform::Root& root = s_->root;
  std::string blob = BlobFile(sha256, executable);
  const base::ReadFunc limited = base::LimitReader(src, static_cast<uint64_t>(bytes) + 1);
  const auto prove_source = [&]() -> base::Status {
    auto digest = checksum(ctx, limited);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (digest->bytes != bytes || digest->sha256 != sha256) return std::unexpected(mismatch(name));
    return {};
  };
  // Stored by this batch already: proved when it was written.
  if (s_->added.contains(blob)) return prove_source();
  auto seen = s_->blobs->Stat(blob, false);
  if (seen) {
    // The stored blob is never rewritten, but the source is still read whole and proved.
    if (auto s = verifyBlob(ctx, root, name, sha256, bytes, executable); !s) return s;
    return prove_source();
  }
  if (!notExist(seen.error())) return std::unexpected(std::move(seen.error()));

  std::string temp = temporaryName();
  auto file = s_->pending->OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  Removal removal(*s_->pending, temp);
  base::Sha256Hasher hasher;
  const base::WriteFunc to_file = platform::FileWriter(file->fd());
  auto copied = copyContext(
      ctx,
      [&](const char* p, size_t n) {
        hasher.Update(std::string_view(p, n));
        return to_file(p, n);
      },
      limited);
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (*copied != bytes || hasher.FinishHex() != sha256) return std::unexpected(mismatch(name));
  if (auto closed = s_->newest.Close(); !closed) return closed;
  s_->newest = std::move(*file);
  removal.Keep();
  s_->added.insert(blob);
  s_->written.emplace_back(std::move(temp), std::move(blob));
  return {};
}

base::Status BlobBatch::Commit() {
  if (s_->written.empty()) {
    if (s_->failed) return std::unexpected(*s_->failed);
    return {};
  }
  const base::Status flushed = s_->Flush();
  base::Failures failures;
  failures.Add(flushed);
  failures.Add(s_->newest.Close());
  for (const auto& [temp, blob] : s_->written) {
    // A blob is renamed into place only once its bytes are on disk.
    const base::Status renamed = flushed ? s_->pending->Rename(temp, *s_->blobs, blob) : flushed;
    if (!renamed) (void)s_->pending->Remove(temp);
    if (flushed) failures.Add(renamed);
  }
  s_->written.clear();
  auto result = std::move(failures).Result();
  if (!result) s_->failed = result.error();
  return result;
}

base::Status storeBlob(const base::Context& ctx, const platform::Root& root, std::string_view name,
                       std::string_view sha256, int64_t bytes, bool executable,
                       const base::ReadFunc& src) {
  BlobBatch batch(ctx, root);
  if (auto s = batch.Add(name, sha256, bytes, executable, src); !s) return s;
  return batch.Commit();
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
