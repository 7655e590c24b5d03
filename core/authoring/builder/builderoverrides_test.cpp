/*
 * Tests the override helpers through tables of cases, turning each result into one string. Path
 * joins segments with "|", Outcome renders a failure with a prefix such as "plain: ", and Compact
 * writes JSON. The cases cover key splitting and refusals, writing and reading through objects and
 * arrays, the whole override pipeline with its limits and identity checks, and the id-to-key
 * mapping of overrideScope.
 */
#include "core/authoring/builder/builderoverrides.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// A success and a failure both become one comparable string. "|" keeps the dots inside binding
// names visible, as in "inputBindings|block.commandSource".
std::string Path(std::string_view key) {
  base::Result<std::vector<std::string>> path = builderOverridePath(key);
  if (!path) return Outcome(path);
  std::string out;
  for (const std::string& s : *path) out += (out.empty() ? "" : "|") + s;
  return out;
}

// A binding key keeps its dots in one segment, and its name must still match the binding pattern.
// A first segment outside the overridable list, such as "style", or a refused segment at any depth
// fails with the full key.
TEST(BuilderOverridePath, KeysAndRefusals) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"label", "label"},
      {"block.fields.0.label", "block|fields|0|label"},
      {"inputBindings.block.commandSource", "inputBindings|block.commandSource"},
      {"inputBindings.block.fields.123.parameterId", "inputBindings|block.fields.123.parameterId"},
      {"inputBindings.block.variables.speed",
       "plain: Unsupported instance binding block.variables.speed"},
      {"block.template", "plain: Property cannot be overridden in an instance: block.template"},
      {"block.fields.0.id",
       "plain: Property cannot be overridden in an instance: block.fields.0.id"},
      {"children.0.label", "plain: Property cannot be overridden in an instance: children.0.label"},
      {"appearance.__proto__.x",
       "plain: Property cannot be overridden in an instance: appearance.__proto__.x"},
      {"label..x", "plain: Property cannot be overridden in an instance: label..x"},
      {"style", "plain: Property cannot be overridden in an instance: style"},
      {"views.0.width", "views|0|width"},
      {"views.0.builderLayout.gap", "views|0|builderLayout|gap"},
      {"views.0.items", "plain: Property cannot be overridden in an instance: views.0.items"},
      {"views.0.widthx", "plain: Property cannot be overridden in an instance: views.0.widthx"},
  };
  // SCOPED_TRACE names the failing key, since all cases share one EXPECT.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    EXPECT_EQ(Path(tc.key), tc.want);
  }
}

