// Checks that the effect dispatcher forwards to and whose packages are not built yet. Until they
// are, each answers as if the document used none of the features it checks: it passes. A package
// that brings one of them removes its line here and in pending.cpp; the dispatcher's row stays.
#pragma once

#include "core/authoring/context.h"
#include "core/authoring/internal/reading.h"
#include "core/authoring/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Alarm entries against the configured number of alarms and the groups' capacities.
base::Status refineAlarms(const json::Value* alarms, const pathView& path);
// The operator panel section: ids, value sources, references of manuals and synoptic items.
base::Status refineHMI(const json::Value* hmi, const pathView& path);
// Cross-references of a machine module; draft mode with a context.
base::Status refineModuleWithContext(const json::Value* module, const pathView& path,
                                     validationContext* context);
// The semantic check of a machine configuration; draft mode with a context.
base::Status refineConfigurationWithContext(const json::Value* configuration, const pathView& path,
                                            validationContext* context);
// Values of a page-builder widget box and style.
base::Status refineBuilderBox(const json::Value* box, const pathView& path);
base::Status refineBuilderStyle(const json::Value* style, const pathView& path);
// Columns and cells of a value list.
base::Status refineValueListColumns(const json::Value* list, const pathView& path);
// PLC or Internal binding of a configuration parameter, a module signal and a module command.
base::Status refineGraphicalParameter(const json::Value* parameter, const pathView& path);
base::Status refineSignalBinding(const json::Value* signal, const pathView& path);
base::Status refineCommandBinding(const json::Value* command, const pathView& path);

}  // namespace authoring
