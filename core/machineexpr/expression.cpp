/*
 * Turns expression text into an Expression: a flat node list whose nodes refer to their children
 * by index, plus the variable ids in order of first use and a map from each alias to its id. Parse
 * trims the text and bounds its length. A Tokenizer then splits it into tokens, checks the
 * sequence as it goes and rewrites each token into the form the parser reads, recording variables
 * in the Expression. A Parser reads the checked tokens by precedence climbing and appends nodes,
 * children before their parent, so the root is the last node added.
 */
#include "core/machineexpr/expression.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/base/text.h"
#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/machineexpr/token.h"

namespace machineexpr {

namespace {

// Depth value of the outermost level, and what one open parenthesis adds to it.
constexpr int kBaseDepth = 6;
// Worked example: at the outer level (6), -(-(x)) opens its first parenthesis at 6 + 1 pending
// prefix = 7, giving a level of 14; the second opens at 14 + 1 = 15, giving 22. An operand, prefix
// or parenthesis fails once its level plus pending prefixes exceeds kMaxDepth.
constexpr int kParenthesisDepth = 7;

bool space(char32_t c) { return base::IsScriptSpace(c); }

// Only the first character, or the exact words true and false, decides the kind; any other text is
// an Operator token.
enum class TokenKind : uint8_t { Operator, Number, String, Variable, True, False };

// Operator tokens: those of the tree, and the punctuation that only the parser reads.
enum class Punct : uint8_t { None, Open, Close, Question, Colon };

struct Token {
  TokenKind kind;
  Operator op = Operator::None;  // Operator tokens of the tree
  Punct punct = Punct::None;     // ( ) ? :
  double number = 0;
  std::string text;  // String: the unquoted value
  // Only the fields matching kind are filled; variable is an index into the Expression's IDs.
  int32_t variable = -1;
};

// One open parenthesis level of the tokenizer.
struct scope {
  int base;         // depth value of the level
  int unary;        // prefix operators since the last operand, binary operator or ")"
  bool comparison;  // a comparison since the last logical or conditional operator
};

// Reads an operator token: "and" and "or" in any letter case are && and ||, "=" is ==.
void ReadOperator(std::string_view t, Operator& op, Punct& punct) {
  // Both outputs are reset first, so a text that spells nothing known leaves op and punct as None.
  op = Operator::None;
  punct = Punct::None;
  if (t.size() == 1) {
    switch (t[0]) {
      case '(':
        punct = Punct::Open;
        return;
      case ')':
        punct = Punct::Close;
        return;
      case '?':
        punct = Punct::Question;
        return;
      case ':':
        punct = Punct::Colon;
        return;
      case '!':
        op = Operator::Not;
        return;
      case '+':
        op = Operator::Plus;
        return;
      case '-':
        op = Operator::Minus;
        return;
      case '*':
        op = Operator::Times;
        return;
      case '/':
        op = Operator::Divide;
        return;
      case '<':
        op = Operator::Less;
        return;
      case '>':
        op = Operator::Greater;
        return;
      case '=':
        op = Operator::Equal;
        return;
    }
    return;
  }
  if (t == "&&" || base::EqualFoldASCII(t, "and")) {
    op = Operator::And;
  } else if (t == "||" || base::EqualFoldASCII(t, "or")) {
    op = Operator::Or;
  } else if (t == "==") {
    op = Operator::Equal;
  } else if (t == "!=") {
    op = Operator::NotEqual;
  } else if (t == "<=") {
    op = Operator::LessEqual;
  } else if (t == ">=") {
    op = Operator::GreaterEqual;
  }
}

// The name that stands for variable `index` in the tree: "v0", "v1", ...
std::string Alias(int32_t index) {
  // Index 3 gives v3.
  std::string alias(1, 'v');
  alias += std::to_string(index);
  return alias;
}

// Counts every operator declared from Equal through GreaterEqual, so it depends on their
// declaration order.
bool IsComparison(Operator op) { return op >= Operator::Equal && op <= Operator::GreaterEqual; }

// Or binds loosest, then And, comparisons, + and -, and * and / tightest; -1 ends a binary chain,
// as it does for every punctuation token, whose op is None.
int BinaryPrecedence(Operator op) {
  switch (op) {
    case Operator::Or:
      return 10;
    case Operator::And:
      return 15;
    case Operator::Plus:
    case Operator::Minus:
      return 30;
    case Operator::Times:
    case Operator::Divide:
      return 60;
    default:
      return IsComparison(op) ? 20 : -1;
  }
}

// ! sits between the additive and multiplicative levels, so !$a + $b is (!$a) + $b; + and - sit
// above every binary operator and take only the next operand.
int PrefixPrecedence(Operator op) {
  switch (op) {
    case Operator::Not:
      return 50;
    case Operator::Plus:
    case Operator::Minus:
      return 90;
    default:
      return -1;
  }
}

class Tokenizer {
 public:
  explicit Tokenizer(Expression& out) : out_(out) {}

