/*
 * Stores file contents as blobs named by their SHA-256 and executable flag, and reads the
 * component manifests, descriptors and recipes kept beside them, checking each against the digest
 * that names it. BlobBatch::Add hashes the source on the caller's thread, while copies of its
 * chunks queue for a writer thread that writes them to a new file in "pending". Commit waits for
 * the queue to drain, flushes what was written and only then renames each file into "blobs".
 * Store::plan records the recipe and splits its components into reused and missing by whether
 * their manifests exist. It can also verify every distinct blob that the reused components list.
 */
#include "core/compilerstore/blobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/hash.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/buffers.h"
#include "core/compilerstore/internal/pending.h"
#include "core/compilerstore/store.h"
#include "core/platform/file.h"
#include "core/taskprogress/store.h"

namespace compilerstore {

namespace {

// Writes `bytes` as `name` unless it exists; an existing file must hold exactly `bytes`, else
// `differs` is the failure. A read failure other than "does not exist" is returned.
base::Status WriteOnce(const platform::Root& root, const std::string& name, std::string_view bytes,
                       const base::Error& differs) {
  auto stored = read(root, name, kRecipeBound);
  if (!stored) {
    if (notExist(stored.error())) return writeAtomic(root, name, bytes);
    return std::unexpected(std::move(stored.error()));
  }
  // Identical bytes already stored count as success, so writing the same content twice is
  // harmless.
  if (*stored == bytes) return {};
  return std::unexpected(differs);
}

constexpr std::string_view kBlobFolder = "blobs";

// A blob's name inside "blobs".
std::string BlobFile(std::string_view sha256, bool executable) {
  std::string name(sha256);
  // The executable flag is part of the name, so the same bytes stored as executable and not are
  // two separate blobs.
  name += executable ? "-x" : "-r";
  return name;
}

// One step of writing a batch's files, in the order the batch takes them.
struct WriteStep {
  // kind defaults to kStop. kDrop removes a file whose content failed its proof; kFence only
  // signals that every earlier step has run.
  enum Kind { kOpen, kData, kClose, kDrop, kFence, kStop } kind = kStop;
  std::string name;                    // kOpen: the file in "pending"; kClose: its blob
  std::unique_ptr<char[]> buffer;      // kData
  size_t size = 0;                     // kData
  std::promise<void>* done = nullptr;  // kFence

