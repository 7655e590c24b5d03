/*
 * Reads release inventories and proves a folder matches one. Verify checks the component name and
 * the folder's canonical form, proves the folder and each ancestor is a real folder, then stats,
 * opens and identity-checks release-inventory.json before decoding it. It then applies the value
 * rules (format, component, version, file count, path safety, digests, sizes, running total) and
 * gathers every folder the paths imply. A walk that never follows links matches each entry against
 * that folder set and the file map, hashing files through one shared buffer, and a final count
 * proves every listed file was found.
 */
#include "core/installation/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "core/base/hash.h"
#include "core/base/pattern.h"
#include "core/base/text.h"
#include "core/installation/internal/walk.h"
#include "core/installation/strict.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"
#include "core/platform/root.h"

namespace installation {
namespace {

// 1 MiB chunk through which each member is hashed.
constexpr size_t kHashBuffer = 1 << 20;

// Every refusal in this file uses the kInvalid code with one of the kErr messages, which callers
// and tests compare exactly.
std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// Case-insensitive; a name must be the device alone or the device followed by a dot and anything.
// So "aux.txt" and "Con" match, while "auxiliary" and "COM10" do not.
bool DeviceName(std::string_view element) {
  static const RE2& device =
      base::MustCompile(R"((?i)^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(?:\..*|$))");
  return RE2::FullMatch(element, device);
}

// A relative path in its clean "/" form whose elements are neither "..", nor a device name.
bool CleanLocal(std::string_view path) {
  // Comparing with the clean form rejects "a//b", "a/" and "./a" without listing those shapes one
  // by one.
  if (path.empty() || path.front() == '/' || platform::CleanPath(path) != path) return false;
  for (std::string_view e : base::Split(path, '/')) {
    if (e == ".." || e == "." || DeviceName(e)) return false;
  }
  return true;
}

// The inventory may not list itself, since it is checked apart from the files it lists.
bool InventoryPath(std::string_view path) {
  return path != kInventoryFile && path.find('\\') == std::string_view::npos &&
         path.find('\0') == std::string_view::npos && CleanLocal(path);
}

// Every ancestor of the absolute, clean `path` (and `path` itself when `self`) is an existing
// folder and no link.
bool FoldersWithoutLinks(const std::string& path, bool self) {
  // Climbs one folder at a time until "/". lstat does not follow a link, so a link anywhere on the
  // way fails S_ISDIR, as does a missing element.
  std::string at = self ? path : platform::FolderOf(path);
  for (;;) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (at == "/") return true;
    at = platform::FolderOf(at);
  }
}

}  // namespace

bool validVersion(std::string_view version) {
  static const RE2& pattern = base::MustCompile(R"(^\d+\.\d+\.\d+$)");
  return RE2::FullMatch(version, pattern);
}

// Broader than CleanLocal: it also refuses the characters that are unsafe on other platforms, and
// elements ending in a dot or a space.
bool archiveName(std::string_view name) {
  if (name.empty() || name == ".") return false;
  // The explicit length 5 keeps the NUL inside the set; built from the literal alone, the view
  // would stop before it.
  if (name.find_first_of(std::string_view("\\:\0\r\n", 5)) != std::string_view::npos) return false;
  if (!CleanLocal(name)) return false;
  for (std::string_view e : base::Split(name, '/')) {
    // e is never empty here because CleanLocal already refused any path with an empty element.
    if (e.back() == '.' || e.back() == ' ') return false;
  }
  return true;
}

bool AncestorsWithoutLinks(const std::string& path) { return FoldersWithoutLinks(path, false); }

// Missing top-level members leave their defaults, so the value checks in Verify must catch them.
base::Result<Inventory> DecodeInventory(std::string_view bytes) {
  Inventory inv;
  StrictRecord r(bytes, {"formatVersion", "component", "version", "files"});
  r.Int("formatVersion", inv.formatVersion);
  r.Text("component", inv.component);
  r.Text("version", inv.version);
  if (const json::Object* files = r.Object("files")) {
    for (const json::Member& m : *files) {
      if (!m.value.IsObject())
        return base::Fail(base::Code::kInvalid, "json: file entry must be an object");
      File f;
      for (const json::Member& k : m.value.Obj()) {
        if (k.Key() == "sha256" && k.value.IsString()) {
          f.sha256 = k.value.Str();
        } else if (k.Key() == "bytes" && ReadInt(k.value, f.bytes)) {
        } else if (!k.value.IsNull() || (k.Key() != "sha256" && k.Key() != "bytes")) {
          return base::Fail(base::Code::kInvalid,
                            "json: invalid file entry member \"" + std::string(k.Key()) + "\"");
        }
      }
      // Repeated file keys have already failed the record in its constructor, so emplace never
      // meets a duplicate.
      inv.files.emplace(std::string(m.Key()), std::move(f));
    }
  }
  // Done reports the first failure from the constructor or from any of the reads above.
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return inv;
}

