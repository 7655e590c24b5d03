/*
 * Tests Diff through testing::Show, which renders a result as one marshalled change per line, as
 * nothing when no change is found, or as "error: " followed by the message. Numbers compare by
 * value, yet beyond 2^53 by exact text. Objects compare by sorted member name, and keyed arrays by
 * element id, with a trailing "@order" change when common ids change order. A repeated or missing
 * id, or an element with the id "order", makes the array one value replaced whole. Invalid numbers
 * and forbidden names fail.
 */
#include "core/projectdoc/diff.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectdoc/testing/documents.h"
#include "tests/support/matchers.h"

namespace projectdoc {
namespace {

using testing::J;
using testsupport::IsOk;

// Parses both texts with J and shows the Diff result as text, so each case compares one string.
std::string Changes(std::string_view before, std::string_view after) {
  return testing::Show(Diff(J(before), J(after)));
}

TEST(Diff, Cases) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    // For "order lists every id", before is a,b,c and after is b,a,d. c is removed, and d is added
    // with anchor "a", the element before it in the new array. In the new array a stands at 1 and
    // b at 0, so the common ids are out of order, and "@order" lists both full id sequences last.
    const char* want;
  } cases[] = {
      {"written form of numbers only", R"({"a":1,"b":[1e2]})", R"({"a":1.0,"b":[100]})", ""},
      {"members in sorted order", R"({"a":1,"b":2})", R"({"b":3,"c":4})",
       R"({"afterExists":false,"before":1,"beforeExists":true,"path":["a"]}
{"after":3,"afterExists":true,"before":2,"beforeExists":true,"path":["b"]}
{"after":4,"afterExists":true,"beforeExists":false,"path":["c"]}
)"},
      {"new first element", R"({"l":[{"id":"x"}]})", R"({"l":[{"id":"n"},{"id":"x"}]})",
       R"({"after":{"id":"n"},"afterAnchor":null,"afterExists":true,"beforeExists":false,"path":["l","@n"]}
)"},
      {"new element after x", R"({"l":[{"id":"x"},{"id":"y"}]})",
       R"({"l":[{"id":"x"},{"id":"n"},{"id":"y"}]})",
       R"({"after":{"id":"n"},"afterAnchor":"x","afterExists":true,"beforeExists":false,"path":["l","@n"]}
)"},
      {"move gives only the order", R"([{"id":"a"},{"id":"b"},{"id":"c"}])",
       R"([{"id":"c"},{"id":"a"},{"id":"b"}])",
       R"({"after":["c","a","b"],"afterExists":true,"before":["a","b","c"],"beforeExists":true,"path":["@order"]}
)"},
      {"removal keeps the order", R"([{"id":"a"},{"id":"b"},{"id":"c"}])",
       R"([{"id":"a"},{"id":"c"}])",
       R"({"afterExists":false,"before":{"id":"b"},"beforeExists":true,"path":["@b"]}
)"},
      {"element edits then the order", R"([{"id":"a","v":1},{"id":"b"}])",
       R"([{"id":"b"},{"id":"a","v":2}])",
       R"({"after":2,"afterExists":true,"before":1,"beforeExists":true,"path":["@a","v"]}
{"after":["b","a"],"afterExists":true,"before":["a","b"],"beforeExists":true,"path":["@order"]}
)"},
      {"order lists every id", R"([{"id":"a"},{"id":"b"},{"id":"c"}])",
       R"([{"id":"b"},{"id":"a"},{"id":"d"}])",
       R"({"afterExists":false,"before":{"id":"c"},"beforeExists":true,"path":["@c"]}
{"after":{"id":"d"},"afterAnchor":"a","afterExists":true,"beforeExists":false,"path":["@d"]}
{"after":["b","a","d"],"afterExists":true,"before":["a","b","c"],"beforeExists":true,"path":["@order"]}
)"},
      {"repeated id: whole array", R"({"l":[{"id":"a"},{"id":"a"}]})",
       R"({"l":[{"id":"a"},{"id":"a","v":1}]})",
       R"({"after":[{"id":"a"},{"id":"a","v":1}],"afterExists":true,"before":[{"id":"a"},{"id":"a"}],"beforeExists":true,"path":["l"]}
)"},
      {"id repeated after a move", R"([{"id":"a"},{"id":"b"}])",
       R"([{"id":"b"},{"id":"a"},{"id":"a"}])",
       R"({"after":[{"id":"b"},{"id":"a"},{"id":"a"}],"afterExists":true,"before":[{"id":"a"},{"id":"b"}],"beforeExists":true,"path":[]}
)"},
      {"new id repeated", R"([{"id":"a"}])", R"([{"id":"a"},{"id":"n"},{"id":"n"}])",
       R"({"after":[{"id":"a"},{"id":"n"},{"id":"n"}],"afterExists":true,"before":[{"id":"a"}],"beforeExists":true,"path":[]}
)"},
      {"id repeated before, removed after", R"([{"id":"a"},{"id":"a"}])", R"([{"id":"a"}])",
       R"({"after":[{"id":"a"}],"afterExists":true,"before":[{"id":"a"},{"id":"a"}],"beforeExists":true,"path":[]}
)"},
      {"missing id: whole array", R"([{"id":"a"},{}])", R"([{"id":"a"},{"x":1}])",
       R"({"after":[{"id":"a"},{"x":1}],"afterExists":true,"before":[{"id":"a"},{}],"beforeExists":true,"path":[]}
)"},
      {"element with the id order: whole array", R"({"l":[{"id":"order","v":1},{"id":"b"}]})",
       R"({"l":[{"id":"order","v":2},{"id":"b"}]})",
       R"({"after":[{"id":"order","v":2},{"id":"b"}],"afterExists":true,"before":[{"id":"order","v":1},{"id":"b"}],"beforeExists":true,"path":["l"]}
)"},
      {"element order added: whole array", R"([{"id":"b"}])", R"([{"id":"b"},{"id":"order"}])",
       R"({"after":[{"id":"b"},{"id":"order"}],"afterExists":true,"before":[{"id":"b"}],"beforeExists":true,"path":[]}
)"},
      {"root kinds differ", R"({"a":1})", R"([1])",
       R"({"after":[1],"afterExists":true,"before":{"a":1},"beforeExists":true,"path":[]}
)"},
      {"null is a value", R"({"a":null})", R"({})",
       R"({"afterExists":false,"before":null,"beforeExists":true,"path":["a"]}
)"},
      {"exact texts beyond 2^53", R"({"n":9007199254740992})", R"({"n":9007199254740993})",
       R"({"after":9007199254740993,"afterExists":true,"before":9007199254740992,"beforeExists":true,"path":["n"]}
)"},
      {"invalid number", R"({"n":1e400})", R"({})", "error: invalid project document"},
      {"forbidden member", R"({})", R"({"prototype":1})", "error: invalid project document"},
  };
  // Repeated ids pass only while nothing differs: "id repeated after a move" and "new id repeated"
  // replace the whole root array.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE names the failing case, since all cases run in one test.
    EXPECT_EQ(Changes(c.before, c.after), c.want);
  }
}

TEST(Diff, AnchorOnlyOnTheWholeNewElement) {
  // A new element is one change; its anchor names the element before it in the new array,
  // even when that one is new as well.
  base::Result<std::vector<Change>> changes =
      Diff(J(R"([{"id":"a"}])"), J(R"([{"id":"a"},{"id":"n1","x":{"y":1}},{"id":"n2"}])"));
  ASSERT_THAT(changes, IsOk());
  // There are two changes, one per new element. The nested x of n1 travels inside its element's
  // change, and a keeps its place, so no "@order" change is added.
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ((*changes)[0].AfterAnchor, "a");
  EXPECT_EQ((*changes)[1].AfterAnchor, "n1");
  // AnchorSet is what makes the anchor appear, as null when the element goes first (see "new first
  // element").
  EXPECT_TRUE((*changes)[1].AnchorSet);
}

}  // namespace
}  // namespace projectdoc
