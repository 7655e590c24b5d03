// The list sources of a machine configuration: every value-list source names a column its list
// offers, and every expression over list operands analyses with the kinds those operands yield.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The value-list sources and list operands of expressions in `value` (below `path`; the walk of
// the configuration check passes the configuration itself) name known lists and columns, and
// expressions over list operands analyse with the kinds those operands yield. Component
// definitions are walked once each, at their own place, when an instance first uses them.
base::Status validateListColumnSources(const json::Value* configuration, const json::Value& value,
                                       const pathView& path, validationContext* context);

// The state that one walk shares across its steps.
struct listSourceWalk {
  // The kind of each list operand ("listId", "field", "property"), computed once per walk.
  std::map<std::tuple<std::string, std::string, std::string>, std::string, std::less<>> kinds;
  size_t kindsComputed = 0;  // cache misses (a seam for tests)
  // The component definitions already walked.
  std::set<std::string, std::less<>> visited;
};
// The recursive step: `value` at `path` with the configuration at `configurationPath`, the
// expanded parameters as symbols (`symbols`, through the context's lookup) and the walk state.
base::Status validateListColumnSourcesWithKinds(const json::Value* configuration,
                                                const json::Value& value, const pathView& path,
                                                const pathView& configurationPath,
                                                ParameterIndex& symbols, listSourceWalk& walk,
                                                validationContext* context);

}  // namespace authoring
