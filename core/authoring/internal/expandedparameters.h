// The expanded parameter list of a machine configuration: the list in which every authoring pass
// looks variables up by id. Besides the configuration's own parameters it will hold generated
// parameters for members of structures, referenced array elements and Internal leaves.
#pragma once

#include <string>
#include <vector>

#include "core/json/value.h"

namespace authoring {

// The expanded list of `configuration`; `identity` keeps member metadata as the configuration's
// own objects; `extra` ids count as referenced ahead of the configuration's own references.
// Entries that the expansion leaves unchanged are the configuration's own objects: never change
// one in place.
json::Value expandedParametersWithMetadataIdentity(const json::Value& configuration, bool identity,
                                                   const std::vector<std::string>& extra);
// The expanded list of document.options.configuration, with members that the configuration
// builder's member nodes mark as not writable made read-only.
json::Value expandedConfigParameters(const json::Value& document,
                                     const std::vector<std::string>& extra);

}  // namespace authoring
