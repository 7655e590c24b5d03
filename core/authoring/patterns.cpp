#include "core/authoring/patterns.h"

namespace authoring {

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

void init() { patterns(); }

}  // namespace authoring
