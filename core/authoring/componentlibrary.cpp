/*
 * Parses a builder component library with the shared contract after registering the engine
 * effects, so the builder refinements can run; a contract load failure passes through unchanged.
 */
#include "core/authoring/componentlibrary.h"

#include "core/authoring/builder/builderlibrary.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/stages.h"

namespace authoring {

base::Result<json::Value> ParseBuilderComponentLibrary(const json::Value& value) {
  RegisterEffects();
  const base::Result<contract>& c = sharedContract();
  if (!c) return std::unexpected(c.error());
  return parseBuilderComponentLibrary(*c, value);
}

}  // namespace authoring
