// The scanner dispatches on the first byte: every rule starts with a byte no other rule may
// start with, except where a longer operator (<=) shadows its first character (<), so the
// first rule that matches is the one the regular expression's ordered alternation picks.
#include "core/machineexpr/token.h"

#include "core/base/pattern.h"

namespace machineexpr {

namespace {

bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool Lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool Letter(unsigned char c) { return Lower(c | 0x20); }
// The word characters of a word boundary: ASCII only.
bool Word(unsigned char c) { return Digit(c) || Letter(c) || c == '_'; }
bool Hex(unsigned char c) { return Digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

unsigned char At(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

size_t Digits(std::string_view s, size_t i) {
  while (i < s.size() && Digit(At(s, i))) ++i;
  return i;
}

size_t Variable(std::string_view s) {
  if (s.size() < 2 || !Lower(At(s, 1))) return 0;
  size_t i = 2;
  while (i < s.size()) {
    unsigned char c = At(s, i);
    if (!(Digit(c) || Letter(c) || c == '.' || c == '_' || c == '-')) break;
    ++i;
  }
  return i;
}

size_t Number(std::string_view s) {
  size_t i = 0;
  if (At(s, 0) == '.') {
    if (s.size() < 2 || !Digit(At(s, 1))) return 0;
    i = Digits(s, 1);
  } else {
    i = Digits(s, 0);
    if (i < s.size() && s[i] == '.') i = Digits(s, i + 1);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && Digit(At(s, j))) i = Digits(s, j);
  }
  return i;
}

// `word` (lower case) at the start of `s`, ending at a word boundary.
size_t Keyword(std::string_view s, std::string_view word, bool any_case) {
  if (s.size() < word.size()) return 0;
  for (size_t i = 0; i < word.size(); ++i) {
    unsigned char c = At(s, i);
    if (any_case && Letter(c)) c |= 0x20;
    if (c != static_cast<unsigned char>(word[i])) return 0;
  }
  if (s.size() > word.size() && Word(At(s, word.size()))) return 0;
  return word.size();
}

// Non-ASCII characters are taken as the regular expression engine takes UTF-8: a lead byte
// C2-F4 and its continuation bytes, without the finer checks of overlong forms, surrogates
// and the top of the range.
size_t String(std::string_view s) {
  size_t i = 1;
  while (i < s.size()) {
    unsigned char c = At(s, i);
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 >= s.size()) return 0;
      switch (s[i + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          i += 2;
          continue;
        case 'u':
          if (i + 6 > s.size()) return 0;
          for (size_t k = i + 2; k < i + 6; ++k) {
            if (!Hex(At(s, k))) return 0;
          }
          i += 6;
          continue;
        default:
          return 0;
      }
    }
    if (c < 0x20) return 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (size_t k = i + 1; k < i + len; ++k) {
      if (!Continuation(At(s, k))) return 0;
    }
    i += len;
  }
  return 0;
}

// A two-character operator whose second character is `second`, else the single `first`
// when it is an operator of its own.
size_t Pair(std::string_view s, char second, bool single) {
  if (s.size() >= 2 && s[1] == second) return 2;
  return single ? 1 : 0;
}

}  // namespace

size_t TokenLength(std::string_view text) {
  if (text.empty()) return 0;
  switch (text[0]) {
    case '$':
      return Variable(text);
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Number(text);
    case 't':
      return Keyword(text, "true", false);
    case 'f':
      return Keyword(text, "false", false);
    case 'a':
    case 'A':
      return Keyword(text, "and", true);
    case 'o':
    case 'O':
      return Keyword(text, "or", true);
    case '"':
      return String(text);
    case '&':
      return Pair(text, '&', false);
    case '|':
      return Pair(text, '|', false);
    case '=':
    case '!':
    case '<':
    case '>':
      return Pair(text, '=', true);
    case '(':
    case ')':
    case '+':
    case '*':
    case '/':
    case '?':
    case ':':
    case '-':
      return 1;
    default:
      return 0;
  }
}

size_t PatternTokenLength(std::string_view text) {
  static const RE2& pattern = base::MustCompile(
      R"re(^(?:\$[a-z][A-Za-z0-9._-]*|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|true\b|false\b|(?i:and|or)\b|&&|\|\||==|!=|<=|>=|"([^"\\\x00-\x1f]|\\(["\\/bfnrt]|u[0-9a-fA-F]{4}))*"|[()!+*/=<>?:-]))re");
  re2::StringPiece rest(text.data(), text.size()), match;
  if (!pattern.Match(rest, 0, rest.size(), RE2::ANCHOR_START, &match, 1)) return 0;
  return match.size();
}

}  // namespace machineexpr
