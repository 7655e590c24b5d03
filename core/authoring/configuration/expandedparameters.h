// The expanded parameter list of a machine configuration: the list in which every authoring pass
// looks variables up by id. It holds the configuration's own parameters and, after each one, the
// parameters generated for the members of a structure, the referenced elements of an array and
// the leaves of a composite Internal variable. A member's id is the variable id, "." and the
// member path with every "[n]" written ".n" (motor.speed, axes.2.position).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace authoring {

// The expanded list of `configuration`; `identity` keeps member metadata as the configuration's
// own objects; `extra` ids count as referenced ahead of the configuration's own references.
// Entries that the expansion leaves unchanged are the configuration's own objects: never change
// one in place.
json::Value expandedParametersWithMetadataIdentity(const json::Value& configuration, bool identity,
                                                   const std::vector<std::string>& extra);
// The same; with `owners`, also the position in "parameters" of each entry that is a parameter
// object itself (-1 for an entry the expansion made).
json::Value expandedParametersWithOwners(const json::Value& configuration, bool identity,
                                         const std::vector<std::string>& extra,
                                         std::vector<int32_t>* owners);
// Whether some parameter of `configuration` is an array variable: without one, the expansion
// depends on its "parameters" and "variableTypes" alone.
bool hasArrayParameter(const json::Value& configuration);
// The expanded list of document.options.configuration, with members that the configuration
// builder's member nodes mark as not writable made read-only (as copies).
json::Value expandedConfigParameters(const json::Value& document,
                                     const std::vector<std::string>& extra);
// Whether the member `memberPath` (bracket form, "[1].speed") of `variable` may be written:
// `memberWritable` (what the variable type says), a "read-write" variable, and no member node
// of the document's configuration builder that says "writable": false.
bool variableMemberWritable(const json::Value& document, const json::Value& variable,
                            std::string_view memberPath, bool memberWritable);

}  // namespace authoring