  static WriteStep Of(Kind kind, std::string name = {}) {
    WriteStep s;
    s.kind = kind;
    s.name = std::move(name);
    return s;
  }
};

}  // namespace

std::string blobName(std::string_view sha256, bool executable) {
  return std::string(kBlobFolder) + "/" + BlobFile(sha256, executable);
}

std::string componentFolder(std::string_view digest) { return "components/" + std::string(digest); }

std::string recipeName(std::string_view digest, std::string_view variant) {
  std::string name = "recipes/";
  name += digest;
  // With no variant the name is "recipes/<digest>.json"; a variant is added as ".<variant>" before
  // ".json".
  if (!variant.empty()) {
    name += '.';
    name += variant;
  }
  name += ".json";
  return name;
}

base::Status verifyBlob(const base::Context& ctx, const platform::Root& root, std::string_view name,
                        std::string_view sha256, int64_t bytes, bool executable) {
  auto file = regular(root, blobName(sha256, executable), bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  auto digest = checksum(ctx, platform::FileReader(file->fd()));
  if (!digest) return std::unexpected(std::move(digest.error()));
  // Both size and hash are compared, and a mismatch is reported under the caller's `name`, not the
  // blob's path.
  if (digest->bytes != bytes || digest->sha256 != sha256) return std::unexpected(mismatch(name));
  return {};
}

// Files are written by a thread of their own while the caller reads and proves the next content;
// the caller waits only when the steps queued reach kQueued.
struct BlobBatch::State {
  State(const base::Context& c, const platform::Root& r) : ctx(c), root(r) {
    // The two folders stay open, so that each blob costs no look-up of them; the pending one is
    // opened for reading before anything is written, so that a flush of the file system through
    // it reports every write-back failure since.
    auto p = root.OpenRoot(kPendingFolder);
    auto b = root.OpenRoot(kBlobFolder);
    auto f = root.OpenFile(kPendingFolder, O_RDONLY | O_DIRECTORY);
    if (!p || !b || !f) {
      // Keeps the first of the three failures. No writer thread is started, and Add refuses every
      // blob with this error.
      failed = !p ? p.error() : !b ? b.error() : f.error();
      return;
    }
    pending.emplace(std::move(*p));
    blobs.emplace(std::move(*b));
    file_system = std::move(*f);
    try {
      // The writer captures `this`. State stays at one address because BlobBatch holds it through
      // a unique_ptr.
      writer = std::thread([this] { Write(); });
    } catch (const std::system_error&) {
      // Without a thread, every step runs when it is sent.
    }
  }

  ~State() {
    if (writer.joinable()) {
      // kStop is queued behind every earlier step, so all of them still run before the writer
      // returns.
      Send(WriteStep::Of(WriteStep::kStop));
      writer.join();
    }
  }

  void Send(WriteStep step) {
    // Without a writer thread, the step runs here, synchronously, on the caller's thread.
    if (!writer.joinable()) return Apply(step);
    {
      std::unique_lock lock(mu);
      // Blocks while kQueued steps are waiting, which limits the buffers held by queued data steps
      // to kQueued.
      cv.wait(lock, [&] { return steps.size() < kQueued; });
      steps.push_back(std::move(step));
    }
    cv.notify_all();
  }

  // Returns once every step sent so far has run.
  void Fence() {
    std::promise<void> done;
    WriteStep fence = WriteStep::Of(WriteStep::kFence);
    fence.done = &done;
    Send(std::move(fence));
    // done lives in this stack frame, and waiting here keeps it alive until the writer sets it.
    done.get_future().wait();
  }

  std::optional<base::Error> Failed() {
    std::lock_guard lock(mu);
    return failed;
  }

  void Fail(base::Error e) {
    std::lock_guard lock(mu);
    // Only the first failure is kept; later ones are dropped.
    if (!failed) failed = std::move(e);
  }

  void Write() {
    for (;;) {
      WriteStep step;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !steps.empty(); });
        step = std::move(steps.front());
        steps.pop_front();
      }
      // Wakes any Send blocked on a full queue.
      cv.notify_all();
      // Steps queued after kStop never run; only the destructor sends it.
      if (step.kind == WriteStep::kStop) return;
      Apply(step);
    }
  }

  void Apply(WriteStep& step) {
    switch (step.kind) {
      case WriteStep::kOpen: {
        current = step.name;
        // O_EXCL makes an existing file of that name a failure instead of overwriting it; mode
        // 0600 limits it to its owner.
        auto f = pending->OpenFile(current, O_WRONLY | O_CREAT | O_EXCL, 0600);
        // broken makes the following kData, kClose and kDrop steps of this file do nothing; the
        // next kOpen resets it.
        broken = !f;
        if (f) {
          file = std::move(*f);
        } else {
          Fail(std::move(f.error()));
        }
        break;
      }
      case WriteStep::kData:
        if (!broken) {
          if (auto w = platform::WriteAll(file.fd(), {step.buffer.get(), step.size}); !w) {
            Fail(std::move(w.error()));
            Discard();
          }
        }
        // The buffer is handed back through GiveBuffer even when its write was skipped.
        GiveBuffer(std::move(step.buffer));
        break;
      case WriteStep::kClose:
        if (!broken) {
          if (auto closed = file.Close(); !closed) {
            Fail(std::move(closed.error()));
            Discard();
          } else {
            std::lock_guard lock(mu);
            // Recorded under mu because Commit swaps `written` out from the caller's thread.
            written.emplace_back(current, std::move(step.name));
          }
        }
        break;
      case WriteStep::kDrop:
        if (!broken) Discard();
        break;
      case WriteStep::kFence:
        step.done->set_value();
        break;
      case WriteStep::kStop:
        break;
    }
  }

  // Gives up the file being written.
  void Discard() {
    (void)file.Close();
    (void)pending->Remove(current);
    // Errors from closing and removing are ignored. Either the file's failure is already recorded,
    // or the drop follows a failed proof that Add returns itself.
    broken = true;
  }

  // Flushes the files written: the one file itself, or the whole file system once for many.
  base::Status Flush(const std::vector<std::pair<std::string, std::string>>& files, bool others) {
    // A lone file with no `then` step is synced by itself. Several files, or a `then` step, cost
    // one syncfs of the whole file system instead, through the pending folder's handle.
    if (files.size() == 1 && !others) {
      auto one = pending->OpenFile(files.front().first, O_RDONLY);
      if (!one) return std::unexpected(std::move(one.error()));
      return platform::SyncFd(one->fd());
    }
    if (::syncfs(file_system.fd()) != 0) return base::FailSys("syncfs", errno);
    return {};
  }

  // Steps queued at most, each data step holding one buffer of kCopyBuffer bytes.
  static constexpr size_t kQueued = 64;

  const base::Context& ctx;
  const platform::Root& root;
  std::optional<platform::Root> pending, blobs;
  platform::File file_system;
  std::unordered_set<std::string> added;  // blobs stored by this batch (caller's thread)

  std::mutex mu;
  std::condition_variable cv;
  std::deque<WriteStep> steps;                               // guarded by mu
  std::vector<std::pair<std::string, std::string>> written;  // in pending, in blobs; by mu
  std::optional<base::Error> failed;                         // guarded by mu
  std::thread writer;

  // The writer's own: the file being written.
  platform::File file;
  std::string current;
  bool broken = false;
};

