/*
 * Serves the save-as of a project: the client's copy must match the stored revision, is
 * normalised, gets restored history images prepared, then becomes a new project with a fresh id,
 * the chosen name and a new revision and timestamps, created at the chosen directory. Files come
 * from three origins merged by name, the source project, its exported history and the restored
 * media, with later origins replacing earlier ones, and a load callback reads each file from the
 * origin it was taken from. The reply helpers strip editor members and wrap a project DTO.
 */
#include "app/projects/project_copy.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/projects/history_transfer.h"
#include "app/projects/project_archive.h"
#include "app/projects/project_route.h"
#include "app/services/api/reply.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/shared_document.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"
#include "core/projectsource/reading.h"

namespace app {

namespace {

constexpr char kCodeRevisionConflict[] = "project_revision_conflict";
constexpr char kMsgRevisionConflict[] = "Ricaricare prima di salvare una copia";
constexpr char kCodeDestinationRequired[] = "project_copy_destination_required";
constexpr char kMsgDestinationRequired[] = "Indicare nome e cartella della copia locale";
// The longest copy name, in bytes and in the UTF-16 units of the project's own name rule.
constexpr size_t kMaxCopyName = 200;

// True when the trimmed copy name is one the project's name rule accepts.
bool UsableCopyName(std::string_view name) {
  // Both lengths are bounded: a name of 100 two-byte UTF-8 letters is 200 bytes and 100 UTF-16
  // units and is accepted, while 201 ASCII letters fail the byte bound.
  std::string_view source = projectsource::trimSourceText(name);
  return !name.empty() && name.size() <= kMaxCopyName && !source.empty() &&
         base::UTF16Length(source) <= kMaxCopyName;
}

// Where the content of a file of the copy comes from.
enum class From { kSource, kHistory, kRestored };

}  // namespace

json::Value projectWithoutEditorMembers(const json::Value& document) {
  // Every member is kept except those whose key is listed in kReplyMembers.
  json::Value copy = json::Value::NewObject(document.Obj().size());
  for (const json::Member& m : document.Obj()) {
    std::string_view key = m.Key();
    if (std::ranges::find(kReplyMembers, key) == std::end(kReplyMembers)) {
      copy.Obj().Set(key, m.value);
    }
  }
  return copy;
}

void sendProjectReply(http::ResponseWriter& w, int status, base::Result<json::Value> dto) {
  // A failed DTO goes out as an error reply; otherwise the body is an object whose single member
  // "project" holds the DTO.
  if (!dto) return sendError(w, dto.error());
  json::Value reply = json::Value::NewObject(1);
  reply.Obj().Set("project", std::move(*dto));
  sendJSON(w, status, reply);
}

void ProjectRoutes::saveProjectAs(projectRequest& q, std::string_view id, const projectSnapshot& s,
                                  const json::Value& stored) {
  const base::Context& ctx = q.r.context;
  const int64_t cur = number(stored.Find("revision")).value;
  const json::Value* sent = json::MemberOf(&q.body, "project");
  const projectsource::WholeNumber revision = number(json::MemberOf(sent, "revision"));
  // A missing object, another id, or a revision that is not an exact whole number equal to the
  // stored one all answer 409, asking the user to reload before copying.
  if (!sent || !sent->IsObject() || !json::StringMember(sent, "id") ||
      json::TextMember(*sent, "id") != id || !revision.exact || revision.value != cur) {
    return Refuse(q.w, 409, kCodeRevisionConflict, kMsgRevisionConflict);
  }
  auto normalised = parseProjectSource(projectWithoutEditorMembers(*sent));
  if (!normalised) return q.Fail(normalised.error());
  auto restores = history_media_.prepareHistoryMedia(ctx, q.source, id, *normalised, s,
                                                     json::MemberOf(&q.body, "historyRestores"));
  if (!restores) return q.Fail(restores.error());
  ProjectMetadata metadata = s.Metadata;
  // Restores that bring a catalog replace the image catalog in the copy's metadata.
  if (restores->Catalog) {
    if (auto set = setMetadata(metadata, kMediaCatalogDocument, restores->Catalog); !set) {
      return q.Fail(set.error());
    }
  }
  const json::Value* name_member = json::StringMember(&q.body, "name");
  const std::string_view name = base::TrimSpace(name_member ? name_member->Str() : "");
  const json::Value* directory = json::StringMember(&q.body, "directory");
  // The destination is checked only after the revision and restores, so a stale revision answers
  // 409 even when name or directory is missing too.
  if (!UsableCopyName(name) || !directory || directory->Str().empty()) {
    return Refuse(q.w, 400, kCodeDestinationRequired, kMsgDestinationRequired);
  }
  auto history = q.source.exportHistory(ctx, id, s);
  if (!history) return q.Fail(history.error());
  historyTransferRelease release(*history);

  const std::string copy_id = base::NewUUID();
  const json::Value now =
      json::Value::String(base::FormatRFC3339(std::chrono::system_clock::now()));
  json::Value copy = rewriteProject(*normalised, copy_id, id);
  const json::Value* runtime = json::StringMember(&stored, "runtimeProjectId");
  // The copy keeps the stored project's runtime id, or the stored id itself when that member is
  // absent or empty.
  copy.Obj().Set("runtimeProjectId", runtime && !runtime->Str().empty()
                                         ? *runtime
                                         : json::Value::String(json::TextMember(stored, "id")));
  copy.Obj().Set("name", json::Value::String(name));
  copy.Obj().Set("revision", json::Value::Int(0));
  copy.Obj().Set("createdAt", now);
  copy.Obj().Set("updatedAt", now);
  // Rebinding lengthens the image addresses: the copy must still be a project the server reads.
  if (auto valid = validateProjectSource(copy); !valid) return q.Fail(valid.error());

  json::Value create = json::Value::NewObject(2);
  create.Obj().Set("path", *directory);
  create.Obj().Set("project", copy);
  auto created = q.source.snapshot(ctx, "projects.create", create);
  if (!created) return q.Fail(created.error());
  // The checkout document is dropped from the copy's metadata and the document is replaced by the
  // copy.
  if (auto set = setMetadata(metadata, kCheckoutDocument, std::nullopt); !set) {
    return q.Fail(set.error());
  }
  if (auto set = setMetadata(metadata, kProjectDocument, copy); !set) return q.Fail(set.error());

  // The map orders files by name and lets later loops win: a media/a.png present both in the
  // source and in the restores is loaded from the restores. The catalog document is left out of
  // the source files, since it travels as metadata.
  std::map<std::string, std::pair<fileRecord, From>> by_name;
  for (const fileRecord& f : s.Files) {
    if (IsProjectFileName(f.Name) && f.Name != kMediaCatalogDocument) {
      by_name.insert_or_assign(f.Name, std::pair{f, From::kSource});
    }
  }
  if (*history) {
    for (const fileRecord& f : (*history)->Files) {
      by_name.insert_or_assign(f.Name, std::pair{f, From::kHistory});
    }
  }
  for (const fileRecord& f : restores->Files) {
    by_name.insert_or_assign(f.Name, std::pair{f, From::kRestored});
  }
  std::vector<fileRecord> files;
  files.reserve(by_name.size());
  // Files are committed in name order, not in the order of the source snapshot.
  for (const auto& [name, entry] : by_name) files.push_back(entry.first);
  auto load = [&](const fileRecord& f, std::string& buffer) -> base::Result<std::string_view> {
    const From from = by_name.at(f.Name).second;
    if (from == From::kRestored) return restores->Load(f, buffer);
    // History reads pass the recorded size and digest along with the name.
    auto content = from == From::kHistory ? (*history)->read(ctx, f.Name, f.Bytes, f.SHA256)
                                          : q.source.file(ctx, id, f.Name, s);
    if (!content) return std::unexpected(std::move(content.error()));
    buffer = std::move(*content);
    return std::string_view(buffer);
  };
  auto committed =
      q.source.commitFiles(ctx, copy_id, metadata, load, *created, files, std::string(id));
  // The project already exists at the directory, so any commit failure answers 409 with that
  // directory in the detail.
  if (!committed) {
    json::Value detail = json::Value::NewObject(1);
    detail.Obj().Set("path", *directory);
    return q.Fail(APIFailure(409, kCodeCopyIncomplete, kMsgCopyIncomplete, std::move(detail)));
  }
  sendProjectReply(q.w, 201, projectDTO(*committed));
}

}  // namespace app
