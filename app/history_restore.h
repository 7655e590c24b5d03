// Images brought back from a project's history into a save: the new image catalog and the files
// to copy, which App::prepareHistoryMedia plans from a request's "historyRestores".
#pragma once

#include <optional>
#include <vector>

#include "app/connector_source.h"
#include "core/json/value.h"

namespace app {

inline constexpr char kCodeInvalidHistoryMedia[] = "invalid_history_media_selection";
inline constexpr char kMsgInvalidHistoryMedia[] = "Selezione immagini dello storico non valida";

// What a restore adds to a commit.
struct historyMediaPlan {
  std::optional<json::Value> Catalog;  // the new image catalog; none when nothing is restored
  std::vector<fileRecord> Files;       // the image files to copy
  connectorSource::Loader Load;        // gives each of Files' contents when the commit asks
};

}  // namespace app
