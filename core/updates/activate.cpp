/*
 * Activates a staged release by rewriting the pointer file in the data directory. Activate refuses
 * while busy, verifies the release envelope again, and confines the staged directory to a single
 * name directly under the releases directory. It then reads any existing pointer to record the
 * previous release as the way back. ActivateAndRestart saves the current pointer bytes before
 * activating, so that if the restart request fails it can restore them or remove the new pointer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "core/base/timefmt.h"
#include "core/json/parse.h"
#include "core/platform/atomic.h"
#include "core/platform/file.h"
#include "core/updates/control.h"
#include "core/updates/manager.h"
#include "core/updates/pointer.h"

namespace updates {
namespace {

// The largest pointer file that ActivateAndRestart will copy for restoring; a larger one is
// refused before anything changes.
constexpr int64_t kMaxPointerCopy = 16384;

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// The bytes of the file at `path`; nullopt when it does not exist. Any other failure is returned.
base::Result<std::optional<std::string>> ReadIfPresent(const std::string& path, int64_t limit) {
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!f.valid()) {
    // Only absence becomes nullopt. A symlink fails to open under O_NOFOLLOW and is returned as an
    // error.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::FailSys("open " + path, errno);
  }
  auto bytes = platform::ReadUpTo(f.fd(), static_cast<uint64_t>(limit));
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

base::Status Manager::Activate(const Staged& staged) const {
  if (busy && busy()) return base::Fail(base::Code::kConflict, kErrDeferred);
  // The version in the freshly verified envelope must match the staged one.
  auto fresh = Verify(staged.release.envelope);
  if (!fresh) return std::unexpected(fresh.error());
  if (staged.release.info.version != fresh->info.version) return Refuse(kErrActivationMismatch);

  const std::string releases = platform::CleanPath(paths.Releases);
  const std::string dir = platform::CleanPath(staged.Directory);
  if (!dir.starts_with(releases + "/")) return Refuse(kErrOutsideReleases);
  // With releases /r, a dir of /r/1.2 gives the name 1.2, while /r/a/b gives a/b and is refused.
  // The releases directory itself fails the prefix check.
  const std::string name = dir.substr(releases.size() + 1);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    return Refuse(kErrOutsideReleases);
  }

  // Only a missing pointer means that no release came before: a pointer that cannot be read now
  // would lose the way back after a failed trial.
  Pointer next;
  const std::string pointer_path = paths.Data + "/" + std::string(kPointerFile);
  auto current = ReadIfPresent(pointer_path, INT64_MAX - 1);
  if (!current) return std::unexpected(current.error());
  if (*current) {
    auto record = json::Parse(**current);
    if (!record) return Refuse(kErrInvalidPreviousPointer);
    auto old = DecodePointer(*record);
    if (!old) return std::unexpected(old.error());
    std::string version = old->version;
    // An old pointer without a version takes it from its retained release directory.
    if (version.empty() && !old->directory.empty()) {
      version = retainedReleaseVersion(old->directory, source_.Component, paths);
    }
    if (!version.empty() && newer(source_.Version, version)) {
      // A stale pointer of a release older than the running one: no way back to it.
    } else if (old->pendingHealth) {
      return base::Fail(base::Code::kConflict, kErrPendingHealth);
    } else {
      next.previous = old->directory;
      next.previousVersion = version;
    }
  }
  next.directory = name;
  next.version = staged.release.info.version;
  // While this stays set, a later Activate is refused with kConflict.
  next.pendingHealth = true;
  next.activatedAt = base::FormatRFC3339(std::chrono::system_clock::now());
  return platform::AtomicWrite(pointer_path, EncodePointer(next), 0600);
}

base::Status Manager::ActivateAndRestart(int64_t pid, const Staged& staged) const {
  if (!LauncherOwned(source_.Component, pid, paths)) {
    return base::Fail(base::Code::kUnavailable, kErrLauncherUnavailable);
  }
  const std::string pointer_path = paths.Data + "/" + std::string(kPointerFile);
  std::optional<std::string> kept;
  struct stat st;
  // lstat keeps a symlink from passing as the pointer. Anything other than a regular file, or
  // larger than kMaxPointerCopy, is refused before the pointer changes.
  if (::lstat(pointer_path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxPointerCopy) return Refuse(kErrBoundedPointer);
    // Reading one byte past the limit catches a file that grew after lstat, and nullopt catches
    // one that vanished.
    auto bytes = ReadIfPresent(pointer_path, kMaxPointerCopy + 1);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes || (*bytes)->size() > static_cast<size_t>(kMaxPointerCopy)) {
      return Refuse(kErrBoundedPointer);
    }
    kept = std::move(**bytes);
  } else if (errno != ENOENT) {
    return base::FailSys("stat " + pointer_path, errno);
  }

  if (auto s = Activate(staged); !s) return s;
  auto restart = RequestRestart(source_.Component, pid, paths);
  if (restart) return {};
  // The launcher must never pick up a release whose hand-over failed.
  base::Error failure = restart.error();
  // Restores the saved bytes, or removes the pointer when none existed before. A failed restore is
  // appended to the restart error's message.
  base::Status restored = kept ? platform::AtomicWrite(pointer_path, *kept, 0600)
                               : (::unlink(pointer_path.c_str()) == 0 || errno == ENOENT
                                      ? base::Status()
                                      : base::FailSys("remove " + pointer_path, errno));
  if (!restored) failure.message += "\n" + restored.error().message;
  return std::unexpected(std::move(failure));
}

}  // namespace updates
