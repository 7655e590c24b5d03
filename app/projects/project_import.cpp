// POST "/api/projects/import" (ProjectRoutes::importProject): an archive from the editor becomes a
// new local project of the request's own Connector. Everything is checked in a temporary folder of
// the server first, the history by restoring it there, so a refused archive leaves nothing behind.
#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/projects/project_archive.h"
#include "app/projects/project_copy.h"
#include "app/projects/project_route.h"
#include "app/services/api/limited_body.h"
#include "app/services/api/reply.h"
#include "app/services/projects/new_project.h"
#include "app/services/projects/project_locks.h"
#include "app/services/projects/project_reply.h"
#include "core/base/random.h"
#include "core/http/multipart.h"
#include "core/json/member.h"
#include "core/platform/app.h"
#include "core/platform/file.h"
#include "core/platform/root.h"
#include "core/projecthistory/portable.h"
#include "core/projecthistory/store.h"

namespace app {

namespace {

// The largest request body of an import.
constexpr int64_t kImportBodyLimit = int64_t{2} << 30;

// The open callback in CheckHistory returns this when the restore asks for a name the archive does
// not carry as a portable member. The restore then fails, the import answers kMsgHistoryInvalid,
// and this text is never sent.
constexpr char kErrMissingHistoryMember[] = "missing portable history member";
// Set when a form still has a part after the archive, or its next part cannot be read. Like any
// unpack failure, it becomes a 400 with kMsgInvalidArchive, or a 413 if the body went over its
// limit.
constexpr char kErrSecondArchive[] = "exactly one project archive required";
// LimitedBody gives this error once the body passes kImportBodyLimit. importProject spots that
// case through body.over() and answers 413 instead of 400.
constexpr char kErrBodyTooLarge[] = "project archive body too large";

// A fresh private folder "project-import-" + a random suffix in `parent`, removed with
// everything in it when the object goes.
class ImportFolder {
 public:
  // The parent is created and opened first, then mkdtemp fills in the XXXXXX suffix in place.
  // name_ is the path without "parent/": "/c" and "/c/project-import-a1B2c3" give
  // "project-import-a1B2c3", which the destructor removes through outer_.
  static base::Result<std::unique_ptr<ImportFolder>> Make(const std::string& parent) {
    if (auto made = platform::MkdirAll(parent, 0700); !made)
      return std::unexpected(std::move(made.error()));
    auto outer = platform::Root::Open(parent);
    if (!outer) return std::unexpected(std::move(outer.error()));
    std::string path = parent + "/" + kImportFolderPrefix + "XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
      return base::Fail("import folder " + path + ": " + std::strerror(errno));
    }
    // The object is built before the inner Root is opened, so a failure on the next lines still
    // removes the new folder through the destructor.
    auto f = std::unique_ptr<ImportFolder>(
        new ImportFolder(std::move(*outer), path.substr(parent.size() + 1), path));
    auto root = platform::Root::Open(path);
    if (!root) return std::unexpected(std::move(root.error()));
    f->root_ = std::move(*root);
    return f;
  }
  // The inner Root is closed before the folder is removed by name through the parent's Root. Both
  // results are dropped, so a failed removal does not fail the request.
  ~ImportFolder() {
    if (root_) (void)root_->Close();
    (void)outer_.RemoveAll(name_);
  }
  const platform::Root& root() const { return *root_; }
  const std::string& path() const { return path_; }

