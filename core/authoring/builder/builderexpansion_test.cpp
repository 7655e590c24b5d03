/*
 * Exercises expandBuilderComponentsDetached on small machine documents assembled from JSON text.
 * Document places layout widgets in the single section of one page and puts component definitions
 * in the page builder. Definition builds a definition with an empty label and no inputs. Expanded
 * runs the expansion and returns either the section's widgets as compact JSON or the failure text.
 * Each test runs a table of cases under SCOPED_TRACE, and the expected texts put object keys in
 * sorted order.
 */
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
  // A non-empty `extra` sits directly before "options", so it must end with a comma, as the
  // privateOptions cases do. The document declares one number parameter, "speed". The four closing
  // braces close pageBuilder, configuration, options and the document.
  return "{" + std::string(extra) +
         R"("options":{"configuration":{"parameters":[{"id":"speed","kind":"number"}],)"
         R"("layoutPages":[{"id":"p","tabs":[{"sections":[{"widgets":)" +
         std::string(widgets) + R"(}]}]}],"pageBuilder":{"components":)" + std::string(components) +
         "}}}}";
}

// `more` is appended after the root inside the definition object, so it has to start with a comma.
std::string Definition(std::string_view id, std::string_view root, std::string_view more = "") {
  return R"({"id":")" + std::string(id) + R"(","label":"","inputs":[],"root":)" +
         std::string(root) + std::string(more) + "}";
}

// The expanded widgets of the one section, or the failure.
std::string Expanded(const std::string& document) {
  // A failure is returned as Outcome's text, so a test can compare failures and successes through
  // one string.
  base::Result<json::Value> done = expandBuilderComponentsDetached(J(document));
  if (!done) return Outcome(done);
  // The lookups reach the first page, tab and section, so the expansion must keep the layout's
  // shape for them to resolve.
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

// The "v" field has a writeCommandId and the "w" field has none. The expected results show that
// only fields with one get a composed ".write" command, while both get a ".read" signal.
constexpr char kDoor[] =
    R"({"id":"door","kind":"container","children":[{"id":"lamp","kind":"text","label":"L"},)"
    R"({"id":"v","kind":"variable","field":{"id":"f","writeCommandId":"x"}},)"
    R"({"id":"w","kind":"variable","field":{"id":"g"}}]})";

// In the "ids" case the instance id d1 replaces the root id "door" and the root's kind replaces
// the instance's "text". Descendants become "d1.<id>". The root gains an empty box and style and
// empty permission lists.
TEST(ExpandBuilderComponents, ComposedIDsAndOverrides) {
  const std::string door = "[" + Definition("door", kDoor) + "]";
  const std::string inner = Definition("inner", R"({"id":"in","kind":"container","children":[)"
                                                R"({"id":"x","kind":"text","label":"X"}]})");
  const std::string outer =
      Definition("outer", R"({"id":"out","kind":"container","children":[)"
                          R"({"id":"inner","kind":"text","component":{"id":"inner",)"
                          R"("overrides":{"x":{"label":"inner"}}}}]})");
  // Each case gives the layout widgets, the definitions and the expected widgets or failure text.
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
  // In "outer after inner", the outer instance's override "inner.x" is a path through the nested
  // instance, and it wins over the inner definition's own override of x. Its "inner" key targets
  // the nested instance's root, which becomes o.inner with the label "root".
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Expanded(Document(tc.widgets, tc.components)), tc.want);
  }
}

// An instance's own conditions and permissions are combined with those of the definition's root,
// and ids that point inside the definition are remapped to composed ids.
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
    // The instance's extra members follow its component object, and the comma is added only when
    // there are some. The plain case `"$a > 1"` becomes `"($b) && ($a > 1)"`, with the root's text
    // first.
    std::string widget = R"([{"id":"k","kind":"text","component":{"id":"c"})" +
                         std::string(tc.instance.empty() ? "" : ",") + tc.instance + "}]";
    // The "pasted condition" text would balance once wrapped in parentheses, yet it is rejected as
    // unbalanced. Permissions merge as the root's list followed by the instance's new names, so
    // "service" appears once. A parent-relative responsive rule adds querySelf. A reference to
    // "out", which is not inside the definition, is left as it is.
    EXPECT_EQ(Expanded(Document(widget, "[" + Definition("c", tc.root) + "]")), tc.want);
  }
}