BlobBatch::BlobBatch(const base::Context& ctx, const platform::Root& root)
    : s_(std::make_unique<State>(ctx, root)) {}

// Destruction commits whatever is still unrenamed and ignores the result. After an explicit Commit
// nothing is left to rename, so no flush runs.
BlobBatch::~BlobBatch() { (void)Commit(); }

base::Status BlobBatch::Add(std::string_view name, std::string_view sha256, int64_t bytes,
                            bool executable, const base::ReadFunc& src) {
  // A failure of the writer or of an earlier Commit makes every later Add fail at once. Write
  // failures of this Add surface only at a later Add or at Commit.
  if (auto failed = s_->Failed()) return std::unexpected(std::move(*failed));
  const base::Context& ctx = s_->ctx;
  const platform::Root& root = s_->root;
  std::string blob = BlobFile(sha256, executable);
  // One byte more than declared is let through, so a longer source fails the size check instead of
  // being cut short. For example, bytes 10 with 12 available copies 11.
  const base::ReadFunc limited = base::LimitReader(src, static_cast<uint64_t>(bytes) + 1);
  base::Sha256Hasher hasher;
  const auto proved = [&](base::Result<int64_t> copied) -> base::Status {
    if (!copied) return std::unexpected(std::move(copied.error()));
    // Size is checked before the hash, so with a wrong size the hash is never finished.
    if (*copied != bytes || hasher.FinishHex() != sha256) return std::unexpected(mismatch(name));
    return {};
  };
  const base::WriteFunc hash_only = [&](const char* p, size_t n) -> base::Result<size_t> {
    hasher.Update(std::string_view(p, n));
    return n;
  };
  // Stored by this batch already: proved when it was written.
  if (s_->added.contains(blob)) return proved(copyContext(ctx, hash_only, limited));
  // Stat runs on the open blobs folder; any error except not-exist is returned.
  auto seen = s_->blobs->Stat(blob, false);
  if (seen) {
    // The stored blob is never rewritten, but the source is still read whole and proved.
    if (auto s = verifyBlob(ctx, root, name, sha256, bytes, executable); !s) return s;
    return proved(copyContext(ctx, hash_only, limited));
  }
  if (!notExist(seen.error())) return std::unexpected(std::move(seen.error()));

  // The writer opens the temporary file, and the chunks queued after this step go to it in queue
  // order.
  s_->Send(WriteStep::Of(WriteStep::kOpen, temporaryName()));
  auto copied = copyContext(
      ctx,
      [&](const char* p, size_t n) -> base::Result<size_t> {
        hasher.Update(std::string_view(p, n));
        // Each chunk is copied into a buffer that the writer owns until it hands it back; n must
        // fit that buffer.
        auto buffer = TakeBuffer();
        std::memcpy(buffer.get(), p, n);
        WriteStep data = WriteStep::Of(WriteStep::kData);
        data.buffer = std::move(buffer);
        data.size = n;
        s_->Send(std::move(data));
        return n;
      },
      limited);
  if (auto s = proved(std::move(copied)); !s) {
    // kDrop removes the partial file. The data steps already queued are still applied before it.
    s_->Send(WriteStep::Of(WriteStep::kDrop));
    return s;
  }
  s_->Send(WriteStep::Of(WriteStep::kClose, blob));
  // Recorded on the caller's thread, so a repeated blob in this batch is proved but not written
  // again.
  s_->added.insert(std::move(blob));
  return {};
}

