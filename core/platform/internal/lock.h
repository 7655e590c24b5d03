// Owner locks: an exclusive lock on a file's first byte, held by one open file description.
#pragma once

#include "core/base/error.h"

namespace platform {

// Locks byte 0 of the open file `fd` (opened for writing) exclusively, failing at once when any
// other open of the file holds it, in this process or another. The lock lasts until the last
// descriptor of this open is closed.
base::Status TryLockFirstByte(int fd);

}  // namespace platform
