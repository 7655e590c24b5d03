// Numeric presentation layers: the unit, decimals, display format, scaling and rounding of a
// numeric value, stated in many places of a document (variables, member metadata, bindings,
// signals, axis and linearization coordinates, widgets) and combined by one rule: later layers
// win, and "format"/"numericFormat" and "scalingFormula"/"numericTransform" replace each other.
// Every operation returns new objects whose values are the layers' own (nothing is copied deeply
// unless said), and keeps no state.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The refusal of a display format that would show a 64-bit integer with a loss of precision.
inline constexpr char kWideFormat[] = "Int64/UInt64 supportano solo il formato intero %d";
// Messages of the widget display form of 64-bit integers.
inline constexpr char kWideWidgetFormat[] =
    "Int64/UInt64: il formato del widget deve essere intero %d; nessuna conversione con perdita "
    "di precisione";
inline constexpr char kWideWidgetRounding[] =
    "Int64/UInt64: arrotondamento del widget non applicabile al valore intero esatto";

// The seven presentation keys, in the order every merge and copy visits them.
inline constexpr std::string_view numericPresentationKeys[] = {
    "unit",           "decimals",         "format",      "numericFormat",
    "scalingFormula", "numericTransform", "roundingMode"};

// The seven keys in byte order, the order of presentationValues.
inline constexpr std::array<std::string_view, 7> presentationKeysByName = {
    "decimals",     "format",         "numericFormat", "numericTransform",
    "roundingMode", "scalingFormula", "unit"};
// The value of each presentation key of a layer, in presentationKeysByName order; nullptr where
// the key is not present. The values belong to the layer.
using presentationValues = std::array<const json::Value*, 7>;
// The present presentation values of `layer` (nothing for an absent layer or one that is no
// object).
presentationValues presentationOf(const json::Value* layer);
// Lays `layer` over `held`, which becomes the merge of the two.
void mergePresentationValues(presentationValues& held, const presentationValues& layer);

// The merge of `layers` in order; a layer that is absent (nullptr) or no object gives nothing,
// and a key holding null is not present.
json::Value mergeNumericPresentation(std::span<const json::Value* const> layers);
json::Value mergeNumericPresentation(std::initializer_list<const json::Value*> layers);
// The display form of the merge: no scaling, and a bare "decimals" turned into a "numericFormat".
json::Value numericDisplayOverrides(std::span<const json::Value* const> layers);
// The layers of one coordinate of an axis ("speed", "position") or linearization ("x", "y"):
// its unit and decimals keys, then its "...Presentation" object.
json::Value coordinateOverrides(const json::Value* source, std::string_view coordinate);
// The presentation of one role of a linearization field.
json::Value linearRoleOverrides(const json::Value* linearization, std::string_view role);
// A deep copy of a binding side whose scaling is that of the side merged with `layer`; when a
// scaling is inherited, "scale" 1 and "offset" 0 leave it alone in charge.
json::Value bindingNumericPresentation(const json::Value* side, const json::Value* layer);
// The decimals a presentation shows, else `fallback`.
double presentationDecimals(const json::Value* presentation, double fallback);
// The display form of `layers` for a value of `dataType`; Int64 and UInt64 refuse a lossy format
// or a rounding.
base::Result<json::Value> numericWidgetDisplayOverrides(std::string_view dataType,
                                                        std::span<const json::Value* const> layers);
// The display form of a page widget: its field, the field's presentation, its own unit and
// decimals, then its own presentation.
base::Result<json::Value> widgetDisplayPresentation(const json::Value* widget,
                                                    std::string_view dataType);

// Whether `dataType` is "Int64" or "UInt64", whose values are exact integers on the panel.
bool wideInteger(std::string_view dataType);
// A display format text that shows an integer: it ends in "d".
bool integerFormat(const json::Value* format);

}  // namespace authoring
