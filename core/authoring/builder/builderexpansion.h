// Component expansion: every component instance of a machine document's version-2 page layout
// becomes the concrete widget tree of its definition, with composed ids, its inputs bound, its
// box, style, events, permissions and conditions merged in and its overrides applied.
#pragma once

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr char kExpandedBudget[] = "Expanded widget tree exceeds 16 levels or 10000 widgets";
inline constexpr char kInvalidComponentWidget[] = "invalid component widget";
inline constexpr char kButtonContent[] = "Button content only supports visual elements";

// Fails with "Button content only supports visual elements" when `widget` is a button whose
// content holds anything but texts, icons, images and containers of those.
base::Status validateBuilderVisualChildren(const json::Value& widget);

// Expands every component instance of `document` (in place; the caller's detached copy) and then
// lowers its Local buttons; returns the document. A document without a page-builder object comes
// back unchanged. One budget of 16 levels and 10,000 widgets holds across all pages.
base::Result<json::Value> expandBuilderComponentsDetached(json::Value document);

}  // namespace authoring
