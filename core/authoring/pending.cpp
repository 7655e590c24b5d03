#include "core/authoring/internal/pending.h"

namespace authoring {

base::Status refineBuilderBox(const json::Value*, const pathView&) { return {}; }
base::Status refineBuilderStyle(const json::Value*, const pathView&) { return {}; }
base::Status refineValueListColumns(const json::Value*, const pathView&) { return {}; }

}  // namespace authoring
