/*
 * Turns a scaling formula such as "Y = 2*X + 3" into an Affine pair of Scale and Offset. It
 * accepts only formulas linear in X with a finite, nonzero scale. A recursive-descent parser
 * checks every intermediate result for finite values. Results are kept under the exact input text
 * in a per-thread map read without locking and in a bounded shared map behind a mutex. Failed
 * parses are never cached.
 */
#include "core/numeric/scaling.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/base/pattern.h"
#include "core/base/text.h"
#include "core/json/number.h"

namespace numeric {

namespace {

// Texts longer than this are parsed every time: keeping them would let padding blanks make the
// bounded cache hold an unbounded amount of memory.
constexpr size_t kMaxCachedKey = 2 * kMaxFormulaBytes;

// The pattern is anchored only at the start, so it takes the number at the front of the remaining
// text, such as "12", "1.", ".5" or "2e-3".
const RE2& NumberPattern() {
  static const RE2& re =
      base::MustCompile(R"re(^(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)re");
  return re;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using FormulaMap = std::unordered_map<std::string, Affine, TextHash, std::equal_to<>>;

// The value `formulas` keeps for `text`, into `out`.
bool FindIn(const FormulaMap& formulas, std::string_view text, Affine& out) {
  auto it = formulas.find(text);
  if (it == formulas.end()) return false;
  out = it->second;
  return true;
}

class Cache {
 public:
  // A text the cache never keeps is neither hashed nor looked up under the lock.
  bool Find(std::string_view text, Affine& out) {
    if (text.size() > kMaxCachedKey) return false;
    std::lock_guard lock(mu_);
    ++lookups_;
    return FindIn(entries_, text, out);
  }
  void Store(std::string_view text, Affine a) {
    if (text.size() > kMaxCachedKey) return;
    std::lock_guard lock(mu_);
    // Once the map holds kCacheEntries texts, new ones are not kept, and try_emplace leaves an
    // existing entry unchanged.
    if (entries_.size() < kCacheEntries) entries_.try_emplace(std::string(text), a);
  }
  size_t Lookups() {
    std::lock_guard lock(mu_);
    return lookups_;
  }

 private:
  std::mutex mu_;
  FormulaMap entries_;
  size_t lookups_ = 0;
};

Cache& SharedCache() {
  static Cache* const cache = new Cache();  // outlives every thread that may still parse
  return *cache;
}

base::Status checked(Affine a) {
  if (!std::isfinite(a.Scale) || !std::isfinite(a.Offset)) return base::Fail(kNonFinite);
  return {};
}

// One parse of a formula: recursive descent over sums, products and primaries.
struct parser {
  std::string_view text;
  size_t pos = 0;
  int primaries = 0;

  // Skips only the four ASCII blanks between tokens; ParseScaling trims the ends with
  // IsUnicodeSpace.
  void ws() {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
      ++pos;
    }
  }

  bool Take(char c) {
    ws();
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }

  // For "2*X + 3", product returns {2, 0}, '+' is taken, the next product returns {0, 3}, and the
  // sum is {2, 3}.
  base::Result<Affine> sum() {
    base::Result<Affine> left = product();
    if (!left) return left;
    for (;;) {
      double sign;
      if (Take('+')) {
        sign = 1;
      } else if (Take('-')) {
        sign = -1;
      } else {
        return left;
      }
      base::Result<Affine> right = product();
      if (!right) return right;
      left->Scale += sign * right->Scale;
      left->Offset += sign * right->Offset;
      if (auto ok = checked(*left); !ok) return std::unexpected(std::move(ok.error()));
    }
  }

  base::Result<Affine> product() {
    base::Result<Affine> left = primary();
    if (!left) return left;
    for (;;) {
      bool divide;
      if (Take('*')) {
        divide = false;
      } else if (Take('/')) {
        divide = true;
      } else {
        return left;
      }
      base::Result<Affine> right = primary();
      if (!right) return right;
      if (divide) {
        // Only a nonzero constant may divide: "X/2" gives {0.5, 0}, while "2/X" and "X/0" are
        // refused.
        if (right->Scale != 0 || right->Offset == 0) return base::Fail(kDivideByConstant);
        left->Scale /= right->Offset;
        left->Offset /= right->Offset;
      } else {
        // Multiplying needs at least one constant side, and then (aX + b)(cX + d) collapses to
        // {a*d + c*b, b*d}. For "(X+1)*3", {1, 1} times {0, 3} gives {3, 3}.
        if (left->Scale != 0 && right->Scale != 0) return base::Fail(kNonlinear);
        *left = Affine{left->Scale * right->Offset + right->Scale * left->Offset,
                       left->Offset * right->Offset};
      }
      if (auto ok = checked(*left); !ok) return std::unexpected(std::move(ok.error()));
    }
  }

  base::Result<Affine> primary() {
    // Every primary counts, nested ones and unary signs included, so long chains and deep nesting
    // both end in kTooComplex, which also bounds the recursion.
    if (++primaries > kMaxPrimaries) return base::Fail(kTooComplex);
    ws();
    if (pos >= text.size()) return base::Fail(kUnsupported);
    const char c = text[pos];
    if (c == '(') {
      ++pos;
      base::Result<Affine> inner = sum();
      if (!inner) return inner;
      if (!Take(')')) return base::Fail(kUnclosedParenthesis);
      return inner;
    }
    if (c == '+' || c == '-') {
      ++pos;
      base::Result<Affine> operand = primary();
      if (operand && c == '-') *operand = Affine{-operand->Scale, -operand->Offset};
      return operand;
    }
    if (c == 'X' || c == 'x') {
      ++pos;
      return Affine{1, 0};
    }
    re2::StringPiece rest(text.data() + pos, text.size() - pos), number;
    if (NumberPattern().Match(rest, 0, rest.size(), RE2::ANCHOR_START, &number, 1)) {
      pos += number.size();
      base::Result<double> value = json::ParseDecimal({number.data(), number.size()});
      if (!value) return std::unexpected(std::move(value.error()));
      Affine a{0, *value};
      if (auto ok = checked(a); !ok) return std::unexpected(std::move(ok.error()));
      return a;
    }
    return base::Fail(kUnsupported);
  }
};

}  // namespace

namespace {

// The formulas this thread read last, answered without the shared cache's lock: compilations
// running side by side read the same few formulas again and again.
class RecentFormulas {
 public:
  bool Find(std::string_view text, Affine& out) const { return FindIn(entries_, text, out); }
  void Store(std::string_view text, Affine a) {
    if (text.size() > kMaxCachedKey) return;
    // When the map is full it is dropped entirely rather than one entry at a time, which keeps it
    // at most kRecent entries.
    if (entries_.size() >= kRecent) entries_.clear();
    entries_.try_emplace(std::string(text), a);
  }

