/*
 * Serves images kept in a project's history. HistoryMedia::retainedMedia checks a revision's
 * origin and builds a retainedMediaSource, which pairs the media snapshot with a loader that
 * fetches one file by name. For local history and for a remote shared copy the loader reads
 * through the Connector. When the checkout belongs to this installation, it reads from the
 * server's own shared history log instead. serveRetainedMedia looks a media ID up in the
 * snapshot's catalog and sends the image or its thumbnail through that loader. retainedMediaPath
 * builds the URL addressing such media in each scope.
 */
#include "app/services/history/history_media.h"

#include <cctype>
#include <memory>
#include <string>
#include <utility>

#include "app/services/api/reply.h"
#include "app/services/catalogs/catalogs.h"
#include "app/services/connector/connector_source.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_reply.h"
#include "app/services/shared/shared_projects.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/http/query.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace app {

namespace {

// A media snapshot as a Connector sends it: an object with a "catalog" list and a "files" table.
base::Result<projecthistory::MediaSnapshot> MediaOf(const json::Value& v) {
  // The object is written back to text so that the same snapshot decoder handles what Connectors
  // send.
  if (!v.IsObject()) return base::Fail("media snapshot is not an object");
  auto text = json::Write(v);
  if (!text) return std::unexpected(std::move(text.error()));
  return projecthistory::decodeMediaSnapshot(*text);
}

// The texts of one Connector loader's failures.
struct LoaderTexts {
  std::string_view operation, not_listed, bad_chunk, bad_checksum;
};
// The two loaders differ only in the Connector operation and in their failure texts.
constexpr LoaderTexts kLocalLoader{"projects.historyChunk", kErrNotInInventory,
                                   kErrInvalidHistoryChunk, kErrHistoryChecksum};
constexpr LoaderTexts kRemoteLoader{"projects.remoteHistoryChunk", kErrNotInRemoteInventory,
                                    kErrInvalidRemoteChunk, kErrRemoteChecksum};

// Loads the files that `files` lists through the Connector, with `payload` naming the revision.
retainedMediaSource::Loader ConnectorLoader(
    const base::Context& ctx, connectorSource source, json::Value payload,
    std::shared_ptr<const std::map<std::string, projecthistory::File>> files,
    const LoaderTexts& texts) {
  // Everything is captured by value, and the file table is shared, so the loader stays usable
  // after retainedMedia returns.
  return [ctx, source, payload, files,
          texts](std::string_view name) mutable -> base::Result<std::string> {
    auto f = files->find(std::string(name));
    // Names missing from the snapshot, empty files and files above kMaxProjectFileBytes are
    // refused before any Connector call.
    if (f == files->end() || f->second.bytes < 1 || f->second.bytes > kMaxProjectFileBytes) {
      return base::Fail(std::string(texts.not_listed));
    }
    // The payload is cloned for each read, so one file's "name" never stays in the captured
    // payload.
    json::Value p = payload.Clone();
    p.Obj().Set("name", json::Value::String(name));
    // The size and SHA-256 listed in the snapshot are what readChunked checks the received bytes
    // against.
    return readChunked(source, ctx, texts.operation, std::move(p),
                       static_cast<size_t>(f->second.bytes), f->second.sha256, texts.bad_chunk,
                       texts.bad_checksum);
  };
}

// `s` escaped for a query value: letters, digits and "-_.~" stay, a blank becomes "+".
std::string QueryEscape(std::string_view s) {
  // Example: "a b/c" becomes "a+b%2F c" without the space, that is "a+b%2Fc": '/' is 0x2F, so c >>
  // 4 gives '2' and c & 15 gives 'F'.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // The byte is passed as unsigned char, as std::isalnum requires; in the C locale, bytes of
    // 0x80 and above are percent-encoded.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

json::Value historyPayload(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // Every value is stored as a JSON string.
  json::Value v = json::Value::NewObject(members.size());
  for (const auto& [key, value] : members) v.Obj().Set(key, json::Value::String(value));
  return v;
}

std::string retainedMediaPath(std::string_view projectID, const historyMediaOrigin& origin,
                              std::string_view id) {
  // Only the shared form escapes its values; the local path joins projectID, revision and id as
  // they are.
  if (origin.Scope == "shared") {
    return "/api/shared-projects/" + origin.ProjectID +
           "/history-media?assetId=" + QueryEscape(id) + "&checkoutId=" + QueryEscape(projectID) +
           "&revision=" + QueryEscape(origin.Revision);
  }
  return "/api/projects/" + std::string(projectID) + "/history/" + origin.Revision + "/media/" +
         std::string(id);
}

void serveRetainedMedia(http::ResponseWriter& w, const http::Request& r,
                        const projecthistory::MediaSnapshot& media,
                        const retainedMediaSource::Loader& load, std::string_view id) {
  // The ID format is checked before the catalog is searched, giving 400 rather than 404 for
  // malformed IDs.
  if (!base::IsUUID(id)) return Refuse(w, 400, kCodeInvalidMediaID, kMsgInvalidMediaID);
  const json::Value* record = mediaRecord(media.catalog, id);
  if (!record) return Refuse(w, 404, kCodeMediaNotFound, kMsgRetainedMediaNotFound);
  // Only the exact value "1" selects the thumbnail.
  const bool thumbnail = http::QueryValue(r.raw_query, "thumbnail") == "1";
  auto bytes = load("media/" + std::string(json::TextMember(
                                   *record, thumbnail ? "thumbnailFilename" : "filename")));
  if (!bytes) return sendError(w, bytes.error());
  sendImage(w, *bytes, "private,no-store", false, kMsgUnsupportedRetained);
}

base::Result<retainedMediaSource> HistoryMedia::retainedMedia(const base::Context& ctx,
                                                              connectorSource& source,
                                                              std::string_view projectID,
                                                              const projectSnapshot& snapshot,
                                                              const historyMediaOrigin& origin) {
  // The revision must be a digest whatever the scope.
  if (!base::IsDigest(origin.Revision)) {
    return std::unexpected(APIFailure(400, kCodeInvalidHistoryRevision, kMsgInvalidMediaRevision));
  }
  if (origin.Scope == "local") {
    // Local history can only be read for the project that is asking.
    if (origin.ProjectID != projectID) {
      return std::unexpected(APIFailure(403, kCodeHistoryProjectMismatch, kMsgOtherLocalProject));
    }
    json::Value payload = historyPayload({{"id", projectID}, {"revision", origin.Revision}});
    auto reply = source.call(ctx, "projects.historyMedia", payload);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A null reply means the Connector holds no media for that revision, reported as 409.
    if (reply->IsNull()) {
      return std::unexpected(
          APIFailure(409, kCodeHistoryMediaUnavailable, kMsgHistoryMediaUnavailable));
    }
    auto media = MediaOf(*reply);
    // The decoding error is replaced by one plain failure.
    if (!media) return base::Fail(kErrInvalidHistoricalMedia);
    // The file table is copied once into shared storage, so every copy of the loader uses the same
    // table.
    auto files = std::make_shared<const std::map<std::string, projecthistory::File>>(media->files);
    return retainedMediaSource{std::move(*media),
                               ConnectorLoader(ctx, source, payload, files, kLocalLoader)};
  }
  // Any scope other than "local" and "shared", or a malformed shared project ID, is refused.
  if (origin.Scope != "shared" || !base::IsIdentifier(origin.ProjectID)) {
    return std::unexpected(APIFailure(400, kCodeInvalidHistoryOrigin, kMsgInvalidHistoryOrigin));
  }
  auto checkout = metadataObject(kCheckoutDocument, snapshot);
  if (!checkout) return std::unexpected(std::move(checkout.error()));
  auto identity = catalogs_.sharedIdentity();
  // A missing checkout document leaves the record null, so the projectId check below fails with
  // 403.
  const json::Value* record = *checkout ? &**checkout : nullptr;
  const json::Value* shared = json::StringMember(record, "projectId");
  if (!identity || !shared || shared->Str() != origin.ProjectID) {
    return std::unexpected(APIFailure(403, kCodeHistoryProjectMismatch, kMsgNotThisSharedCopy));
  }
  const std::string ostrel(json::TextMember(record, "ostrelId"));
  // An empty ostrelId never counts as this installation, so such checkouts always go through the
  // Connector.
  if (!ostrel.empty() && ostrel == *identity) {
    return ownSharedMedia(origin);
  }
  json::Value payload = historyPayload({{"id", projectID},
                                        {"projectId", origin.ProjectID},
                                        {"ostrelId", ostrel},
                                        {"revision", origin.Revision}});
  auto reply = source.call(ctx, "projects.remoteHistoryMedia", payload);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json::Value* sent = json::MemberOf(&*reply, "media");
  // A missing "media" member is given a failed result, so it shares the error path of a bad
  // snapshot.
  auto media = sent ? MediaOf(*sent) : base::Result<projecthistory::MediaSnapshot>(base::Fail(""));
  if (!reply->IsObject() || !media) return base::Fail(kErrInvalidRemoteMedia);
  auto files = std::make_shared<const std::map<std::string, projecthistory::File>>(media->files);
  return retainedMediaSource{std::move(*media),
                             ConnectorLoader(ctx, source, payload, files, kRemoteLoader)};
}

base::Result<retainedMediaSource> HistoryMedia::ownSharedMedia(const historyMediaOrigin& origin) {
  // The head must load before the history is opened; only its failure is used here.
  if (auto head = shared_.loadHead(origin.ProjectID); !head) {
    return std::unexpected(std::move(head.error()));
  }
  auto history = shared_.sharedHistory(origin.ProjectID, false);
  if (!history) return std::unexpected(std::move(history.error()));
  auto media = (*history)->ReadMedia(origin.Revision);
  // The log is closed before either result is checked, so a failed read still closes it; a read
  // failure takes precedence over a close failure.
  auto closed = (*history)->Close();
  if (!media) return std::unexpected(std::move(media.error()));
  if (!closed) return std::unexpected(std::move(closed.error()));
  // An empty result means the revision kept no media, reported as 409.
  if (!*media) {
    return std::unexpected(
        APIFailure(409, kCodeHistoryMediaUnavailable, kMsgHistoryMediaUnavailable));
  }
  // The log is opened again for each file, so no handle outlives one read.
  auto load = [shared = &shared_, pid = origin.ProjectID,
               revision = origin.Revision](std::string_view name) -> base::Result<std::string> {
    auto history = shared->sharedHistory(pid, false);
    if (!history) return std::unexpected(std::move(history.error()));
    auto bytes = (*history)->MediaBytes(revision, name);
    auto closed = (*history)->Close();
    // A close failure is reported only when the read itself succeeded.
    if (bytes && !closed) return std::unexpected(std::move(closed.error()));
    return bytes;
  };
  return retainedMediaSource{std::move(**media), std::move(load)};
}

}  // namespace app
