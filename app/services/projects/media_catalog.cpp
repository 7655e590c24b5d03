/*
 * Reads and checks a project's image catalog, builds the editor's view of its records, finds
 * whether a project document still refers to an image, and fetches and serves image bytes.
 * mediaCatalog checks the catalog record by record with usableMediaRecord. mediaDTO turns the
 * records into views that point at the project's media route, and mediaInUse searches the favicon
 * and every string under lines and machines. connectorSource::file checks a snapshot file's
 * listing and then hands off to readChunked, which pulls the bytes from the Connector one offset
 * at a time and compares their SHA-256. sendImage answers bytes only after the header probe
 * accepts them.
 */
#include "app/services/projects/media_catalog.h"

#include <set>
#include <string>
#include <vector>

#include "app/services/api/convert.h"
#include "app/services/api/reply.h"
#include "app/services/projects/project_reply.h"
#include "core/base/base64.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/imaging/probe.h"
#include "core/json/member.h"

namespace app {

namespace {

// "media/" + the member `key` of `record` is a project file name (a non-text member never is).
bool UsableFileName(const json::Value& record, std::string_view key) {
  const json::Value* name = json::StringMember(&record, key);
  return name && base::IsSnapshotFileName("media/" + std::string(name->Str()));
}

// True when the text `s` names image `id`: "media://" + id, or an address whose path (before
// any "?") ends with "/media/" + id.
bool NamesImage(std::string_view s, std::string_view id) {
  constexpr std::string_view kScheme = "media://";
  if (s.size() == kScheme.size() + id.size() && s.starts_with(kScheme) && s.ends_with(id)) {
    return true;
  }
  // The query is cut off first, so "/api/projects/p/media/abc?thumbnail=1" is tested as
  // ".../media/abc" and names "abc". A path ending in "/xmedia/abc" does not, because the seven
  // characters before the id must be exactly "/media/".
  std::string_view path = s.substr(0, s.find('?'));
  constexpr std::string_view kFolder = "/media/";
  return path.size() >= kFolder.size() + id.size() && path.ends_with(id) &&
         path.substr(path.size() - id.size() - kFolder.size(), kFolder.size()) == kFolder;
}

}  // namespace

base::Result<json::Value> mediaCatalog(const projectSnapshot& s) {
  auto catalog = metadataObject(kMediaCatalogDocument, s);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // A snapshot with no catalog, or with a null one, counts as an empty catalog rather than an
  // error.
  if (!*catalog || (*catalog)->IsNull()) return json::Value::NewArray();
  const json::Value& records = **catalog;
  if (!records.IsArray() || records.Arr().size() > kMaxMediaRecords) {
    return base::Fail(kErrInvalidMediaCatalog);
  }
  // The views point into `records`, which outlives the loop. An id seen a second time fails the
  // whole catalog as an invalid item.
  std::set<std::string_view> seen;
  for (const json::Value& record : records.Arr()) {
    if (!usableMediaRecord(record) || !seen.insert(json::TextMember(record, "id")).second) {
      return base::Fail(kErrInvalidMediaItem);
    }
  }
  return records;
}

const json::Value* mediaRecord(const json::Value& catalog, std::string_view id) {
  return json::FirstWithID(&catalog, id);
}

bool usableMediaRecord(const json::Value& record) {
  return record.IsObject() && base::IsUUID(json::TextMember(record, "id")) &&
         UsableFileName(record, "filename") && UsableFileName(record, "thumbnailFilename");
}

json::Value mediaDTO(std::string_view projectID, const json::Value& records) {
  json::Value view = json::Value::NewArray(records.IsArray() ? records.Arr().size() : 0);
  if (!records.IsArray()) return view;
  // For project "p1" and id "abc", this gives the url "/api/projects/p1/media/abc" and the
  // thumbnail url "/api/projects/p1/media/abc?thumbnail=1". The original and the full view share
  // the same address.
  const std::string base = "/api/projects/" + std::string(projectID) + "/media/";
  for (const json::Value& record : records.Arr()) {
    // Four is added to the capacity for the four members set after the copy.
    json::Value entry = json::Value::NewObject(record.Obj().size() + 4);
    for (const json::Member& m : record.Obj()) {
      // The stored file names are left out of the view; the editor reaches the files only through
      // the urls.
      if (m.Key() == "filename" || m.Key() == "thumbnailFilename") continue;
      entry.Obj().Append(m.key, m.value);
    }
    const json::Value* id = record.Find("id");
    const std::string url = base + std::string(json::TextOf(id));
    entry.Obj().Set("key", id ? *id : json::Value());
    entry.Obj().Set("url", json::Value::String(url));
    entry.Obj().Set("originalUrl", json::Value::String(url));
    entry.Obj().Set("thumbnailUrl", json::Value::String(url + "?thumbnail=1"));
    view.Arr().push_back(std::move(entry));
  }
  return view;
}

bool mediaInUse(const json::Value& project, std::string_view id) {
  const json::Value* favicon =
      json::StringMember(json::MemberOf(&project, "appearance"), "faviconAssetId");
  if (favicon && favicon->Str() == id) return true;
  std::vector<const json::Value*> pending;
  for (const char* key : {"machines", "lines"}) {  // popped in reverse: lines first
    if (const json::Value* v = json::MemberOf(&project, key)) pending.push_back(v);
  }
  // This is a depth-first walk with an explicit stack, so deep documents do not recurse. Only
  // string values are tested, never object keys, and the walk stops at the first match.
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    if (v->IsString()) {
      if (NamesImage(v->Str(), id)) return true;
    } else if (v->IsArray()) {
      // Children are pushed last to first, so they are popped and tested in document order.
      for (size_t i = v->Arr().size(); i-- > 0;) pending.push_back(&v->Arr()[i]);
    } else if (v->IsObject()) {
      for (size_t i = v->Obj().size(); i-- > 0;) pending.push_back(&v->Obj().members()[i].value);
    }
  }
  return false;
}

