/*
 * Builds the shared pattern set once, on first use; init forces it and the builtin contract to be
 * built up front.
 */
#include "core/authoring/internal/patterns.h"

#include "core/authoring/contract.h"

namespace authoring {

const Patterns& SharedPatterns() {
  // A function-local static is built once, on the first call, even with concurrent callers.
  static const Patterns shared;
  return shared;
}

void init() {
  SharedPatterns();
  builtinContract();
}

}  // namespace authoring
