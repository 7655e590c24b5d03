#include "core/authoring/configuration/internal/listcolumns.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;

TEST(ListColumnExists, ImplicitDeclaredAndValueColumns) {
  struct Case {
    std::string list, column;
    bool want;
  } cases[] = {
      {R"({"rows":[]})", "text", true},
      {R"({"rows":[]})", "backgroundColor", true},
      {R"({"columns":null})", "icon", true},
      {R"({"rows":[]})", "label", false},
      {R"({"columns":[{"id":"label"}]})", "label", true},
      {R"({"columns":[{"id":"label"}]})", "text", false},
      {R"({"columns":[],"rows":[{"id":"r","value":0}]})", "value", true},
      {R"({"columns":[],"rows":[{"id":"r","value":null}]})", "value", false},
      {R"({"columns":[],"rows":[{"id":"r"}]})", "value", false},
      {R"({"columns":"x"})", "text", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.list + " " + tc.column);
    json::Value list = J(tc.list);
    EXPECT_EQ(listColumnExists(&list, tc.column), tc.want);
  }
  EXPECT_FALSE(listColumnExists(nullptr, "text"));
}

}  // namespace
}  // namespace authoring
