#include "core/numeric/scaling.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/matchers.h"

namespace numeric {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// `n` X terms joined by "+".
std::string Terms(int n) {
  std::string s = "X";
  for (int i = 1; i < n; ++i) s += "+X";
  return s;
}

// `formula` behind blanks, `width` bytes in all, that no earlier call gave: a text that no parse
// before it in this process (another test, or this one run again) has left in a cache.
std::string Unseen(std::string_view formula, size_t width) {
  static unsigned calls = 0;
  std::string blanks(width - formula.size(), ' ');
  for (unsigned n = ++calls, i = 0; n != 0; n >>= 1, ++i) {
    if (n & 1) blanks[i] = '\t';
  }
  return blanks + std::string(formula);
}

TEST(ParseScaling, ReadsAffineFormulas) {
  struct Case {
    std::string text;
    double scale;
    double offset;
  };
  const Case cases[] = {
      {"X", 1, 0},
      {"y = 2*X + 3", 2, 3},
      {"Y=(X-32)*5/9", 5.0 / 9, -160.0 / 9},
      {"X/10", 0.1, 0},
      {"x", 1, 0},
      {"-X", -1, 0},
      {"+-+X", -1, 0},
      {"2*(3+X)", 2, 6},
      {"(X)*(2)", 2, 0},
      {"3*X*2/4 - 1", 1.5, -1},
      {"1.e1*X + .5", 10, 0.5},
      {"X*1e-300 * 1e300", 1, 0},                               // each step finite
      {"X + 1e-400", 1, 0},                                     // below the double range: zero
      {"\tX\r\n+\n1 ", 1, 1},                                   // blanks between tokens
      {"\xc2\xa0 Y \xe3\x80\x80=\xc2\x85X\xe2\x80\xa8", 1, 0},  // Unicode white space at the ends
      {Terms(64), 64, 0},
      {"X" + std::string(509, ' ') + "+0", 1, 0},  // 512 bytes
      {"-(-(X))", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Affine> a = ParseScaling(c.text);
    ASSERT_THAT(a, IsOk());
    EXPECT_EQ(a->Scale, c.scale);
    EXPECT_EQ(a->Offset, c.offset);
  }
}

TEST(ParseScaling, RefusesWithTheParsersMessages) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"2", kNoInverse},
      {"X-X", kNoInverse},
      {"0*X", kNoInverse},
      {"X)", kNoInverse},
      {"X % 2", kNoInverse},
      {"X*1e-310", kNoInverse},       // a subnormal scale has no finite inverse
      {"X\xc2\xa0+1", kNoInverse},    // U+00A0 is no blank inside the formula
      {"X\xef\xbb\xbf", kNoInverse},  // U+FEFF is not trimmed
      {"X*X", kNonlinear},
      {"(X+1)*(X-1)", kNonlinear},
      {"1/X", kDivideByConstant},
      {"X/0", kDivideByConstant},
      {"X/(2-2)", kDivideByConstant},
      {"X/(X*0)", kDivideByConstant},
      {"(X+1", kUnclosedParenthesis},
      {"((X)", kUnclosedParenthesis},
      {"y", kUnsupported},
      {"y 2", kUnsupported},
      {"2*Z", kUnsupported},
      {"X+", kUnsupported},
      {"()", kUnsupported},
      {"X^2", kNoInverse},
      {"Y =", kInvalidFormula},
      {"", kInvalidFormula},
      {" \t\xe3\x80\x80", kInvalidFormula},
      {"X" + std::string(510, ' ') + "+0", kInvalidFormula},  // 513 bytes
      {Terms(65), kTooComplex},
      {std::string(64, '-') + "X", kTooComplex},  // every sign is a primary
      {"X*1e308*10", kNonFinite},
      {"X/1e-310", kNonFinite},
      {"X+1e308+1e308", kNonFinite},
      {"1e400*X", "number out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Affine> a = ParseScaling(c.text);
    EXPECT_THAT(a, FailsWith(c.error));
  }
}

TEST(ParseScaling, CachedResultsMatchFreshOnes) {
  // The same formula with and without surrounding blanks: two keys, one result.
  for (int round = 0; round < 2; ++round) {
    base::Result<Affine> bare = ParseScaling("X*4 - 1");
    base::Result<Affine> padded = ParseScaling("  X*4 - 1\t");
    ASSERT_TRUE(bare && padded);
    EXPECT_EQ(bare->Scale, 4);
    EXPECT_EQ(padded->Scale, 4);
    EXPECT_EQ(bare->Offset, -1);
    EXPECT_EQ(padded->Offset, -1);
  }
  // A failed formula is not kept: it fails again, and its correction parses.
  EXPECT_FALSE(ParseScaling("X*Y"));
  EXPECT_FALSE(ParseScaling("X*Y"));
  // Long padding is parsed every time and gives the same answer, without a cache lookup: such a
  // text is never kept, so hashing it under the cache's lock would be wasted.
  const std::string padded = std::string(4096, ' ') + "X/4" + std::string(4096, ' ');
  const size_t lookups = ScalingCacheLookups();
  for (int round = 0; round < 2; ++round) EXPECT_EQ(ParseScaling(padded)->Scale, 0.25);
  EXPECT_EQ(ScalingCacheLookups(), lookups);
  // The longest kept key (1,024 bytes) is still looked up.
  const std::string longest = Unseen("X/4", 1024);
  EXPECT_EQ(ParseScaling(longest)->Scale, 0.25);
  EXPECT_EQ(ScalingCacheLookups(), lookups + 1);
}

TEST(ParseScaling, AThreadReadsAFormulaAgainWithoutTheSharedCache) {
  // Compilations side by side would otherwise meet at the shared cache's lock on every read.
  const std::string text = Unseen("X*5 + 1", 40);
  const size_t lookups = ScalingCacheLookups();
  for (int round = 0; round < 3; ++round) EXPECT_EQ(ParseScaling(text)->Offset, 1);
  EXPECT_EQ(ScalingCacheLookups(), lookups + 1);
  // Another thread has its own: it asks the shared cache once.
  std::thread([&] { EXPECT_EQ(ParseScaling(text)->Scale, 5); }).join();
  EXPECT_EQ(ScalingCacheLookups(), lookups + 2);
}

TEST(ParseScaling, ParsesCorrectlyPastTheCacheBoundFromManyThreads) {
  // More distinct formulas than the cache holds, parsed from four threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 700; ++i) {
        const int k = t * 700 + i;
        base::Result<Affine> a = ParseScaling("X*2 + " + std::to_string(k));
        ASSERT_THAT(a, IsOk());
        EXPECT_EQ(a->Scale, 2);
        EXPECT_EQ(a->Offset, k);
        // Every thread also reads a formula the others read.
        base::Result<Affine> shared = ParseScaling("(X - 10) / 2");
        ASSERT_THAT(shared, IsOk());
        EXPECT_EQ(shared->Scale, 0.5);
        EXPECT_EQ(shared->Offset, -5);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  base::Result<Affine> late = ParseScaling("X*3 + 0.5");
  ASSERT_THAT(late, IsOk());
  EXPECT_EQ(late->Scale, 3);
  EXPECT_EQ(late->Offset, 0.5);
}

}  // namespace
}  // namespace numeric