 private:
  ImportFolder(platform::Root outer, std::string name, std::string path)
      : outer_(std::move(outer)), name_(std::move(name)), path_(std::move(path)) {}
  platform::Root outer_;
  std::string name_, path_;
  // Empty until Make opens the folder, which already exists by the time the object is built.
  std::optional<platform::Root> root_;
};

// kNone means the archive has no portable members. kRestored means it restored with the same id
// and every member was read. kInvalid means the restore failed. kForeign means it restored, but
// with another id or with some carried member never read.
enum class HistoryCheck { kNone, kRestored, kInvalid, kForeign };

// Restores the archive's portable history, when it carries one, in a folder of its own inside
// the import folder: it must restore, be the document's, and have read every member it carries.
base::Result<HistoryCheck> CheckHistory(const ImportFolder& folder, const projectSnapshot& s,
                                        std::string_view id) {
  // A set, so a name listed twice in the archive counts once against `read`.
  std::set<std::string> carried;
  for (const fileRecord& f : s.Files) {
    if (projecthistory::IsPortableFile(f.Name)) carried.insert(f.Name);
  }
  if (carried.empty()) return HistoryCheck::kNone;
  const std::string check = ".history-check-" + base::NewUUID();
  if (auto made = folder.root().Mkdir(check, 0700); !made)
    return std::unexpected(std::move(made.error()));
  std::set<std::string> read;
  // Only carried names may be opened, so the restore cannot read other unpacked files such as
  // project.json. Each opened name is recorded in `read`. The File is shared with the returned
  // reader so its descriptor stays open for as long as any copy of that function exists.
  auto open = [&](std::string_view name) -> base::Result<base::ReadFunc> {
    if (!carried.contains(std::string(name))) return base::Fail(kErrMissingHistoryMember);
    auto file = folder.root().OpenFile(name, O_RDONLY);
    if (!file) return std::unexpected(std::move(file.error()));
    read.emplace(name);
    auto held = std::make_shared<platform::File>(std::move(*file));
    return [held, reader = platform::FileReader(held->fd())](char* p, size_t n) {
      return reader(p, n);
    };
  };
  auto restored = projecthistory::RestorePortable(folder.path() + "/" + check, open);
  // Every restore failure becomes kInvalid, whatever its cause, and its error is dropped.
  if (!restored) return HistoryCheck::kInvalid;
  // A member that is carried but never asked for makes this false. With a pack
  // "history/revisions-00099.gitpack" that the manifest does not list, `read` holds one name fewer
  // than `carried`, and the archive is refused as another project's history.
  const bool same = restored->store->id() == id && read.size() == carried.size();
  (void)restored->store->Close();
  return same ? HistoryCheck::kRestored : HistoryCheck::kForeign;
}

}  // namespace

