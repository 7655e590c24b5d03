#include "core/projectdoc/change.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace projectdoc {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

TEST(Change, MarshalWritesSortedEscapedMembers) {
  Change c;
  c.Path = {"pages", "@p<1>", "label"};
  c.BeforeExists = true;
  c.Before = json::Value();
  c.AfterExists = true;
  // Parsed numbers keep their written text, so 1.50 and 1e21 come out unchanged in the marshalled
  // record.
  c.After = *json::Parse(R"({"t":"a&b","n":1.50,"d":1e21})");
  EXPECT_EQ(c.MarshalJSON(),
            R"({"after":{"d":1e21,"n":1.50,"t":"a\u0026b"},"afterExists":true,"before":null,)"
            R"("beforeExists":true,"path":["pages","@p\u003c1\u003e","label"]})");
  Change removal;
  removal.Path = {"x"};
  EXPECT_EQ(removal.MarshalJSON(), R"({"afterExists":false,"beforeExists":false,"path":["x"]})");
  Change start;
  // With AnchorSet but an empty AfterAnchor, the anchor is written as null.
  start.AnchorSet = true;
  start.AfterExists = true;
  start.After = json::Value::Double(1e-7);
  EXPECT_EQ(
      start.MarshalJSON(),
      R"({"after":1e-7,"afterAnchor":null,"afterExists":true,"beforeExists":false,"path":[]})");
}

TEST(Change, UnmarshalReadsAPlainDecoding) {
  Change c;
  ASSERT_TRUE(c.UnmarshalJSON(
      R"({"path":["a","@b"],"after":{"n":1.50,"big":12345678901234567890},"afterExists":true,)"
      R"("afterAnchor":null,"extra":1})"));
  EXPECT_EQ(c.Path, (Path{"a", "@b"}));
  EXPECT_FALSE(c.BeforeExists);
  EXPECT_TRUE(c.AfterExists);
  EXPECT_TRUE(c.AnchorSet);
  EXPECT_FALSE(c.AfterAnchor);
  // Decoding turns numbers into doubles, unlike json::Parse above: 1.50 is written back as 1.5,
  // and 12345678901234567890 as the nearest double, 12345678901234567000.
  ASSERT_EQ(c.After.Find("n")->Form(), json::NumberForm::kDouble);
  EXPECT_EQ(c.MarshalJSON(), R"({"after":{"big":12345678901234567000,"n":1.5},"afterAnchor":null,)"
                             R"("afterExists":true,"beforeExists":false,"path":["a","@b"]})");

  Change d;
  // A null flag is accepted, unlike the number 1 below, and an absent path reads as an empty one.
  ASSERT_TRUE(d.UnmarshalJSON(R"({"afterAnchor":"x","beforeExists":null})"));
  EXPECT_TRUE(d.Path.empty());
  EXPECT_EQ(d.AfterAnchor, "x");
  EXPECT_TRUE(d.AnchorSet);

  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"path":"a"})", "invalid change record: \"path\" must be an array of strings"},
      {R"({"path":[1]})", "invalid change record: \"path\" must be an array of strings"},
      {R"({"afterExists":1})", "invalid change record: \"afterExists\" must be a boolean"},
      {R"({"afterAnchor":3})", "invalid change record: \"afterAnchor\" must be a string or null"},
      {R"({"after":1e400})", "invalid change record: number out of range"},
      {R"([])", "invalid change record: not an object"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    Change x;
    base::Status st = x.UnmarshalJSON(b.text);
    ASSERT_THAT(st, FailsWith(b.error));
  }
}

TEST(Change, UnmarshalChangesReadsAList) {
  auto list = UnmarshalChanges(R"([{"path":["a"]},{"path":["b"],"afterExists":true,"after":2}])");
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].After.AsDouble(), 2);
  // A top-level object instead of an array fails.
  EXPECT_FALSE(UnmarshalChanges("{}"));
}

}  // namespace
}  // namespace projectdoc
