// The image routes of a local project (MediaRoutes::mediaRoute): list, show, upload, rename and
// remove the images under "/api/projects/<id>/media", read and written through the request's
// Connector. Every image the server answers with is one that its header names as PNG, JPEG or WebP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/http/http.h"

namespace app {

// Bounds of an upload: the whole form, its parts, the image and each other field.
inline constexpr uint64_t kUploadBodyLimit = 34603008;
inline constexpr size_t kUploadParts = 16;
inline constexpr uint64_t kUploadImageLimit = 33554432;
inline constexpr uint64_t kUploadFieldLimit = 4096;
// An upload's image has at most this many pixels.
inline constexpr uint64_t kMaxImagePixels = 64000000;
// The body of an edit, and the changes and removals it may name in all.
inline constexpr int64_t kMediaEditBodyLimit = 1048576;
inline constexpr size_t kMaxMediaEdits = 1000;

// API errors of the routes.
inline constexpr char kMsgInvalidMediaProjectID[] = "Identita progetto non valida";
inline constexpr char kCodeInvalidUpload[] = "invalid_upload";
inline constexpr char kMsgMultipartRequired[] = "Caricamento multipart richiesto";
inline constexpr char kMsgUploadIncomplete[] = "Caricamento immagine incompleto";
inline constexpr char kMsgUploadTooManyFields[] = "Troppi campi nel caricamento";
inline constexpr char kMsgUploadOneImage[] = "Selezionare una sola immagine";
inline constexpr char kMsgUploadInvalid[] = "Immagine o nome non valido";
inline constexpr char kCodeUploadTooLarge[] = "upload_too_large";
inline constexpr char kMsgUploadTooLarge[] = "Immagine o campo troppo grande";
inline constexpr char kMsgUnsupportedUpload[] =
    "Formati consentiti: PNG, JPEG e WebP, massimo 64 milioni di pixel";
inline constexpr char kMsgUnsupportedCurrent[] = "Il file non e un'immagine supportata";
inline constexpr char kCodeMediaLineRequired[] = "media_line_required";
inline constexpr char kMsgMediaLineRequired[] = "Selezionare la linea per questa immagine";
inline constexpr char kCodeInvalidMedia[] = "invalid_media";
inline constexpr char kMsgInvalidMedia[] = "Immagine danneggiata";
inline constexpr char kCodeInvalidMediaEdit[] = "invalid_media_edit";
inline constexpr char kMsgTooManyMediaEdits[] = "Troppe immagini selezionate";
inline constexpr char kMsgInvalidMediaName[] = "Nome immagine non valido";
inline constexpr char kCodeDuplicateMediaEdit[] = "duplicate_media_edit";
inline constexpr char kMsgDuplicateMediaEdit[] = "Selezione immagini non valida o duplicata";
inline constexpr char kCodeMediaRevisionConflict[] = "media_revision_conflict";
inline constexpr char kMsgMediaRevisionConflict[] =
    "Il catalogo immagini e cambiato: aggiornarlo prima di modificare";
inline constexpr char kCodeMediaInUse[] = "media_in_use";
inline constexpr char kMsgMediaInUse[] = "Immagine ancora utilizzata dal progetto";

class ProjectLocks;
class connectorHub;

class MediaRoutes : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub; `media_mu` is held by one image upload
  // at a time, across projects and sessions.
  MediaRoutes(const Options& options, std::shared_ptr<connectorHub>& hub, ProjectLocks& locks,
              std::mutex& media_mu)
      : options_(options), hub_(hub), locks_(locks), media_mu_(media_mu) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return mediaRoute(w, r); }
  bool mediaRoute(http::ResponseWriter& w, http::Request& r);

 private:
  const Options& options_;
  std::shared_ptr<connectorHub>& hub_;
  ProjectLocks& locks_;
  std::mutex& media_mu_;
};

}  // namespace app
