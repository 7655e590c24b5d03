// A cap on the size of any file this process writes, so a test can make a data write fail (EFBIG)
// on any file system and even when running as root.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
 public:
  // Caps file sizes at `bytes` and ignores SIGXFSZ, so a write past the cap returns EFBIG
  // instead of ending the process.
  explicit FileSizeLimit(rlim_t bytes);
  // Puts back the previous limit and signal handling.
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the cap could not be set (the test should fail).
  bool ok() const { return ok_; }

 private:
  struct rlimit old_limit_ {};
  struct sigaction old_action_ {};
  bool ok_ = false;
};

}  // namespace testsupport
