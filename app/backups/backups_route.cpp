/*
 * Serves listing, deletion and download of device backups under
 * "/api/projects/{project}/devices/{device}/backups". The route first checks the identifiers, then
 * that the device is a profile of the saved project. Each backup folder's record is checked
 * against the project's identity and device by recoveryRow. Listing, lookup and deletion run under
 * the recovery store's mutex. A download releases the mutex and then has verifiedRecoveryArchive
 * prove the archive's size and SHA-256 against the record before it is streamed.
 */
#include "app/backups/backups_route.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backups/recovery_store.h"
#include "app/services/api/reply.h"
#include "app/services/devices/manager_releases.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/devicebackup/backup.h"
#include "core/http/static.h"
#include "core/json/member.h"
#include "core/platform/file.h"
#include "core/platform/record.h"

namespace app {
namespace {

constexpr std::string_view kProjectsSlash = "/api/projects/";

std::unexpected<base::Error> Refusal(int status, std::string_view code, std::string_view message) {
  return std::unexpected(APIFailure(status, std::string(code), std::string(message)));
}

// Joins a backup id and a member name into a path inside the store, as "id/name".
std::string Member(std::string_view id, std::string_view name) {
  return std::string(id) + "/" + std::string(name);
}

}  // namespace

// Status codes: 400 for a malformed id, 404 when no entry exists, 409 for a non-folder or an
// unreadable or mismatched record, 400 when the record belongs to another project or device, and
// 409 when a succeeded backup is required but the status differs. The record's id must be a string
// equal to the folder name.
base::Result<json::Value> recoveryRow(const platform::Root& root, std::string_view id,
                                      std::string_view identity, std::string_view profile,
                                      bool succeeded) {
  if (!devicebackup::IsBackupID(id)) return Refusal(400, kCodeInvalidBackupID, kMsgInvalidBackupID);
  auto folder = root.Stat(id, false);
  if (!folder) return Refusal(404, kCodeBackupNotFound, kMsgBackupNotFound);
  if (!S_ISDIR(folder->st_mode)) {
    return Refusal(409, kCodeBackupRecordInvalid, kMsgBackupEntryInvalid);
  }
  auto bytes = platform::privateRecord(root, Member(id, devicebackup::kRecordName),
                                       devicebackup::kMaxRecordBytes);
  base::Result<json::Value> record =
      bytes ? decodeJSON(*bytes) : base::Result<json::Value>(std::unexpected(bytes.error()));
  // A read failure, a decode failure and a bad id all end in the same 409 refusal, so the
  // underlying error is not passed on.
  if (!record || !record->IsObject() || json::TextMember(*record, "id") != id ||
      !record->Find("id")->IsString()) {
    return Refusal(409, kCodeBackupRecordInvalid, kMsgBackupRecordInvalid);
  }
  const json::Value* runtime = record->Find("runtimeProjectId");
  const json::Value* device = record->Find("profileId");
  if (runtime == nullptr || !runtime->IsString() || runtime->Str() != identity ||
      device == nullptr || !device->IsString() || device->Str() != profile) {
    return Refusal(400, kCodeBackupScopeMismatch, kMsgBackupScopeMismatch);
  }
  if (succeeded && json::TextMember(*record, "status") != "succeeded") {
    return Refusal(409, kCodeBackupIncomplete, kMsgBackupIncomplete);
  }
  return std::move(*record);
}

// Checks the request context before every read, so a cancelled request stops the hash between
// chunks.
base::ReadFunc recoveryReader(base::ReadFunc read, const base::Context& ctx) {
  return [read = std::move(read), ctx](char* p, size_t n) -> base::Result<size_t> {
    if (auto err = ctx.Err()) return std::unexpected(std::move(*err));
    return read(p, n);
  };
}

// Checks the file size before opening and the device and inode after opening. It then hashes at
// most one byte past the claim and compares count and digest. On success it hands back the
// already-open descriptor, rewound, so the file that gets served is the one that was proven.
base::Result<verifiedArchive> verifiedRecoveryArchive(const base::Context& ctx,
                                                      const platform::Root& root,
                                                      std::string_view id,
                                                      const json::Value& record) {
  const std::optional<devicebackup::ArchiveClaim> claim = devicebackup::ClaimOf(record);
  if (!claim) return Refusal(409, kCodeBackupIntegrity, kMsgBackupClaimInvalid);
  const std::string name = Member(id, devicebackup::kArchiveName);
  auto seen = root.Stat(name, false);
  if (!seen || !S_ISREG(seen->st_mode) || seen->st_size != claim->size) {
    return Refusal(409, kCodeBackupIntegrity, kMsgBackupMissing);
  }
  // Non-blocking, so a FIFO swapped in under the name cannot hold the open.
  auto file = root.OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat opened;
  // If the name was swapped for another file between the stat and the open, the device or inode
  // differs and the download fails.
  if (::fstat(file->fd(), &opened) != 0 || opened.st_dev != seen->st_dev ||
      opened.st_ino != seen->st_ino) {
    return base::Fail(kErrArchiveChanged);
  }
  // One byte past the claimed size tells a file that grew after it was examined.
  auto digest = devicebackup::HashStream(recoveryReader(platform::FileReader(file->fd()), ctx),
                                         static_cast<uint64_t>(claim->size) + 1);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // With a claim of 1000 bytes the limit is 1001; a file that grew to 1200 yields a count of 1001
  // and is refused, while an untouched one reads 1000 bytes and must match the digest.
  if (digest->count != static_cast<uint64_t>(opened.st_size) ||
      digest->count != static_cast<uint64_t>(claim->size) || digest->sha256 != claim->sha256) {
    return Refusal(409, kCodeBackupIntegrity, kMsgBackupAltered);
  }
  // Hashing left the offset at the end, so the file is rewound before it is served.
  if (::lseek(file->fd(), 0, SEEK_SET) != 0) return base::Fail("rewind recovery archive");
  verifiedArchive out;
  out.file = std::move(*file);
  out.size = claim->size;
  // Whole nanoseconds of the modification time, e.g. 2 s and 5 ns give 2000000005.
  out.modified_ns =
      static_cast<int64_t>(opened.st_mtim.tv_sec) * 1000000000 + opened.st_mtim.tv_nsec;
  return out;
}

// Returns false for any path or method it does not serve, so the chain offers the request to other
// routes; true once it has answered. For example,
// "/api/projects/p1/devices/d1/backups/b1/download" splits into six pieces: list takes four with
// GET, delete five with DELETE, download six with GET or HEAD.
bool BackupRoutes::recoveryRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  // Without project writes the route never matches.
  if (!options_.ProjectWrites || !path.starts_with(kProjectsSlash)) return false;
  const std::vector<std::string_view> pieces = base::Split(path.substr(kProjectsSlash.size()), '/');
  if (pieces.size() < 4 || pieces[1] != "devices" || pieces[3] != "backups") return false;
  const bool list = pieces.size() == 4 && r.method == "GET";
  const bool remove = pieces.size() == 5 && r.method == "DELETE";
  const bool download =
      pieces.size() == 6 && pieces[5] == "download" && (r.method == "GET" || r.method == "HEAD");
  if (!list && !remove && !download) return false;
  const std::string_view project = pieces[0], device = pieces[2];
  // Both identifiers are checked before the project source or store is touched.
  if (!base::IsIdentifier(project) || !base::IsIdentifier(device)) {
    Refuse(w, 400, kCodeInvalidScope, kMsgInvalidScope);
    return true;
  }
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  auto document = savedProjectDocument(r.context, *source, project);
  if (!document) {
    sendError(w, document.error());
    return true;
  }
  // The device must be a profile in the project's saved document, or nothing of the store is read.
  if (json::FirstWithID(document->Find("profiles"), device) == nullptr) {
    Refuse(w, 404, kCodeDeviceNotFound, kMsgDeviceNotFound);
    return true;
  }
  const std::string identity = managerProjectIdentity(*document);
  const platform::Root& root = store_.Root();

