#include "core/projectsource/internal/normalize.h"

#include "core/projectdoc/value.h"

namespace projectsource {

// Not built yet: the copy is returned as it was validated.
json::Value Normalize(const json::Value& document, projectComposition composition) {
  (void)composition;
  return projectdoc::Clone(document);
}

}  // namespace projectsource
