/*
 * Saves the file size limit and the SIGXFSZ action, ignores SIGXFSZ, then lowers the limit. ok_
 * turns true only when every step succeeded, so the destructor restores only what was changed.
 */
#include "tests/support/fsize_limit.h"

namespace testsupport {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &old_limit_) != 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGXFSZ, &ignore, &old_action_) != 0) return;
  struct rlimit small = old_limit_;
  small.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
    return;
  }
  ok_ = true;
}

FileSizeLimit::~FileSizeLimit() {
  if (!ok_) return;
  ::setrlimit(RLIMIT_FSIZE, &old_limit_);
  ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

}  // namespace testsupport
