// authoring::validationContext: the state of one draft compilation. Its absence means strict
// mode, in which an unknown variable reference is the error; with it, such a reference becomes a
// diagnostic and the check goes on. The engine only carries it to the checks that use it.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/authoring/issue.h"
#include "core/json/value.h"

namespace authoring {

struct validationContext {
  // The missing-variable diagnostics, in the order recorded.
  std::vector<Issue> diagnostics;
  // The JSON text of [issue path, variable id] of every recorded diagnostic.
  std::set<std::string> seen;
  // Ids of variables whose unresolved record is kept; they and their members are never found.
  std::set<std::string> blocked;
  // The configuration's parameter objects by id.
  std::map<std::string, json::Value> roots;
  // The unresolved-variable record of each id.
  std::map<std::string, json::Value> expected;
  // The accepted removed-member records, by root id, NUL and member path.
  std::map<std::string, json::Value> arrayMembers;
  // Id indexes of parameter lists, by the identity of the list (at most 32 lists).
  std::map<const void*, std::unordered_map<std::string, json::Value>> catalogs;
  // Missing references are reported as a projection at `origin`.
  bool projected = false;
  // Where projected diagnostics are reported, when not empty.
  Segments origin;
  // The document's privateOptions.configurationBuilder object.
  json::Value Private;
  // The Local slot records by slot id.
  std::map<std::string, json::Value> localSlots;
  // Local slots are recorded.
  bool rendering = false;
  // The walk is inside component definitions; no Local slot is recorded.
  bool definitionOnly = false;
  // Ids of the component definitions the draft carries; none without a component library.
  std::optional<std::set<std::string>> machineDefinitions;
};

}  // namespace authoring
