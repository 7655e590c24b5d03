// The revision log of a shared project as its collaborative copies browse it: pages of revisions,
// one revision with its document, and the images a revision retains, whole or as a manifest and
// chunks.
#include <charconv>
#include <string>

#include "app/services/api/reply.h"
#include "app/services/history/history_media.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_reply.h"
#include "app/services/shared/checkout_state.h"
#include "app/services/shared/shared_projects.h"
#include "app/shared/shared_route.h"
#include "core/base/base64.h"
#include "core/base/forms.h"
#include "core/http/query.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projecthistory/store.h"

namespace app {
namespace {

// Serves the read-only history of a shared project to one of its collaborative copies: a page of
// revisions, one revision with its document and images, and the images a revision retains, whole,
// as a manifest or as base64 chunks. sharedHistoryRoute first resolves the copy's checkout state.
// The exception is "history-media" for a copy whose checkout record names another store identity,
// which is served from that copy's own retained images before any state is read. Image operations
// go through history_media_. Page and read operations open the revision log without creating it
// and close it before any reply is sent.
constexpr char kMsgSharedHistoryReadOnly[] = "Lo storico condiviso e in sola lettura";
constexpr char kCodeInvalidHistoryChunk[] = "invalid_history_chunk";
constexpr char kMsgInvalidHistoryChunk[] = "Frammento immagine non valido";
// A chunk carries at most this many bytes of the file, base64-encoded.
constexpr int64_t kHistoryChunkBytes = 262144;
// Entries returns at most this many revisions per page; the page's `next` is sent back as the
// cursor for the following request.
constexpr int kHistoryPageSize = 50;

// The writer's text of `write` as a JSON value.
template <class F>
base::Result<json::Value> Written(F write) {
  // Serializes compactly into a string, then parses it back so the result can be placed into a
  // reply object; a parse failure comes back as the error.
  std::string out;
  json::Writer w(out, json::kCompact);
  write(w);
  return json::Parse(out);
}

base::Result<json::Value> EntryValue(const projecthistory::Entry& e) {
  return Written([&](json::Writer& w) { projecthistory::writeEntry(w, e); });
}

base::Result<json::Value> MediaValue(const projecthistory::MediaSnapshot& media) {
  // An encoding failure propagates unchanged; otherwise the encoded bytes are parsed into a value.
  auto bytes = projecthistory::encodeMediaSnapshot(media);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return json::Parse(*bytes);
}

// The offset of a chunk: a decimal 64-bit integer, from 0 to below `size`.
bool ChunkOffset(std::string_view text, int64_t size, int64_t& offset) {
  // `at == end` rejects trailing text such as "12x", and `offset < size` leaves no valid offset in
  // an empty file. With size 1000, "999" passes, while "1000" and "-1" are rejected.
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, offset);
  return !text.empty() && ec == std::errc() && at == end && offset >= 0 && offset < size;
}

// Has the same three members as a real page, with an empty cursor and head.
json::Value EmptyPage() {
  json::Value page = json::Value::NewObject(3);
  page.Obj().Set("entries", json::Value::NewArray());
  page.Obj().Set("cursor", json::Value::String(""));
  page.Obj().Set("head", json::Value::String(""));
  return page;
}

}  // namespace

