// Compilers from the public release feed: the route that lists the signed online catalog and
// downloads from it into the compiler distribution's component store.
#pragma once

#include <string_view>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/http/http.h"

namespace platform {
class App;
}

namespace app {

inline constexpr std::string_view kCompilerDownloadsPath = "/api/compiler-downloads";
// The host whose verdicts the list shows and for which downloads are judged.
inline constexpr std::string_view kServerHostPlatform = "windows-amd64";

// Codes and messages of the route.
inline constexpr char kCodeCatalogDisabled[] = "compiler_catalog_disabled";
inline constexpr char kMsgCatalogDisabled[] =
    "Download compilatori online disabilitato su questo Ostrel";
inline constexpr char kCodeCatalogUnavailable[] = "compiler_catalog_unavailable";
inline constexpr char kMsgCatalogUnavailable[] =
    "Catalogo compilatori online non disponibile: riprovare il controllo";
inline constexpr char kMsgCompilerMethodRefused[] = "Operazione non consentita";
inline constexpr char kCodeInvalidSelection[] = "invalid_compiler_selection";
inline constexpr char kMsgInvalidSelection[] = "Selezionare un compilatore dal catalogo";
inline constexpr char kCodeStoreUnavailable[] = "compiler_store_unavailable";
inline constexpr char kMsgStoreUnavailable[] = "Archivio compilatori locale non configurato";
inline constexpr char kCodeDownloadUnavailable[] = "compiler_download_unavailable";
inline constexpr char kMsgShuttingDown[] = "Ostrel si sta arrestando: riprovare dopo il riavvio";
inline constexpr char kCodeDownloadFailed[] = "compiler_download_failed";
// Followed by the English text of the failure.
inline constexpr char kMsgDownloadFailed[] = "Download compilatore non riuscito: ";

struct compilerDistribution;

class CompilerOnline : public Routes {
 public:
  // `distribution` is null while compiler distribution is off.
  CompilerOnline(const Options& options, platform::App& platform,
                 compilerDistribution* distribution)
      : options_(options), platform_(platform), compiler_distribution_(distribution) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override {
    return compilerOnlineRoute(w, r);
  }
  bool compilerOnlineRoute(http::ResponseWriter& w, http::Request& r);

 private:
  const Options& options_;
  platform::App& platform_;
  compilerDistribution* compiler_distribution_;
};

}  // namespace app