// A chain of containers `depth` levels deep.
std::string Nested(int depth) {
  // The ids run w0 to w(depth-1), and the innermost container has an empty children list.
  // Nested(3) yields three containers each holding the next.
  std::string s;
  for (int i = 0; i < depth; ++i) {
    s += R"({"id":"w)" + std::to_string(i) + R"(","kind":"container","children":[)";
  }
  for (int i = 0; i < depth; ++i) s += "]}";
  return s;
}

// `n` instances of a definition whose root has no children.
std::string Instances(int n) {
  // The ids run i0 to i(n-1), all placing component "c". Instances(2) is
  // `[{..."i0"...},{..."i1"...}]`.
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    s += (i ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i) +
         R"(","kind":"text","component":{"id":"c"}})";
  }
  return s + "]";
}

// The cases show that the depth limit is 16 and the widget limit is 10,000. An instance counts as
// two widgets, itself and its definition's root, but both sit on one level. Thus 5,000 leaf
// instances reach exactly 10,000 widgets, and one more plain widget fails.
TEST(ExpandBuilderComponents, BudgetAcrossTheDocument) {
  const std::string leaf = "[" + Definition("c", R"({"id":"r","kind":"text"})") + "]";
  // The root chain is 15 levels deep. An instance at level 2, inside container "a", puts the root
  // on level 2 and the innermost container on level 16. One more wrapping container pushes it to
  // 17.
  const std::string deep = "[" + Definition("c", Nested(15)) + "]";
  struct Case {
    const char* name;
    std::string widgets, components;
    bool ok;
  } cases[] = {
      {"16 levels", "[" + Nested(16) + "]", leaf, true},
      {"17 levels", "[" + Nested(17) + "]", leaf, false},
      {"an instance and its root are one level",
       R"([{"id":"a","kind":"container","children":[{"id":"k","kind":"text","component":{"id":"c"}}]}])",
       deep, true},
      {"one more level around it",
       R"([{"id":"a","kind":"container","children":[{"id":"b","kind":"container","children":[)"
       R"({"id":"k","kind":"text","component":{"id":"c"}}]}]}])",
       deep, false},
      {"5000 instances are 10000 widgets", Instances(5000), leaf, true},
      {"one widget more",
       Instances(5000).substr(0, Instances(5000).size() - 1) + R"(,{"id":"x","kind":"text"}])",
       leaf, false},
      {"a layout entry that is no object", "[1]", leaf, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    base::Result<json::Value> done =
        expandBuilderComponentsDetached(J(Document(tc.widgets, tc.components)));
    // Any outcome beginning with "plain:" is compared in full, so a case that should succeed
    // reports the actual message. A non-object layout entry such as `1` fails with the same budget
    // message.
    EXPECT_EQ(Outcome(done).substr(0, 6) == "plain:" ? Outcome(done) : "ok",
              tc.ok ? "ok" : "plain: Expanded widget tree exceeds 16 levels or 10000 widgets");
  }
}

// Definition field bindings are rewritten under composed ids into
// privateOptions.configurationBuilder.fieldBindings, which is created when absent. The binding for
// "gone", which names no widget of the tree, is dropped.
TEST(ExpandBuilderComponents, FieldBindingsButtonsAndUntouchedDocuments) {
  const std::string bound =
      "[" +
      Definition("c", R"({"id":"r","kind":"container","children":[{"id":"t","kind":"text"}]})",
                 R"(,"fieldBindings":{"t":{"x":1},"gone":{"y":2}})") +
      "]";
  // The instance id "k" turns the definition widget "t" into "k.t".
  const std::string instance = R"([{"id":"k","kind":"text","component":{"id":"c"}}])";
  base::Result<json::Value> done = expandBuilderComponentsDetached(J(Document(instance, bound)));
  ASSERT_TRUE(done);
  EXPECT_EQ(Compact(*done->Find("privateOptions")),
            R"({"configurationBuilder":{"fieldBindings":{"k.t":{"x":1}}}})");
  // If either privateOptions or its fieldBindings exists but is not an object, the expansion fails
  // rather than replacing it.
  struct Case {
    const char* name;
    std::string extra, want;
  } cases[] = {
      {"privateOptions is no object", R"("privateOptions":[],)",
       "plain: Component field bindings need privateOptions.configurationBuilder.fieldBindings to "
       "be an object"},
      {"fieldBindings is no object",
       R"("privateOptions":{"configurationBuilder":{"fieldBindings":3}},)",
       "plain: Component field bindings need privateOptions.configurationBuilder.fieldBindings to "
       "be an object"},
  };
  // Both cases reuse `bound` and `instance`, so the only difference is the privateOptions member
  // put in by `extra`.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Outcome(expandBuilderComponentsDetached(J(Document(instance, bound, tc.extra)))),
              tc.want);
  }
  // A button block holding a gauge fails the visual-children check during expansion, even though
  // there are no components to expand.
  const std::string button =
      R"([{"id":"b","kind":"function","block":{"template":"button"},"children":[)"
      R"({"id":"t","kind":"text"},{"id":"g","kind":"gauge"}]}])";
  EXPECT_EQ(Expanded(Document(button, "[]")),
            "plain: Button content only supports visual elements");
  // A button whose only child is an image passes the visual check on its own.
  EXPECT_EQ(
      Outcome(validateBuilderVisualChildren(
          J(R"({"kind":"function","block":{"template":"button"},"children":[{"kind":"image"}]})"))),
      "ok");
  // Without a page-builder object nothing changes, Local buttons included.
  const std::string plain =
      R"({"options":{"configuration":{"layoutPages":[{"tabs":[{"sections":[{"widgets":[)"
      R"({"id":"k","kind":"text","component":{"id":"nowhere"}}]}]}]}]}}})";
  // The instance names a component "nowhere", which would otherwise fail. Without a page builder
  // it is left untouched.
  base::Result<json::Value> same = expandBuilderComponentsDetached(J(plain));
  ASSERT_TRUE(same);
  EXPECT_EQ(Compact(*same), Compact(J(plain)));
}