  base::Status Run(std::string_view text, std::vector<Token>& tokens) {
    // Opens the outermost level; levels_ is never reset, so one Tokenizer serves one text.
    levels_.push_back({kBaseDepth, 0, false});
    size_t pos = 0;
    while (pos < text.size()) {
      // Characters are decoded whole, so multi-byte spaces are skipped in one step.
      base::Rune r = base::DecodeRune(text, pos);
      if (space(r.cp)) {
        pos += r.len;
        continue;
      }
      const size_t length = TokenLength(text.substr(pos));
      // TokenLength gives 0 where no token can start.
      if (length == 0) return base::Fail(kUnsupportedSyntax);
      std::string_view raw = text.substr(pos, length);
      pos += length;
      Token token;
      token.kind = Kind(raw);
      if (token.kind == TokenKind::Operator) ReadOperator(raw, token.op, token.punct);
      // A token's sequence is checked before it is decoded, so an operand in the wrong place fails
      // before its string or number is read.
      if (auto ok = Classify(token); !ok) return ok;
      if (auto ok = Rewrite(raw, token); !ok) return ok;
      tokens.push_back(std::move(token));
      // The count is checked after each push, so the text fails as soon as it exceeds kMaxTokens.
      if (tokens.size() > kMaxTokens) return base::Fail(kTooComplex);
    }
    // A trailing operator, as in 1 +, or an unclosed parenthesis ends as incomplete.
    if (expect_operand_ || levels_.size() > 1) return base::Fail(kIncomplete);
    return {};
  }

 private:
  static TokenKind Kind(std::string_view raw) {
    const char c = raw[0];
    if (c == '$') return TokenKind::Variable;
    if (c == '"') return TokenKind::String;
    if (c == '.' || (c >= '0' && c <= '9')) return TokenKind::Number;
    // Only lowercase true and false are literals; True and similar words become Operator tokens.
    if (raw == "true") return TokenKind::True;
    if (raw == "false") return TokenKind::False;
    return TokenKind::Operator;
  }

