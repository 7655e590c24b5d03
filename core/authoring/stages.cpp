/*
 * Fills the engine's effect table once per process by running every stage's register function
 * inside one std::call_once, in the order written. The list services and builder services are
 * registered as tables of callbacks, so those services reach the configuration, builder and
 * button-lowering code only through the functions wired in here. Callers never need to know that
 * order; they only call RegisterEffects before their first parse.
 */
#include "core/authoring/stages.h"

#include <mutex>

#include "core/authoring/builder/builder.h"
#include "core/authoring/builder/builderservices.h"
#include "core/authoring/builder/components.h"
#include "core/authoring/builder/propertykinds.h"
#include "core/authoring/composition/buttontargets.h"
#include "core/authoring/configuration/effects.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/indexedanalysis.h"
#include "core/authoring/configuration/indexedlowering.h"
#include "core/authoring/configuration/listsource.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/configuration/resourceproperties.h"
#include "core/authoring/module/effects.h"
#include "core/authoring/references/listservices.h"
#include "core/authoring/references/valuelists.h"

namespace authoring {

void RegisterEffects() {
  static std::once_flag once;
  // Concurrent callers wait until the first call finishes; if the lambda throws, the flag stays
  // unset and the next call runs it again.
  std::call_once(once, [] {
    registerModuleEffects();
    registerConfigurationEffects();
    registerReferenceEffects();
    registerBuilderEffects();
    registerListServices({
        .documentParameters = expandedConfigParameters,
        .configurationParameters =
            [](const json::Value& configuration) {
              // Adapts runParameters to the one-argument form the list services expect, keeping
              // only its list.
              return runParameters(configuration, false, {})->list;
            },
        .resolveProperty = resolveBuilderProperty,
        .propertyKind = listPropertyKinds,
        .indexedMember = findIndexedMember,
    });
    registerIndexedAnalysis();
    registerBuilderServices({
        .catalogListSource =
            [](const json::Value& document, const json::Value& source,
               std::string_view appearance) {
              // Adapts the validator to the three-argument callback by supplying a null context
              // and an empty path.
              return validateCatalogListSourceWithContext(document, source, appearance, nullptr,
                                                          pathView{});
            },
        .lowerLocalButtons = lowerLocalButtonCommands,
    });
    registerIndexedLowering();
  });
}

}  // namespace authoring
