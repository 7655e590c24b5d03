// Tests only: a machine module that places one instance of a library or own component, which
// binds one member of the structured variable its instance passes.
#pragma once

#include <string>

namespace authoring::testing {

// The component motorPanel: its root, a Define widget shown while `visibility` holds, binds its
// one field to `source` (an input reference to drive, its one required input of type Motor).
inline std::string MotorPanel(const std::string& source, const std::string& visibility = "true") {
  return R"({"id":"motorPanel","label":"Motor","inputs":[{"name":"drive","label":"Drive",
    "type":"variable","typeId":"Motor","required":true}],"root":{"id":"v","kind":"define",
    "label":"Speed","visibilityExpression":")" +
         visibility + R"(","block":{"id":"vb","template":"fields","fields":[
      {"id":"f1","label":"Speed","kind":"number"}]},
    "inputBindings":{"block.fields.0.parameterId":)" +
         source + "}}}";
}

// A version-2 module with the structure motor1 of type Motor (scalar member speed), bound through
// the variable catalog below its own node, whose one layout widget places motorPanel with motor1
// as drive; `components` is its page builder's own list, or empty for a page builder without one.
inline std::string MotorPanelModule(const std::string& components) {
  return R"({"schemaVersion":1,"title":"M","signals":[],"commands":[],"components":[],
    "options":{"configuration":{"version":2,"variableCatalogVersion":1,
      "parameters":[{"id":"motor1","label":"Motor 1","kind":"number","dataType":"Float",
                     "structured":true,"typeId":"Motor","access":"read-write"}],
      "variableTypes":[{"id":"Motor","label":"Motor","members":[
        {"path":"speed","label":"Speed","dataType":"Float"}]}],
      "layoutPages":[{"id":"p","label":"P","tabs":[{"id":"t","label":"T","sections":[
        {"id":"s","widgets":[{"id":"m1","kind":"container","component":{"id":"motorPanel",
          "inputs":{"drive":{"kind":"variable","id":"motor1"}}}}]}]}]}],
      "pageBuilder":{)" +
         (components.empty() ? "" : R"("components":)" + components) + R"(}}},
    "privateOptions":{"configurationBuilder":{"fieldBindings":{
      "motor1":{"read":{"nodeId":"ns=2;s=M1","dataType":"Float"}}}}}})";
}

}  // namespace authoring::testing