// Each case writes one property and then reads the same path back. "none" marks a path that no
// longer exists, and a failure ends the case before any read.
TEST(OverrideReadWrite, ObjectsArraysAndScalars) {
  struct Case {
    const char* name;
    std::string value, path, property, want, read;
  } cases[] = {
      {"makes objects on the way", R"({"a":null})", "a.b.c", R"({"value":[1]})",
       R"({"a":{"b":{"c":[1]}}})", "[1]"},
      {"unset", R"({"a":{"b":1,"c":2}})", "a.b", R"({"unset":true})", R"({"a":{"c":2}})", "none"},
      {"unset of nothing", R"({"a":{}})", "a.b", R"({"unset":true})", R"({"a":{}})", "none"},
      {"array element", R"({"a":[{"x":1},{"x":2}]})", "a.1.x", R"({"value":5})",
       R"({"a":[{"x":1},{"x":5}]})", "5"},
      {"beyond the array", R"({"a":[{}]})", "a.1.x", R"({"value":5})",
       "plain: Instance overrides cannot add or remove structural items", ""},
      {"unset of an element", R"({"a":[{}]})", "a.0", R"({"unset":true})",
       "plain: Instance overrides cannot resize structural arrays", ""},
      {"through a scalar", R"({"a":3})", "a.b", R"({"value":5})",
       "plain: Invalid instance property path", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value v = J(tc.value);
    std::vector<std::string> segments;
    // Splits the path at dots without builderOverridePath's refusals, so the writer is tested on
    // its own.
    for (size_t s = 0;;) {
      size_t d = tc.path.find('.', s);
      segments.push_back(tc.path.substr(s, d == std::string::npos ? d : d - s));
      if (d == std::string::npos) break;
      s = d + 1;
    }
    base::Status s = overrideWrite(v, segments, J(tc.property));
    if (!s) {
      EXPECT_EQ(Outcome(s), tc.want);
      continue;
    }
    EXPECT_EQ(Compact(v), tc.want);
    const json::Value* read = overrideRead(v, segments);
    EXPECT_EQ(read != nullptr ? Compact(*read) : "none", tc.read);
  }
}

// A text widget with a label and a text, and a container holding one child, as inputs to the
// pipeline cases.
constexpr char kText[] = R"({"id":"t","kind":"text","label":"A","text":"x"})";
constexpr char kContainer[] =
    R"({"id":"c","kind":"container","children":[{"id":"t","kind":"text"}]})";

std::string Applied(std::string_view widget, std::string_view override) {
  return Outcome(applyBuilderOverride(J(widget), J(override)));
}

// Builds `count` keys "appearance.k0", "appearance.k1", ..., each set to 1, to probe the 256-key
// limit from both sides.
std::string Properties(int count) {
  std::string out = R"({"properties":{)";
  for (int i = 0; i < count; ++i) {
    out +=
        (i ? "," : "") + std::string(R"("appearance.k)") + std::to_string(i) + R"(":{"value":1})";
  }
  return out + "}}";
}

// Each refusal case names the stage that stops it: override schema, key count, overlap, widget
// kind, widget schema, identity check or array bounds. The successful cases show the box and style
// that are always added, and events replaced by name.
TEST(ApplyBuilderOverride, MergesAndRefusals) {
  struct Case {
    const char* name;
    std::string widget, override, want;
  } cases[] = {
      {"label and unset", kText, R"({"label":"B","properties":{"text":{"unset":true}}})",
       R"({"box":{},"id":"t","kind":"text","label":"B","style":{}})"},
      {"not in normal form", kText, R"({"layout":{"gap":1,"junk":2}})",
       "plain: Unknown or incompatible instance override field"},
      // 256 keys pass the count and reach the schema, which drops unknown appearance keys.
      {"256 keys", kText, Properties(256),
       "plain: Unknown or incompatible instance property appearance.k0"},
      {"257 keys", kText, Properties(257), "plain: Instance override exceeds 256 properties"},
      {"overlap", kText, R"({"properties":{"label":{"value":"a"},"label.text":{"value":"b"}}})",
       "plain: Instance override property paths overlap"},
      {"views on a container", kContainer, R"({"properties":{"views.0.width":{"value":1}}})",
       "plain: Property does not exist on this widget: views.0.width"},
      {"field on a text", kText, R"({"properties":{"field.label":{"value":"a"}}})",
       "plain: Property does not exist on this widget: field.label"},
      {"a value the schema refuses", kText, R"({"properties":{"text":{"value":5}}})",
       "authoring [text]: Expected string"},
      {"a new block id", R"({"id":"f","kind":"function","block":{"id":"b","template":"gauge"}})",
       R"({"properties":{"block":{"value":{"id":"b2","template":"gauge"}}}})",
       "plain: Instance overrides cannot change widget identity or structure"},
      {"a field beyond the block",
       R"({"id":"f","kind":"function","block":{"template":"gauge","fields":[{"id":"a"},{"id":"b"}]}})",
       R"({"properties":{"block.fields.2.label":{"value":"x"}}})",
       "plain: Instance overrides cannot add or remove structural items"},
      {"unset of a field",
       R"({"id":"f","kind":"function","block":{"template":"gauge","fields":[{"id":"a"},{"id":"b"}]}})",
       R"({"properties":{"block.fields.0":{"unset":true}}})",
       "plain: Instance overrides cannot resize structural arrays"},
      {"events replace by name",
       R"({"id":"t","kind":"text","events":{"press":[{"type":"login"}],)"
       R"("click":[{"type":"login"}]}})",
       R"({"events":{"click":[{"type":"logout"}]}})",
       R"({"box":{},"events":{"click":[{"type":"logout"}],"press":[{"type":"login"}]},"id":"t",)"
       R"("kind":"text","style":{}})"},
  };
  // Applied compares the rendered result or failure as one string.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Applied(tc.widget, tc.override), tc.want);
  }
}

// An instance answers to its definition's root id, a descendant to its id below the instance; an
// id that only shares the instance's text as a prefix is not below it.
TEST(OverrideScope, FindsOverridesAndUnusedKeys) {
  // The empty key matches no id below, so it is the key unused() reports. "x.y" is reached through
  // "i.x.y".
  const json::Value overrides = J(R"({"root":{"label":"R"},"x":{"label":"X"},"x.y":{},"":{}})");
  overrideScope scope{.instanceID = "i", .rootID = "root", .overrides = &overrides};
  struct Case {
    std::string id, key;  // the key found, "-" for none
  } cases[] = {{"i", "root"}, {"i.x", "x"}, {"i.x.y", "x.y"}, {"ix", "-"},
               {"j.x", "-"},  {"i.z", "-"}, {"", "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string_view key;
    const json::Value* found = scope.find(c.id, key);
    EXPECT_EQ(found != nullptr ? std::string(key) : "-", c.key);
    // Only found keys are marked used, as a walk over the widgets would do.
    if (found != nullptr) scope.used.emplace(key);
  }
  // Every key except "" was used, so unused() names "".
  EXPECT_EQ(scope.unused(), std::optional<std::string_view>(""));
  scope.used.emplace("");
  EXPECT_EQ(scope.unused(), std::nullopt);
  // A default scope has no overrides and reports nothing.
  EXPECT_EQ(overrideScope{}.unused(), std::nullopt);
}

}  // namespace
}  // namespace authoring