base::Result<Inventory> Verify(const std::string& directory, std::string_view component,
                               std::string_view version) {
  Inventory inv;
  if (auto s = Verify(directory, component, version, inv); !s) return std::unexpected(s.error());
  return inv;
}

base::Status Verify(const std::string& directory, std::string_view component,
                    std::string_view version, Inventory& inventory) {
  // Cheap refusals come first, so an unknown component or a non-canonical path is refused without
  // touching the disk.
  if (component != "ostrel" && component != "connector") return Refuse(kErrUnknownComponent);
  if (directory.empty() || directory.front() != '/' ||
      platform::CleanPath(directory) != directory) {
    return Refuse(kErrCanonicalRelease);
  }
  // self=true includes the release folder itself in the no-link check.
  if (!FoldersWithoutLinks(directory, true)) return Refuse(kErrLinks);
  auto root = platform::Root::Open(directory);
  if (!root) return std::unexpected(root.error());

  // The size bound is checked on the entry before it is opened, so an oversized inventory is
  // refused without reading it.
  auto st = root->Stat(kInventoryFile, false);
  if (!st || !S_ISREG(st->st_mode) || st->st_size > kMaxInventoryBytes) {
    return Refuse(kErrInventoryFile);
  }
  auto file = root->OpenFile(kInventoryFile, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  // The opened descriptor must be the file just examined; a replacement made between the stat and
  // the open is refused.
  if (!SameFile(file->fd(), *st)) return Refuse(kErrInventoryChanged);
  // Reads at most one byte past the bound, so the read stays bounded even if the file grew after
  // the size check.
  auto bytes = platform::ReadUpTo(file->fd(), kMaxInventoryBytes + 1);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = DecodeInventory(*bytes);
  if (!decoded) return Refuse(kErrInvalidInventory);
  // Stored before the value checks, so the caller receives the decoded inventory even when one of
  // them fails.
  inventory = std::move(*decoded);
  if (inventory.formatVersion != 1 || inventory.component != component ||
      !validVersion(inventory.version) || inventory.files.size() < kMinFiles ||
      inventory.files.size() > kMaxFiles || (!version.empty() && inventory.version != version)) {
    return Refuse(kErrInvalidInventory);
  }

  // Unicode-lowered paths catch two entries that differ only in letter case, e.g. "B" and "b".
  std::set<std::string> lowered;
  // Starts with "." because the walk reports the top folder under that path.
  std::set<std::string, std::less<>> folders{"."};
  int64_t total = 0;
  for (const auto& [path, f] : inventory.files) {
    if (!InventoryPath(path) || !base::IsSha256Hex(f.sha256) || f.bytes < 0 ||
        f.bytes > kMaxFileBytes || !lowered.insert(base::ToLowerUnicode(path)).second) {
      return Refuse(kErrUnsafeMember);
    }
    total += f.bytes;
    if (total > kMaxTotalBytes) return Refuse(kErrSizeBound);
    // Adds each prefix before a slash: "ui/assets/app.js" adds "ui" and "ui/assets".
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.emplace(path.substr(0, slash));
    }
  }

  // Stray files are refused during the walk and each listed path matches at most one walked file,
  // so the count equals the map size only when every listed file was found.
  size_t verified = 0;
  // One buffer for every file: a fresh large allocation per file costs a mapping each time.
  std::unique_ptr<char[]> buffer(new char[kHashBuffer]);
  auto walked = Walk(root->fd(), [&](const WalkEntry& e) -> base::Status {
    if (e.type == WalkEntry::kLink) return Refuse(kErrLinks);
    if (e.type == WalkEntry::kFolder) {
      if (!folders.contains(e.path)) return Refuse(kErrUnexpectedDirectory);
      return {};
    }
    if (e.type != WalkEntry::kFile) return Refuse(kErrIrregular);
    // The inventory was already proved by its own checks above.
    if (e.path == kInventoryFile) return {};
    auto it = inventory.files.find(e.path);
    if (it == inventory.files.end()) return Refuse(kErrMemberChanged);
    // The open descriptor is what is examined and hashed: a file swapped after the listing is
    // either a link (refused by the open) or another file judged on its own.
    platform::File member(::openat(e.dir, e.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!member.valid()) {
      if (errno == ELOOP) return Refuse(kErrLinks);
      return base::FailSys("open " + e.path, errno);
    }
    struct stat st;
    if (::fstat(member.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(kErrMemberSwapped);
    // The size must match before hashing, so a grown or shrunk file fails as changed rather than
    // as integrity.
    if (st.st_size != it->second.bytes) return Refuse(kErrMemberChanged);
    auto digest = HashBounded(member.fd(), it->second.bytes, std::span(buffer.get(), kHashBuffer));
    // A failing close also counts against the member's integrity.
    if (!digest || *digest != it->second.sha256 || !member.Close()) {
      return Refuse(kErrMemberIntegrity);
    }
    ++verified;
    return {};
  });
  if (!walked) return walked;
  if (verified != inventory.files.size()) return Refuse(kErrIncomplete);
  return {};
}

}  // namespace installation
