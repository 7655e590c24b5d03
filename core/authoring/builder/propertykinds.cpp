/*
 * Answers which kind of value a readable resource property yields, by a linear scan of one
 * constant table of resource, property and kind triples.
 */
#include "core/authoring/builder/propertykinds.h"

namespace authoring {

namespace {

struct propertyKind {
  std::string_view resource, property, kind;
};

// Only the kinds string, number, boolean and icon appear; a pair absent from the table yields no
// kind.
constexpr propertyKind kPropertyKinds[] = {
    {"variable", "title", "string"},
    {"variable", "unit", "string"},
    {"variable", "minimum", "number"},
    {"variable", "maximum", "number"},
    {"variable", "decimals", "number"},
    {"variable", "quality", "string"},
    {"page", "title", "string"},
    {"page", "icon", "icon"},
    {"axis", "title", "string"},
    {"axis", "subtitle", "string"},
    {"axis", "speedUnit", "string"},
    {"axis", "positionUnit", "string"},
    {"axis", "speedDecimalPlaces", "number"},
    {"axis", "positionDecimalPlaces", "number"},
    {"recipe", "title", "string"},
    {"recipe", "description", "string"},
    {"logger", "title", "string"},
    {"logger", "unit", "string"},
    {"logger", "decimals", "number"},
    {"logger", "sampleIntervalMs", "number"},
    {"logger", "enabled", "boolean"},
    {"linearization", "title", "string"},
    {"value-list", "title", "string"},
    {"value-list", "rowCount", "number"},
    {"value-list", "columnCount", "number"},
    {"media", "title", "string"},
    {"media", "width", "number"},
    {"media", "height", "number"},
    {"media", "sizeBytes", "number"},
};

}  // namespace

// The first row matching both names wins; an empty view means the pair is unknown. For example,
// (page, icon) gives icon and (page, unit) gives an empty view.
std::string_view listPropertyKinds(std::string_view resource, std::string_view property) {
  for (const propertyKind& row : kPropertyKinds) {
    if (row.resource == resource && row.property == property) return row.kind;
  }
  return {};
}

}  // namespace authoring
