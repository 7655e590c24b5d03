// Generated trees survive writing and reading back unchanged, in every layout.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace json {
namespace {

using testsupport::IsOk;

// Draws random trees and doubles from one seeded mt19937, so a seed gives the same values on every
// run, and every draw advances that one engine.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Value Tree(int depth) {
    // Pick(9) gives kinds 0 to 8 and Pick(6) only the scalar kinds 0 to 5, so at depth 0 no
    // container is drawn and the recursion stops.
    int kind = Pick(depth > 0 ? 9 : 6);
    switch (kind) {
      case 0:
        return Value();
      case 1:
        return Value::Bool(Pick(2) == 1);
      case 2:
        return Value::NumberText(NumberText());
      case 3:
        // The draw lies in [0, 2^32); less 2^31 it spans [-2^31, 2^31), e.g. 0 gives -2147483648.
        return Value::Int(static_cast<int64_t>(rng_()) - (int64_t{1} << 31));
      case 4:
      case 5:
        return Value::String(Text());
      case 6:
      case 7: {
        Value a = Value::NewArray();
        // Pick(6) gives 0 to 5 elements, so empty arrays are drawn too.
        for (int i = Pick(6); i > 0; --i) a.Arr().push_back(Tree(depth - 1));
        return a;
      }
      default: {
        Value o = Value::NewObject();
        for (int i = Pick(6); i > 0; --i) o.Obj().Set(Text(), Tree(depth - 1));
        return o;
      }
    }
  }

  double Double() {
    // Two 32-bit draws make all 64 bits, so any pattern can come out, NaN, infinities and
    // subnormals included; callers drop the ones that are not finite.
    uint64_t bits = (uint64_t{rng_()} << 32) | rng_();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string NumberText() {
    static const char* const kSamples[] = {
        "0", "-0", "1.50", "1e400", "-1e-400", "12345678901234567890123", "3.14159E+10", "2e-7"};
    // One time in three a fixed text, among them ones out of double range and with more digits
    // than a double holds.
    if (Pick(3) == 0) return kSamples[Pick(8)];
    double d = Double();
    // A text for a NaN or an infinity is not drawn; "7" is used instead.
    return std::isfinite(d) ? FormatDouble(d) : "7";
  }

  // Valid UTF-8 drawn from ASCII (with escapes and HTML characters), two-, three- and four-byte
  // characters, and the line separators.
  std::string Text() {
    static const char* const kPieces[] = {"a",
                                          "Z",
                                          "0",
                                          " ",
                                          "\"",
                                          "\\",
                                          "/",
                                          "<",
                                          ">",
                                          "&",
                                          "\n",
                                          "\t",
                                          std::string_view("\0", 1).data(),
                                          "\x1f",
                                          "\xc3\xa9",
                                          "\xe2\x82\xac",
                                          "\xe2\x80\xa8",
                                          "\xe2\x80\xa9",
                                          "\xf0\x9f\x98\x80",
                                          "\xef\xbb\xbf"};
    std::string s;
    // Pick(20) gives 0 to 19 pieces, so the empty text is drawn too.
    for (int i = Pick(20); i > 0; --i) {
      int p = Pick(20);
      // kPieces[12] points at a NUL, which as a C string appends nothing, so that byte is pushed
      // on its own.
      if (p == 12) {
        s.push_back('\0');
      } else {
        s += kPieces[p];
      }
    }
    return s;
  }

  std::mt19937 rng_;
};

TEST(RoundTrip, GeneratedTreesReadBackIdentically) {
  // The fourth layout indents by four and writes line separators as they are.
  const WriteOptions layouts[] = {kCompact, kReply, kIndented,
                                  WriteOptions{.indent = 4, .escape_line_separators = false}};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    Generator gen(seed);
    Value tree = gen.Tree(6);
    for (const WriteOptions& layout : layouts) {
      auto text = Write(tree, layout);
      ASSERT_THAT(text, IsOk());
      auto back = Parse(*text);
      ASSERT_THAT(back, IsOk()) << *text;
      // Integers come back as their decimal text; compare them through one more write.
      EXPECT_EQ(*Write(*back, layout), *text);
      auto again = Parse(*Write(*back, layout));
      ASSERT_THAT(again, IsOk());
      // The second read must give the same tree as the first, not merely the same text.
      EXPECT_TRUE(Identical(*again, *back));
    }
  }
}

TEST(RoundTrip, DoublesReadBackBitForBit) {
  Generator gen(42);
  int checked = 0;
  while (checked < 20000) {
    double d = gen.Double();
    // Skipped values are not counted: exactly 20000 finite doubles are checked.
    if (!std::isfinite(d)) continue;
    ++checked;
    std::string text = FormatDouble(d);
    auto back = ParseDouble(text);
    ASSERT_TRUE(back) << text;
    // memcmp compares the bits, so -0 read back as 0 fails.
    ASSERT_EQ(std::memcmp(&d, &*back, sizeof d), 0) << text;
  }
}

}  // namespace
}  // namespace json
