// Images brought back from a project's history into a save: the restore records a request names
// in "historyRestores", the new image catalog and the files to copy that
// HistoryMedia::prepareHistoryMedia plans from them, and the image map of a preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/services/connector/connector_source.h"
#include "app/services/history/history_media.h"
#include "core/json/value.h"

namespace app {

// One image to restore: its id and, when the current catalog holds it, the members of the current
// record the client last saw (an object, else null).
struct historyMediaSelection {
  std::string ID;
  json::Value Expected;
};

// The images to restore from one revision.
struct historyMediaRestore {
  historyMediaOrigin Origin;
  std::vector<historyMediaSelection> Assets;
};

// What a restore adds to a commit.
struct historyMediaPlan {
  std::optional<json::Value> Catalog;  // the new image catalog; none when nothing is restored
  std::vector<fileRecord> Files;       // the image files to copy
  connectorSource::Loader Load;        // gives each of Files' contents when the commit asks
};

class Catalogs;
class SharedProjects;

// The images of project history that a save restores and a preview shows.
class HistoryMedia {
 public:
  HistoryMedia(Catalogs& catalogs, SharedProjects& shared) : catalogs_(catalogs), shared_(shared) {}

  // The images a save restores from the project history for "historyRestores" (`restores`, null
  // when absent), planned against `document` and the project's current snapshot.
  base::Result<historyMediaPlan> prepareHistoryMedia(
      const base::Context& ctx, connectorSource& source, std::string_view projectID,
      const json::Value& document, const projectSnapshot& current, const json::Value* restores);
  // Where a preview fetches each image that `restores` brings back: {id: {"path", "asset"}}, empty
  // without restores.
  base::Result<json::Value> historyPreviewMedia(const base::Context& ctx, connectorSource& source,
                                                std::string_view projectID,
                                                const json::Value& document,
                                                const projectSnapshot& current,
                                                const json::Value* restores);
  // The images that `origin` retains, read on behalf of project `projectID` whose current
  // snapshot is `snapshot`.
  base::Result<retainedMediaSource> retainedMedia(const base::Context& ctx, connectorSource& source,
                                                  std::string_view projectID,
                                                  const projectSnapshot& snapshot,
                                                  const historyMediaOrigin& origin);

 private:
  // The images of a revision in this server's own revision log of the shared project.
  base::Result<retainedMediaSource> ownSharedMedia(const historyMediaOrigin& origin);

  Catalogs& catalogs_;      // the shared store's identity, for copies of shared projects
  SharedProjects& shared_;  // this server's revision logs, for copies of its own shared projects
};

// Bounds of one request's restore.
inline constexpr size_t kMaxHistoryRestores = 50;
inline constexpr size_t kMaxRestoredImages = 1000;
inline constexpr int64_t kMaxRestoredBytes = 268435456;

// API errors.
inline constexpr char kCodeInvalidHistoryMedia[] = "invalid_history_media_selection";
inline constexpr char kMsgInvalidHistoryMedia[] = "Selezione immagini dello storico non valida";
inline constexpr char kMsgHistoryMediaGroup[] = "Selezionare un gruppo valido di immagini";
inline constexpr char kMsgHistoryMediaDuplicate[] = "Immagine duplicata o selezione troppo grande";
inline constexpr char kMsgHistoryMediaExpected[] = "Confronto immagine richiesto";
inline constexpr char kMsgHistoryMediaExpectedField[] = "Campo confronto immagine non valido";
inline constexpr char kCodeHistoryMediaConflict[] = "history_media_conflict";
inline constexpr char kMsgHistoryCatalogChanged[] =
    "Il catalogo immagini e cambiato: confrontare di nuovo la revisione";
inline constexpr char kMsgHistoryImageChanged[] =
    "L'immagine e cambiata: confrontare di nuovo la revisione";
inline constexpr char kCodeHistoryMediaMissing[] = "history_media_missing";
inline constexpr char kMsgHistoryMediaMissing[] =
    "Immagine non presente nella revisione selezionata";
inline constexpr char kCodeHistoryMediaLineMissing[] = "history_media_line_missing";
inline constexpr char kMsgHistoryMediaLineMissing[] =
    "Ripristinare anche la linea a cui appartiene l'immagine";
inline constexpr char kCodeHistoryMediaFileConflict[] = "history_media_file_conflict";
inline constexpr char kMsgHistoryMediaTwoFiles[] =
    "Due immagini selezionate usano file differenti con lo stesso nome";
inline constexpr char kMsgHistoryMediaSharedFile[] =
    "Il file e condiviso con un'immagine non selezionata";
inline constexpr char kCodeHistoryMediaTooLarge[] = "history_media_too_large";
inline constexpr char kMsgHistoryMediaTooLarge[] =
    "Ripristinare le immagini in gruppi inferiori a 256 MB";

// Plain errors: a retained record without its files, and one whose id or file names this
// server would not have written (or a retained catalog item that is no record at all).
inline constexpr char kErrIncompleteRetainedImage[] = "incomplete retained image";
inline constexpr char kErrInvalidRetainedRecord[] = "invalid retained image record";

}  // namespace app
