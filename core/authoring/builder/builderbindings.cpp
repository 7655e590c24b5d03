#include "core/authoring/builder/builderbindings.h"

#include <string_view>

#include "core/authoring/engine/reading.h"

namespace authoring {

namespace {

// Members that hold no page widget of the compiled configuration.
bool Skipped(std::string_view key) {
  return key == "pageBuilder" || key == "valueLists" || key == "iconLibrary" ||
         key == "inputBindings" || key == "initialValue";
}

base::Status Resolve(json::Value& v) {
  if (v.IsArray()) {
    for (json::Value& e : v.Arr()) {
      if (base::Status s = Resolve(e); !s) return s;
    }
    return {};
  }
  if (!v.IsObject()) return {};
  if (const json::Value* bindings = v.Find("inputBindings")) {
    // An empty set of bindings is simply removed; any binding left needs the resolution.
    if (!bindings->IsNull() && !(bindings->IsObject() && bindings->Obj().empty())) {
      return base::Fail(kConditionBindingsUnsupported);
    }
    v.Obj().Erase("inputBindings");
  }
  for (json::Member& m : v.Obj()) {
    if (Skipped(m.Key())) continue;
    if (base::Status s = Resolve(m.value); !s) return s;
  }
  return {};
}

}  // namespace

base::Status resolveBuilderConditionBindings(json::Value& document) {
  json::Value* configuration = editMember(editMember(&document, "options"), "configuration");
  return configuration == nullptr ? base::Status{} : Resolve(*configuration);
}

}  // namespace authoring
