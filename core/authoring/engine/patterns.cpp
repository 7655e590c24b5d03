/*
 * Keeps one Patterns value built on first call; init() builds it and calls builtinContract().
 */
#include "core/authoring/engine/patterns.h"

#include "core/authoring/engine/contract.h"

namespace authoring {

const Patterns& SharedPatterns() {
  static const Patterns shared;
  return shared;
}

void init() {
  SharedPatterns();
  builtinContract();
}

}  // namespace authoring
