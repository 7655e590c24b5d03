// Readonly properties of the resources of a machine configuration that page-builder values may
// read, with the kind of value each yields: one constant table, built into the program.
#pragma once

#include <string_view>

namespace authoring {

// The kind ("string", "number", "boolean" or "icon") of the property `property` of resources of
// kind `resource`, from one constant table; "" when the pair is not in it.
std::string_view listPropertyKinds(std::string_view resource, std::string_view property);

}  // namespace authoring