// The instance binds its visibilityExpression to an indexed parameter, while the root keeps plain
// text and an empty inputBindings object.
TEST(ExpandBuilderComponents, ConditionsWithInputBindings) {
  const std::string root =
      R"({"id":"r","kind":"text","visibilityExpression":"$b","inputBindings":{}})";
  const std::string widget =
      R"([{"id":"k","kind":"text","component":{"id":"c"},"inputBindings":{"visibilityExpression":)"
      R"({"mode":"indexed-parameter","parameterId":"t","index":1}}}])";
  // The indexed source is moved under the generated name indexedBinding0 and is referred to as
  // $indexedBinding0 in the combined text.
  const std::string got = Expanded(Document(widget, "[" + Definition("c", root) + "]"));
  // Both sides become one expression binding, the root's text first, and the plain member goes.
  EXPECT_EQ(
      got,
      R"j([{"box":{},"enablePermissions":[],"id":"k","inputBindings":{"visibilityExpression":)j"
      R"j({"expression":"($b) && ($indexedBinding0)","indexedReferences":{"indexedBinding0":)j"
      R"j({"index":1,"mode":"indexed-parameter","parameterId":"t"}},"mode":"expression"}},)j"
      R"j("kind":"text","style":{},"visibilityPermissions":[]}])j");
}

// A text widget's label that reads a component input, by a binding or by the input source itself,
// takes the instance's value, else the input's default.
TEST(ExpandBuilderComponents, LabelsReadComponentInputs) {
  // The input "title" is a string with the default "Base". It is the only input, and the instance
  // either gives it a value or leaves it out.
  const std::string inputs =
      R"(,"inputs":[{"name":"title","label":"Title","type":"string","default":"Base"}])";
  struct Case {
    const char *name, *text, *instance, *want;
  } cases[] = {
      {"binding, instance value", R"("inputBindings":{"label":{"mode":"input","name":"title"}})",
       R"("inputs":{"title":"Linea A"})", "Linea A"},
      {"binding, default", R"("inputBindings":{"label":{"mode":"input","name":"title"}})",
       R"("inputs":{})", "Base"},
      {"source as the label", R"("label":{"mode":"input","name":"title"})",
       R"("inputs":{"title":"Linea A"})", "Linea A"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The definition is written out in full because its inputs must follow the root, and
    // Definition would also add an empty inputs list.
    const std::string definition =
        R"({"id":"c","label":"","root":{"id":"r","kind":"container","children":[)"
        R"({"id":"t","kind":"text",)" +
        std::string(tc.text) + "}]}" + inputs + "}";
    // The instance's `inputs` object sits inside its component object, next to the definition id.
    const std::string widget = R"([{"id":"k","kind":"container","component":{"id":"c",)" +
                               std::string(tc.instance) + "}}]";
    // The component's widgets carry no other label.
    const std::string got = Expanded(Document(widget, "[" + definition + "]"));
    // The expected value must appear as a complete quoted label. The instance text "Linea A" is
    // expected verbatim in two cases, and the default is expected when the instance gives none.
    EXPECT_NE(got.find(std::string(R"("label":")") + tc.want + "\""), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace authoring
