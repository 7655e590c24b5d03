#include "core/platform/atomic_root.h"

#include <fcntl.h>

#include <string>

#include "core/base/random.h"
#include "core/json/write.h"
#include "core/platform/file.h"

namespace platform {

namespace {

// Writes `data` to a pending file beside `name` and puts it in place: renamed over any file of
// that name, or, with `replace` false, linked to the name, which must not exist yet.
base::Status Publish(const Root& root, std::string_view name, std::string_view data, bool replace) {
  // "." is the root itself.
  const std::string dir = FolderOf(name);
  if (dir != ".") {
    auto made = root.MkdirAll(dir, 0700);
    if (!made) return made;
  }
  std::string pending = dir == "." ? std::string() : dir + "/";
  pending += kPendingPrefix;
  pending += base::NewUUID();
  auto f = root.OpenFile(pending, O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (!f) return std::unexpected(f.error());

  base::Status st = WriteAll(f->fd(), data);
  if (st) st = SyncFd(f->fd());
  base::Status closed = f->Close();
  if (st && !closed) st = closed;
  if (st) st = replace ? root.Rename(pending, name) : root.Link(pending, name);
  // After a rename nothing is left under the pending name; after a link (or a failure) this
  // removes it.
  (void)root.Remove(pending);
  if (!st) return st;
  // The new name lives in the folder's entries: flush them so a crash cannot undo it. The new
  // content is already in place, so a folder that cannot be flushed does not fail the write.
  (void)root.SyncDir(dir);
  return {};
}

}  // namespace

base::Status atomicRoot(const Root& root, std::string_view name, std::string_view data) {
  return Publish(root, name, data, true);
}

base::Status CreateRoot(const Root& root, std::string_view name, std::string_view data) {
  return Publish(root, name, data, false);
}

base::Status atomicRootJSON(const Root& root, std::string_view name, const json::Value& value) {
  auto bytes = json::Write(value, json::kCompact);
  if (!bytes) return std::unexpected(bytes.error());
  return atomicRoot(root, name, *bytes);
}

void SweepLeftovers(const Root& root, std::string_view folder, std::string_view prefix) {
  auto entries = root.ReadDir(folder);
  if (!entries) return;
  const std::string base = folder == "." ? std::string() : std::string(folder) + "/";
  for (const DirEntry& e : *entries) {
    if (e.name.starts_with(prefix)) (void)root.RemoveAll(base + e.name);
  }
}

}  // namespace platform
