/*
 * Splits member paths into tokens and follows them through JSON values. Tokens finds each name or
 * bracketed index with one pattern and refuses any text between matches, so "limits[255].max"
 * gives "limits", "255" and "max". atPath resolves each token against the current value and
 * returns null on any miss.
 */
#include "core/internalstate/path.h"

#include <charconv>

#include "core/base/pattern.h"
#include "core/internalstate/value.h"

namespace internalstate {

namespace {

const RE2& PathToken() {
  static const RE2& re = base::MustCompile(R"re(([^.[\]]+)|\[(0|[1-9][0-9]*)\])re");
  return re;
}

}  // namespace

base::Result<std::vector<std::string>> Tokens(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return base::Fail(kInvalidPath);
  const RE2& pattern = PathToken();
  const re2::StringPiece text(path.data(), path.size());
  std::vector<std::string> tokens;
  size_t end = 0;  // where the previous token ended
  re2::StringPiece m[3];
  while (end < path.size() && pattern.Match(text, end, text.size(), RE2::UNANCHORED, m, 3)) {
    const size_t start = static_cast<size_t>(m[0].data() - path.data());
    // RE2 leaves an unmatched group null, which tells a name from an index.
    const bool name = m[1].data() != nullptr;
    // The first token must start at 0, a name must follow a single dot, and an index must follow
    // directly; in "a..b" the match "b" starts two bytes after "a" and is refused.
    if (tokens.empty() ? start != 0
                       : (name ? start != end + 1 || path[end] != '.' : start != end)) {
      return base::Fail(kInvalidSeparator);
    }
    if (name) {
      std::string_view key(m[1].data(), m[1].size());
      if (!keyValid(key)) return base::Fail(kUnsafeKey);
      tokens.emplace_back(key);
    } else {
      std::string_view digits(m[2].data(), m[2].size());
      int index = 0;
      for (char c : digits.substr(0, 4)) index = index * 10 + (c - '0');
      if (index > kMaxIndex) return base::Fail(kIndexBudget);
      tokens.emplace_back(digits);
    }
    end = start + m[0].size();
  }
  // Trailing text the pattern skips, such as the dot in "a.", leaves end short of the size.
  if (end != path.size() || tokens.size() > kMaxPathTokens) return base::Fail(kInvalidPath);
  return tokens;
}

const json::Value* atPath(const json::Value& v, std::string_view path) {
  base::Result<std::vector<std::string>> tokens = Tokens(path);
  if (!tokens) return nullptr;
  const json::Value* at = &v;
  for (const std::string& token : *tokens) {
    if (at->IsObject()) {
      at = at->Obj().Find(token);
    } else if (at->IsArray()) {
      size_t index = 0;
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (ec != std::errc() || p != token.data() + token.size() || index >= at->Arr().size()) {
        return nullptr;
      }
      at = &at->Arr()[index];
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace internalstate
