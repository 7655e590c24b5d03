#include "core/authoring/internal/patterns.h"

#include "core/authoring/contract.h"

namespace authoring {

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

void init() {
  patterns();
  builtinContract();
}

}  // namespace authoring
