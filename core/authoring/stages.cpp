#include "core/authoring/stages.h"

#include <mutex>

#include "core/authoring/builder/components.h"
#include "core/authoring/checks/effects.h"
#include "core/authoring/references/valuelists.h"

namespace authoring {

void RegisterEffects() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerCheckEffects();
    registerReferenceEffects();
    registerBuilderEffects();
  });
}

}  // namespace authoring
