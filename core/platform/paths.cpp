#include "core/platform/paths.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/platform/private.h"

namespace platform {
namespace {

constexpr std::string_view kVendorFolder = "Vorn Technology";
constexpr std::string_view kProductFolder = "Vorn Ostrel";

// The environment variable's value, or "" when unset.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The per-user application data folder: LOCALAPPDATA when set (tests and Windows-style setups),
// else the XDG data folder.
std::string LocalAppData() {
  if (std::string v = Env("LOCALAPPDATA"); !v.empty()) return v;
  if (std::string v = Env("XDG_DATA_HOME"); !v.empty() && v.front() == '/') return v;
  if (std::string v = Env("HOME"); !v.empty()) return v + "/.local/share";
  return "";
}

// The parent of a clean absolute path ("/" is its own parent).
std::string_view Parent(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// The clean absolute form of a well-known folder, or "" when it cannot be made.
std::string Known(const std::string& path) {
  if (path.empty()) return "";
  auto abs = AbsPath(path);
  return abs ? *abs : "";
}

// mkdir -p, asking mode 0700 for every folder it makes.
base::Status MakePrivateDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::FailSys("stat " + path, errno);
    std::string parent(Parent(path));
    if (parent != path) {
      if (auto s = MakePrivateDir(parent); !s) return s;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return base::FailSys("mkdir " + path, errno);
    }
    if (::stat(path.c_str(), &st) != 0) return base::FailSys("stat " + path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return base::FailSys("mkdir " + path, ENOTDIR);
  return {};
}

// mkdir honours the umask, so the private folders get their mode explicitly.
base::Status MakeOwnerOnly(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0) return base::FailSys("chmod " + path, errno);
  return {};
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
    if (part.empty() || part == ".") continue;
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
  return out.empty() ? "." : out;
}

base::Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::FailSys("getwd", errno);
  return CleanPath(std::string(buf) + "/" + std::string(path));
}

base::Result<Paths> UserPaths(std::string_view component, std::string_view root) {
  if (component != "Connector" && component != "Runtime" && component != "Ostrel") {
    return base::Fail(std::string(kErrInvalidComponent));
  }
  std::string base_dir(root);
  if (base_dir.empty()) {
    std::string local = LocalAppData();
    if (local.empty()) return base::Fail(std::string(kErrNoLocalAppData));
    std::string product(kProductFolder);
    if (component != "Ostrel") product += " " + std::string(component);
    base_dir = local + "/" + std::string(kVendorFolder) + "/" + product;
  }
  auto abs = AbsPath(base_dir);
  if (!abs) return std::unexpected(abs.error());
  const std::string& r = *abs;

  if (Parent(r) == r) return base::Fail(std::string(kErrFilesystemRoot));
  if (r == Known(Env("HOME"))) return base::Fail(std::string(kErrHomeRoot));
  std::string tmp = Env("TMPDIR");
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
  for (const std::string* dir : {&Root, &Data, &Logs, &Cache, &Releases, &Backups}) {
    if (auto s = MakePrivateDir(*dir); !s) return s;
    if (auto s = MakeOwnerOnly(*dir); !s) return s;
  }
  return ProtectPrivateDirectory(Root);
}

}  // namespace platform
