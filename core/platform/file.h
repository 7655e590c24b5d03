// platform::File: the owner of one open file descriptor, and the small write helpers around it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/read.h"

namespace platform {

class File {
 public:
  // No file.
  File() = default;
  // Takes ownership of `fd` (-1 for none).
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.release()) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes the descriptor; a close error is lost here (call Close() to see it).
  ~File();

  // The descriptor, -1 when there is none.
  int fd() const { return fd_; }
  // True while a descriptor is held.
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor and reports close's error; closing nothing succeeds.
  base::Status Close();
  // Gives up ownership and returns the descriptor.
  int release();

 private:
  int fd_ = -1;
};

// The open file `fd` as a stream read from its current offset, retrying interruptions.
base::ReadFunc FileReader(int fd);
// The open file `fd` as a stream written at its current offset: all bytes, or a failure.
base::WriteFunc FileWriter(int fd);
// Writes all of `data`, retrying short writes and interruptions.
base::Status WriteAll(int fd, std::string_view data);
// Reads until the end of the file or until `max` bytes are read, retrying interruptions; the
// string keeps at least `spare` bytes of capacity past the end (for readers that look ahead).
base::Result<std::string> ReadUpTo(int fd, uint64_t max, size_t spare = 0);
// Flushes the file's data and metadata to disk (fsync).
base::Status SyncFd(int fd);
// Flushes an open folder's entries to disk; a file system that cannot sync folders succeeds.
base::Status SyncFolderFd(int fd);
// Opens the folder at `path` and flushes its entries, as SyncFolderFd.
base::Status SyncFolder(const std::string& path);

// The folder holding the last part of a slash-separated path: "." when there is none (for a
// confined root's names: the root itself), "/" for an entry of the file system root.
std::string FolderOf(std::string_view path);
// Creates the folder `path` and its missing ancestors; an existing folder is success. Folders it
// creates get exactly `mode` (mkdir alone would narrow it by the umask).
base::Status MkdirAll(const std::string& path, mode_t mode);

}  // namespace platform
