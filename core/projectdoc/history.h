// The history form of a project document: what a history revision keeps.
#pragma once

#include "core/json/value.h"

namespace projectdoc {

// The authoring form cut down to the members a revision keeps, with profiles, connections and
// recipe storage entries cut down to their listed members (no secrets among them).
json::Value History(const json::Value& doc);
// Keeps only the top-level members of the history form (in place; a non-object is left alone).
void keepHistoryFields(json::Value& doc);

}  // namespace projectdoc
