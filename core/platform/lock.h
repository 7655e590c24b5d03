// Owner locks: a lock on a file's first byte, held by one open file description.
#pragma once

#include "core/base/error.h"

namespace platform {

enum class LockMode {
  kShared,     // many opens may hold it at once (the file must be open for reading)
  kExclusive,  // one open alone (the file must be open for writing)
};

// One attempt, never waiting, at locking byte 0 of the open file `fd` in `mode`. A lock that
// another open of the file holds in a conflicting mode, in this process or another, fails with
// code kConflict (errno EAGAIN or EACCES); any other failure keeps its errno. The lock lasts until
// the last descriptor of this open is closed, and asking again through the same open changes its
// mode.
base::Status TryLockFirstByte(int fd, LockMode mode);
// TryLockFirstByte in kExclusive mode.
base::Status TryLockFirstByte(int fd);

}  // namespace platform
