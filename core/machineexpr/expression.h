// Machine expressions: short formulas over machine variables ("$speed > 1.5e3 && $on"). Parse
// checks a text with the tokenizer's rules and limits and turns it into a tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace machineexpr {

// Errors of Parse.
inline constexpr char kEmptyOrOversized[] = "empty or oversized expression";
inline constexpr char kUnsupportedSyntax[] = "unsupported expression syntax";
inline constexpr char kChainedComparison[] = "chained or missing comparison operand";
inline constexpr char kExpectedOperand[] = "expected operand";
inline constexpr char kTooDeep[] = "expression too deep";
inline constexpr char kUnexpectedUnary[] = "unexpected unary operator";
inline constexpr char kUnexpectedParenthesis[] = "unexpected parenthesis";
inline constexpr char kUnbalanced[] = "unbalanced expression";
inline constexpr char kUnexpectedValue[] = "unexpected value";
inline constexpr char kNotFinite[] = "numeric literal is not finite";
inline constexpr char kTooComplex[] = "expression too complex";
inline constexpr char kIncomplete[] = "incomplete expression";
// Errors of type inference ("expected %s, received %s" is built by the check of one operand).
inline constexpr char kConditionalBranches[] = "conditional branches must have the same type";
inline constexpr char kEqualityOperands[] = "equality operands must have the same type";
inline constexpr char kUnsupportedNode[] = "unsupported expression node";

// Type names; "unknown" stands for a variable whose type the caller does not give and passes
// wherever a type is required.
inline constexpr char kBoolean[] = "boolean";
inline constexpr char kNumber[] = "number";
inline constexpr char kString[] = "string";
inline constexpr char kUnknown[] = "unknown";

// Longest text in UTF-16 code units (after trimming), most tokens, deepest nesting value.
inline constexpr size_t kMaxUnits = 512;
inline constexpr size_t kMaxTokens = 256;
inline constexpr int kMaxDepth = 64;

// The type of a variable id, when the caller knows the variable.
using Lookup = std::function<std::optional<std::string>(std::string_view id)>;

enum class NodeKind : uint8_t { String, Float, Bool, Identifier, Unary, Binary, Conditional };

// The operators of unary and binary nodes ("and" reads as And, "or" as Or, "=" as Equal).
enum class Operator : uint8_t {
  None,
  Or,            // ||
  And,           // &&
  Equal,         // ==
  NotEqual,      // !=
  Less,          // <
  Greater,       // >
  LessEqual,     // <=
  GreaterEqual,  // >=
  Plus,          // + (binary or prefix)
  Minus,         // - (binary or prefix)
  Times,         // *
  Divide,        // /
  Not,           // ! (prefix)
};
// The text of an operator ("&&", "<=", ...); empty for None.
std::string_view OperatorText(Operator op);

// One node of the tree; children are indexes into Expression::Nodes.
struct Node {
  NodeKind kind = NodeKind::Float;
  Operator op = Operator::None;  // Unary and Binary
  std::string text;              // String: the unquoted value; Identifier: the alias ("v0")
  double number = 0;             // Float
  bool boolean = false;          // Bool
  int32_t variable = -1;         // Identifier: the index of its id in Expression::IDs
  int32_t first = -1;            // operand, left side or condition
  int32_t second = -1;           // right side or then-branch
  int32_t third = -1;            // else-branch
};

struct Expression {
  std::vector<Node> Nodes;  // the tree, Root its root
  int32_t Root = -1;
  std::map<std::string, std::string, std::less<>> Variables;  // alias ("v%d") -> variable id
  std::vector<std::string> IDs;  // variable ids in order of first use, each once

  const Node& node(int32_t i) const { return Nodes[static_cast<size_t>(i)]; }
  // The type of node `i`: the type of each variable from `lookup` ("unknown" without one or
  // when it does not know the id); the first type error, depth first and left to right, fails.
  base::Result<std::string> infer(int32_t i, const Lookup& lookup) const;
};

// Tokenizes, checks and parses `text`. Variables are "$" and an id; numbers, double-quoted JSON
// strings, true and false; ! + - * / == (or =) != < > <= >= && (or and) || (or or), parentheses
// and the conditional ?:, with the usual precedences.
base::Result<Expression> Parse(std::string_view text);

}  // namespace machineexpr
