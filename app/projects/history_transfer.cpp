/*
 * Opens, reads and releases a portable Git history export on the Connector. exportHistory asks the
 * Connector to open the export of the snapshot's version, then checks the token and the file list.
 * No files means there is nothing to export. Otherwise every name must be portable and unique,
 * every size between 1 byte and the project file limit, and every hash SHA-256 hex, and the
 * manifest must be among the files. read fetches one file by name through readChunked using the
 * export's token, and close drops the export under a deadline of its own.
 */
#include "app/projects/history_transfer.h"

#include <chrono>
#include <set>
#include <utility>

#include "app/services/api/convert.h"
#include "app/services/projects/media_catalog.h"
#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/projecthistory/portable.h"

namespace app {

namespace {

// The release of an export has its own deadline, independent of the request's.
constexpr auto kDropDeadline = std::chrono::seconds(5);

}  // namespace

base::Result<std::optional<projectHistoryTransfer>> connectorSource::exportHistory(
    const base::Context& ctx, std::string_view projectID, const projectSnapshot& snapshot) {
  // Only the "git" history backend exports; any other backend gives no transfer rather than an
  // error.
  if (snapshot.HistoryBackend != "git") return std::nullopt;
  json::Value payload = json::Value::NewObject(2);
  payload.Obj().Set("id", json::Value::String(projectID));
  payload.Obj().Set("version", json::Value::String(snapshot.Version));
  auto reply = call(ctx, "projects.historyExport", payload);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The reply's "files" read as a snapshot's file list does.
  auto listed = decodeProjectSnapshot(*reply);
  if (!listed) return std::unexpected(std::move(listed.error()));
  projectHistoryTransfer t{*this, std::string(projectID), "", std::move(listed->Files)};
  if (!reply->IsNull()) {
    if (auto st = readText(*reply, "token", t.Token); !st) return std::unexpected(st.error());
  }
  // An export without files is treated as none. This is checked before the token, so an empty
  // export needs no valid token.
  if (t.Files.empty()) return std::nullopt;
  if (!base::IsIdentifier(t.Token) || t.Files.size() > kMaxHistoryExportFiles) {
    return base::Fail(kErrInvalidHistoryExport);
  }
  // `seen` holds views into the names in t.Files, which is not changed during the loop.
  std::set<std::string_view> seen;
  bool manifest = false;
  for (const fileRecord& f : t.Files) {
    if (!projecthistory::IsPortableFile(f.Name) || !seen.insert(f.Name).second || f.Bytes < 1 ||
        f.Bytes > kMaxProjectFileBytes || !base::IsSha256Hex(f.SHA256)) {
      return base::Fail(kErrInvalidHistoryFile);
    }
    manifest = manifest || f.Name == projecthistory::kManifestMember;
  }
  if (!manifest) return base::Fail(kErrHistoryManifestMissing);
  return t;
}

// `bytes` is cast to size_t; for files listed by exportHistory it lies between 1 and
// kMaxProjectFileBytes.
base::Result<std::string> projectHistoryTransfer::read(const base::Context& ctx,
                                                       std::string_view name, int64_t bytes,
                                                       std::string_view sha256) {
  json::Value payload = json::Value::NewObject(4);
  payload.Obj().Set("id", json::Value::String(ID));
  payload.Obj().Set("token", json::Value::String(Token));
  payload.Obj().Set("name", json::Value::String(name));
  return readChunked(Source, ctx, "projects.historyExportChunk", std::move(payload),
                     static_cast<size_t>(bytes), sha256, kErrInvalidHistoryExportChunk,
                     kErrHistoryExportChecksum);
}

void projectHistoryTransfer::close() {
  json::Value payload = json::Value::NewObject(2);
  payload.Obj().Set("id", json::Value::String(ID));
  payload.Obj().Set("token", json::Value::String(Token));
  // A fresh background context means the drop is still sent when the request's context has ended.
  // The result of the call is ignored.
  const base::Context own = base::Context::Background().WithTimeout(kDropDeadline);
  (void)Source.call(own, "projects.historyExportDrop", payload);
}

}  // namespace app