void SharedRoutes::sharedHistoryRoute(http::ResponseWriter& w, http::Request& r,
                                      connectorSource& source, std::string_view pid,
                                      std::string_view op) {
  // Every operation here only reads, so any other method gets 405 before anything is looked up.
  if (r.method != "GET") return Refuse(w, 405, kCodeMethodNotAllowed, kMsgSharedHistoryReadOnly);
  auto query = [&r](std::string_view key) {
    return http::QueryValue(r.raw_query, key).value_or("");
  };
  const std::string checkout_id = query("checkoutId");
  // The revision comes from the query as given; only history-read checks it, with IsDigest.
  const historyMediaOrigin origin{"shared", std::string(pid), query("revision")};

  if (op == "history-media") {
    // A copy bound to another store reads its images there, through its own Connector.
    if (auto s = checkCheckoutID(checkout_id); !s) return sendError(w, s.error());
    json::Value payload = json::Value::NewObject(1);
    payload.Obj().Set("id", json::Value::String(checkout_id));
    auto snapshot = source.snapshot(r.context, "projects.read", payload);
    if (!snapshot) return sendError(w, snapshot.error());
    auto record = metadataObject(kCheckoutDocument, *snapshot);
    if (!record) return sendError(w, record.error());
    auto identity = shared_.sharedIdentity();
    if (!identity) return sendError(w, identity.error());
    // An empty or absent ostrelId, or one equal to this store's identity, falls through to the
    // checkout state below.
    std::string_view ostrel = json::TextMember(*record ? &**record : nullptr, "ostrelId");
    if (!ostrel.empty() && ostrel != *identity) {
      auto retained =
          history_media_.retainedMedia(r.context, source, checkout_id, *snapshot, origin);
      if (!retained) return sendError(w, retained.error());
      return serveRetainedMedia(w, r, retained->Media, retained->Load, query("assetId"));
    }
  }

  checkoutState state;
  if (auto s = shared_.checkoutState(r.context, source, pid, checkout_id, state); !s) {
    return sendError(w, s.error());
  }

  if (op == "history-manifest" || op == "history-chunk" || op == "history-media") {
    auto retained = history_media_.retainedMedia(
        r.context, source, json::TextMember(state.Local.Project, "id"), state.Snapshot, origin);
    if (!retained) return sendError(w, retained.error());
    if (op == "history-media") {
      return serveRetainedMedia(w, r, retained->Media, retained->Load, query("assetId"));
    }
    if (op == "history-manifest") {
      auto media = MediaValue(retained->Media);
      if (!media) return sendError(w, media.error());
      json::Value reply = json::Value::NewObject(1);
      reply.Obj().Set("media", std::move(*media));
      return sendJSON(w, 200, reply);
    }
    const std::string name = query("name");
    auto file = retained->Media.files.find(name);
    int64_t offset = 0;
    // An unknown file name or a bad offset gives 400 invalid_history_chunk before any bytes are
    // loaded.
    if (file == retained->Media.files.end() ||
        !ChunkOffset(query("offset"), file->second.bytes, offset)) {
      return Refuse(w, 400, kCodeInvalidHistoryChunk, kMsgInvalidHistoryChunk);
    }
    auto bytes = retained->Load(name);
    if (!bytes) return sendError(w, bytes.error());
    // `from` is clamped in case the loaded bytes are shorter than the manifest's size, and substr
    // then yields an empty chunk. A 600000-byte file at offset 524288 returns its last 75712
    // bytes.
    const size_t from = std::min(static_cast<size_t>(offset), bytes->size());
    json::Value reply = json::Value::NewObject(1);
    reply.Obj().Set("data", json::Value::String(base::Base64Encode(
                                std::string_view(*bytes).substr(from, kHistoryChunkBytes))));
    return sendJSON(w, 200, reply);
  }

  // With no revision log version on the head, even history-read gets an empty page, and the log is
  // never opened.
  if (state.Head.HistoryVersion.empty()) return sendJSON(w, 200, EmptyPage());
  // false means a missing log is not created; its absence comes back as an error.
  auto opened = shared_.sharedHistory(pid, false);
  if (!opened) return sendError(w, opened.error());
  projecthistory::Store& history = **opened;
  // The work runs in a lambda so that every outcome reaches Close below.
  auto reply = [&]() -> base::Result<json::Value> {
    if (op == "history-read") {
      // The revision must be a digest before the store is asked for it; otherwise the reply is
      // 400.
      if (!base::IsDigest(origin.Revision)) {
        return std::unexpected(
            APIFailure(400, kCodeInvalidHistoryRevision, kMsgInvalidHistoryRevision));
      }
      auto revision = history.Read(origin.Revision);
      if (!revision) return std::unexpected(std::move(revision.error()));
      auto media = history.ReadMedia(origin.Revision);
      if (!media) return std::unexpected(std::move(media.error()));
      auto entry = EntryValue(revision->entry);
      if (!entry) return std::unexpected(std::move(entry.error()));
      json::Value out = json::Value::NewObject(3);
      out.Obj().Set("entry", std::move(*entry));
      out.Obj().Set("project", std::move(revision->document));
      // A revision without images gets a null "media" member.
      if (*media) {
        auto value = MediaValue(**media);
        if (!value) return std::unexpected(std::move(value.error()));
        out.Obj().Set("media", std::move(*value));
      } else {
        out.Obj().Set("media", json::Value());
      }
      return out;
    }
    std::string cursor = query("cursor");
    // With no cursor, the page starts at the head's revision log version.
    if (cursor.empty()) cursor = state.Head.HistoryVersion;
    auto page = history.Entries(cursor, kHistoryPageSize);
    if (!page) return std::unexpected(std::move(page.error()));
    json::Value entries = json::Value::NewArray(page->entries.size());
    for (const projecthistory::Entry& e : page->entries) {
      auto entry = EntryValue(e);
      if (!entry) return std::unexpected(std::move(entry.error()));
      entries.Arr().push_back(std::move(*entry));
    }
    json::Value out = json::Value::NewObject(3);
    out.Obj().Set("entries", std::move(entries));
    out.Obj().Set("cursor", json::Value::String(page->next));
    out.Obj().Set("head", json::Value::String(state.Head.HistoryVersion));
    return out;
  }();
  // Close runs before either result is checked. If both fail, the reply's error is the one sent.
  auto closed = history.Close();
  if (!reply) return sendError(w, reply.error());
  if (!closed) return sendError(w, closed.error());
  // history-read carries a project document and goes through sendProjectJSON; pages use plain
  // sendJSON.
  if (op == "history-read") return sendProjectJSON(w, r, 200, *reply);
  sendJSON(w, 200, *reply);
}

}  // namespace app
