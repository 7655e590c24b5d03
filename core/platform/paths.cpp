/*
 * Works out where one component keeps its private folders and creates them. UserPaths takes a
 * given root or builds one from the environment, makes it absolute and clean with AbsPath and
 * CleanPath, refuses the filesystem root, the home folder and the shared temporary folder, and
 * derives the five subfolders from it. Paths::Initialize then makes them on disk. All path
 * handling here is lexical: links are never resolved.
 */
#include "core/platform/paths.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/platform/file.h"
#include "core/platform/private.h"

namespace platform {
namespace {

constexpr std::string_view kVendorFolder = "Vorn Technology";
constexpr std::string_view kProductFolder = "Vorn Ostrel";

// The environment variable's value, or "" when unset.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // Set but empty reads the same as unset, so the callers below treat an empty variable as
  // missing.
  return v == nullptr ? std::string() : std::string(v);
}

// The per-user application data folder: LOCALAPPDATA when set (tests and Windows-style setups),
// else the XDG data folder.
std::string LocalAppData() {
  // LOCALAPPDATA is taken as it is, even when relative; XDG_DATA_HOME only when absolute.
  if (std::string v = Env("LOCALAPPDATA"); !v.empty()) return v;
  if (std::string v = Env("XDG_DATA_HOME"); !v.empty() && v.front() == '/') return v;
  if (std::string v = Env("HOME"); !v.empty()) return v + "/.local/share";
  return "";
}

// The clean absolute form of a well-known folder, or "" when it cannot be made.
std::string Known(const std::string& path) {
  // "" never equals the absolute root, so an unset HOME refuses nothing.
  if (path.empty()) return "";
  auto abs = AbsPath(path);
  return abs ? *abs : "";
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    // Empty parts come from repeated, leading or trailing slashes.
    if (part.empty() || part == ".") continue;
    // ".." removes the last real part; at the top of a rooted path it is dropped ("/../a" becomes
    // "/a"), in a relative one it is kept and stacks ("a/../.." becomes "..").
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A path that cleans away entirely, as "./" or "a/..", becomes ".".
  return out.empty() ? "." : out;
}

base::Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char buf[PATH_MAX];
  // Fails when the working folder cannot be read, for example when it was removed or is longer
  // than PATH_MAX.
  if (::getcwd(buf, sizeof buf) == nullptr) return base::FailSys("getwd", errno);
  // An empty path yields the working folder itself.
  return CleanPath(std::string(buf) + "/" + std::string(path));
}

base::Result<Paths> UserPaths(std::string_view component, std::string_view root) {
  // Exact, case-sensitive names: "connector" is refused. Checked before the root, so a given root
  // does not save a bad component.
  if (component != "Connector" && component != "Runtime" && component != "Ostrel") {
    return base::Fail(std::string(kErrInvalidComponent));
  }
  std::string base_dir(root);
  if (base_dir.empty()) {
    std::string local = LocalAppData();
    if (local.empty()) return base::Fail(std::string(kErrNoLocalAppData));
    std::string product(kProductFolder);
    if (component != "Ostrel") {
      product += ' ';
      product += component;
    }
    base_dir = local + "/" + std::string(kVendorFolder) + "/" + product;
  }
  auto abs = AbsPath(base_dir);
  if (!abs) return std::unexpected(abs.error());
  const std::string& r = *abs;

  // Refuses a root that is its own folder, as "/" is, also when reached only by cleaning, as with
  // "/srv/..//".
  if (FolderOf(r) == r) return base::Fail(std::string(kErrFilesystemRoot));
  // Compared lexically after cleaning both: "/home/u/" matches "/home/u", but a link to home does
  // not.
  if (r == Known(Env("HOME"))) return base::Fail(std::string(kErrHomeRoot));
  std::string tmp = Env("TMPDIR");
  // Only the temporary folder itself is refused; anything below it passes.
  if (r == Known(tmp.empty() ? "/tmp" : tmp)) return base::Fail(std::string(kErrTempRoot));

  return Paths{
      .Root = r,
      .Data = r + "/data",
      .Logs = r + "/logs",
      .Cache = r + "/cache",
      .Releases = r + "/releases",
      .Backups = r + "/backups",
  };
}

base::Status Paths::Initialize() const {
  // Through a link the folders would be made wherever it points, and only the protection of the
  // root, which never follows one, would notice.
  struct stat st;
  // A missing root passes on to be created; only the root is checked, not the folders above it.
  if (::lstat(Root.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return base::Fail(std::string(kErrLinkedRoot) + ": " + Root);
  }
  for (const std::string* dir : {&Root, &Data, &Logs, &Cache, &Releases, &Backups}) {
    // Stops at the first failure; the folders already made stay.
    if (auto s = MkdirAll(*dir, 0700); !s) return s;
  }
  return ProtectPrivateDirectory(Root);
}

}  // namespace platform
