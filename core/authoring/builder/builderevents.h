// Services of the page builder that read the machine configuration of a machine-module document:
// the signal and command ids of time-setting fields, and the check of widget events (set-variable
// targets and values, navigate destinations) with the resource properties the page layout names.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Fills "readSignalId", "dataType" and "writeCommandId" of every field of a time-setting function
// widget that names a variable, in place. A missing variable fails with an Issue at ["widgets",
// widget id, "block", "fields", field id, "parameterId"] (code "missing-variable-reference");
// a structured, array or non-numeric one with a plain error. Fields filled before a failure stay
// filled.
base::Status resolveBuilderTimeFields(json::Value& document);

// Checks the Local state of the document, that every resource property source of the page layout
// resolves, and the set-variable and navigate actions of every page widget's events. Stops at the
// first failure; changes nothing.
base::Status validateBuilderEvents(const json::Value& document);

}  // namespace authoring
