/*
 * Holds the scanner TokenLength to its reference PatternTokenLength: first a table of edge cases
 * where both must give the listed length, then a seeded random corpus where the two must agree at
 * every offset of every text.
 */
#include "core/machineexpr/token.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace machineexpr {
namespace {

TEST(Token, TrickyTokensHaveTheLengthsOfThePattern) {
  struct Case {
    std::string text;
    size_t want;
  };
  // Worked lengths: "1E-07x" is 5 (the mantissa "1", then E, sign and "07", stopping at x); "1e+"
  // is 1 because an exponent counts only when a digit follows it; "12.34.5" is 5 because a number
  // takes one fraction; "trueé" is 4 because the word boundary looks only at ASCII word
  // characters.
  const Case cases[] = {
      {"$a", 2},
      {"$a.b_c-d9 x", 9},
      {"$A", 0},
      {"$", 0},
      {"$1", 0},
      {"$é", 0},
      {"12", 2},
      {"1.", 2},
      {"1.e5", 4},
      {".5", 2},
      {".", 0},
      {".e1", 0},
      {"1e", 1},
      {"1e+", 1},
      {"1E-07x", 5},
      {"12.34.5", 5},
      {"٣", 0},  // an Arabic-Indic digit is no digit here
      {"true", 4},
      {"true)", 4},
      {"truex", 0},
      {"true_", 0},
      {"true1", 0},
      {"trueé", 4},
      {"True", 0},
      {"false", 5},
      {"fals", 0},
      {"and", 3},
      {"AnD(", 3},
      {"andy", 0},
      {"OR", 2},
      {"or-", 2},
      {"ore", 0},
      {"o", 0},
      {"&&", 2},
      {"&", 0},
      {"& &", 0},
      {"||", 2},
      {"|", 0},
      {"==", 2},
      {"=", 1},
      {"=<", 1},
      {"!=", 2},
      {"!", 1},
      {"<=", 2},
      {"<", 1},
      {">=", 2},
      {">>", 1},
      {"-1", 1},
      {"?", 1},
      {":", 1},
      {"%", 0},
      {"^", 0},
      {R"("")", 2},
      {R"("a\"b" x)", 6},
      {R"("\u00e9\/\b\f\n\r\t\\")", 22},
      {R"("\u00G0")", 0},
      {R"("\u00e")", 0},
      {R"("\x")", 0},
      {R"("\)", 0},
      {R"("open)", 0},
      {"\"tab\there\"", 0},
      {"\"del\x7f\"", 6},
      {"\"é\"", 4},
      {"\"\xE0\x80\x80\"", 5},      // overlong: taken, as the pattern does
      {"\"\xED\xA0\x80\"", 5},      // a surrogate: taken
      {"\"\xF4\x90\x80\x80\"", 6},  // past U+10FFFF: taken
      {"\"\xC0\x80\"", 0},
      {"\"\xC1\xBF\"", 0},
      {"\"\xF5\x80\x80\x80\"", 0},
      {"\"\x80\"", 0},
      {"\"\xC2\"", 0},
      {"\"\xE2\x82\"", 0},
      {std::string("\"a\0b\"", 5), 0},
      {"", 0},
      {" 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(PatternTokenLength(c.text), c.want);
    EXPECT_EQ(TokenLength(c.text), c.want);
  }
}

// Texts built from the pieces tokens are made of, and random bytes among them, give the same
// token at every position either way.
TEST(Token, ScannerAgreesWithThePatternOnAGeneratedCorpus) {
  // Fragments of every token kind, plus bytes just inside and just outside the UTF-8 lead ranges
  // the string rule accepts, continuation bytes, control bytes and NUL, so that random joins land
  // where scanner and pattern could part.
  const std::string pieces[] = {
      "$",    "a",    "Z",    "0",    "9",    ".",     "_",
      "-",    "e",    "E",    "+",    "true", "false", "and",
      "AND",  "Or",   "oR",   "&",    "|",    "=",     "!",
      "<",    ">",    "(",    ")",    "*",    "/",     "?",
      ":",    "\"",   "\\",   "\\u",  "u",    "00",    "fF",
      "b",    "n",    "t",    " ",    "é",    "\xE0",  "\x80",
      "\xBF", "\xC1", "\xF4", "\xF5", "\x1f", "\x7f",  std::string(1, '\0'),
  };
  // A fixed seed gives the same corpus on every run, so a failure reproduces.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 50000; ++n) {
    std::string text;
    for (int k = length(rng); k > 0; --k) {
      // About one slot in sixteen (16 of 256 values) becomes an arbitrary byte instead of a piece.
      if (byte(rng) < 16) {
        text += static_cast<char>(byte(rng));
      } else {
        text += pieces[piece(rng)];
      }
    }
    // Every suffix is tried, not only token starts, so scanning from inside strings and numbers is
    // compared too; the assertion stops at the first disagreement and names the text and offset.
    for (size_t at = 0; at < text.size(); ++at) {
      std::string_view rest = std::string_view(text).substr(at);
      ASSERT_EQ(TokenLength(rest), PatternTokenLength(rest))
          << testing::PrintToString(text) << " at " << at;
    }
  }
}

}  // namespace
}  // namespace machineexpr
