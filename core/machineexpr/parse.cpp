/*
 * Turns a trimmed text into an Expression in two passes over a token vector. Tokenizer matches one
 * token at a time with an anchored pattern and checks where it stands: operands and operators
 * alternate, comparisons do not chain, parentheses balance, and depth and count stay bounded. It
 * then rewrites the token, adding new variables to the Expression's IDs and Variables. Parser
 * reads only those checked tokens by precedence climbing and appends nodes to the same Expression.
 * Parse measures the length, runs Tokenizer, then Parser, and stops at the first error.
 */
#include "core/json/parse.h"

#include <string>
#include <utility>

#include "core/base/pattern.h"
#include "core/base/text.h"
#include "core/json/number.h"
#include "core/machineexpr/expression.h"

namespace machineexpr {

namespace {

// Depth value of the outermost level, and what one open parenthesis adds to it.
constexpr int kBaseDepth = 6;
constexpr int kParenthesisDepth = 7;

const RE2& TokenPattern() {
  // Alternatives are tried in order, so "<=", ">=", "==" and "!=" win over their one-character
  // starts. "\b" keeps "true1" from matching. A variable starts with a lowercase letter and may
  // then contain ".", "_" and "-". Only the whole match is read, never the inner groups.
  static const RE2& re = base::MustCompile(
      R"re(^(?:\$[a-z][A-Za-z0-9._-]*|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|true\b|false\b|(?i:and|or)\b|&&|\|\||==|!=|<=|>=|"([^"\\\x00-\x1f]|\\(["\\/bfnrt]|u[0-9a-fA-F]{4}))*"|[()!+*/=<>?:-]))re");
  return re;
}

// The one test of white space, used both for trimming in Parse and for skipping between tokens.
bool space(char32_t c) { return base::IsScriptSpace(c); }

enum class TokenKind : uint8_t { Operator, Number, String, Variable, True, False };

struct Token {
  TokenKind kind;
  std::string_view op;  // Operator: its canonical text ("&&" for "and", "==" for "=")
  double number = 0;
  std::string text;  // String: the unquoted value
  int32_t variable = -1;
};

// One open parenthesis level of the tokenizer.
struct scope {
  int base;         // depth value of the level
  int unary;        // prefix operators since the last operand, binary operator or ")"
  bool comparison;  // a comparison since the last logical or conditional operator
};

// The canonical text of an operator token, as a view of a literal.
std::string_view Canonical(std::string_view t) {
  static constexpr std::string_view kOperators[] = {
      "&&", "||", "==", "!=", "<=", ">=", "(", ")", "!", "+", "*", "/", "<", ">", "?", ":", "-"};
  // The pattern's (?i:...) already lets "AND" and "Or" through, and these folds turn them into
  // "&&" and "||".
  if (t == "=") return "==";
  if (base::EqualFoldASCII(t, "and")) return "&&";
  if (base::EqualFoldASCII(t, "or")) return "||";
  for (std::string_view op : kOperators) {
    if (op == t) return op;
  }
  return {};
}

bool IsComparison(std::string_view op) {
  return op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// -1 for non-binary tokens such as "?", ":" and ")". That is below every min_precedence the Parser
// passes, so Binary's loop stops there.
int BinaryPrecedence(std::string_view op) {
  if (op == "||") return 10;
  if (op == "&&") return 15;
  if (IsComparison(op)) return 20;
  if (op == "+" || op == "-") return 30;
  if (op == "*" || op == "/") return 60;
  return -1;
}

// ! sits between + (30) and * (60), so its operand takes * and / but not + or comparisons. + and -
// outrank every binary operator, so they take only the next primary or prefix.
int PrefixPrecedence(std::string_view op) {
  if (op == "!") return 50;
  if (op == "+" || op == "-") return 90;
  return -1;
}

class Tokenizer {
 public:
  explicit Tokenizer(Expression& out) : out_(out) {}

  base::Status Run(std::string_view text, std::vector<Token>& tokens) {
    levels_.push_back({kBaseDepth, 0, false});
    const RE2& pattern = TokenPattern();
    size_t pos = 0;
    while (pos < text.size()) {
      // White space is judged per decoded code point, so multi-byte spaces are skipped whole;
      // anything else must start a token at this position.
      base::Rune r = base::DecodeRune(text, pos);
      if (space(r.cp)) {
        pos += r.len;
        continue;
      }
      re2::StringPiece rest(text.data() + pos, text.size() - pos), match;
      if (!pattern.Match(rest, 0, rest.size(), RE2::ANCHOR_START, &match, 1)) {
        return base::Fail(kUnsupportedSyntax);
      }
      std::string_view raw(match.data(), match.size());
      pos += raw.size();
      // Placement is checked before rewriting, so "3 1e400" fails as an unexpected value, and a
      // variable gets an alias only when it is well placed.
      if (auto ok = Classify(raw); !ok) return ok;
      base::Result<Token> token = Rewrite(raw);
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
      // Checked after each token, so a text fails once its 257th token is read, whatever follows.
      if (tokens.size() > kMaxTokens) return base::Fail(kTooComplex);
    }
    // Ending after an operator or a prefix sign, or with a parenthesis still open, is incomplete:
    // "3 +", "!", "(3".
    if (expect_operand_ || levels_.size() > 1) return base::Fail(kIncomplete);
    return {};
  }

 private:
  // The checks of the token sequence: operands and operators alternate, comparisons do not
  // chain, parentheses balance and nesting stays within the depth bound.
  base::Status Classify(std::string_view raw) {
    // A reference into levels_; the "(" and ")" branches push or pop and do not use it afterwards.
    scope& level = levels_.back();
    const char c = raw[0];
    const bool value = c == '$' || c == '"' || c == '.' || (c >= '0' && c <= '9') ||
                       raw == "true" || raw == "false";
    if (value) {
      if (!expect_operand_) return base::Fail(kUnexpectedValue);
      // An operand sits at the level's depth value plus its pending prefix signs: 58 signs at the
      // outer level give 6 + 58 = 64, which passes.
      if (level.base + level.unary > kMaxDepth) return base::Fail(kTooDeep);
      level.unary = 0;
      expect_operand_ = false;
      return {};
    }
    const std::string_view op = Canonical(raw);
    if (IsComparison(op)) {
      // The flag is per level, so "($a == $b) == $c" passes while "$a == $b == $c" fails.
      if (expect_operand_ || level.comparison) return base::Fail(kChainedComparison);
      level.comparison = true;
      level.unary = 0;
      expect_operand_ = true;
    } else if (op == "&&" || op == "||" || op == "?" || op == ":") {
      if (expect_operand_) return base::Fail(kExpectedOperand);
      // Logical operators and the conditional's "?" and ":" end a comparison, so "$a == 1 && $b ==
      // 2" is allowed.
      level.comparison = false;
      level.unary = 0;
      expect_operand_ = true;
    } else if (op == "*" || op == "/") {
      if (expect_operand_) return base::Fail(kExpectedOperand);
      level.unary = 0;
      expect_operand_ = true;
    } else if (op == "+" || op == "-" || op == "!") {
      // Where an operand is due, + and - are prefix signs and add one each to the depth value;
      // after an operand they are binary, and ! is refused.
      if (expect_operand_) {
        if (level.base + ++level.unary > kMaxDepth) return base::Fail(kTooDeep);
      } else if (op == "!") {
        return base::Fail(kUnexpectedUnary);
      } else {
        level.unary = 0;
        expect_operand_ = true;
      }
    } else if (op == "(") {
      if (!expect_operand_) return base::Fail(kUnexpectedParenthesis);
      // Prefix signs pending before "(" carry into the new level: "---(" at the outer level opens
      // at 6 + 3 + 7 = 16.
      const int depth = level.base + level.unary;
      if (depth > kMaxDepth) return base::Fail(kTooDeep);
      levels_.push_back({depth + kParenthesisDepth, 0, false});
    } else {  // ")"
      // A ")" with no open level, or right after an operator as in "()" and "(1 + )", is
      // unbalanced.
      if (levels_.size() == 1 || expect_operand_) return base::Fail(kUnbalanced);
      levels_.pop_back();
      levels_.back().unary = 0;
      expect_operand_ = false;
    }
    return {};
  }

  // The token as the parser takes it: strings unquoted, variables under their aliases, numbers
  // read, operators in their canonical spelling.
  base::Result<Token> Rewrite(std::string_view raw) {
    const char c = raw[0];
    if (c == '"') {
      // The raw token still has its quotes and escapes. json::Parse unquotes it and can still
      // refuse text the pattern matched; its error goes up unchanged.
      base::Result<json::Value> decoded = json::Parse(raw);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      return Token{TokenKind::String, {}, 0, std::string(decoded->Str()), -1};
    }
    if (c == '$') {
      std::string_view id = raw.substr(1);
      // A repeated variable reuses its earlier index, so alias numbers follow first use.
      for (size_t i = 0; i < out_.IDs.size(); ++i) {
        if (out_.IDs[i] == id)
          return Token{TokenKind::Variable, {}, 0, {}, static_cast<int32_t>(i)};
      }
      const auto index = static_cast<int32_t>(out_.IDs.size());
      out_.Variables.emplace("v" + std::to_string(index), id);
      out_.IDs.emplace_back(id);
      return Token{TokenKind::Variable, {}, 0, {}, index};
    }
    if (c == '.' || (c >= '0' && c <= '9')) {
      base::Result<double> d = json::ParseDecimal(raw);
      // The pattern already fixes the syntax, so any failure here becomes not-finite: "1e400"
      // fails, while "1e-400" reads as 0.
      if (!d) return base::Fail(kNotFinite);
      return Token{TokenKind::Number, {}, *d, {}, -1};
    }
    if (raw == "true") return Token{TokenKind::True, {}, 0, {}, -1};
    if (raw == "false") return Token{TokenKind::False, {}, 0, {}, -1};
    return Token{TokenKind::Operator, Canonical(raw), 0, {}, -1};
  }

  Expression& out_;
  std::vector<scope> levels_;
  bool expect_operand_ = true;
};

// Precedence climbing over the checked tokens. The conditional is read only at the outermost
// level of a whole or parenthesised expression; its branches are whole expressions.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, Expression& out) : tokens_(tokens), out_(out) {}

  base::Result<int32_t> Run() {
    base::Result<int32_t> root = Whole();
    // Whole stops at any token it cannot place, such as a stray ":" or ")", so leftovers are
    // reported here.
    if (root && pos_ < tokens_.size()) return Unexpected();
    return root;
  }

 private:
  base::Result<int32_t> Whole() {
    // Binary(0) stops before "?", so a condition never holds an unparenthesised conditional: in "1
    // + $a ? 2 : 3" the condition is (+ 1 v0).
    base::Result<int32_t> condition = Binary(0);
    if (!condition || !PeekOperator("?")) return condition;
    ++pos_;
    // Both branches are whole expressions, so conditionals nest to the right: "$a ? 1 : $b ? 2 :
    // 3" is (? v0 1 (? v1 2 3)).
    base::Result<int32_t> then = Whole();
    if (!then) return then;
    if (!PeekOperator(":")) {
      // Another token means the then-branch stopped elsewhere, as at ")" in "(1 ? 2) : 3"; only
      // running out of tokens gets the missing-":" message.
      if (pos_ < tokens_.size()) return Unexpected();
      return base::Fail("missing \":\" in conditional expression");
    }
    ++pos_;
    base::Result<int32_t> otherwise = Whole();
    if (!otherwise) return otherwise;
    Node n;
    n.kind = NodeKind::Conditional;
    n.first = *condition;
    n.second = *then;
    n.third = *otherwise;
    return Add(std::move(n));
  }

  base::Result<int32_t> Binary(int min_precedence) {
    base::Result<int32_t> left = Prefix();
    while (left && pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::Operator) {
      const std::string_view op = tokens_[pos_].op;
      const int precedence = BinaryPrecedence(op);
      if (precedence < min_precedence) break;
      ++pos_;
      // Asking for one more than this precedence makes equal operators group to the left: in "1 -
      // 2 - 3" the right call stops at the second "-", and the loop folds it onto (- 1 2).
      base::Result<int32_t> right = Binary(precedence + 1);
      if (!right) return right;
      Node n;
      n.kind = NodeKind::Binary;
      n.op = op;
      n.first = *left;
      n.second = *right;
      left = Add(std::move(n));
    }
    return left;
  }

  // A prefix operator takes the next operand with every binary operator that binds at least as
  // tightly as itself: !$a * $b is !($a * $b), -$a * $b is (-$a) * $b.
  base::Result<int32_t> Prefix() {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::Operator) {
      const std::string_view op = tokens_[pos_].op;
      const int precedence = PrefixPrecedence(op);
      if (precedence >= 0) {
        ++pos_;
        // The prefix's own precedence, not one more, so its operand keeps binary operators at
        // least as strong as the prefix.
        base::Result<int32_t> operand = Binary(precedence);
        if (!operand) return operand;
        Node n;
        n.kind = NodeKind::Unary;
        n.op = op;
        n.first = *operand;
        return Add(std::move(n));
      }
    }
    return Primary();
  }

