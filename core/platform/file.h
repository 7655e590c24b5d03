// platform::File: the owner of one open file descriptor, and the small write helpers around it.
#pragma once

#include <string_view>

#include "core/base/error.h"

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

// Writes all of `data`, retrying short writes and interruptions.
base::Status WriteAll(int fd, std::string_view data);
// Flushes the file's data and metadata to disk (fsync).
base::Status SyncFd(int fd);

}  // namespace platform
