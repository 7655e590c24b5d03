// Page-builder components: the checks of widget boxes and styles, the component library of a
// module and the instances that use it. Until the component library is built, each entry answers
// as if the document used no component: the checks pass and a library changes nothing.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/authoring/engine/reading.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Values of a page-builder widget box and style.
base::Status refineBuilderBox(const json::Value* box, const pathView& path);
base::Status refineBuilderStyle(const json::Value* style, const pathView& path);

// The Local sources of a document's page layout against its component library.
base::Status validateBuilderLocalState(const json::Value& document);
// The component definitions of a library by id (the last entry of an id); the checks of the
// definitions come with the component library.
using builderDefinitionMap = std::map<std::string, json::Value, std::less<>>;
base::Result<builderDefinitionMap> builderDefinitions(const json::Value* components);
// A widget with one instance override applied: the widget as it is.
base::Result<json::Value> applyBuilderOverride(const json::Value& widget,
                                               const json::Value& override);
// Whether a variable value suits a component input that declares a variable type.
bool builderTypedInputCompatible(const json::Value& document, const json::Value& definition,
                                 const json::Value& value);

// A machine-module document with a builder component library merged into its page-builder
// components: the document as it is, until the component library is built.
base::Result<json::Value> WithBuilderLibrary(const json::Value& document,
                                             const json::Value& library);

// Registers the effects of this stage ("builder-box", "builder-style") with the engine.
void registerBuilderEffects();

}  // namespace authoring
