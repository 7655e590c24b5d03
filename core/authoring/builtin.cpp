#include "core/authoring/internal/builtin.h"

namespace authoring {

// The document of the editor's node set takes this place once it is written; until then the
// program carries a contract in the same format that names no root, so every parse of a named
// root fails with the unknown-schema error rather than with a load failure.
std::string_view builtinContractText() {
  return R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "x-vorn-format": 1,
  "roots": {},
  "effects": [],
  "tables": {
    "axisDefineFieldDefinitions": [],
    "axisOperationalRoleDefinitions": [],
    "linearizationFieldDefinitions": []
  },
  "$defs": {
    "s0": {
      "x-vorn": {
        "kind": "ZodNever"
      }
    }
  }
}
)json";
}

}  // namespace authoring
