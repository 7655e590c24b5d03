// The private folders of one component under its data root, and how they are chosen and created.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace platform {

inline constexpr std::string_view kErrInvalidComponent = "invalid component";
inline constexpr std::string_view kErrNoLocalAppData = "LOCALAPPDATA not available";
inline constexpr std::string_view kErrFilesystemRoot =
    "filesystem root is not an application data directory";
inline constexpr std::string_view kErrHomeRoot = "home itself is not an application data directory";
inline constexpr std::string_view kErrTempRoot =
    "shared temporary root is not an application data directory";
// Followed by ": " and the root.
inline constexpr std::string_view kErrLinkedRoot = "application data directory cannot be a link";

// The private folders of one component, all absolute and clean.
struct Paths {
  std::string Root;
  std::string Data;
  std::string Logs;
  std::string Cache;
  std::string Releases;
  std::string Backups;

  // Creates the six folders in this order (with parents, mode 0700), then protects Root. A Root
  // that is a symbolic link is refused before anything is made.
  base::Status Initialize() const;
};

// The folders of "Connector", "Runtime" or "Ostrel" under `root`, or under the per-user
// application data folder when `root` is empty. Nothing is created.
base::Result<Paths> UserPaths(std::string_view component, std::string_view root);

// `path` made absolute against the working folder and cleaned lexically ("." and ".." resolved,
// repeated and trailing slashes dropped).
base::Result<std::string> AbsPath(std::string_view path);
// Lexical clean of a path, as AbsPath does it; "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace platform
