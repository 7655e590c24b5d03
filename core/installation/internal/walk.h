// File-system primitives of the installation package: a walk that never follows links, file
// identity after opening, bounded hashing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/error.h"

namespace installation {

struct WalkEntry {
  enum Type { kFile, kFolder, kLink, kOther };
  std::string path;  // relative to the top, "/"-separated; "." for the top itself
  const char* name;  // the last element, to open beside `dir`
  int dir;           // the open folder holding it (-1 for the top)
  Type type;         // as the folder lists it (examined without following a link when it does
                     // not say); a file must be proved again on its open descriptor
};

// Visits the top folder open as `top`, then every entry below it depth first, the entries of
// each folder in byte order of their names; a folder is visited before its content and opened
// without following a link. The first failure of `visit` ends the walk; a folder that cannot be
// listed or opened fails with the system's error (a folder swapped for a link: kErrLinks).
base::Status Walk(int top, const std::function<base::Status(const WalkEntry&)>& visit);

// True when the open `fd` is the file that `st` describes (same device and inode).
bool SameFile(int fd, const struct stat& st);

// True when every ancestor of the absolute, clean `path` is an existing folder and no link.
bool AncestorsWithoutLinks(const std::string& path);

}  // namespace installation
