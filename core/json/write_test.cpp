#include "core/json/write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace json {
namespace {

using testing::HasSubstr;
using testsupport::FailsWith;

Value Sample() {
  Value v = Value::NewObject();
  v.Obj().Set("b", Value::Int(1));
  v.Obj().Set("a", Value::String("<x> & y"));
  Value list = Value::NewArray();
  list.Arr().push_back(Value::Bool(true));
  list.Arr().push_back(Value());
  list.Arr().push_back(Value::NewObject());
  list.Arr().push_back(Value::NewArray());
  v.Obj().Set("c", list);
  return v;
}

// What a measuring writer counts for `v`: the size of what Write gives.
size_t Measured(const Value& v, const WriteOptions& options = {}) {
  Writer w = Writer::Measuring(options);
  w.Tree(v);
  EXPECT_TRUE(w.Finish());
  return w.Size();
}

TEST(Write, LayoutsAreByteExact) {
  struct Case {
    const char* name;
    WriteOptions options;
    const char* out;
  } cases[] = {
      {"compact", kCompact, R"({"a":"<x> & y","b":1,"c":[true,null,{},[]]})"},
      {"reply", kReply, "{\"a\":\"\\u003cx\\u003e \\u0026 y\",\"b\":1,\"c\":[true,null,{},[]]}\n"},
      {"indented", kIndented,
       "{\n  \"a\": \"\\u003cx\\u003e \\u0026 y\",\n  \"b\": 1,\n  \"c\": [\n    true,\n    null,\n"
       "    {},\n    []\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*Write(Sample(), c.options), c.out);
    EXPECT_EQ(Measured(Sample(), c.options), std::string_view(c.out).size());
  }
  EXPECT_EQ(*Write(Value::NewObject(), kIndented), "{}\n");
  EXPECT_EQ(*Write(Value::String("s"), kIndented), "\"s\"\n");
}

TEST(Write, StringEscapes) {
  struct Case {
    std::string in;
    WriteOptions options;
    std::string out;
  } cases[] = {
      {"quote\" back\\ slash/", kCompact, R"("quote\" back\\ slash/")"},
      {"\n\r\t\b\f", kCompact, R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), kCompact, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", kCompact, R"("\u2028|\u2029")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", WriteOptions{.escape_line_separators = false},
       "\"\xe2\x80\xa8|\xe2\x80\xa9\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", kReply, "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"\n"},
      // Invalid UTF-8: each bad byte becomes U+FFFD; a good sequence after it is kept.
      {"a\xff"
       "b\xc3",
       kCompact, R"("a\ufffdb\ufffd")"},
      {"\xed\xa0\x80", kCompact, R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xc0\xaf", kCompact, R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xf4\x90\x80\x80", kCompact, R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"<&>", kCompact, R"("<&>")"},
      {"<&>", kReply, "\"\\u003c\\u0026\\u003e\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(*Write(Value::String(c.in), c.options), c.out);
    EXPECT_EQ(Measured(Value::String(c.in), c.options), c.out.size());
  }
}

// Long strings are scanned sixteen bytes at a time: every escape must be found at every place.
TEST(Write, EscapesAreFoundAtEveryPositionOfLongStrings) {
  struct Special {
    std::string raw, compact, reply;
  } specials[] = {
      {"\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\"},
      {"\n", "\\n", "\\n"},
      {std::string(1, '\0'), "\\u0000", "\\u0000"},
      {"<", "<", "\\u003c"},
      {"&", "&", "\\u0026"},
      {"\x7f", "\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\\u2028", "\\u2028"},
      {"\xff", "\\ufffd", "\\ufffd"},
  };
  for (const Special& sp : specials) {
    // Short texts and texts long enough to be sized before they are quoted.
    for (size_t length : {40, 100}) {
      for (size_t at = 0; at <= length; ++at) {
        SCOPED_TRACE(sp.compact + " at " + std::to_string(at) + " of " + std::to_string(length));
        const std::string a(at, 'a'), b(length - at, 'b');
        std::string in = a + sp.raw + b;
        const std::string compact = "\"" + a + sp.compact + b + "\"";
        EXPECT_EQ(*Write(Value::String(in), kCompact), compact);
        EXPECT_EQ(*Write(Value::String(in), kReply), "\"" + a + sp.reply + b + "\"\n");
        EXPECT_EQ(QuotedSize(in), sp.compact.size() + length + 2);
        EXPECT_EQ(QuotedSize(in, kReply), sp.reply.size() + length + 2);
        // The streaming writer and AppendQuoted, after text already there.
        std::string streamed = "[";
        Writer w(streamed, kReply);
        w.String(in);
        ASSERT_TRUE(w.Finish());
        EXPECT_EQ(streamed, "[\"" + a + sp.reply + b + "\"\n");
        std::string appended = "x";
        AppendQuoted(appended, in);
        EXPECT_EQ(appended, "x" + compact);
      }
    }
  }
}

// A text the writer wrote is measured by its quotes, backslashes and HTML characters alone,
// whatever characters lie across its blocks of sixteen bytes.
TEST(Write, WrittenQuotedSizeIsQuotedSizeOfWrittenText) {
  const std::string specials[] = {
      "\"",   "\\",       "\n",           std::string(1, '\0'), "<>&",
      "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80",   "\xff\xc3 \\\""};
  for (const std::string& special : specials) {
    for (size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(testing::PrintToString(special) + " at " + std::to_string(at));
      Value doc = Value::NewObject();
      doc.Obj().Set("t", Value::String(std::string(at, 'a') + special + "\xc3\xa8z"));
      Value list = Value::NewArray();
      list.Arr().push_back(Value::String(special + std::string(at % 17, '<')));
      doc.Obj().Set("l", std::move(list));
      for (const WriteOptions& written_as : {kCompact, WriteOptions{.escape_html = true}}) {
        auto written = Write(doc, written_as);
        ASSERT_TRUE(written);
        for (const WriteOptions& quoted_as : {kCompact, kReply}) {
          EXPECT_EQ(WrittenQuotedSize(*written, quoted_as), QuotedSize(*written, quoted_as));
        }
      }
    }
  }
}

// A text handed on in pieces, cut anywhere between characters, makes the quoted whole.
TEST(Write, QuotedInPiecesMakeTheQuotedWhole) {
  const std::string texts[] = {
      "",
      "plain text",
      std::string(R"({"k":"v\"x","l":[1,"<&>"]})") + std::string(1, '\0') + "\n\t\x7f",
      "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 \xe2\x80\xa9",
      // Invalid UTF-8: a lead byte cut short, a run of continuation bytes, an encoded surrogate.
      "a\xe2\x80" + std::string(40, '\x80') + "b\xed\xa0\x80\xff\xc3",
  };
  for (const WriteOptions& options : {kCompact, kReply}) {
    for (const std::string& text : texts) {
      std::string whole;
      AppendQuoted(whole, text, options);
      for (size_t piece : {0, 1, 2, 3, 5, 16, 63, 64, 1000}) {
        SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
        std::string joined;
        size_t calls = 0;
        ASSERT_TRUE(QuotedInPieces(text, options, piece, [&](std::string_view part) {
          joined += part;
          ++calls;
          return base::Status{};
        }));
        EXPECT_EQ(joined, whole);
        EXPECT_LE(calls, std::max<size_t>(text.size(), 1));
      }
    }
  }
  // A failure of the receiver stops it.
  size_t calls = 0;
  auto st = QuotedInPieces("abcdef", kCompact, 2, [&](std::string_view) -> base::Status {
    ++calls;
    return base::Fail("full");
  });
  EXPECT_THAT(st, FailsWith("full"));
  EXPECT_EQ(calls, 1u);
}

// The calls of a record with every kind of field.
void WriteRecord(Writer& w) {
  w.BeginObject();
  w.Field("zeta", "first");
  w.FieldInt("alpha", -7);
  w.Key("nested");
  w.BeginArray();
  w.Double(0.5);
  w.NumberText("1.50");
  w.Uint(18446744073709551615u);
  w.Raw(R"({"raw" :1})");
  w.EndArray();
  w.FieldBool("ok", false);
  w.Key("bytes");
  w.Base64(std::string("\xff\x00<", 3));
  w.EndObject();
}

TEST(Write, RecordsKeepDeclaredFieldOrder) {
  std::string out = "prefix";
  Writer w(out, kIndented);
  WriteRecord(w);
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(w.Size(), out.size() - 6);
  EXPECT_EQ(out.substr(0, 6), "prefix");
  out.erase(0, 6);
  EXPECT_EQ(out,
            "{\n  \"zeta\": \"first\",\n  \"alpha\": -7,\n  \"nested\": [\n    0.5,\n    1.50,\n"
            "    18446744073709551615,\n    {\"raw\" :1}\n  ],\n  \"ok\": false,\n"
            "  \"bytes\": \"/wA8\"\n}\n");
  for (const WriteOptions& options : {kCompact, kReply, kIndented}) {
    Writer measuring = Writer::Measuring(options);
    WriteRecord(measuring);
    ASSERT_TRUE(measuring.Finish());
    std::string written;
    Writer writing(written, options);
    WriteRecord(writing);
    ASSERT_TRUE(writing.Finish());
    EXPECT_EQ(measuring.Size(), written.size());
  }
  for (size_t n = 0; n <= 4; ++n) {
    SCOPED_TRACE(n);
    std::string written;
    Writer writing(written);
    writing.Base64(std::string(n, 'x'));
    Writer measuring = Writer::Measuring();
    measuring.Base64(std::string(n, 'x'));
    EXPECT_EQ(measuring.Size(), written.size());
  }
}

// A generic object goes out sorted; a record among its members keeps its own field order.
TEST(Write, RecordsAmongTheMembersOfATree) {
  auto record = [](Writer& w) {
    w.BeginObject();
    w.Field("z", "<");
    w.FieldInt("a", 1);
    w.EndObject();
  };
  struct Case {
    const char* name;
    const char* tree;
    std::vector<std::string_view> keys;  // of the records, each written by `record`
    const char* want;
  };
  const Case cases[] = {
      {"between", R"({"d":0,"b":1})", {"c"}, R"({"b":1,"c":{"z":"\u003c","a":1},"d":0})"},
      {"first and last",
       R"({"m":0})",
       {"z", "a"},
       R"({"a":{"z":"\u003c","a":1},"m":0,"z":{"z":"\u003c","a":1}})"},
      {"in place of a member",
       R"({"a":[3,2],"b":true})",
       {"a"},
       R"({"a":{"z":"\u003c","a":1},"b":true})"},
      {"no tree", "null", {"r"}, R"({"r":{"z":"\u003c","a":1}})"},
      {"no records", R"({"y":{"b":1,"a":2}})", {}, R"({"y":{"a":2,"b":1}})"},
      // Bytes compare unsigned: "\xc3" of an "é" comes after every ASCII letter.
      {"byte order",
       R"({"ab":1,"a":2})",
       {"a\xc3\xa9", "aa"},
       "{\"a\":2,\"aa\":{\"z\":\"\\u003c\",\"a\":1},\"ab\":1,"
       "\"a\xc3\xa9\":{\"z\":\"\\u003c\",\"a\":1}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WrittenMember> records;
    for (std::string_view k : c.keys) records.push_back({k, record});
    std::string out;
    Writer w(out, kReply);
    w.ObjectWith(*Parse(c.tree), records);
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(out, std::string(c.want) + "\n");
  }
}

// Writes `v` one value at a time with the calls of a record: the reference for Writer::Tree and
// Write, which size their output first and then fill it.
void OneByOne(Writer& w, const Value& v) {
  switch (v.type()) {
    case Type::kNull:
      w.Null();
      return;
    case Type::kBool:
      w.Bool(v.AsBool());
      return;
    case Type::kNumber:
      switch (v.Form()) {
        case NumberForm::kInt:
          w.Int(v.AsInt());
          return;
        case NumberForm::kDouble:
          w.Double(v.AsDouble());
          return;
        case NumberForm::kText:
          w.NumberText(v.NumberTextView());
          return;
      }
      return;
    case Type::kString:
      w.String(v.Str());
      return;
    case Type::kArray:
      w.BeginArray();
      for (const Value& item : v.Arr()) OneByOne(w, item);
      w.EndArray();
      return;
    case Type::kObject:
      w.BeginObject();
      for (const Member& m : v.Obj()) {
        w.Key(m.Key());
        OneByOne(w, m.value);
      }
      w.EndObject();
      return;
  }
}

// Texts that need escaping, or not, at every place of strings and keys held in place or not;
// numbers of every form, doubles of the longest text among them; empty and nested containers.
Value Awkward() {
  const std::string specials[] = {
      "\"", "<", "&", "\n", std::string(1, '\0'), "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xff"};
  Value texts = Value::NewArray();
  Value keyed = Value::NewObject();
  for (size_t size : {0, 1, 7, 13, 14, 15, 16, 17, 31, 40}) {
    texts.Arr().push_back(Value::String(std::string(size, 'p')));
    for (const std::string& special : specials) {
      for (size_t at = 0; at <= size; at += size / 3 + 1) {
        std::string text = std::string(at, 'a') + special + std::string(size - at, 'b');
        texts.Arr().push_back(Value::String(text));
        keyed.Obj().Set(text, Value::Int(static_cast<int64_t>(size)));
      }
    }
  }
  // Quotes and backslashes only, many to a block of sixteen: a JSON text held in a string.
  for (const char* text :
       {R"({"a":"b\"c","d":["\\",""],"e":{"f":"\\\""}})", R"(""""""""""""""""""""""""""""""""""")",
        R"(\\\\\\\\\\\\\\\\\)", R"("\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\")"}) {
    texts.Arr().push_back(Value::String(text));
    texts.Arr().push_back(Value::String(std::string(text) + "<\n" + text));
  }
  Value numbers = Value::NewArray();
  for (double d : {0.0, -0.0, 0.1, -0.0000012345678901234567, 1e21, -2.2250738585072014e-308}) {
    numbers.Arr().push_back(Value::Double(d));
  }
  numbers.Arr().push_back(Value::Int(std::numeric_limits<int64_t>::min()));
  numbers.Arr().push_back(Value::Int(std::numeric_limits<int64_t>::max()));
  numbers.Arr().push_back(Value::Int(0));
  numbers.Arr().push_back(Value::NumberText("-1.50e+300"));
  Value v = Value::NewObject();
  v.Obj().Set("texts", texts);
  v.Obj().Set("keyed", keyed);
  v.Obj().Set("numbers", numbers);
  v.Obj().Set("empty", Value::NewArray());
  v.Obj().Set("nested", *Parse(R"([[[{}],{"a":[null,true,false]}],{}])"));
  return v;
}

// A tree written at once gives the bytes of the same tree written one value at a time, in every
// layout, at any depth of a record, after output already there whatever its size and the room
// left after it; a measuring writer counts those bytes exactly.
TEST(Write, TreesAtOnceMatchTheirValuesOneByOne) {
  const Value tree = Awkward();
  const WriteOptions layouts[] = {kCompact, kReply, kIndented,
                                  WriteOptions{.indent = 3, .escape_line_separators = false}};
  for (const WriteOptions& options : layouts) {
    SCOPED_TRACE(options.indent);
    std::string want;
    Writer reference(want, options);
    OneByOne(reference, tree);
    ASSERT_TRUE(reference.Finish());
    EXPECT_EQ(*Write(tree, options), want);
    EXPECT_EQ(Measured(tree, options), want.size());
    for (size_t before : {0, 1, 15, 16, 100}) {
      for (bool tight : {false, true}) {
        SCOPED_TRACE(std::to_string(before) + (tight ? " tight" : " roomy"));
        std::string out(before, '.'), expected;
        if (tight) out.shrink_to_fit();
        Writer w(out, options), r(expected, options);
        for (Writer* each : {&w, &r}) {
          each->BeginArray();
          each->BeginObject();
          each->Key("t");
        }
        w.Tree(tree);
        OneByOne(r, tree);
        for (Writer* each : {&w, &r}) {
          each->EndObject();
          each->Int(1);
          each->EndArray();
          ASSERT_TRUE(each->Finish());
        }
        EXPECT_EQ(out, std::string(before, '.') + expected);
      }
    }
  }
}

// Output with room already there gets the tree written without measuring it first, and grows
// when the tree needs more: the bytes are those of the tree measured first, in every layout.
TEST(Write, TreesWrittenIntoRoomMatchTreesMeasuredFirst) {
  Value big = Value::NewArray();
  for (int i = 0; i < 24; ++i) big.Arr().push_back(Awkward());
  // Texts at and past the length given the room of their longest escaping.
  big.Arr().push_back(Value::String(std::string(4096, '\x01')));
  big.Arr().push_back(Value::String(std::string(5000, '"') + "\xe2\x80\xa8"));
  // Characters across the places where a long text is cut: one of three bytes, a run of bytes
  // that continue nothing, a lead byte cut short.
  big.Arr().push_back(Value::String(std::string(4095, '<') + "\xe2\x80\xa8" +
                                    std::string(4090, 'b') + "\xff" + std::string(20, '\x80') +
                                    std::string(4000, '&') + "\xe2\x80" + "\\\n"));
  const WriteOptions layouts[] = {kCompact, kReply, kIndented};
  for (const WriteOptions& options : layouts) {
    SCOPED_TRACE(options.indent);
    const std::string want = *Write(big, options);
    ASSERT_GT(want.size(), size_t{200} << 10);
    for (size_t room : {size_t{64} << 10, size_t{150} << 10, want.size(), size_t{8} << 20}) {
      SCOPED_TRACE(room);
      EXPECT_EQ(*Write(big, options, room), want);
      // Inside a record, after output already there.
      std::string out(100, '.'), expected(100, '.');
      out.reserve(100 + room);
      expected.shrink_to_fit();
      Writer w(out, options), r(expected, options);
      for (Writer* each : {&w, &r}) {
        each->BeginArray();
        each->Tree(big);
        each->Tree(Sample());
        each->EndArray();
        ASSERT_TRUE(each->Finish());
      }
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(Write, NonFiniteDoublesFail) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Value v = Value::NewArray();
    v.Arr().push_back(Value::Double(d));
    auto out = Write(v);
    EXPECT_THAT(out, FailsWith(HasSubstr("unsupported value")));
  }
  // Inside a record too, and counted by a measuring writer: the first one met is named.
  Value both = *Parse("[1]");
  both.Arr().push_back(Value::Double(std::numeric_limits<double>::infinity()));
  both.Arr().push_back(Value::Double(std::nan("")));
  std::string out, roomy;
  roomy.reserve(1 << 20);
  Writer writing(out);
  Writer within(roomy);
  Writer measuring = Writer::Measuring();
  for (Writer* w : {&writing, &within, &measuring}) {
    w->BeginArray();
    w->Tree(both);
    w->EndArray();
    EXPECT_THAT(w->Finish(), FailsWith("json: unsupported value: infinity"));
  }
  EXPECT_THAT(Write(both, kCompact, 1 << 20), FailsWith("json: unsupported value: infinity"));
}

TEST(Write, NumberFormsAreWrittenAsTheyAre) {
  Value v = Value::NewArray();
  v.Arr().push_back(Value::NumberText("1.0e+2"));
  v.Arr().push_back(Value::Int(std::numeric_limits<int64_t>::min()));
  v.Arr().push_back(Value::Double(1e21));
  v.Arr().push_back(Value::Double(-0.0));
  EXPECT_EQ(*Write(v), "[1.0e+2,-9223372036854775808,1e+21,-0]");
  EXPECT_EQ(Measured(v), Write(v)->size());
}

TEST(Write, DoubleTreesWriteEveryNumberAsItsDouble) {
  struct Case {
    const char* text;
    int depth;
    TreeFault fault;
    const char* want;
  } cases[] = {
      {R"({"b":[1.0e+2,3.0,-0.0,1e21,0.0000001],"a":"<"})", 2, TreeFault::kNone,
       R"({"a":"<","b":[100,3,-0,1e+21,1e-7]})"},
      {"[[1]]", 2, TreeFault::kNone, "[[1]]"},
      {"[[[1]]]", 2, TreeFault::kTooDeep, nullptr},
      {"[1e999]", 2, TreeFault::kNotFinite, nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    std::string out;
    Writer w(out);
    EXPECT_EQ(WriteDoubleTree(w, *Parse(tc.text), tc.depth), tc.fault);
    if (tc.want != nullptr) {
      ASSERT_TRUE(w.Finish());
      EXPECT_EQ(out, tc.want);
    }
  }
}

}  // namespace
}  // namespace json