  // The checks of the token sequence: operands and operators alternate, comparisons do not
  // chain, parentheses balance and nesting stays within the depth bound.
  base::Status Classify(const Token& t) {
    scope& level = levels_.back();
    if (t.kind != TokenKind::Operator) {
      // Two operands in a row, as in 1 2, fail here.
      if (!expect_operand_) return base::Fail(kUnexpectedValue);
      // The operand's depth includes the prefixes pending in front of it.
      if (level.base + level.unary > kMaxDepth) return base::Fail(kTooDeep);
      level.unary = 0;
      expect_operand_ = false;
      return {};
    }
    if (IsComparison(t.op)) {
      // 1 < 2 < 3 fails on the second <, while (1 < 2) == true passes, because the parenthesis has
      // its own level and the outer level has seen no comparison yet.
      if (expect_operand_ || level.comparison) return base::Fail(kChainedComparison);
      level.comparison = true;
      level.unary = 0;
      expect_operand_ = true;
    } else if (t.op == Operator::And || t.op == Operator::Or || t.punct == Punct::Question ||
               t.punct == Punct::Colon) {
      if (expect_operand_) return base::Fail(kExpectedOperand);
      // A logical or conditional operator starts a new comparison run, so 1 < 2 && 2 < 3 is
      // accepted.
      level.comparison = false;
      level.unary = 0;
      expect_operand_ = true;
    } else if (t.op == Operator::Times || t.op == Operator::Divide) {
      if (expect_operand_) return base::Fail(kExpectedOperand);
      level.unary = 0;
      expect_operand_ = true;
    } else if (t.op == Operator::Plus || t.op == Operator::Minus || t.op == Operator::Not) {
      // Where an operand is expected, + - and ! are prefixes that deepen the operand after them;
      // after an operand, + and - are binary and ! is refused.
      if (expect_operand_) {
        if (level.base + ++level.unary > kMaxDepth) return base::Fail(kTooDeep);
      } else if (t.op == Operator::Not) {
        return base::Fail(kUnexpectedUnary);
      } else {
        level.unary = 0;
        expect_operand_ = true;
      }
    } else if (t.punct == Punct::Open) {
      // A parenthesis right after an operand, as in 1 (2), is refused.
      if (!expect_operand_) return base::Fail(kUnexpectedParenthesis);
      const int depth = level.base + level.unary;
      if (depth > kMaxDepth) return base::Fail(kTooDeep);
      levels_.push_back({depth + kParenthesisDepth, 0, false});
    } else {  // ")"
      // Needs an open level and an operand before it, so a lone ), () and (1 +) are refused.
      if (levels_.size() == 1 || expect_operand_) return base::Fail(kUnbalanced);
      levels_.pop_back();
      // The closed group is an operand of the outer level, which ends any prefixes pending there.
      levels_.back().unary = 0;
      expect_operand_ = false;
    }
    return {};
  }

  // The token as the parser takes it: strings unquoted, variables under their aliases, numbers
  // read as doubles.
  base::Status Rewrite(std::string_view raw, Token& t) {
    switch (t.kind) {
      case TokenKind::String: {
        // Printable ASCII without escapes is its own value.
        std::string_view inner = raw.substr(1, raw.size() - 2);
        if (std::all_of(inner.begin(), inner.end(),
                        [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; })) {
          t.text = inner;
          return {};
        }
        // Escapes and non-ASCII text go through the JSON reader, whose error is returned
        // unchanged.
        base::Result<json::Value> decoded = json::Parse(raw);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        t.text = decoded->Str();
        return {};
      }
      case TokenKind::Variable: {
        std::string_view id = raw.substr(1);
        // A linear search reuses the index of an id seen before: in $b + $n + $b both $b tokens
        // get 0.
        for (size_t i = 0; i < out_.IDs.size(); ++i) {
          if (out_.IDs[i] == id) {
            t.variable = static_cast<int32_t>(i);
            return {};
          }
        }
        // A new id takes the next index and is recorded both under its alias and in IDs, which
        // keeps the order of first use.
        t.variable = static_cast<int32_t>(out_.IDs.size());
        out_.Variables.emplace(Alias(t.variable), id);
        out_.IDs.emplace_back(id);
        return {};
      }
      case TokenKind::Number: {
        base::Result<double> d = json::ParseDecimal(raw);
        // Any number the decimal reader rejects is reported as not finite.
        if (!d) return base::Fail(kNotFinite);
        t.number = *d;
        return {};
      }
      default:
        return {};
    }
  }

  Expression& out_;
  std::vector<scope> levels_;
  // Starts true, so a text must begin with an operand, a prefix or a parenthesis.
  bool expect_operand_ = true;
};

// Precedence climbing over the checked tokens. The conditional is read only at the outermost
// level of a whole or parenthesised expression; its branches are whole expressions.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, Expression& out) : tokens_(tokens), out_(out) {}

  base::Result<int32_t> Run() {
    // Tokens left after a whole expression, such as the : in 1 : 2 with no ?, are named in the
    // error.
    base::Result<int32_t> root = Whole();
    if (root && pos_ < tokens_.size()) return Unexpected();
    return root;
  }

