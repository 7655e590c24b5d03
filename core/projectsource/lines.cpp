#include "core/projectsource/internal/lines.h"

namespace projectsource {

// Not built yet: every line passes.
base::Status validateLineAuthoring(const json::Value& document, const json::Value& library,
                                   const json::Value& icons, const AuthoringEntries& authoring) {
  (void)document;
  (void)library;
  (void)icons;
  (void)authoring;
  return {};
}

}  // namespace projectsource