base::Result<std::string> connectorSource::file(const base::Context& ctx,
                                                std::string_view projectID, std::string_view name,
                                                const projectSnapshot& snapshot) {
  const fileRecord* record = nullptr;
  for (const fileRecord& f : snapshot.Files) {
    if (f.Name == name) {
      record = &f;
      break;
    }
  }
  // The first file listed under the name is the one checked. It gives 404 when it is missing, when
  // the name is not a snapshot file name, when the size is outside 1 to kMaxProjectFileBytes, or
  // when the digest is malformed. That bound also makes the size_t cast below exact.
  if (!record || !base::IsSnapshotFileName(name) || record->Bytes < 1 ||
      record->Bytes > kMaxProjectFileBytes || !base::IsDigest(record->SHA256)) {
    return std::unexpected(APIFailure(404, kCodeMediaNotFound, kMsgMediaNotFound));
  }
  // readChunked adds "offset" to this payload before each call.
  json::Value payload = json::Value::NewObject(3);
  payload.Obj().Set("id", json::Value::String(projectID));
  payload.Obj().Set("name", json::Value::String(name));
  return readChunked(*this, ctx, "projects.chunk", std::move(payload),
                     static_cast<size_t>(record->Bytes), record->SHA256, kErrInvalidMediaChunk,
                     kErrMediaChecksum);
}

base::Result<std::string> readChunked(connectorSource& source, const base::Context& ctx,
                                      std::string_view operation, json::Value payload, size_t size,
                                      std::string_view sha256, std::string_view bad_chunk,
                                      std::string_view bad_checksum) {
  // The longest text of one chunk, kChunkBytes in padded base64, bounds the decoding work.
  constexpr size_t kMaxChunkText = (kChunkBytes + 2) / 3 * 4;
  std::string content;
  content.reserve(size);
  // Each pass must add 1 to kChunkBytes bytes and must not pass `size`, so the loop always makes
  // progress and ends.
  while (content.size() < size) {
    payload.Obj().Set("offset", json::Value::Int(static_cast<int64_t>(content.size())));
    auto reply = source.call(ctx, operation, payload);
    if (!reply) return std::unexpected(std::move(reply.error()));
    std::string data;
    // A null reply leaves `data` empty, which decodes to nothing and so fails below as an empty
    // chunk.
    if (!reply->IsNull()) {
      if (!reply->IsObject()) return base::Fail(std::string(operation) + ": not an object");
      if (auto st = readText(*reply, "data", data); !st) return std::unexpected(st.error());
    }
    const size_t before = content.size();
    // For example, a chunk that is allowed 4 bytes may be at most (4 + 2) / 3 * 4 = 8 characters
    // of padded base64.
    if (data.size() > kMaxChunkText || !base::Base64DecodeAppend(data, content) ||
        content.size() == before || content.size() - before > kChunkBytes ||
        content.size() > size) {
      return base::Fail(std::string(bad_chunk));
    }
  }
  // The checksum is compared only once every byte has arrived, so a wrong chunk of the right size
  // is caught here.
  if (sha(content) != sha256) return base::Fail(std::string(bad_checksum));
  return content;
}

void sendImage(http::ResponseWriter& w, std::string_view bytes, std::string_view cache_control,
               bool etag, std::string_view unsupported) {
  auto info = imaging::Probe(bytes);
  // Only bytes whose header the probe recognises are sent. Anything else gets 415 with the
  // caller's message, and no image headers are set.
  if (!info) return Refuse(w, 415, kCodeUnsupportedMedia, unsupported);
  http::Header& h = w.header();
  h.Set("Content-Type", "image/" + std::string(imaging::FormatName(info->format)));
  h.Set("Content-Length", std::to_string(bytes.size()));
  if (etag) {
    // The ETag is the quoted SHA-256 of the bytes, so it changes exactly when the content does.
    std::string tag(1, '"');
    tag += sha(bytes);
    tag += '"';
    h.Set("ETag", tag);
  }
  h.Set("Cache-Control", cache_control);
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Content-Security-Policy", "sandbox");
  w.WriteHeader(200);
  (void)w.Write(bytes);
}

}  // namespace app
