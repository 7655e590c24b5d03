// The desktop installer routes (InstallerRoutes::desktopInstallerRoute), answered before the
// token check: the Connector installers a signed source approves, listed, and one of them
// streamed once its size and digest are proved.
#pragma once

#include <string_view>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/base/error.h"
#include "core/desktoprelease/desktoprelease.h"
#include "core/http/http.h"
#include "core/platform/root.h"

namespace app {

class ManagerReleases;

// Each kCode is the machine-readable error code sent with Refuse, and each kMsg is the user-facing
// message paired with it. Several codes carry more than one message, depending on the route and
// the source.
inline constexpr char kCodeInstallerNotAvailable[] = "installer_not_available";
inline constexpr char kMsgInstallerNotConfigured[] = "Fonte installer non configurata";
// Goes with kCodeInstallerNotAvailable on downloads of a skipped installer. The unconfigured case
// uses the message above.
inline constexpr char kMsgInstallerNotAvailable[] = "Installer non disponibile";
inline constexpr char kCodeInstallerSourceInvalid[] = "installer_source_invalid";
inline constexpr char kMsgInstallerSourceInvalid[] = "Fonte installer non disponibile";
inline constexpr char kCodeInstallerKeyInvalid[] = "installer_key_invalid";
inline constexpr char kMsgInstallerKeyInvalid[] = "Chiave installer non verificabile";
// Used with three messages: the offline list, an offline download and the online catalog.
inline constexpr char kCodeInstallerMetadataInvalid[] = "installer_metadata_invalid";
inline constexpr char kMsgInstallerCatalogInvalid[] = "Catalogo installer non verificabile";
inline constexpr char kMsgInstallerInvalid[] = "Installer non verificabile";
inline constexpr char kMsgOnlineCatalogInvalid[] = "Firma del catalogo installer online non valida";
// Selection invalid (400) means a link that does not parse or names an unknown platform. Selection
// changed (409) means a well-formed link that no longer matches the current descriptor.
inline constexpr char kCodeInstallerSelectionInvalid[] = "installer_selection_invalid";
inline constexpr char kMsgInstallerSelectionInvalid[] = "Selezione installer non valida";
inline constexpr char kCodeInstallerSelectionChanged[] = "installer_selection_changed";
inline constexpr char kMsgInstallerSelectionChanged[] =
    "Installer aggiornato: aggiornare l'elenco prima del download";
inline constexpr char kMsgOnlineSelectionChanged[] =
    "Installer aggiornato o non disponibile: aggiornare l'elenco";
// The missing and changed messages are the failures handed to openExamined; the unavailable
// message covers its other errors.
inline constexpr char kCodeInstallerFileInvalid[] = "installer_file_invalid";
inline constexpr char kMsgInstallerFileMissing[] = "File installer mancante o modificato";
inline constexpr char kMsgInstallerFileUnavailable[] = "File installer non disponibile";
inline constexpr char kMsgInstallerFileChanged[] = "File installer modificato";
inline constexpr char kCodeInstallerChecksumInvalid[] = "installer_checksum_invalid";
inline constexpr char kMsgInstallerChecksumInvalid[] = "Integrita installer non verificata";
inline constexpr char kMsgOnlineChecksumInvalid[] = "Integrita installer online non verificata";
// For online sources only: the catalog fetch failed, or the artifact could not be opened.
inline constexpr char kCodeInstallerSourceUnreachable[] = "installer_source_unreachable";
inline constexpr char kMsgInstallerSourceUnreachable[] =
    "Fonte installer online non raggiungibile: riprovare il controllo aggiornamenti";
inline constexpr char kMsgInstallerDownloadUnreachable[] =
    "Download installer online non disponibile";
// Plain errors.
inline constexpr char kErrInstallerScope[] = "installer metadata signature/scope invalid";

// The list path. Downloads sit below it as /<platform>/<version>/<sha256>/download.
inline constexpr std::string_view kInstallersPath = "/api/desktop-installers/connector";

// Answers the installer paths and holds references to the options and ManagerReleases, which must
// outlive it.
class InstallerRoutes : public Routes {
 public:
  InstallerRoutes(const Options& options, ManagerReleases& releases)
      : options_(options), releases_(releases) {}

  // Returns false for paths it does not claim, so other routes can try them.
  bool Serve(http::ResponseWriter& w, http::Request& r) override {
    return desktopInstallerRoute(w, r);
  }
  bool desktopInstallerRoute(http::ResponseWriter& w, http::Request& r);
  // The verified descriptor of `platform` in the folder, approved unless engineering installers
  // are allowed (else the named failure desktoprelease::ErrNotProductionApproved).
  base::Result<desktoprelease::DesktopInstaller> installerRecord(const platform::Root& root,
                                                                 std::string_view platform,
                                                                 std::string_view pem) const;
  // Answers from the online catalog.
  void onlineDesktopInstaller(http::ResponseWriter& w, http::Request& r, std::string_view list);

 private:
  // Answers from the release folder and treats a missing folder or key as unconfigured.
  void offline(http::ResponseWriter& w, http::Request& r, bool list);

  // Held by reference and read on every request, so a later change such as EngineeringInstallers
  // applies to the next request.
  const Options& options_;
  // Supplies the transfer slots and the cache for online downloads.
  ManagerReleases& releases_;
};

}  // namespace app
