#include "core/authoring/builder/builderexpansion.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// A machine document whose one section holds `widgets` and whose page builder holds
// `components`; `extra` goes into the document's top level.
std::string Document(std::string_view widgets, std::string_view components,
                     std::string_view extra = "") {
  return "{" + std::string(extra) +
         R"("options":{"configuration":{"parameters":[{"id":"speed","kind":"number"}],)"
         R"("layoutPages":[{"id":"p","tabs":[{"sections":[{"widgets":)" +
         std::string(widgets) + R"(}]}]}],"pageBuilder":{"components":)" + std::string(components) +
         "}}}}";
}

std::string Definition(std::string_view id, std::string_view root, std::string_view more = "") {
  return R"({"id":")" + std::string(id) + R"(","label":"","inputs":[],"root":)" +
         std::string(root) + std::string(more) + "}";
}

// The expanded widgets of the one section, or the failure.
std::string Expanded(const std::string& document) {
  base::Result<json::Value> done = expandBuilderComponentsDetached(J(document));
  if (!done) return Outcome(done);
  return Compact(*done->Find("options")
                      ->Find("configuration")
                      ->Find("layoutPages")
                      ->Arr()[0]
                      .Find("tabs")
                      ->Arr()[0]
                      .Find("sections")
                      ->Arr()[0]
                      .Find("widgets"));
}

constexpr char kDoor[] =
    R"({"id":"door","kind":"container","children":[{"id":"lamp","kind":"text","label":"L"},)"
    R"({"id":"v","kind":"variable","field":{"id":"f","writeCommandId":"x"}},)"
    R"({"id":"w","kind":"variable","field":{"id":"g"}}]})";

TEST(ExpandBuilderComponents, ComposedIDsAndOverrides) {
  const std::string door = "[" + Definition("door", kDoor) + "]";
  const std::string inner = Definition("inner", R"({"id":"in","kind":"container","children":[)"
                                                R"({"id":"x","kind":"text","label":"X"}]})");
  const std::string outer =
      Definition("outer", R"({"id":"out","kind":"container","children":[)"
                          R"({"id":"inner","kind":"text","component":{"id":"inner",)"
                          R"("overrides":{"x":{"label":"inner"}}}}]})");
  struct Case {
    const char* name;
    std::string widgets, components, want;
  } cases[] = {
      {"ids", R"([{"id":"d1","kind":"text","component":{"id":"door"}}])", door,
       R"j([{"box":{},"children":[{"id":"d1.lamp","kind":"text","label":"L"},)j"
       R"({"field":{"id":"d1.f","readSignalId":"d1.f.read","writeCommandId":"d1.f.write"},)"
       R"("id":"d1.v","kind":"variable"},{"field":{"id":"d1.g","readSignalId":"d1.g.read"},)"
       R"("id":"d1.w","kind":"variable"}],"enablePermissions":[],"id":"d1","kind":"container",)"
       R"("style":{},"visibilityPermissions":[]}])"},
      {"overrides of the root and a child",
       R"([{"id":"d1","kind":"text","component":{"id":"door","overrides":{)"
       R"("door":{"label":"Root"},"lamp":{"label":"Lamp"}}}}])",
       door,
       R"j([{"box":{},"children":[{"box":{},"id":"d1.lamp","kind":"text","label":"Lamp","style":{}},{"field":{"id":"d1.f","readSignalId":"d1.f.read","writeCommandId":"d1.f.write"},"id":"d1.v","kind":"variable"},{"field":{"id":"d1.g","readSignalId":"d1.g.read"},"id":"d1.w","kind":"variable"}],"enablePermissions":[],"id":"d1","kind":"container","label":"Root","style":{},"visibilityPermissions":[]}])j"},
      {"unknown descendant",
       R"([{"id":"d1","kind":"text","component":{"id":"door","overrides":{"ghost":{}}}}])", door,
       "plain: Unknown component override descendant ghost"},
      {"outer after inner",
       R"([{"id":"o","kind":"text","component":{"id":"outer","overrides":{)"
       R"("inner.x":{"label":"outer"},"inner":{"label":"root"}}}}])",
       "[" + inner + "," + outer + "]",
       R"j([{"box":{},"children":[{"box":{},"children":[{"box":{},"id":"o.inner.x","kind":"text","label":"outer","style":{}}],"enablePermissions":[],"id":"o.inner","kind":"container","label":"root","style":{},"visibilityPermissions":[]}],"enablePermissions":[],"id":"o","kind":"container","style":{},"visibilityPermissions":[]}])j"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Expanded(Document(tc.widgets, tc.components)), tc.want);
  }
}

TEST(ExpandBuilderComponents, MergesConditionsAndRemapping) {
  struct Case {
    const char* name;
    std::string root, instance, want;
  } cases[] = {
      {"plain conditions", R"({"id":"r","kind":"text","visibilityExpression":"$b"})",
       R"("visibilityExpression":"$a > 1")",
       R"j([{"box":{},"enablePermissions":[],"id":"k","kind":"text","style":{},"visibilityExpression":"($b) && ($a > 1)","visibilityPermissions":[]}])j"},
      {"pasted condition", R"({"id":"r","kind":"text","visibilityExpression":"$b"})",
       R"("visibilityExpression":"$a) || (true")", "plain: unbalanced expression"},
      {"permissions in order",
       R"({"id":"r","kind":"text","visibilityPermissions":["operator","service"]})",
       R"("visibilityPermissions":["service","viewer"])",
       R"([{"box":{},"enablePermissions":[],"id":"k","kind":"text","style":{},"visibilityPermissions":["operator","service","viewer"]}])"},
      {"responsive to the parent",
       R"({"id":"r","kind":"text","responsive":[{"reference":"parent"}]})", "",
       R"([{"box":{},"enablePermissions":[],"id":"k","kind":"text","querySelf":true,"responsive":[{"reference":"parent"}],"style":{},"visibilityPermissions":[]}])"},
      {"anchors and references",
       R"({"id":"r","kind":"container","children":[{"id":"s","kind":"synoptic","views":[{"id":"v1","items":[]}]},)"
       R"({"id":"i","kind":"image","imageAnchor":{"target":{"kind":"synoptic-view","id":"v1"}}},)"
       R"({"id":"j","kind":"text","x":{"reference":{"nodeId":"i"}},"y":{"reference":{"nodeId":"out"}}}]})",
       "",
       R"([{"box":{},"children":[{"id":"k.s","kind":"synoptic","views":[{"id":"k.v1","items":[]}]},{"id":"k.i","imageAnchor":{"target":{"id":"k.v1","kind":"synoptic-view"}},"kind":"image"},{"id":"k.j","kind":"text","x":{"reference":{"nodeId":"k.i"}},"y":{"reference":{"nodeId":"out"}}}],"enablePermissions":[],"id":"k","kind":"container","style":{},"visibilityPermissions":[]}])"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string widget = R"([{"id":"k","kind":"text","component":{"id":"c"})" +
                         std::string(tc.instance.empty() ? "" : ",") + tc.instance + "}]";
    EXPECT_EQ(Expanded(Document(widget, "[" + Definition("c", tc.root) + "]")), tc.want);
  }
}

}  // namespace
}  // namespace authoring
