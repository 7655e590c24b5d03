/*
 * Tests each member reader against one parsed document, mostly through tables. Each case names a
 * reader, the value read, a key and the key of the member the reader must yield. The expected
 * pointer is looked up with Find, so results are compared by address. The document holds a string,
 * a number, a null, an empty object, three keys differing only in letter case, a non-ASCII key and
 * a long key. Text readers and ReadOptionalText are also run on every member kind, a missing key,
 * a non-object and null.
 */
#include "core/json/member.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/parse.h"

namespace json {
namespace {

const Value& Doc() {
  // Parsed once for the whole process; the result is dereferenced unchecked, so the literal must
  // parse.
  static const Value doc = *Parse(R"({"s":"text","n":1,"z":null,"o":{},"ID":1,"Id":2,"id":3,"é":4,)"
                                  R"("a key longer than fourteen bytes":"long"})");
  return doc;
}

TEST(MemberTest, EachReaderKeepsItsRule) {
  using Reader = const Value* (*)(const Value*, std::string_view);
  // A lambda without captures converts to the Reader pointer type, adapting MemberIgnoringCase's
  // reference parameter; it dereferences `v`, so no case gives it nullptr.
  const Reader ignoring_case = [](const Value* v, std::string_view k) {
    return MemberIgnoringCase(*v, k);
  };
  const Value& doc = Doc();
  const Value text = Value::String("s");
  struct Case {
    const char* reader_name;
    Reader read;
    const Value* v;
    std::string_view key;
    const char* found;  // the key of the member found, or nullptr for none
  } cases[] = {
      {"MemberOf", MemberOf, &doc, "s", "s"},
      {"MemberOf", MemberOf, &doc, "z", "z"},  // a member holding null is present
      {"MemberOf", MemberOf, &doc, "a key longer than fourteen bytes",
       "a key longer than fourteen bytes"},
      {"MemberOf", MemberOf, &doc, "missing", nullptr},
      {"MemberOf", MemberOf, &doc, "iD", nullptr},  // letter case counts
      {"MemberOf", MemberOf, &text, "s", nullptr},
      {"MemberOf", MemberOf, nullptr, "s", nullptr},
      {"NonNullMember", NonNullMember, &doc, "n", "n"},
      {"NonNullMember", NonNullMember, &doc, "z", nullptr},
      {"NonNullMember", NonNullMember, &doc, "missing", nullptr},
      {"NonNullMember", NonNullMember, &text, "s", nullptr},
      {"NonNullMember", NonNullMember, nullptr, "s", nullptr},
      {"StringMember", StringMember, &doc, "s", "s"},
      {"StringMember", StringMember, &doc, "n", nullptr},
      {"StringMember", StringMember, &doc, "z", nullptr},
      {"StringMember", StringMember, &doc, "o", nullptr},
      {"StringMember", StringMember, nullptr, "s", nullptr},
      // The last match in key order: "ID" < "Id" < "id".
      {"MemberIgnoringCase", ignoring_case, &doc, "iD", "id"},
      {"MemberIgnoringCase", ignoring_case, &doc, "S", "s"},
      {"MemberIgnoringCase", ignoring_case, &doc, "É", nullptr},  // ASCII letters only
      {"MemberIgnoringCase", ignoring_case, &doc, "i", nullptr},
      {"MemberIgnoringCase", ignoring_case, &text, "s", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader_name) + " " + std::string(c.key));
    const Value* want = c.found ? doc.Find(c.found) : nullptr;
    // Makes sure an expected key exists, so a wrong key in the table cannot turn an expected hit
    // into a match of two nulls.
    ASSERT_TRUE(!c.found || want);
    EXPECT_EQ(c.read(c.v, c.key), want);
  }
}

TEST(MemberTest, TextReadersGiveEmptyForAnythingButAString) {
  const Value& doc = Doc();
  const Value not_object = Value::String("s");
  for (std::string_view key : {"s", "n", "z", "o", "missing", "a key longer than fourteen bytes"}) {
    SCOPED_TRACE(key);
    const Value* m = doc.Find(key);
    // The expected text is derived independently through Find and the string check, the rule the
    // text readers must follow.
    std::string_view want = m && m->IsString() ? m->Str() : "";
    EXPECT_EQ(TextMember(doc, key), want);
    EXPECT_EQ(TextMember(&doc, key), want);
    EXPECT_EQ(TextOf(m), want);
  }
  EXPECT_EQ(TextMember(doc, "s"), "text");
  EXPECT_EQ(TextMember(not_object, "s"), "");
  EXPECT_EQ(TextMember(nullptr, "s"), "");
  EXPECT_EQ(TextOf(&not_object), "s");
  EXPECT_EQ(TextOf(nullptr), "");
}

TEST(MemberTest, ReadOptionalTextTakesTextAndSkipsNothing) {
  const Value& doc = Doc();
  struct Case {
    const char* key;
    bool ok;
    const char* out;  // what `out`, holding "before", holds afterwards
  } cases[] = {
      {"s", true, "text"},         {"z", true, "before"},
      {"missing", true, "before"}, {"n", false, "before"},
      {"o", false, "before"},      {"a key longer than fourteen bytes", true, "long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Starting from "before" shows which cases leave `out` untouched.
    std::string out = "before";
    EXPECT_EQ(ReadOptionalText(doc.Find(c.key), out), c.ok);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace json