base::Status BlobBatch::Commit() { return Commit({}); }

base::Status BlobBatch::Commit(const std::function<base::Status()>& then) {
  // After the fence every step sent has run, so `written` and `failed` are complete.
  s_->Fence();
  std::vector<std::pair<std::string, std::string>> written;
  std::optional<base::Error> failed;
  {
    std::lock_guard lock(s_->mu);
    // Swapping empties the shared list, so each written file is renamed by one Commit only.
    written.swap(s_->written);
    failed = s_->failed;
  }
  base::Failures failures;
  if (failed) failures.Add(std::unexpected(std::move(*failed)));
  // A flush runs whenever a file was written or a `then` step is given, even after an earlier
  // failure.
  if (!written.empty() || then) {
    const base::Status flushed = s_->Flush(written, static_cast<bool>(then));
    failures.Add(flushed);
    for (const auto& [temp, blob] : written) {
      // A blob is renamed into place only once its bytes are on disk.
      const base::Status renamed = flushed ? s_->pending->Rename(temp, *s_->blobs, blob) : flushed;
      // A file that is not renamed, because the flush or the rename failed, is removed from
      // pending.
      if (!renamed) (void)s_->pending->Remove(temp);
      // A flush failure was added once above, so it is not repeated for each file.
      if (flushed) failures.Add(renamed);
    }
  }
  if (then) {
    // Result consumes the collector, so a fresh one starts from the outcome so far, and `then`
    // runs only when everything before it succeeded.
    auto so_far = std::move(failures).Result();
    failures = base::Failures();
    failures.Add(so_far);
    if (so_far) failures.Add(then());
  }
  auto result = std::move(failures).Result();
  // A failed Commit becomes the batch's failure unless one is already kept, so later Adds refuse.
  if (!result) s_->Fail(result.error());
  return result;
}

base::Status storeBlob(const base::Context& ctx, const platform::Root& root, std::string_view name,
                       std::string_view sha256, int64_t bytes, bool executable,
                       const base::ReadFunc& src) {
  // A one-blob batch, whose Commit syncs that single file before renaming it.
  BlobBatch batch(ctx, root);
  if (auto s = batch.Add(name, sha256, bytes, executable, src); !s) return s;
  return batch.Commit();
}

base::Status verifyBlobs(const base::Context& ctx, const platform::Root& root,
                         std::span<const File> files) {
  return eachFile(ctx, files, [&root](const base::Context& walk, size_t, const File& f) {
    return verifyBlob(walk, root, f.name, f.sha256, f.bytes, f.executable);
  });
}