 private:
  base::Result<int32_t> Whole() {
    // The condition is a full binary chain, so ? binds looser than every operator: $a || $b ? 1 :
    // 2 tests the whole ||.
    base::Result<int32_t> condition = Binary(0);
    if (!condition || !Peek(Punct::Question)) return condition;
    ++pos_;
    base::Result<int32_t> then = Whole();
    if (!then) return then;
    if (!Peek(Punct::Colon)) {
      // When tokens remain, the error names the one found where the : should be.
      if (pos_ < tokens_.size()) return Unexpected();
      return base::Fail("missing \":\" in conditional expression");
    }
    ++pos_;
    // The else branch is a whole expression, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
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
    // Punctuation has op None and precedence -1, so ), ? and : end the chain.
    while (left && pos_ < tokens_.size()) {
      const Operator op = tokens_[pos_].op;
      const int precedence = BinaryPrecedence(op);
      if (precedence < 0 || precedence < min_precedence) break;
      ++pos_;
      // The right side must bind tighter, so equal operators group to the left: in 8 - 2 - 1 the
      // inner call stops at the second - (30 < 31), giving (8 - 2) - 1.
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
    if (pos_ < tokens_.size()) {
      const Operator op = tokens_[pos_].op;
      const int precedence = PrefixPrecedence(op);
      if (precedence >= 0) {
        ++pos_;
        // Prefixes nest through this call: --1 becomes Unary(-, Unary(-, 1)).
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
    if (pos_ >= tokens_.size()) return Unexpected();
    const Token& t = tokens_[pos_];
    Node n;
    switch (t.kind) {
      case TokenKind::Operator: {
        // Among operator tokens, only an opening parenthesis can start an operand.
        if (t.punct != Punct::Open) return Unexpected();
        ++pos_;
        base::Result<int32_t> inner = Whole();
        if (!inner) return inner;
        // A parenthesised expression adds no node of its own; the root of its contents is
        // returned.
        if (!Peek(Punct::Close)) return Unexpected();
        ++pos_;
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
        // The node carries both the variable's index and its alias.
        n.text = Alias(t.variable);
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

  bool Peek(Punct p) const { return pos_ < tokens_.size() && tokens_[pos_].punct == p; }

  std::unexpected<base::Error> Unexpected() const {
    if (pos_ >= tokens_.size()) return base::Fail("unexpected end of expression");
    static constexpr std::string_view kPunct[] = {"", "(", ")", "?", ":"};
    const Token& t = tokens_[pos_];
    std::string_view what = "value";
    // kPunct follows the order of the Punct enumerators, None first.
    if (t.punct != Punct::None) what = kPunct[static_cast<size_t>(t.punct)];
    if (t.op != Operator::None) what = OperatorText(t.op);
    return base::Fail("unexpected token " + base::Quote(what) + " in expression");
  }

  int32_t Add(Node n) {
    // Returns the new node's index; children are always added before their parent.
    out_.Nodes.push_back(std::move(n));
    return static_cast<int32_t>(out_.Nodes.size() - 1);
  }

  const std::vector<Token>& tokens_;
  Expression& out_;
  size_t pos_ = 0;
};

}  // namespace

std::string_view OperatorText(Operator op) {
  static constexpr std::string_view kText[] = {"",   "||", "&&", "==", "!=", "<", ">",
                                               "<=", ">=", "+",  "-",  "*",  "/", "!"};
  // The table is indexed by the operator's underlying value, so each position must hold the
  // spelling of the enumerator with that value.
  return kText[static_cast<size_t>(op)];
}

base::Result<Expression> Parse(std::string_view text) {
  // Trimming first turns a text of only spaces into an empty one, which then fails as empty.
  text = base::TrimSpace(text, space);
  // The length bound counts UTF-16 code units, not bytes.
  const size_t units = base::UTF16Length(text);
  if (units == 0 || units > kMaxUnits) return base::Fail(kEmptyOrOversized);

  Expression out;
  std::vector<Token> tokens;
  tokens.reserve(32);
  if (auto ok = Tokenizer(out).Run(text, tokens); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // Each token yields at most one node and parentheses yield none, so this reserve always
  // suffices.
  out.Nodes.reserve(tokens.size());
  base::Result<int32_t> root = Parser(tokens, out).Run();
  if (!root) return std::unexpected(std::move(root.error()));
  out.Root = *root;
  return out;
}

}  // namespace machineexpr