  base::Result<int32_t> Primary() {
    if (pos_ >= tokens_.size()) return base::Fail("unexpected end of expression");
    const Token& t = tokens_[pos_];
    Node n;
    switch (t.kind) {
      case TokenKind::Operator: {
        if (t.op != "(") return Unexpected();
        ++pos_;
        base::Result<int32_t> inner = Whole();
        if (!inner) return inner;
        if (!PeekOperator(")")) return Unexpected();
        ++pos_;
        // A group adds no node; the root index of the parenthesised tree is returned as is.
        return inner;
      }
      case TokenKind::Number:
        n.kind = NodeKind::Float;
        n.number = t.number;
        break;
      case TokenKind::String:
        n.kind = NodeKind::String;
        n.text = t.text;
        break;
      case TokenKind::Variable:
        n.kind = NodeKind::Identifier;
        n.variable = t.variable;
        // The same "v<index>" alias that the tokenizer stored as a key of Variables.
        n.text = "v" + std::to_string(t.variable);
        break;
      case TokenKind::True:
      case TokenKind::False:
        n.kind = NodeKind::Bool;
        n.boolean = t.kind == TokenKind::True;
        break;
    }
    ++pos_;
    return Add(std::move(n));
  }

  bool PeekOperator(std::string_view op) const {
    return pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::Operator &&
           tokens_[pos_].op == op;
  }

