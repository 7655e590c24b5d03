/*
 * File helpers for the compiler store: a process-wide pool of copy buffers, bounded and
 * swap-checked opening and reading of regular files under a platform::Root, atomic replacement of
 * a file through a pending name, cancellable copying and hashing of streams, and a parallel loop
 * over indexes. copyContext borrows its buffer from the pool through PooledBuffer and gives it
 * back on every return; checksum builds on copyContext. eachIndex runs an operation on every index
 * with up to kFileWorkers threads, stops them all on the first error and reports that error;
 * eachFile applies it to a span of files.
 */
#include "core/compilerstore/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/compilerstore/internal/buffers.h"
#include "core/compilerstore/internal/pending.h"

namespace compilerstore {

namespace {

// 16 random bytes give a 32-character hex name.
constexpr size_t kTemporaryBytes = 16;
// Idle copy buffers the pool keeps for the next copies.
constexpr size_t kPooledBuffers = 64;

std::mutex pool_mu;
// Holds at most kPooledBuffers buffers given back through GiveBuffer.
std::vector<std::unique_ptr<char[]>> pool;  // idle buffers, guarded by pool_mu

// A buffer of the pool for as long as it lives.
class PooledBuffer {
 public:
  // Takes a pooled or new buffer when constructed and gives it back when destroyed, so copyContext
  // returns its buffer on every path.
  PooledBuffer() : buf_(TakeBuffer()) {}
  ~PooledBuffer() { GiveBuffer(std::move(buf_)); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  char* get() { return buf_.get(); }

 private:
  std::unique_ptr<char[]> buf_;
};

}  // namespace

// The lock covers only the pop. A new buffer is allocated outside it and left uninitialized, since
// each copy writes a buffer before reading it.
std::unique_ptr<char[]> TakeBuffer() {
  {
    std::lock_guard lock(pool_mu);
    if (!pool.empty()) {
      auto b = std::move(pool.back());
      pool.pop_back();
      return b;
    }
  }
  return std::make_unique_for_overwrite<char[]>(kCopyBuffer);
}

void GiveBuffer(std::unique_ptr<char[]> buffer) {
  std::lock_guard lock(pool_mu);
  // Once the pool holds 64 buffers, a further buffer is freed instead of kept.
  if (pool.size() < kPooledBuffers) pool.push_back(std::move(buffer));
}

bool notExist(const base::Error& e) { return e.sys == ENOENT; }

base::Result<platform::File> regular(const platform::Root& root, std::string_view name,
                                     int64_t max) {
  auto seen = root.Stat(name, false);
  if (!seen) return std::unexpected(std::move(seen.error()));
  // The size check uses the looked-up size; a file that grows afterwards is caught by read's
  // one-byte margin.
  if (!S_ISREG(seen->st_mode) || seen->st_size > max) {
    return base::Fail(base::Code::kInvalid, kErrBoundedFile + std::string(name));
  }
  // Without O_NONBLOCK a FIFO swapped in after the look-up would hold the open.
  auto file = root.OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat opened;
  // Comparing device and inode with the looked-up entry catches a different file swapped in
  // between the look-up and the open.
  if (::fstat(file->fd(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != seen->st_dev || opened.st_ino != seen->st_ino) {
    return std::unexpected(mismatch(name));
  }
  return file;
}

base::Result<std::string> read(const platform::Root& root, std::string_view name, int64_t max) {
  auto file = regular(root, name, max);
  if (!file) return std::unexpected(std::move(file.error()));
  // Reading max + 1 bytes detects growth after the size check. With max 10, a file that now holds
  // 11 bytes yields 11 bytes and fails with kLimit.
  auto bytes = platform::ReadUpTo(file->fd(), static_cast<uint64_t>(max) + 1);
  if (!bytes) return bytes;
  if (bytes->size() > static_cast<uint64_t>(max)) {
    return base::Fail(base::Code::kLimit, kErrRecordTooLarge);
  }
  return bytes;
}

std::string temporaryName() {
  uint8_t bytes[kTemporaryBytes];
  base::RandomBytes(bytes);
  return base::Hex(bytes);
}

base::Status writeAtomic(const platform::Root& root, std::string_view name,
                         std::string_view bytes) {
  const std::string temp = PendingName();
  // O_EXCL makes the open fail rather than reuse an existing file of that name, and mode 0600
  // limits it to the owner.
  auto file = root.OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(std::move(file.error()));
  // After the rename there is nothing left to remove.
  Removal removal(root, temp);
  auto written = platform::WriteAll(file->fd(), bytes);
  // The data is synced before the rename, so the final name only ever refers to flushed bytes.
  if (written) written = platform::SyncFd(file->fd());
  // The file is closed even after a failed write; a write or sync error is reported ahead of a
  // close error.
  auto closed = file->Close();
  if (!written) return written;
  if (!closed) return closed;
  return root.Rename(temp, name);
}

base::Result<int64_t> copyContext(const base::Context& ctx, const base::WriteFunc& dst,
                                  const base::ReadFunc& src) {
  PooledBuffer buf;
  int64_t copied = 0;
  for (;;) {
    // Cancellation is checked before each read, so a copy stops within one buffer of a cancel.
    if (ctx.Done()) return std::unexpected(*ctx.Err());
    auto got = src(buf.get(), kCopyBuffer);
    if (!got) return std::unexpected(std::move(got.error()));
    // A read of zero bytes ends the stream and returns the total copied.
    if (*got == 0) return copied;
    auto wrote = dst(buf.get(), *got);
    if (!wrote) return std::unexpected(std::move(wrote.error()));
    // A writer that takes fewer bytes than given fails the copy; the rest is not retried.
    if (*wrote < *got) return base::Fail(base::kShortWrite);
    copied += static_cast<int64_t>(*got);
  }
}

base::WriteFunc hashingWriter(base::WriteFunc to, base::Sha256Hasher& hasher) {
  // The hasher is captured by reference and must outlive the returned writer. It takes all n bytes
  // before to is called, whatever to then reports.
  return [to = std::move(to), &hasher](const char* p, size_t n) {
    hasher.Update(std::string_view(p, n));
    return to(p, n);
  };
}

base::Result<Digest> checksum(const base::Context& ctx, const base::ReadFunc& src) {
  base::Sha256Hasher hasher;
  auto copied = copyContext(
      ctx,
      [&hasher](const char* p, size_t n) -> base::Result<size_t> {
        hasher.Update(std::string_view(p, n));
        return n;
      },
      src);
  if (!copied) return std::unexpected(std::move(copied.error()));
  // Pairs the hex SHA-256 with the number of bytes read.
  return Digest{hasher.FinishHex(), *copied};
}

base::Status eachIndex(const base::Context& ctx, size_t count, const IndexOperation& op) {
  // A context that is already done returns its error before any worker starts.
  if (ctx.Done()) return std::unexpected(*ctx.Err());
  const base::Context walk = ctx.WithCancel();
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<base::Error> first;
  const auto work = [&] {
    while (!walk.Done()) {
      // Indexes are handed out one at a time from the shared counter, so each runs at most once
      // and workers that finish early take more.
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      if (auto s = op(walk, i); !s) {
        std::lock_guard lock(mu);
        // Only the first error is kept; cancelling walk makes the other workers stop after their
        // current operation.
        if (!first) first = std::move(s.error());
        walk.Cancel();
        return;
      }
    }
  };
  // The calling thread is one of the workers.
  const size_t workers = std::min(count, kFileWorkers);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      // A failure to start a thread is not an error: the threads already started and the caller
      // share the counter.
      break;  // fewer workers share the same hand-out
    }
  }
  work();
  for (auto& t : threads) t.join();
  walk.Cancel();
  if (first) return std::unexpected(std::move(*first));
  // If the caller's context ended during the walk while no operation failed, its error is still
  // returned, since some indexes may not have run.
  if (ctx.Done()) return std::unexpected(*ctx.Err());
  return {};
}

base::Status eachFile(const base::Context& ctx, std::span<const File> files,
                      const FileOperation& op) {
  // Each file is passed along with its index into the span.
  return eachIndex(ctx, files.size(),
                   [&](const base::Context& walk, size_t i) { return op(walk, i, files[i]); });
}

}  // namespace compilerstore
