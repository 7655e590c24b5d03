// One instance of a program at a time: a lock file whose lock is an open file handle. The file is
// created once and never removed; the lock is an exclusive lock on its first byte, held by the
// open file until it is closed (also when its process ends).
#pragma once

#include <string>

#include "core/base/error.h"
#include "core/platform/file.h"
#include "core/platform/lock.h"

namespace singleinstance {

// Opens (creating when missing) the lock file `path`, which must be a regular file of the current
// user with no access for others and not a link, and takes its lock (alone, or shared with other
// shared holders). A lock that another open holds in a conflicting mode fails with code kConflict;
// the caller keeps the returned file open while it holds it.
base::Result<platform::File> CreateLockFile(
    const std::string& path, platform::LockMode mode = platform::LockMode::kExclusive);

}  // namespace singleinstance