  // Operator tokens are named by their canonical text ("&&" even for "and"), and every operand
  // token as "value".
  std::unexpected<base::Error> Unexpected() const {
    if (pos_ >= tokens_.size()) return base::Fail("unexpected end of expression");
    const Token& t = tokens_[pos_];
    std::string what = t.kind == TokenKind::Operator ? std::string(t.op) : "value";
    return base::Fail("unexpected token \"" + what + "\" in expression");
  }

  // Nodes are appended after their children, so each child index is smaller than its parent's.
  int32_t Add(Node n) {
    out_.Nodes.push_back(std::move(n));
    return static_cast<int32_t>(out_.Nodes.size() - 1);
  }

  const std::vector<Token>& tokens_;
  Expression& out_;
  size_t pos_ = 0;
};

}  // namespace

base::Result<Expression> Parse(std::string_view text) {
  // Trimming comes before measuring, so surrounding white space never counts toward the 512 units.
  text = base::TrimSpace(text, space);
  const size_t units = base::UTF16Length(text);
  if (units == 0 || units > kMaxUnits) return base::Fail(kEmptyOrOversized);

  Expression out;
  std::vector<Token> tokens;
  tokens.reserve(32);
  if (auto ok = Tokenizer(out).Run(text, tokens); !ok)
    return std::unexpected(std::move(ok.error()));

  // Each node uses a token of its own (an operand, a prefix or binary operator, or "?"), so the
  // token count bounds the node count.
  out.Nodes.reserve(tokens.size());
  base::Result<int32_t> root = Parser(tokens, out).Run();
  if (!root) return std::unexpected(std::move(root.error()));
  out.Root = *root;
  return out;
}

}  // namespace machineexpr
