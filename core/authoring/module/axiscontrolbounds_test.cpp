#include "core/authoring/module/axiscontrolbounds.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::J;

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
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.bound);
    json::Value bound = J(tc.bound);
    json::Value out = axisControlBoundSource(bound);
    EXPECT_EQ(*json::Write(out), tc.want);
  }
  // A source that is not rewritten is the given object; a rewritten one holds it.
  json::Value local = J(R"({"mode":"local"})");
  json::Value parameter = J(R"({"mode":"parameter"})");
  EXPECT_EQ(axisControlBoundSource(parameter).Identity(), parameter.Identity());
  EXPECT_EQ(
      axisControlBoundSource(local).Find("localReferences")->Find("axisControlBound0")->Identity(),
      local.Identity());
}

}  // namespace
}  // namespace authoring
