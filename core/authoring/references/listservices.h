// The services of later authoring stages that value lists, list lookups and selector expressions
// call: the expanded parameter list and resource properties of a configuration, the readonly
// property kinds and the members of variable types. The stage set-up (RegisterEffects) fills the
// table once, before any check runs; a call before that fails with a plain error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

struct listServices {
  // expandedConfigParameters: the expanded list of document.options.configuration, `extra` ids
  // counting as referenced.
  json::Value (*documentParameters)(const json::Value& document,
                                    const std::vector<std::string>& extra) = nullptr;
  // expandedParametersWithMetadataIdentity of a configuration, identity off, no extra ids.
  json::Value (*configurationParameters)(const json::Value& configuration) = nullptr;
  // resolveBuilderProperty: {"type", "source"} of a resource property source, or nothing.
  std::optional<json::Value> (*resolveProperty)(const json::Value& document,
                                                const json::Value& source) = nullptr;
  // listPropertyKinds: the kind of a readonly resource property, "" when there is none.
  std::string_view (*propertyKind)(std::string_view resource, std::string_view property) = nullptr;
  // findIndexedMember: the member of a variable type with a member path, or nullptr.
  const json::Value* (*indexedMember)(const json::Value* variableType,
                                      std::string_view memberPath) = nullptr;
};

// Makes `services` the table; called once at set-up.
void registerListServices(const listServices& services);
// The table, or the failure of a program that never registered it.
base::Result<const listServices*> ListServices();

}  // namespace authoring
