#include "core/platform/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json/parse.h"
#include "core/platform/private.h"

namespace platform {

base::Result<std::string> readRecordBytes(const Root& root, std::string_view name, int64_t limit) {
  // Non-blocking, so a FIFO planted under the name cannot hold the open.
  auto file = root.OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat st;
  if (fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    return base::Fail(kErrInvalidBoundedRecord);
  }
  // Here 0 <= size <= limit; one byte more tells a file that grew.
  const uint64_t cap = static_cast<uint64_t>(limit);
  auto data = ReadUpTo(file->fd(), cap + 1);
  if (!data || data->size() > cap) return base::Fail(kErrOversizedRecord);
  return data;
}

base::Result<json::Value> readObject(const Root& root, std::string_view name, int64_t limit) {
  auto data = readRecordBytes(root, name, limit);
  if (!data) return std::unexpected(std::move(data.error()));
  auto v = json::Parse(*data, json::ParseOptions{.numbers_as_doubles = true});
  if (!v || !v->IsObject()) return base::Fail(kErrInvalidRecord);
  return v;
}

base::Result<std::vector<DirEntry>> entries(const Root& root, std::string_view name) {
  return root.ReadDir(name);
}

base::Result<std::string> privateRecord(const Root& root, std::string_view name, int64_t limit,
                                        RecordAccess access, size_t spare) {
  auto seen = root.Stat(name, false);
  if (!seen) return std::unexpected(std::move(seen.error()));
  if (!S_ISREG(seen->st_mode) || seen->st_size > limit) return base::Fail(kErrBoundedPrivateRecord);
  // Non-blocking, so a FIFO swapped in under the name cannot hold the open.
  auto file = root.OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat opened;
  if (::fstat(file->fd(), &opened) != 0 || opened.st_dev != seen->st_dev ||
      opened.st_ino != seen->st_ino) {
    return base::Fail(kErrPrivateRecordChanged);
  }
  if (access == RecordAccess::kOwnerOnly) {
    if (auto s = checkPrivateHandle(file->fd(), false); !s) return std::unexpected(s.error());
  }
  // One byte past the limit tells a file that grew after it was examined.
  const uint64_t cap = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  auto data = ReadUpTo(file->fd(), cap + 1, spare);
  if (!data) return std::unexpected(std::move(data.error()));
  if (data->size() > cap) return base::Fail(kErrPrivateRecordTooLarge);
  return data;
}

}  // namespace platform
