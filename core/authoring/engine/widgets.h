// Bounds of page widget trees (depth, count, unique element ids), the children of a widget and
// whether a widget shows visual content only.
#pragma once

#include <vector>

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Deepest widget nesting and most widgets of one check.
inline constexpr int kMaxWidgetDepth = 16;
inline constexpr int kMaxWidgets = 10000;
// The Issue of both bound checks.
inline constexpr char kWidgetBounds[] =
    "Widget tree must be acyclic, at most 16 levels deep and contain at most 10000 widgets";

// Checks one widget tree: at most 16 levels, 10,000 widgets and no element id twice. Issue
// paths are relative to the widget.
base::Status boundedWidgetTree(const json::Value* widget);
// Checks every widget tree of a configuration's page layout with one budget; the Issue sits at
// `path` followed by "layoutPages".
base::Status boundedConfigurationWidgets(const json::Value* configuration, const pathView& path);
// The child widgets of a widget, in order; an entry that is no object stands as an empty widget.
std::vector<json::Value> widgetChildren(const json::Value& widget);
// Every widget of a configuration's version-2 page layout: the widgets of each section of each
// tab of each page and, depth first, their children, parent before children. The entries share
// the configuration's widgets; one that is no object stands as an empty widget.
std::vector<json::Value> pageWidgets(const json::Value& configuration);
// True when the widget shows visual content only: text, icon, image, or a container of those.
bool builderVisual(const json::Value& widget);

}  // namespace authoring
