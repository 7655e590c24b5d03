#include "core/authoring/stages.h"

#include <mutex>

#include "core/authoring/builder/components.h"
#include "core/authoring/configuration/effects.h"
#include "core/authoring/configuration/indexedanalysis.h"
#include "core/authoring/module/effects.h"
#include "core/authoring/references/valuelists.h"

namespace authoring {

void RegisterEffects() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerModuleEffects();
    registerConfigurationEffects();
    registerReferenceEffects();
    registerBuilderEffects();
    registerIndexedAnalysis();
  });
}

}  // namespace authoring
