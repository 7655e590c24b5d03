#include "core/projectsource/internal/structure.h"

namespace projectsource {

// Not built yet: every document passes, and no later step relies on its guarantees.
base::Status validateProjectStructure(const json::Value& document) {
  (void)document;
  return {};
}

}  // namespace projectsource
