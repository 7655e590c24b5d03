// Until the composition passes exist, the pipeline runs only its own steps around them: the
// checks of the document's shape, the parses of the configuration and of the configuration
// builder, the removals of what a compiled document no longer carries, and the final parse. A
// library is not merged: the document compiles as if it used no page-builder components.
#include "core/authoring/composition/pipeline.h"

#include <utility>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"

namespace authoring {

namespace {

constexpr char kExpectedObject[] = "Expected object";
constexpr char kExpectedArray[] = "Expected array";
constexpr char kNewerContract[] = "Project components require a newer authoring contract";

}  // namespace

base::Result<json::Value> CompileGraphicalWithLibrary(const json::Value& document,
                                                      const json::Value& library) {
  const base::Result<contract>& c = sharedContract();
  if (!c) return std::unexpected(c.error());
  return compileGraphicalWithLibrary(*c, document, library);
}

base::Result<json::Value> compileGraphicalWithLibrary(const contract& c,
                                                      const json::Value& document,
                                                      const json::Value& library) {
  if (listOf(&library).empty()) return compileGraphical(c, document);
  if (!c.Data->Roots.contains("builderComponentDefinitionSchema")) {
    return base::Fail(kNewerContract);
  }
  const json::Value* own = document.Find("options");
  own = own != nullptr ? own->Find("configuration") : nullptr;
  own = own != nullptr ? own->Find("pageBuilder") : nullptr;
  own = own != nullptr ? own->Find("components") : nullptr;
  auto compiled = compileGraphical(c, document);
  if (!compiled) return compiled;
  json::Value* pageBuilder =
      editMember(editMember(editMember(&*compiled, "options"), "configuration"), "pageBuilder");
  if (pageBuilder != nullptr && pageBuilder->IsObject()) {
    pageBuilder->Obj().Set("components", own != nullptr ? own->Clone() : json::Value::NewArray());
  }
  return compiled;
}

base::Result<json::Value> compileGraphical(const contract& c, const json::Value& document) {
  auto copy = cloneJSON(document);
  if (!copy) return copy;
  if (!copy->IsObject()) return Fail({}, kExpectedConfiguration);
  return composeGraphicalDetached(c, std::move(*copy));
}

base::Result<json::Value> composeGraphicalDetached(const contract& c, json::Value document) {
  if (!document.IsObject()) return Fail({}, kExpectedConfiguration);
  json::Object& top = document.Obj();
  // Handles share the members they stand for, and stay valid when `top` gains a member.
  auto handle = [&](std::string_view key) {
    const json::Value* v = top.Find(key);
    return v != nullptr ? *v : json::Value();
  };
  json::Value options = handle("options");
  if (!options.IsNull() && !options.IsObject()) return Fail({"options"}, kExpectedObject);
  json::Value privateOptions = handle("privateOptions");
  if (!privateOptions.IsNull() && !privateOptions.IsObject()) {
    return Fail({"privateOptions"}, kExpectedObject);
  }
  if (privateOptions.IsObject()) privateOptions.Obj().Erase("functionPasswords");
  const json::Value* configuration = editMember(&options, "configuration");
  if (configuration == nullptr || configuration->IsNull()) {
    return c.parseRoot("machineModuleConfigSchema", document);
  }
  for (const char* key : {"signals", "commands", "components"}) {
    const json::Value* list = top.Find(key);
    if (list == nullptr || !list->IsArray()) return Fail({key}, kExpectedArray);
  }
  auto parsed = c.parseRoot("machineConfigurationSchema", *configuration);
  if (!parsed) return std::unexpected(PrefixIssue(parsed.error(), {"options", "configuration"}));
  options.Obj().Set("configuration", std::move(*parsed));
  if (!privateOptions.IsObject()) {
    privateOptions = json::Value::NewObject();
    top.Set("privateOptions", privateOptions);
  }
  const json::Value* builder = privateOptions.Obj().Find("configurationBuilder");
  auto parsedBuilder =
      c.parseRoot("configurationBuilderSchema",
                  builder != nullptr && !builder->IsNull() ? *builder : json::Value::NewObject());
  if (!parsedBuilder) {
    return std::unexpected(
        PrefixIssue(parsedBuilder.error(), {"privateOptions", "configurationBuilder"}));
  }
  privateOptions.Obj().Set("configurationBuilder", std::move(*parsedBuilder));
  options.Obj().Erase("technical");
  return c.parseRoot("machineModuleConfigSchema", document);
}

}  // namespace authoring
