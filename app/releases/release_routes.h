// The signed application release routes (ReleaseRoutes::applicationUpdateRoute), answered before
// the token check: the offline release folder's key, records and archives, and the Manager
// releases of the online feed. Nothing is served before its signature, size and digest are proved.
#pragma once

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/http/http.h"

namespace app {

class ManagerReleases;

// API errors of the routes.
inline constexpr char kCodeUpdateNotAvailable[] = "update_not_available";
inline constexpr char kMsgUpdateNotConfigured[] = "Fonte aggiornamenti non configurata";
inline constexpr char kMsgUpdateSourceMissing[] = "Fonte aggiornamenti non disponibile";
inline constexpr char kMsgNoSignedUpdate[] = "Nessun aggiornamento firmato disponibile";
inline constexpr char kMsgReleaseNotPublished[] = "Release non pubblicata";
inline constexpr char kMsgReleaseUnavailable[] = "Release non disponibile";
inline constexpr char kCodeUpdateKeyInvalid[] = "update_key_invalid";
inline constexpr char kMsgUpdateKeyInvalid[] = "Chiave pubblica release non valida";
inline constexpr char kCodeUpdateScopeInvalid[] = "update_scope_invalid";
inline constexpr char kMsgUpdateScopeInvalid[] = "Piattaforma aggiornamento non valida";
inline constexpr char kCodeUpdateNameInvalid[] = "update_name_invalid";
inline constexpr char kMsgUpdateNameInvalid[] = "Nome release non valido";
inline constexpr char kCodeUpdateUnsigned[] = "update_unsigned";
inline constexpr char kMsgUpdateUnsigned[] =
    "Aggiornamento non valido, non firmato o non compatibile";
inline constexpr char kCodeUpdateSizeInvalid[] = "update_size_invalid";
inline constexpr char kMsgUpdateSizeInvalid[] = "Dimensione release non valida";
inline constexpr char kCodeUpdateFileInvalid[] = "update_file_invalid";
inline constexpr char kMsgUpdateFileInvalid[] = "File release modificato";
inline constexpr char kCodeUpdateChecksumInvalid[] = "update_checksum_invalid";
inline constexpr char kMsgUpdateChecksumInvalid[] = "Release corrotta o firma non valida";

class ReleaseRoutes : public Routes {
 public:
  ReleaseRoutes(const Options& options, ManagerReleases& releases)
      : options_(options), releases_(releases) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override {
    return applicationUpdateRoute(w, r);
  }
  bool applicationUpdateRoute(http::ResponseWriter& w, http::Request& r);

 private:
  // Answers the rest of the path below "/api/application-updates/".
  void answer(http::ResponseWriter& w, http::Request& r, std::string_view rest);

  const Options& options_;
  ManagerReleases& releases_;
};

}  // namespace app