base::Result<ComponentManifest> component(const platform::Root& root, const Component& c) {
  auto bytes = read(root, componentFolder(c.digest) + "/manifest.json", kInventoryBound);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The manifest's own bytes must hash to the component's digest before they are decoded and
  // validated against c.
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
  // The descriptor must name the folder it was read from, and that folder's manifest must also
  // check out.
  if (c.digest != digest) return std::unexpected(mismatch(digest));
  if (auto m = component(root, c); !m) return std::unexpected(std::move(m.error()));
  return c;
}

base::Status remember(const platform::Root& root, const Recipe& recipe) {
  const std::string bytes = Encode(recipe);
  const std::string first = recipeName(recipe.digest, "");
  auto stored = read(root, first, kRecipeBound);
  // The first recipe for a digest is stored under the plain name, and identical bytes need nothing
  // more.
  if (!stored) {
    if (notExist(stored.error())) return writeAtomic(root, first, bytes);
    return std::unexpected(std::move(stored.error()));
  }
  if (*stored == bytes) return {};
  auto earlier = ParseRecipe(*stored);
  // Other bytes under the same digest are accepted only when the stored recipe parses and names
  // the same compiler. They are then kept as a variant named by the SHA of their own bytes, and
  // WriteOnce refuses if that variant exists with other bytes.
  if (!earlier || earlier->compiler != recipe.compiler) {
    return base::Fail(base::Code::kConflict, kErrOtherVersion);
  }
  const std::string variant = recipeName(recipe.digest, SHA(bytes));
  return WriteOnce(root, variant, bytes, mismatch(variant));
}

base::Result<std::string> Store::Archive(const base::Context& ctx, const Recipe& recipe,
                                         std::string_view digest) const {
  if (auto s = recipe.Validate(); !s) return std::unexpected(std::move(s.error()));
  // The first component with this digest is the one checked.
  auto c = std::find_if(recipe.components.begin(), recipe.components.end(),
                        [&](const Component& e) { return e.digest == digest; });
  if (c == recipe.components.end()) return base::Fail(base::Code::kNotFound, kErrNotInRecipe);
  const std::string name = componentFolder(digest) + "/" + std::string(kArchiveFile);
  // Manifest, archive size and archive hash are all proved inside locked before the path is
  // returned.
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
  // Plan verifies every reused blob; PlanInstallation (verify false) skips that step.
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
    // The recipe is recorded before any component is checked, so it stays stored even when
    // planning fails later.
    if (auto s = remember(root, recipe); !s) return s;
    std::vector<File> blobs;
    std::unordered_set<std::string> seen;
    for (const Component& c : recipe.components) {
      // Cancellation is checked before each component.
      if (ctx.Done()) return std::unexpected(*ctx.Err());
      auto m = component(root, c);
      if (!m) {
        // Only a not-exist failure marks a component as missing, adding its bytes to
        // downloadBytes. Any other failure stops planning and is wrapped with kErrNeedsInspection.
        if (!notExist(m.error()))
          return std::unexpected(base::Wrap(m.error(), kErrNeedsInspection));
        out.missing.push_back(c);
        out.downloadBytes += c.bytes;
        continue;
      }
      out.reusedBytes += c.bytes;
      for (File& f : m->files) {
        // Blobs are deduplicated by blob name across components, so each distinct blob is verified
        // once. The File is moved out of the local manifest.
        if (seen.insert(blobName(f.sha256, f.executable)).second) blobs.push_back(std::move(f));
      }
    }
    if (!verify) return {};
    // Progress is reported with the total number of distinct blobs before they are verified.
    taskprogress::Report(ctx, "checking-files", 0, static_cast<int64_t>(blobs.size()), "files");
    return verifyBlobs(ctx, root, blobs);
  });
  if (!planned) return std::unexpected(std::move(planned.error()));
  return out;
}

}  // namespace compilerstore
