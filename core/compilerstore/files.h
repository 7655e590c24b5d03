// The file primitives of every store operation: bounded opens of regular files, bounded record
// reads, temporary names, atomic writes inside the store, cancellable copies and digests, and
// the parallel walk over a component's files. Names are "/"-separated and resolve inside the
// store's root only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/hash.h"
#include "core/base/read.h"
#include "core/compilerstore/records.h"
#include "core/platform/file.h"
#include "core/platform/root.h"

namespace compilerstore {

// Followed by the name.
inline constexpr char kErrBoundedFile[] = "bounded regular compiler file required: ";
inline constexpr char kErrRecordTooLarge[] = "compiler record too large";

// Folder of temporary files and folders inside the store.
inline constexpr std::string_view kPendingFolder = "pending";
// Bytes moved per read by copies and digests.
inline constexpr size_t kCopyBuffer = 256 * 1024;
// Per-file operations that eachFile runs at once, at most.
inline constexpr size_t kFileWorkers = 8;

// The regular file `name`, open read-only, when it is no larger than `max` bytes. Links are never
// followed; a FIFO or device is refused without waiting; the file opened must be the one examined.
base::Result<platform::File> regular(const platform::Root& root, std::string_view name,
                                     int64_t max);
// The bytes of `name` (as regular opens it), failing with "compiler record too large" when more
// than `max` bytes arrive.
base::Result<std::string> read(const platform::Root& root, std::string_view name, int64_t max);
// 32 lower-case hexadecimal characters from 16 random bytes.
std::string temporaryName();
// Replaces `name` with `bytes` through a flushed temporary file in "pending"; nothing new stays in
// "pending" whatever happens.
base::Status writeAtomic(const platform::Root& root, std::string_view name, std::string_view bytes);

// The digest and byte count of a stream.
struct Digest {
  std::string sha256;
  int64_t bytes = 0;
};
// Writes to `to`, hashing with `hasher` what passes.
base::WriteFunc hashingWriter(base::WriteFunc to, base::Sha256Hasher& hasher);
// The digest of everything `src` gives (copied with copyContext).
base::Result<Digest> checksum(const base::Context& ctx, const base::ReadFunc& src);
// Copies `src` into `dst` through a 256 KiB buffer from a pool the whole process shares, looking
// at `ctx` before every read; the number of bytes copied. A destination that takes fewer bytes
// than it is given fails with "short write".
base::Result<int64_t> copyContext(const base::Context& ctx, const base::WriteFunc& dst,
                                  const base::ReadFunc& src);

// What eachIndex runs per index: the walk's own context and the index.
using IndexOperation = std::function<base::Status(const base::Context& ctx, size_t index)>;
// Runs `op` over the indexes 0 to `count` - 1 on min(count, 8) threads, handing them out in
// order. The first failure stops the hand-out and cancels the context the other operations see;
// it is the result, else the end of `ctx`. Returns once every operation has returned.
base::Status eachIndex(const base::Context& ctx, size_t count, const IndexOperation& op);
// What eachFile runs per file: the walk's own context, the entry's index and the entry.
using FileOperation =
    std::function<base::Status(const base::Context& ctx, size_t index, const File& file)>;
// eachIndex over the entries of `files`.
base::Status eachFile(const base::Context& ctx, std::span<const File> files,
                      const FileOperation& op);

// True for the failure of a name that does not exist (and nothing else that stands in its way).
bool notExist(const base::Error& e);

}  // namespace compilerstore
