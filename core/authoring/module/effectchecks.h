// Package-private: the checks of the contract effects that are small enough to live beside the
// dispatcher, one per effect name. Each reads its value leniently, reports at most one Issue at
// `path` followed by the member to blame, and changes nothing.
#pragma once

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring::effectchecks {

// The value's text must analyze as a boolean machine expression. The analyzer's message becomes
// the Issue.
base::Status booleanExpression(const json::Value* v, const pathView& path);
base::Status numericExpression(const json::Value* v, const pathView& path);
// Fails when the value is an object with more than 64 members. The operand count below uses the
// same limit.
base::Status builderPropertyCount(const json::Value* v, const pathView& path);
base::Status builderQueryRange(const json::Value* v, const pathView& path);
base::Status builderVisualContent(const json::Value* v, const pathView& path);
// At least one of minimum, maximum and step must be non-null, and a constant step must be
// positive.
base::Status canonicalCommandLimit(const json::Value* v, const pathView& path);
base::Status chartLiveSource(const json::Value* v, const pathView& path);
base::Status customPermissions(const json::Value* v, const pathView& path);
base::Status defineField(const json::Value* v, const pathView& path);
base::Status guardedCommandCatalog(const json::Value* v, const pathView& path);
// The value is capped at ten 365-day years in minutes, hours or days. Other units are not checked.
base::Status historyDuration(const json::Value* v, const pathView& path);
base::Status hmiParameter(const json::Value* v, const pathView& path);
base::Status indexedMemberPath(const json::Value* v, const pathView& path);
base::Status indexedOperandCount(const json::Value* v, const pathView& path);
base::Status indexedPathMember(const json::Value* v, const pathView& path);
// Every hmi manual's axisId must name an axis found in technical.groups[].axes.
base::Status machineOptions(const json::Value* v, const pathView& path);
base::Status machinePageHeight(const json::Value* v, const pathView& path);
base::Status numericFormat(const json::Value* v, const pathView& path);
base::Status numericScaling(const json::Value* v, const pathView& path);
// The text may have at most one leading "+". It must parse as a finite decimal of magnitude at
// most 1024.
base::Status projectIconCoordinate(const json::Value* v, const pathView& path);
base::Status projectIconLibrary(const json::Value* v, const pathView& path);
// Group ids must be unique, and axis ids must be unique across all groups.
base::Status technicalProfile(const json::Value* v, const pathView& path);
base::Status typedCatalogAppearance(const json::Value* v, const pathView& path);
base::Status valueListRow(const json::Value* v, const pathView& path);
base::Status variableMemberMetadata(const json::Value* v, const pathView& path);
base::Status variableMemberMetadataPath(const json::Value* v, const pathView& path);
// Fails when the record holds more than 10000 member overrides.
base::Status variableMemberMetadataRecord(const json::Value* v, const pathView& path);

}  // namespace authoring::effectchecks
