// Page projection: the version-2 page layout of a configuration (pages, tabs, sections, nested
// widgets) projected onto the version-1 page model that the later composition passes and the
// panel read ("pages" of Define blocks, "functionPages", "manualPages", "synopticAssets",
// "synoptics"). The projection itself is contract::projectPages and the Define block of a widget
// contract::widgetDefine (both need the contract's tables); the walk over the widgets is
// pageWidgets.
#pragma once

#include <optional>
#include <vector>

#include "core/json/value.h"

namespace authoring {

// Gives each generated field the "id", "readSignalId" and "writeCommandId" (each when present) of
// the first previous field of the same "role"; the fields are changed in place.
void preserveFieldIDs(json::Value& generated, const json::Value* previous);
// The function block of a widget of kind "function": a copy of its "block" labelled as the
// widget, with the widget's visibility, enabling and state expressions; none for other kinds.
std::optional<json::Value> widgetFunction(const json::Value& widget);
// The blocks of every section of every page of the configuration's "functionPages", in order (the
// configuration's own objects); an entry that is no object stands as an empty block.
std::vector<json::Value> functionBlocks(const json::Value& configuration);

}  // namespace authoring
