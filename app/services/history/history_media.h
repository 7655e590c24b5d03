// The images that a local project's revisions retain: where they come from
// (HistoryMedia::retainedMedia: the project's own history through the
// Connector, or the revision log of the shared project it is a copy of) and how one is answered
// (serveRetainedMedia).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/projecthistory/media.h"

namespace app {

// Where retained images come from: "local" (the project's own history) or "shared" (the revision
// log of the shared project `ProjectID`), and the revision.
struct historyMediaOrigin {
  std::string Scope;
  std::string ProjectID;
  std::string Revision;
};

// The images a revision retains, and the loader of one of its files by name ("media/<name>").
struct retainedMediaSource {
  using Loader = std::function<base::Result<std::string>(std::string_view name)>;
  projecthistory::MediaSnapshot Media;
  Loader Load;
};

// The address of the retained image `id` of `origin` for project `projectID`, without the
// thumbnail parameter: under the project's history, or the shared project's "history-media".
std::string retainedMediaPath(std::string_view projectID, const historyMediaOrigin& origin,
                              std::string_view id);
// Answers the retained image `id` of `media` (its thumbnail with "thumbnail=1"), loaded by `load`.
void serveRetainedMedia(http::ResponseWriter& w, const http::Request& r,
                        const projecthistory::MediaSnapshot& media,
                        const retainedMediaSource::Loader& load, std::string_view id);

// The payload of a history operation: the members given, each a text.
json::Value historyPayload(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// API errors.
inline constexpr char kCodeInvalidHistoryCursor[] = "invalid_history_cursor";
inline constexpr char kMsgInvalidHistoryCursor[] = "Pagina storico non valida";
inline constexpr char kCodeInvalidHistoryRevision[] = "invalid_history_revision";
inline constexpr char kMsgInvalidHistoryRevision[] = "Revisione storico non valida";
inline constexpr char kMsgInvalidMediaRevision[] = "Revisione immagini non valida";
inline constexpr char kMsgHistoryReadOnly[] =
    "Lo storico e in sola lettura; il ripristino modifica prima la bozza locale";
inline constexpr char kCodeHistoryProjectMismatch[] = "history_project_mismatch";
inline constexpr char kMsgOtherLocalProject[] = "Lo storico appartiene a un altro progetto locale";
inline constexpr char kMsgNotThisSharedCopy[] =
    "Lo storico non appartiene a questa copia collaborativa";
inline constexpr char kCodeInvalidHistoryOrigin[] = "invalid_history_origin";
inline constexpr char kMsgInvalidHistoryOrigin[] = "Origine immagini non valida";
inline constexpr char kCodeHistoryMediaUnavailable[] = "history_media_unavailable";
inline constexpr char kMsgHistoryMediaUnavailable[] =
    "Questa revisione non conserva i file immagine";
inline constexpr char kCodeInvalidMediaID[] = "invalid_media_id";
inline constexpr char kMsgInvalidMediaID[] = "Identita immagine non valida";
inline constexpr char kMsgRetainedMediaNotFound[] = "Immagine non presente nella revisione";
inline constexpr char kMsgUnsupportedRetained[] = "Il file conservato non e un'immagine supportata";

// Plain errors.
inline constexpr char kErrInvalidHistoricalMedia[] = "invalid Connector historical media";
inline constexpr char kErrInvalidRemoteMedia[] = "invalid remote historical media";
inline constexpr char kErrNotInInventory[] = "historical image not in inventory";
inline constexpr char kErrNotInRemoteInventory[] = "historical image not in remote inventory";
inline constexpr char kErrInvalidHistoryChunk[] = "invalid historical media chunk";
inline constexpr char kErrInvalidRemoteChunk[] = "invalid remote image chunk";
inline constexpr char kErrHistoryChecksum[] = "historical media checksum mismatch";
inline constexpr char kErrRemoteChecksum[] = "remote historical media checksum mismatch";

}  // namespace app