  // Held through listing, lookup and deletion; for list and delete it is released only when the
  // function returns.
  std::unique_lock lock(store_.Mu());
  if (list) {
    auto entries = platform::entries(root, ".");
    if (!entries) {
      sendError(w, entries.error());
      return true;
    }
    std::vector<json::Value> rows;
    for (const platform::DirEntry& e : *entries) {
      // Entries that are not folders or backup ids are skipped, and rows whose record fails
      // recoveryRow are left out instead of failing the list.
      if (!e.IsDir() || !devicebackup::IsBackupID(e.name)) continue;
      auto record = recoveryRow(root, e.name, identity, device, false);
      if (record) rows.push_back(devicebackup::ListRow(*record));
    }
    devicebackup::SortNewestFirst(rows);
    json::Value out = json::Value::NewObject(1);
    json::Value backups = json::Value::NewArray(rows.size());
    for (json::Value& row : rows) backups.Arr().push_back(std::move(row));
    out.Obj().Set("backups", std::move(backups));
    sendJSON(w, 200, out);
    return true;
  }
  const std::string_view backup = pieces[4];
  // Only a download demands a succeeded backup; deletion accepts any status.
  auto record = recoveryRow(root, backup, identity, device, download);
  if (!record) {
    sendError(w, record.error());
    return true;
  }
  if (remove) {
    // Removed while the mutex is held, so other requests of this route that take the same mutex do
    // not act on the folder during its removal.
    if (auto s = root.RemoveAll(backup); !s) {
      sendError(w, s.error());
      return true;
    }
    w.WriteHeader(204);
    return true;
  }
  // The long hash and the transfer run on the file proven here, without the store's mutex.
  lock.unlock();
  auto archive = verifiedRecoveryArchive(r.context, root, backup, *record);
  if (!archive) {
    sendError(w, archive.error());
    return true;
  }
  // The offered file name is the backup id followed by the archive extension.
  const std::string name = std::string(backup) + std::string(devicebackup::kArchiveExtension);
  w.header().Set("Content-Type", "application/octet-stream");
  w.header().Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.header().Set("ETag", "\"" + std::string(json::TextMember(*record, "sha256")) + "\"");
  recoveryDownloadWriter out(w);
  // ServeContent gets the nanosecond mtime converted to a clock time point and the size proven by
  // verification.
  http::ServeContent(out, r, name,
                     std::chrono::system_clock::time_point(
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::nanoseconds(archive->modified_ns))),
                     archive->file.fd(), archive->size);
  (void)archive->file.Close();
  return true;
}

}  // namespace app
