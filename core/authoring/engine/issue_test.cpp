/*
 * Tests the bracketed text form of Issue, its two JSON forms and their key orders, and how Fail,
 * IssueOf and base::Wrap keep or lack an Issue payload.
 */
#include "core/authoring/engine/issue.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace authoring {
namespace {

using testsupport::FailsWith;

TEST(Issue, TextBracketsThePathWithoutQuotes) {
  struct Case {
    Segments path;
    std::string message;
    std::string text;
  };
  // The last case shows that keys are copied verbatim: "a b" stays one element with its blank, and
  // the empty key leaves only its separating blank before "]".
  const Case cases[] = {
      {{"options", "configuration", int64_t{3}},
       "Required",
       "authoring [options configuration 3]: Required"},
      {{}, "Expected machine configuration", "authoring []: Expected machine configuration"},
      {{"layoutPages", int64_t{0}, "id"},
       "Duplicate page element a",
       "authoring [layoutPages 0 id]: Duplicate page element a"},
      {{"a b", int64_t{-1}, ""}, "m", "authoring [a b -1 ]: m"},  // keys are written as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Issue issue{c.path, c.message, {}, {}};
    EXPECT_EQ(issue.Error(), c.text);
  }
}

TEST(Issue, JSONFormLeavesOutEmptyCodeAndVariable) {
  Issue plain{{"layoutPages", int64_t{0}, "id"}, "Duplicate page element a", {}, {}};
  std::string out;
  json::Writer w(out);
  plain.Write(w);
  ASSERT_TRUE(w.Finish());
  // Write keeps its fixed order (path, message), while the tree written at 172 comes out in name
  // order (message, path).
  EXPECT_EQ(out, R"({"path":["layoutPages",0,"id"],"message":"Duplicate page element a"})");
  EXPECT_EQ(*json::Write(plain.ToJSON()),
            R"({"message":"Duplicate page element a","path":["layoutPages",0,"id"]})");

  Issue missing{{"widgets", int64_t{2}}, "Unknown variable", "missing-variable-reference", "speed"};
  out.clear();
  json::Writer w2(out);
  missing.Write(w2);
  ASSERT_TRUE(w2.Finish());
  // With both optional fields set, Write appends code and then variableId after the message.
  EXPECT_EQ(out, R"({"path":["widgets",2],"message":"Unknown variable",)"
                 R"("code":"missing-variable-reference","variableId":"speed"})");
  EXPECT_EQ(*json::Write(missing.ToJSON()),
            R"({"code":"missing-variable-reference","message":"Unknown variable",)"
            R"("path":["widgets",2],"variableId":"speed"})");
}

TEST(Issue, FailuresTellIssuesFromPlainErrors) {
  base::Result<int> failed = Fail({"a", int64_t{1}}, "Bad");
  ASSERT_THAT(failed, FailsWith("authoring [a 1]: Bad"));
  const Issue* issue = IssueOf(failed.error());
  ASSERT_NE(issue, nullptr);
  EXPECT_EQ(issue->Message, "Bad");
  EXPECT_EQ(issue->Path, (Segments{"a", int64_t{1}}));

  // Wrapping keeps the Issue; a plain error carries none.
  base::Error wrapped = base::Wrap(failed.error(), "machine 1");
  ASSERT_NE(IssueOf(wrapped), nullptr);
  EXPECT_EQ(IssueOf(wrapped)->Message, "Bad");
  // An error built with an empty std::any payload carries no Issue.
  EXPECT_EQ(IssueOf(base::Error{"contract fault", 0, {}}), nullptr);
}

}  // namespace
}  // namespace authoring
