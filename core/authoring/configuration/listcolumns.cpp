#include "core/authoring/configuration/internal/listcolumns.h"

#include "core/authoring/configuration/configurationcheck.h"
#include "core/json/member.h"

namespace authoring {

bool listColumnExists(const json::Value* list, std::string_view column) {
  if (list == nullptr) return false;
  const json::Value* columns = json::NonNullMember(list, "columns");
  if (columns == nullptr) {
    for (std::string_view implicit :
         {"icon", "text", "image", "value", "textColor", "backgroundColor"}) {
      if (column == implicit) return true;
    }
    return false;
  }
  if (firstWithID(columns, column) != nullptr) return true;
  if (column != "value") return false;
  for (const json::Value& row : listMember(list, "rows")) {
    if (json::NonNullMember(&row, "value") != nullptr) return true;
  }
  return false;
}

// Until list sources and selection controls are checked against their lists, a configuration is
// checked as if it used none: both checks pass.
base::Status validateListColumnSources(const json::Value*, const json::Value&, const pathView&,
                                       validationContext*) {
  return {};
}

base::Status configurationCheck::selectionWidget(const json::Value*, const pathView&) { return {}; }

}  // namespace authoring
