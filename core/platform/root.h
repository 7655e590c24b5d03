// platform::Root: a folder confined to itself. Every operation resolves its name beneath the
// folder's handle with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a name that would climb out
// ("..", an absolute path) or meets a symbolic link anywhere on the way is refused, so nothing
// done through a Root touches anything outside its folder.
//
// Names are slash-separated paths relative to the folder; "" and "." are the folder itself.
// Failures read "<operation> <name>: <reason>" and keep errno in `sys` (ENOENT for a missing
// entry, EXDEV for an escape, ELOOP for a link).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/file.h"

namespace platform {

// Reason of a name that leads outside the root (sys EXDEV).
inline constexpr std::string_view kPathEscapes = "path escapes from parent";
// Reason of a symbolic link met on the way or as the final entry (sys ELOOP).
inline constexpr std::string_view kLinkRefused = "symbolic link not allowed in confined folder";
// Reason of a name that does not denote an entry: "." as a last part, an embedded NUL (EINVAL).
inline constexpr std::string_view kInvalidName = "invalid name";
// Reason when the kernel lacks openat2 (Linux before 5.6; sys ENOSYS).
inline constexpr std::string_view kNoOpenat2 =
    "confined folders need the openat2 system call (Linux 5.6 or later)";

// The kind of a folder entry, as the file system reports it (a link is never followed).
enum class EntryType { kRegular, kDirectory, kSymlink, kOther };

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kOther;

  bool IsDir() const { return type == EntryType::kDirectory; }
};

class Root {
 public:
  // Opens the folder at `path` (links in `path` itself are followed); refuses a non-folder.
  static base::Result<Root> Open(const std::string& path);
  // A root over the folder already open as `dir` (any handle on it, O_PATH too), so that what was
  // examined through that handle is what the root confines to; `path` names it in messages.
  static base::Result<Root> Adopt(File dir, std::string path);

  Root(Root&&) = default;
  Root& operator=(Root&&) = default;

  // Opens a file. `flags`: O_RDONLY/O_WRONLY/O_RDWR with O_CREAT, O_EXCL, O_TRUNC, O_APPEND and
  // O_NONBLOCK (a FIFO or device found under the name then opens at once instead of waiting for
  // a peer: check the type with fstat before reading); O_CLOEXEC and O_NOFOLLOW are always added.
  // `mode` applies when the file is created.
  base::Result<File> OpenFile(std::string_view name, int flags, mode_t mode = 0) const;
  // Examines an entry. follow=false describes the entry itself (a link shows as a link);
  // follow=true refuses a final link like any other.
  base::Result<struct stat> Stat(std::string_view name, bool follow) const;
  // Creates one folder.
  base::Status Mkdir(std::string_view name, mode_t mode) const;
  // Creates a folder and its missing ancestors; an existing folder is success.
  base::Status MkdirAll(std::string_view name, mode_t mode) const;
  // Renames an entry to another name inside the root, replacing a file of that name.
  base::Status Rename(std::string_view from, std::string_view to) const;
  // Renames an entry of this root to the name `to` inside `dest` (on the same file system),
  // replacing a file of that name.
  base::Status Rename(std::string_view from, const Root& dest, std::string_view to) const;
  // Gives the file `from` the further name `to` inside the root; never replaces an entry that
  // exists (EEXIST).
  base::Status Link(std::string_view from, std::string_view to) const;
  // Removes a file, a link (not its target) or an empty folder.
  base::Status Remove(std::string_view name) const;
  // Removes an entry and everything below it, never following links; a missing entry is success.
  base::Status RemoveAll(std::string_view name) const;
  // Opens a sub-folder as a root of its own.
  base::Result<Root> OpenRoot(std::string_view name) const;
  // The entries of a folder in the order the file system lists them, without "." and "..".
  base::Result<std::vector<DirEntry>> ReadDir(std::string_view name) const;
  // Flushes a folder (its entries: creations, renames, removals) to disk.
  base::Status SyncDir(std::string_view name) const;

  // Closes the folder's handle and reports close's error; later operations fail (EBADF).
  base::Status Close() { return dir_.Close(); }

  // The folder's path as given to Open (extended by OpenRoot), for messages.
  const std::string& path() const { return path_; }
  // The folder's descriptor (O_PATH: for fstat and *at calls), owned by the root.
  int fd() const { return dir_.fd(); }

 private:
  Root(File dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}

  File dir_;
  std::string path_;
};

}  // namespace platform
