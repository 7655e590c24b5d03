// Until value-list lookups are compiled, a document is checked as if it used none: every nested
// lookup passes, and a lookup compiles to itself.
#include "core/authoring/references/listlookups.h"

namespace authoring {

base::Status validateNestedListLookups(const json::Value*, const pathView&, validationContext*) {
  return {};
}

base::Result<json::Value> compileListLookupAuthoring(const json::Value&, const json::Value& lookup,
                                                     validationContext*) {
  return lookup;
}

}  // namespace authoring
