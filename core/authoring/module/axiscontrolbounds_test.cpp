/*
 * Table-driven tests for both bound rewrites. Each case is parsed with J, run, written back with
 * json::Write and compared as text. The expected texts list keys alphabetically while some inputs
 * do not, so the comparisons rely on the writer's key order rather than on insertion order.
 */
#include "core/authoring/module/axiscontrolbounds.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;

// The cases cover two numbers, one for each of the three operand modes, and then values that must
// come back unchanged. These are a parameter source, an existing constant, an object without a
// mode, the numeric string "5" and null. Note that "-0.5" keeps its fraction in the constant's
// value.
TEST(AxisControlBoundSource, NumbersAndOperandSourcesTakeTheFormsCompilationReads) {
  struct Case {
    std::string bound, want;
  } cases[] = {
      {"100", R"({"mode":"constant","value":100})"},
      {"-0.5", R"({"mode":"constant","value":-0.5})"},
      {R"({"mode":"local","slotId":"s"})",
       R"({"expression":"$axisControlBound0","localReferences":{"axisControlBound0":)"
       R"({"mode":"local","slotId":"s"}},"mode":"expression"})"},
      {R"({"mode":"list","listId":"l"})",
       R"({"expression":"$axisControlBound0","listReferences":{"axisControlBound0":)"
       R"({"listId":"l","mode":"list"}},"mode":"expression"})"},
      {R"({"mode":"property","kind":"axis"})",
       R"({"expression":"$axisControlBound0","mode":"expression","properties":)"
       R"({"axisControlBound0":{"kind":"axis","mode":"property"}}})"},
      {R"({"mode":"parameter","parameterId":"p"})", R"({"mode":"parameter","parameterId":"p"})"},
      {R"({"mode":"constant","value":1})", R"({"mode":"constant","value":1})"},
      {R"({"value":1})", R"({"value":1})"},
      {R"("5")", R"("5")"},
      {"null", "null"},
  };
  // SCOPED_TRACE labels each failure with the input text, so a failing row in the table can be
  // identified.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.bound);
    json::Value bound = J(tc.bound);
    json::Value out = axisControlBoundSource(bound);
    EXPECT_EQ(*json::Write(out), tc.want);
  }
  // A source that is not rewritten is the given object; a rewritten one holds it.
  json::Value local = J(R"({"mode":"local"})");
  // Identity is compared rather than the written text. This shows that an unrewritten source is
  // returned as the very object passed in, and that a rewritten one embeds it under
  // "axisControlBound0".
  json::Value parameter = J(R"({"mode":"parameter"})");
  EXPECT_EQ(axisControlBoundSource(parameter).Identity(), parameter.Identity());
  EXPECT_EQ(
      axisControlBoundSource(local).Find("localReferences")->Find("axisControlBound0")->Identity(),
      local.Identity());
}

}  // namespace
}  // namespace authoring

namespace authoring {
namespace {

// Each case checks both the returned flag and the resulting tree. "other templates" shows that a
// gauge's "minimum" stays a number while a speed control nested under it is rewritten. "nested in
// pages" reaches a control six containers deep. The last case shows that controls under
// "initialValue" or "valueLists" are left alone and the flag stays false.
TEST(LowerAxisControlBoundSources, RewritesTheBoundsOfAxisControlsInPlace) {
  struct Case {
    const char* name;
    std::string value, want;
    bool lowered;
  } cases[] = {
      {"numbers", R"({"template":"percentage-control","minimum":0,"maximum":100})",
       R"({"maximum":{"mode":"constant","value":100},"minimum":{"mode":"constant","value":0},"template":"percentage-control"})",
       true},
      {"operand sources",
       R"({"template":"speed-control","maximum":{"mode":"local","slotId":"s"},"minimum":{"mode":"property","id":"a"}})",
       R"({"maximum":{"expression":"$axisControlBound0","localReferences":{"axisControlBound0":{"mode":"local","slotId":"s"}},"mode":"expression"},)"
       R"("minimum":{"expression":"$axisControlBound0","mode":"expression","properties":{"axisControlBound0":{"id":"a","mode":"property"}}},"template":"speed-control"})",
       true},
      {"other sources stay",
       R"({"template":"speed-control","maximum":{"mode":"parameter","parameterId":"p"},"minimum":null})",
       R"({"maximum":{"mode":"parameter","parameterId":"p"},"minimum":null,"template":"speed-control"})",
       false},
      {"other templates",
       R"({"template":"gauge","minimum":1,"x":{"template":"speed-control","minimum":2}})",
       R"({"minimum":1,"template":"gauge","x":{"minimum":{"mode":"constant","value":2},"template":"speed-control"}})",
       true},
      {"nested in pages",
       R"({"layoutPages":[{"tabs":[{"sections":[{"widgets":[{"children":[{"block":{"template":"speed-control","maximum":{"mode":"list","listId":"l"}}}]}]}]}]}]})",
       R"({"layoutPages":[{"tabs":[{"sections":[{"widgets":[{"children":[{"block":{"maximum":{"expression":"$axisControlBound0","listReferences":)"
       R"({"axisControlBound0":{"listId":"l","mode":"list"}},"mode":"expression"},"template":"speed-control"}}]}]}]}]}]})",
       true},
      {"initial values and value lists",
       R"({"initialValue":{"template":"speed-control","minimum":1},"valueLists":[{"template":"speed-control","minimum":1}]})",
       R"({"initialValue":{"minimum":1,"template":"speed-control"},"valueLists":[{"minimum":1,"template":"speed-control"}]})",
       false},
  };
  // The same value is both the argument and the text compared afterwards, which checks that the
  // rewrite happens in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value value = J(c.value);
    EXPECT_EQ(lowerAxisControlBoundSources(value), c.lowered);
    EXPECT_EQ(*json::Write(value), c.want);
  }
}

}  // namespace
}  // namespace authoring
