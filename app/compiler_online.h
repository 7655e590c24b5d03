// Compilers from the public release feed: the compiler distribution record of the application
// (its component store) and the route that lists the signed online catalog and downloads from it.
#pragma once

#include <string_view>

#include "core/compilerstore/store.h"

namespace app {

// Compiler distribution to Connectors; the application holds one only when distribution is on.
struct compilerDistribution {
  compilerstore::Store store;  // the component store over the component root and the catalog
};

// Refusal of initCompilerDistribution.
inline constexpr char kErrDistributionCatalog[] =
    "compiler distribution requires an explicit original compiler catalog";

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

}  // namespace app
