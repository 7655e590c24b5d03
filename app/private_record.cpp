#include "app/private_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/private.h"

namespace app {

base::Result<std::string> privateRecord(const platform::Root& root, std::string_view name,
                                        int64_t limit, RecordAccess access, size_t spare) {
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
    if (auto s = platform::checkPrivateHandle(file->fd(), false); !s)
      return std::unexpected(s.error());
  }
  // One byte past the limit tells a file that grew after it was examined.
  const uint64_t cap = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  auto data = platform::ReadUpTo(file->fd(), cap + 1, spare);
  if (!data) return std::unexpected(std::move(data.error()));
  if (data->size() > cap) return base::Fail(kErrPrivateRecordTooLarge);
  return data;
}

}  // namespace app
