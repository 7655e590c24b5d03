/*
 * Serves a project's media catalog under "/api/projects/<id>/media": listing it, fetching one
 * image or its thumbnail, uploading an image, deleting one record and editing names and removals
 * in bulk. Each request takes the project lock for the session and reads one snapshot through the
 * agent. The catalog is taken from that snapshot, and any change commits a whole new catalog, plus
 * any new files, against the same snapshot. An upload runs ReadUpload and then MakeImage, which
 * probes the image, picks its line, decodes it and builds a PNG thumbnail. An edit runs
 * ReadSelections and then EditedCatalog, where Select checks every id and revision against the
 * catalog.
 */
#include "app/media/media_route.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_locks.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/timefmt.h"
#include "core/http/multipart.h"
#include "core/http/query.h"
#include "core/imaging/image.h"
#include "core/imaging/probe.h"
#include "core/imaging/scale.h"
#include "core/json/member.h"
#include "core/projectdoc/value.h"

namespace app {

namespace {

constexpr std::string_view kProjectsSlash = "/api/projects/";
// A 255-byte limit applies both to uploaded file names and to new names given by an edit.
constexpr size_t kMaxOriginalName = 255;

// Supplies the createdAt and updatedAt texts of new and renamed records.
std::string Now() { return base::FormatRFC3339(std::chrono::system_clock::now()); }

// The last element of a client's file name; "/" and "\" both separate, trailing ones are ignored.
std::string_view LastElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  // For "C:\photos\cat.png/" the trailing "/" is dropped and the cut falls after the last
  // backslash, giving "cat.png". A name made only of separators becomes empty.
  size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// The items of the list member `key` of `document` (none when it is missing or no list).
std::span<const json::Value> ListOf(const json::Value& document, std::string_view key) {
  const json::Value* v = json::MemberOf(&document, key);
  if (!v || !v->IsArray()) return {};
  return v->Arr();
}

// What an upload form carried.
struct Upload {
  // Set only when a part with a file name was seen. Each upload carries at most one such part.
  std::optional<std::string> image;
  std::string file_name;
  std::map<std::string, std::string> fields;
};

// Reads parts until the form ends. A part with a non-empty file name is the image, and every other
// part is a field kept by name, where a later field of the same name replaces an earlier one.
base::Result<Upload> ReadUpload(http::Request& r) {
  auto form = http::MultipartReader::Open(r.header.Get("Content-Type"), r.body,
                                          {.body = kUploadBodyLimit, .parts = kUploadParts});
  if (!form) return std::unexpected(APIFailure(400, kCodeInvalidUpload, kMsgMultipartRequired));
  Upload up;
  while (true) {
    auto part = form->Next();
    if (!part) {
      // Only the part-count limit gets its own message. Every other read failure reports an
      // incomplete upload.
      const bool many = part.error().message == http::kTooManyParts;
      return std::unexpected(APIFailure(400, kCodeInvalidUpload,
                                        many ? kMsgUploadTooManyFields : kMsgUploadIncomplete));
    }
    // An empty optional part marks the end of the form.
    if (!*part) return up;
    const bool image = !(*part)->file_name.empty();
    if (image && up.image)
      return std::unexpected(APIFailure(400, kCodeInvalidUpload, kMsgUploadOneImage));
    const uint64_t limit = image ? kUploadImageLimit : kUploadFieldLimit;
    std::string content;
    // A failed read and content over the limit are both answered as 413.
    if (!form->ReadPart(limit, content) || content.size() > limit) {
      return std::unexpected(APIFailure(413, kCodeUploadTooLarge, kMsgUploadTooLarge));
    }
    if (image) {
      up.image = std::move(content);
      up.file_name = std::move((*part)->file_name);
    } else {
      up.fields[(*part)->name] = std::move(content);
    }
  }
}

// A missing field reads as an empty view. The view points into `up`, so `up` must outlive it.
std::string_view Field(const Upload& up, const std::string& name) {
  auto it = up.fields.find(name);
  return it == up.fields.end() ? std::string_view() : std::string_view(it->second);
}

// The line an image of the upload belongs to, or 400 "media_line_required". Items of the
// document's lists that are not objects are skipped.
base::Result<std::string> UploadLine(const Upload& up, const json::Value& document) {
  // The line is chosen in order. A machine whose id matches "machineId" overrides "lineId" with
  // its own lineId, for example machine "m1" on "L2" replacing "L1". If the result is empty, the
  // first line is used. The chosen id must then name a line in the document.
  std::string line(Field(up, "lineId"));
  const std::string_view machine_id = Field(up, "machineId");
  for (const json::Value& machine : ListOf(document, "machines")) {
    const json::Value* id = json::StringMember(&machine, "id");
    if (!machine.IsObject() || !id || id->Str() != machine_id) continue;
    line = json::TextMember(machine, "lineId");
    break;
  }
  auto lines = ListOf(document, "lines");
  if (line.empty()) {
    // Only the first item is considered. If it is not an object, the line stays empty and the
    // check below refuses it.
    for (const json::Value& first : lines) {
      if (first.IsObject()) line = json::TextMember(first, "id");
      break;
    }
  }
  for (const json::Value& l : lines) {
    const json::Value* id = json::StringMember(&l, "id");
    if (l.IsObject() && id && id->Str() == line) return line;
  }
  return std::unexpected(APIFailure(400, kCodeMediaLineRequired, kMsgMediaLineRequired));
}

// The media record of an upload, with its image and thumbnail files by project file name.
struct Uploaded {
  json::Value record;
  std::map<std::string, std::string> files;
};

base::Result<Uploaded> MakeImage(Upload& up, const json::Value& document) {
  const std::string_view original = LastElement(up.file_name);
  // An empty name is refused too: a record's name has 1 to 255 bytes.
  if (!up.image || up.image->empty() || original.empty() || original.size() > kMaxOriginalName) {
    return std::unexpected(APIFailure(400, kCodeInvalidUpload, kMsgUploadInvalid));
  }
  const std::string& bytes = *up.image;
  auto info = imaging::Probe(bytes);
  // The pixel count is computed in 64 bits, so a size such as 70000 by 70000 cannot wrap before it
  // is compared with the cap.
  if (!info || info->width == 0 || info->height == 0 ||
      uint64_t{info->width} * info->height > kMaxImagePixels) {
    return std::unexpected(APIFailure(400, kCodeUnsupportedMedia, kMsgUnsupportedUpload));
  }
  std::optional<std::string> line;
  // Only scope "project" stores the image without a line. Any other or missing scope needs one,
  // and that is checked before the costly decode.
  if (Field(up, "scope") != "project") {
    auto l = UploadLine(up, document);
    if (!l) return std::unexpected(std::move(l.error()));
    line = std::move(*l);
  }
  auto decoded = imaging::Decode(bytes, *info);
  if (!decoded) return std::unexpected(APIFailure(400, kCodeInvalidMedia, kMsgInvalidMedia));
  auto thumbnail = imaging::Scale(*decoded, imaging::ThumbnailSize(info->width, info->height));
  if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
  decoded = base::Fail("released");  // the pixels go before the thumbnail is compressed
  auto png = imaging::EncodePNG(*thumbnail);
  if (!png) return std::unexpected(std::move(png.error()));

  const std::string id = base::NewUUID();
  const std::string_view format = imaging::FormatName(info->format);
  // The format "jpeg" gives "<uuid>.jpg" and "png" gives "<uuid>.png". The MIME type keeps the
  // format name, as in "image/jpeg".
  const std::string filename = id + "." + std::string(format == "jpeg" ? "jpg" : format);
  const std::string thumbnail_name = id + ".thumb.png";
  const std::string now = Now();
  json::Value r = json::Value::NewObject();
  r.Obj().Set("id", json::Value::String(id));
  r.Obj().Set("filename", json::Value::String(filename));
  r.Obj().Set("thumbnailFilename", json::Value::String(thumbnail_name));
  r.Obj().Set("originalFilename", json::Value::String(original));
  r.Obj().Set("mimeType", json::Value::String("image/" + std::string(format)));
  r.Obj().Set("width", json::Value::Int(info->width));
  r.Obj().Set("height", json::Value::Int(info->height));
  // The size and hash describe the uploaded bytes as received, not the decoded pixels.
  r.Obj().Set("sizeBytes", json::Value::Int(static_cast<int64_t>(bytes.size())));
  r.Obj().Set("sha256", json::Value::String(sha(bytes)));
  // New records start at revision 1, which later edits must name to match.
  r.Obj().Set("revision", json::Value::Int(1));
  r.Obj().Set("createdAt", json::Value::String(now));
  r.Obj().Set("updatedAt", json::Value::String(now));
  if (line) r.Obj().Set("lineId", json::Value::String(*line));
  Uploaded out{std::move(r), {}};
  // Both files sit under "media/". The original bytes are moved out of `up`, which no longer holds
  // the image afterwards.
  out.files["media/" + thumbnail_name] = std::move(*png);
  out.files["media/" + filename] = std::move(*up.image);
  return out;
}

// One id and revision named by an edit.
struct Selection {
  std::string id;
  int64_t revision = 0;
};

// An edit's list member `key`: each item an object (or null, an empty selection) with a text
// "id", a whole "revision" and, with `named`, a text "name".
base::Status ReadSelections(const json::Value& body, std::string_view key, bool named,
                            std::vector<Selection>& out, std::vector<std::string>* names) {
  const json::Value* list = json::MemberOf(&body, key);
  if (!list || list->IsNull()) return {};
  if (!list->IsArray()) return std::unexpected(InvalidJSON());
  for (const json::Value& item : list->Arr()) {
    Selection s;
    std::string name;
    if (!item.IsNull()) {
      const json::Value* id = json::MemberOf(&item, "id");
      const json::Value* revision = json::MemberOf(&item, "revision");
      const json::Value* n = named ? json::MemberOf(&item, "name") : nullptr;
      auto whole = number(revision);
      if (!item.IsObject() || (id && !id->IsNull() && !id->IsString()) ||
          (revision && !revision->IsNull() && !whole.exact) ||
          (n && !n->IsNull() && !n->IsString())) {
        return std::unexpected(InvalidJSON());
      }
      s.id = json::TextOf(id);
      s.revision = whole.value;
      name = json::TextOf(n);
    }
    out.push_back(std::move(s));
    if (names) names->push_back(std::move(name));
  }
  return {};
}

// Checks one selection against the request's earlier ones and the catalog.
base::Status Select(const Selection& s, std::set<std::string>& seen, const json::Value& catalog) {
  // A non-UUID id, an id already seen in this request or a revision below 1 gives 400. A revision
  // that differs from the record's, or a record that is missing, gives 409.
  if (!base::IsUUID(s.id) || seen.contains(s.id) || s.revision <= 0) {
    return std::unexpected(APIFailure(400, kCodeDuplicateMediaEdit, kMsgDuplicateMediaEdit));
  }
  // `seen` is shared by changes and removals, so one id cannot be both renamed and removed in the
  // same edit.
  seen.insert(s.id);
  const json::Value* record = mediaRecord(catalog, s.id);
  if (record && number(record->Find("revision")).value == s.revision) return {};
  return std::unexpected(APIFailure(409, kCodeMediaRevisionConflict, kMsgMediaRevisionConflict));
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxOriginalName &&
         name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// The catalog after an edit: removed records left out, renamed ones with their new name, a
// raised revision and the time of the change.
base::Result<json::Value> EditedCatalog(const json::Value& catalog, const json::Value& document,
                                        const std::vector<Selection>& changes,
                                        const std::vector<std::string>& names,
                                        const std::vector<Selection>& removals) {
  if (changes.size() + removals.size() > kMaxMediaEdits) {
    return std::unexpected(APIFailure(400, kCodeInvalidMediaEdit, kMsgTooManyMediaEdits));
  }
  std::set<std::string> seen;
  std::map<std::string, std::string> renamed;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (auto s = Select(changes[i], seen, catalog); !s) return std::unexpected(s.error());
    // The name is trimmed before it is checked and stored, so "  Door  " becomes "Door" and a name
    // of spaces alone is refused.
    const std::string_view name = base::TrimSpace(names[i]);
    if (!ValidName(name))
      return std::unexpected(APIFailure(400, kCodeInvalidMediaEdit, kMsgInvalidMediaName));
    renamed[changes[i].id] = name;
  }
  std::set<std::string> removed;
  for (const Selection& r : removals) {
    if (auto s = Select(r, seen, catalog); !s) return std::unexpected(s.error());
    // A record still referenced by the project document cannot be removed.
    if (mediaInUse(document, r.id))
      return std::unexpected(APIFailure(409, kCodeMediaInUse, kMsgMediaInUse));
    removed.insert(r.id);
  }
  // Every record renamed by this edit gets the same updatedAt.
  const std::string now = Now();
  // The output keeps the catalog's order. Untouched records are copied as they are.
  json::Value out = json::Value::NewArray(catalog.Arr().size());
  for (const json::Value& record : catalog.Arr()) {
    const std::string id(json::TextMember(record, "id"));
    if (removed.contains(id)) continue;
    auto name = renamed.find(id);
    if (name == renamed.end()) {
      out.Arr().push_back(record);
      continue;
    }
    // Each renamed record's revision is raised once. A failure of nextRevision fails the whole
    // edit before anything is committed.
    auto next = nextRevision(number(record.Find("revision")).value);
    if (!next) return std::unexpected(std::move(next.error()));
    json::Value r = projectdoc::Clone(record);
    r.Obj().Set("originalFilename", json::Value::String(name->second));
    r.Obj().Set("revision", json::Value::Int(*next));
    r.Obj().Set("updatedAt", json::Value::String(now));
    out.Arr().push_back(std::move(r));
  }
  return out;
}

}  // namespace

bool MediaRoutes::mediaRoute(http::ResponseWriter& w, http::Request& r) {
  // When project writes are off, even the GET requests fall through to other routes.
  if (!options_.ProjectWrites || !std::string_view(r.path).starts_with(kProjectsSlash)) {
    return false;
  }
  const std::vector<std::string_view> segments =
      base::Split(std::string_view(r.path).substr(kProjectsSlash.size()), '/');
  // "/api/projects/p1/media/abc" splits into ["p1", "media", "abc"], so segments[2] is the media
  // id or "edit".
  if (segments.size() < 2 || segments[1] != "media") return false;
  const std::string_view id = segments[0];
  if (!base::IsIdentifier(id)) {
    Refuse(w, 400, kCodeInvalidProjectID, kMsgInvalidMediaProjectID);
    return true;
  }
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  // An edit's body is judged before the agent is asked for anything.
  const bool edit = r.method == "POST" && segments.size() == 3 && segments[2] == "edit";
  auto body = edit ? decodeRequest(r, kMediaEditBodyLimit) : base::Result<json::Value>();
  if (!body) {
    sendError(w, body.error());
    return true;
  }
  // The lock is taken before the snapshot, so the read, the checks and the commit below all happen
  // while `unlock` is held.
  projectUnlock unlock = lockProject(locks_, source->session().ID, id);
  json::Value identity = json::Value::NewObject(1);
  identity.Obj().Set("id", json::Value::String(id));
  auto s = source->snapshot(r.context, "projects.read", identity);
  if (!s) {
    sendError(w, s.error());
    return true;
  }
  auto catalog = mediaCatalog(*s);
  if (!catalog) {
    sendError(w, catalog.error());
    return true;
  }
  if (r.method == "GET" && segments.size() == 2) {
    json::Value reply = json::Value::NewObject(1);
    reply.Obj().Set("assets", mediaDTO(id, *catalog));
    sendJSON(w, 200, reply);
    return true;
  }
  if (r.method == "GET" && segments.size() == 3) {
    const json::Value* record = mediaRecord(*catalog, segments[2]);
    if (!record) {
      Refuse(w, 404, kCodeMediaNotFound, kMsgMediaNotFound);
      return true;
    }
    // Only the exact value "1" selects the thumbnail. Any other value returns the full image.
    const bool thumbnail = http::QueryValue(r.raw_query, "thumbnail") == "1";
    const std::string name(json::TextMember(*record, thumbnail ? "thumbnailFilename" : "filename"));
    // The file is read from the same snapshot the catalog came from.
    auto bytes = source->file(r.context, id, "media/" + name, *s);
    if (!bytes) {
      sendError(w, bytes.error());
      return true;
    }
    sendImage(w, *bytes, "private,no-cache", true, kMsgUnsupportedCurrent);
    return true;
  }
  // The stored project supplies the line lookup for uploads and the in-use check for removals.
  auto stored = projectFromSnapshot(*s);
  if (!stored) {
    sendError(w, stored.error());
    return true;
  }
  // Commits the new catalog together with its metadata and any new files against snapshot *s.
  auto commit = [&](const json::Value& next, const std::map<std::string, std::string>& files) {
    auto metadata = withMetadata(kMediaCatalogDocument, next, *s);
    if (!metadata) return base::Status(std::unexpected(std::move(metadata.error())));
    auto done = source->commit(r.context, id, *metadata, files, *s);
    if (!done) return base::Status(std::unexpected(std::move(done.error())));
    return base::Status();
  };

  if (r.method == "POST" && segments.size() == 2) {
    // A single mutex per route object, so only one upload at a time is read, decoded and
    // committed, across all projects and sessions.
    std::lock_guard one_upload(media_mu_);
    auto up = ReadUpload(r);
    base::Result<Uploaded> image =
        up ? MakeImage(*up, *stored) : base::Result<Uploaded>(std::unexpected(up.error()));
    if (!image) {
      sendError(w, image.error());
      return true;
    }
    // The new record is appended after the existing ones.
    json::Value next = json::Value::NewArray(catalog->Arr().size() + 1);
    for (const json::Value& record : catalog->Arr()) next.Arr().push_back(record);
    next.Arr().push_back(image->record);
    if (auto done = commit(next, image->files); !done) {
      sendError(w, done.error());
      return true;
    }
    json::Value one = json::Value::NewArray(1);
    one.Arr().push_back(image->record);
    json::Value reply = json::Value::NewObject(1);
    reply.Obj().Set("asset", mediaDTO(id, one).Arr()[0]);
    sendJSON(w, 201, reply);
    return true;
  }

  const bool remove = r.method == "DELETE" && segments.size() == 3;
  if (!remove && !edit) {
    RefuseMethod(w);
    return true;
  }
  std::vector<Selection> changes, removals;
  std::vector<std::string> names;
  if (remove) {
    const json::Value* record = mediaRecord(*catalog, segments[2]);
    if (!record) {
      Refuse(w, 404, kCodeMediaNotFound, kMsgMediaNotFound);
      return true;
    }
    // A DELETE uses the record's current revision, so it can only fail as a duplicate, as in use
    // or at commit, never on a revision mismatch.
    removals.push_back({std::string(segments[2]), number(record->Find("revision")).value});
  } else {
    base::Status read = ReadSelections(*body, "changes", true, changes, &names);
    // The removal list is read only when the change list was read without fault.
    if (read) read = ReadSelections(*body, "remove", false, removals, nullptr);
    if (!read) {
      sendError(w, read.error());
      return true;
    }
  }
  auto next = EditedCatalog(*catalog, *stored, changes, names, removals);
  base::Status done = next ? commit(*next, {}) : base::Status(std::unexpected(next.error()));
  if (!done) {
    sendError(w, done.error());
  } else if (remove) {
    // A successful delete answers 204 with no body, while an edit answers with the new catalog.
    w.WriteHeader(204);
  } else {
    json::Value reply = json::Value::NewObject(1);
    reply.Obj().Set("assets", mediaDTO(id, *next));
    sendJSON(w, 200, reply);
  }
  return true;
}

}  // namespace app