 private:
  static constexpr size_t kRecent = 64;
  FormulaMap entries_;
};

RecentFormulas& Recent() {
  thread_local RecentFormulas recent;
  return recent;
}

}  // namespace

base::Result<Affine> ParseScaling(std::string_view text) {
  Affine cached;
  if (Recent().Find(text, cached)) return cached;
  Cache& cache = SharedCache();
  if (cache.Find(text, cached)) {
    Recent().Store(text, cached);
    return cached;
  }

  std::string_view formula = base::TrimSpace(text, base::IsUnicodeSpace);
  // An optional "Y =" prefix is removed. A Y not followed by '=' stays in the formula, and the
  // parser then refuses it as kUnsupported.
  if (!formula.empty() && (formula[0] == 'Y' || formula[0] == 'y')) {
    std::string_view rest = base::TrimSpace(formula.substr(1), base::IsUnicodeSpace);
    if (!rest.empty() && rest[0] == '=') {
      formula = base::TrimSpace(rest.substr(1), base::IsUnicodeSpace);
    }
  }
  if (formula.empty() || formula.size() > kMaxFormulaBytes) return base::Fail(kInvalidFormula);

  parser p{formula};
  base::Result<Affine> result = p.sum();
  if (!result) return result;
  p.ws();
  // The whole formula must be consumed and the scale must be invertible. "3" has Scale 0, and "X)"
  // stops before the ')', so both give kNoInverse.
  if (p.pos != formula.size() || result->Scale == 0 || !std::isfinite(1 / result->Scale)) {
    return base::Fail(kNoInverse);
  }
  // The key is the untrimmed input, so "X" and " X " are stored as separate entries.
  cache.Store(text, *result);
  Recent().Store(text, *result);
  return result;
}

// Counts only lookups that reached the shared cache with a text short enough to keep; per-thread
// hits are not counted.
size_t ScalingCacheLookups() { return SharedCache().Lookups(); }

}  // namespace numeric