// Every refusal before projects.create leaves nothing behind, because the import folder goes with
// `folder` on return. After creation, a failed commit keeps the created folder and names it in the
// 409.
void ProjectRoutes::importProject(http::ResponseWriter& w, http::Request& r,
                                  connectorSource& source) {
  const base::Context& ctx = r.context;
  // Raw and multipart bodies are both read through this wrapper, so the limit counts every byte of
  // the request, form framing included.
  LimitedBody body(r.body, kImportBodyLimit, kErrBodyTooLarge);
  http::BodyReader* archive = &body;
  std::optional<http::MultipartReader> form;
  if (r.header.Get("Content-Type").starts_with("multipart/form-data")) {
    auto opened = http::MultipartReader::Open(r.header.Get("Content-Type"), &body);
    if (!opened) return Refuse(w, 400, kCodeInvalidArchive, kMsgUnreadableMultipart);
    form.emplace(std::move(*opened));
    auto part = form->Next();
    // Each of these answers kMsgArchiveRequired: a read failure, a form with no part, or a first
    // part without a file name (a plain field).
    if (!part || !*part || (*part)->file_name.empty()) {
      return Refuse(w, 400, kCodeArchiveRequired, kMsgArchiveRequired);
    }
    archive = &*form;
  }

  auto folder = ImportFolder::Make(platform_.Paths.Cache);
  if (!folder) return sendError(w, folder.error());
  projectSnapshot unpacked;
  base::Status s = unpackProjectArchive(
      [archive](char* p, size_t n) { return archive->Read(p, n); }, (*folder)->root(), unpacked);
  // Checked only after a good unpack: the form must end right after the archive's part.
  if (s && form) {
    auto next = form->Next();
    if (!next || *next) s = base::Fail(kErrSecondArchive);
  }
  if (!s) {
    if (body.over()) return Refuse(w, 413, kCodeArchiveTooLarge, kMsgArchiveTooLarge);
    return Refuse(w, 400, kCodeInvalidArchive, kMsgInvalidArchive);
  }

  auto document = projectFromSnapshot(unpacked);
  if (!document) return sendError(w, document.error());
  const std::string id(json::TextMember(*document, "id"));
  auto history = CheckHistory(**folder, unpacked, id);
  if (!history) return sendError(w, history.error());
  if (*history == HistoryCheck::kInvalid) {
    return Refuse(w, 400, kCodeInvalidArchive, kMsgHistoryInvalid);
  }
  if (*history == HistoryCheck::kForeign) {
    return Refuse(w, 400, kCodeInvalidArchive, kMsgHistoryIdentity);
  }
  // Asked only when a history restored. A failed call, a missing or non-boolean "portable", or
  // false all answer 409 before any folder is chosen.
  if (*history == HistoryCheck::kRestored) {
    auto features = source.call(ctx, "projects.historyFeatures", json::Value::NewObject());
    const json::Value* portable = features ? json::MemberOf(&*features, "portable") : nullptr;
    if (!portable || !portable->IsBool() || !portable->AsBool()) {
      return Refuse(w, 409, kCodeConnectorUpdate, kMsgConnectorUpdate);
    }
  }

  // The project must come back from the agent after its commit: one too large for that is
  // refused before anything is created.
  if (!snapshotFits(unpacked.Metadata, unpacked.Files)) {
    return Refuse(w, 413, kCodeProjectTooLarge, kMsgProjectTooLarge);
  }
  // unlock lives until the function returns, across folder choice, creation and commit. It is
  // keyed by the session's ID and the archive's id.
  projectUnlock unlock = lockProject(locks_, source.session().ID, id);
  // With the tests' browse answer "D:/Progetti\\", the target for project X is "D:/Progetti/X".
  auto target = defaultProjectFolder(ctx, source, id);
  if (!target) return sendError(w, target.error());
  json::Value create = json::Value::NewObject(2);
  create.Obj().Set("path", json::Value::String(*target));
  create.Obj().Set("project", std::move(*document));
  auto created = source.snapshot(ctx, "projects.create", create);
  if (!created) return sendError(w, created.error());

  // Only the project document and the compiler lock are passed on, each only when the archive has
  // it. The media catalog is always set, to "[]" when the archive carries none.
  ProjectMetadata metadata;
  for (std::string_view name : {kProjectDocument, kToolchainLockDocument}) {
    if (auto it = unpacked.Metadata.find(std::string(name)); it != unpacked.Metadata.end()) {
      metadata.insert(*it);
    }
  }
  auto catalog = unpacked.Metadata.find(kMediaCatalogDocument);
  metadata[kMediaCatalogDocument] =
      catalog == unpacked.Metadata.end() ? std::optional<std::string>("[]") : catalog->second;
  const platform::Root& root = (*folder)->root();
  // The returned view points into the caller's buffer, so it holds only until the next load into
  // that buffer. At most f.Bytes + 1 bytes are read.
  auto load = [&root](const fileRecord& f, std::string& buffer) -> base::Result<std::string_view> {
    auto file = root.OpenFile(f.Name, O_RDONLY);
    if (!file) return std::unexpected(std::move(file.error()));
    auto bytes = platform::ReadUpTo(file->fd(), static_cast<uint64_t>(f.Bytes) + 1);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    buffer = std::move(*bytes);
    return std::string_view(buffer);
  };
  auto committed =
      source.commitFiles(ctx, id, metadata, load, *created, unpacked.Files, std::nullopt);
  // The project already exists at this point, so the reply carries its folder.
  if (!committed) {
    json::Value detail = json::Value::NewObject(1);
    detail.Obj().Set("path", json::Value::String(*target));
    return sendError(
        w, APIFailure(409, kCodeImportIncomplete, kMsgImportIncomplete, std::move(detail)));
  }
  sendProjectReply(w, 201, projectDTO(*committed));
}

}  // namespace app
