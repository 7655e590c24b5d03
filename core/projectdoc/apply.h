// Apply: replays change records onto a project document, strictly or leniently.
#pragma once

#include <span>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/change.h"

namespace projectdoc {

// More than kMaxChanges changes, or a document that is not a bounded tree.
inline constexpr char kInvalidBoundedPatch[] = "invalid bounded project patch";
// A path of more than kMaxPathSegments segments, or an after value that is not a bounded tree.
inline constexpr char kInvalidPatchValue[] = "invalid patch value";
// A forbidden segment, or one longer than kMaxSegmentBytes.
inline constexpr char kInvalidPatchPath[] = "invalid patch path";
// Strict: the path runs through a keyed-array element that is not there.
inline constexpr char kElementGone[] =
    "save the object added by another collaborator before editing it";
// Strict: the path runs through a value that is neither an object nor an array addressed by id.
inline constexpr char kObjectGone[] = "modified object no longer available";
// Strict: an order change lists the same id twice.
inline constexpr char kRepeatedOrderId[] = "invalid patch order: an id is listed twice";

inline constexpr size_t kMaxChanges = 10000;
inline constexpr size_t kMaxPathSegments = 80;
inline constexpr size_t kMaxSegmentBytes = 4096;

// The document with the changes applied in order (an insertion anchored after an element that
// another pending change adds waits for it). Lenient mode skips a change whose target is gone.
// The result is missing when the root was removed. Its root is always a node of its own, so
// members may be set on it; nested parts that no change touched stay shared with `doc` (never
// anything with `changes`): Clone such a part before changing it in place.
base::Result<Maybe> Apply(const json::Value& doc, std::span<const Change> changes, bool strict);

}  // namespace projectdoc
