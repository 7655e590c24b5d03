/*
 * Checks the type of a parsed machine expression and the variables it refers to, and folds
 * constant numeric ones. Analyze takes its tree from a per-thread cache of parsed texts. Checked
 * then runs Expression::infer from the root, compares the result with the expected type and, given
 * a lookup, requires every variable to be known to it. infer walks the tree depth first, so the
 * first fault it meets is the one reported, and "unknown" passes every type requirement.
 * ConstantNumber parses afresh, accepts only variable-free numeric trees and folds them through
 * constant.
 */
#include "core/machineexpr/analyze.h"

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace machineexpr {

namespace {

// A type equal to `required`, or "unknown", passes.
base::Status require(std::string_view type, std::string_view required) {
  // A caller's own type name, such as "text", never equals a built-in one, so it fails here with
  // both names in the message.
  if (type == required || type == kUnknown) return {};
  return base::Fail("expected " + std::string(required) + ", received " + std::string(type));
}

// The finite value of a numeric node, folded.
std::optional<double> constant(const Expression& e, int32_t i) {
  const Node& n = e.node(i);
  std::optional<double> out;
  switch (n.kind) {
    case NodeKind::Float:
      out = n.number;
      break;
    case NodeKind::Unary: {
      // Only sign operators fold; ! or any other prefix makes the whole text non-constant.
      if (n.op != Operator::Minus && n.op != Operator::Plus) return std::nullopt;
      out = constant(e, n.first);
      // Negating 0 gives -0, which is finite and so comes back with its sign.
      if (out && n.op == Operator::Minus) out = -*out;
      break;
    }
    case NodeKind::Binary: {
      std::optional<double> left = constant(e, n.first);
      // Both operands must fold; the right one is not evaluated once the left one fails.
      if (!left) return std::nullopt;
      std::optional<double> right = constant(e, n.second);
      if (!right) return std::nullopt;
      switch (n.op) {
        case Operator::Plus:
          out = *left + *right;
          break;
        case Operator::Minus:
          out = *left - *right;
          break;
        case Operator::Times:
          out = *left * *right;
          break;
        case Operator::Divide:
          // A zero divisor leaves out empty, so 1 / (2 - 2) yields nothing rather than infinity or
          // NaN.
          if (*right != 0) out = *left / *right;
          break;
        // Comparisons and logical operators leave out empty.
        default:
          break;
      }
      break;
    }
    // Strings, booleans, variables and conditionals never fold.
    default:
      break;
  }
  // Overflow is caught at every step: in 1e308 + 1e308 - 1e308 the inner sum is already infinite,
  // so the whole text yields nothing.
  if (!out || !std::isfinite(*out)) return std::nullopt;
  return out;
}

// A check run analyses the same texts again and again (a widget's expression in every page
// that shows it, the same text with and without its variables' types): each thread keeps the
// trees of the texts it parsed last, up to a bound, and starts over when it is reached. A tree
// is held shared, so a lookup that analyses other texts meanwhile cannot take it away.
constexpr size_t kRememberedTexts = 512;

struct TextHash {
  using is_transparent = void;
  // With is_transparent and std::equal_to<>, find can take a string_view without building a
  // std::string key.
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using Parsed = std::shared_ptr<const base::Result<Expression>>;

Parsed ParsedOnce(std::string_view text) {
  // Parse failures are remembered too, so a bad text gives the same error again without being
  // parsed again.
  thread_local std::unordered_map<std::string, Parsed, TextHash, std::equal_to<>> parsed;
  if (auto it = parsed.find(text); it != parsed.end()) return it->second;
  // Reaching the bound drops every entry; a tree handed out earlier stays alive through its shared
  // pointer.
  if (parsed.size() >= kRememberedTexts) parsed.clear();
  auto tree = std::make_shared<const base::Result<Expression>>(Parse(text));
  parsed.emplace(std::string(text), tree);
  return tree;
}

// Analyze of a parsed tree, its variables left for the caller to fill in.
Analysis Checked(const Expression& e, std::string_view expected, const Lookup& lookup) {
  Analysis out;
  // A variable the lookup does not know infers as "unknown", so its fault only shows after the
  // type checks: for $x + 1 expecting number, the type is number and then x is reported.
  base::Result<std::string> type = e.infer(e.Root, lookup);
  if (!type) {
    out.Error = std::move(type.error());
    return out;
  }
  if (!expected.empty() && *type != kUnknown && *type != expected) {
    out.Error = base::Error{"expression must return " + std::string(expected), 0, {}};
    return out;
  }
  if (lookup) {
    // IDs keep their order of first use, so in $n + $x + $y the first unknown id, x, is the one
    // reported.
    for (const std::string& id : e.IDs) {
      if (!lookup(id)) {
        out.Error = base::Error{"unknown parameter " + id, 0, {}};
        return out;
      }
    }
  }
  // Type is set only on success, so every failure leaves it empty.
  out.Type = std::move(*type);
  return out;
}

}  // namespace

base::Result<std::string> Expression::infer(int32_t i, const Lookup& lookup) const {
  // A child index outside the node list fails instead of reading past it.
  if (i < 0 || static_cast<size_t>(i) >= Nodes.size()) return base::Fail(kUnsupportedNode);
  const Node& n = node(i);
  switch (n.kind) {
    case NodeKind::String:
      return kString;
    case NodeKind::Float:
      if (!std::isfinite(n.number)) return base::Fail(kNotFinite);
      return kNumber;
    case NodeKind::Bool:
      return kBoolean;
    case NodeKind::Identifier: {
      // An index with no recorded id is treated like a variable the lookup does not know.
      if (!lookup || n.variable < 0 || static_cast<size_t>(n.variable) >= IDs.size()) {
        return kUnknown;
      }
      std::optional<std::string> type = lookup(IDs[static_cast<size_t>(n.variable)]);
      if (!type) return kUnknown;
      // The lookup's type name passes through unchanged, so it may be one that no operator
      // accepts.
      return std::move(*type);
    }
    case NodeKind::Unary: {
      base::Result<std::string> operand = infer(n.first, lookup);
      if (!operand) return operand;
      if (n.op == Operator::Not) {
        if (auto ok = require(*operand, kBoolean); !ok) return std::unexpected(ok.error());
        return kBoolean;
      }
      if (n.op == Operator::Plus || n.op == Operator::Minus) {
        if (auto ok = require(*operand, kNumber); !ok) return std::unexpected(ok.error());
        return kNumber;
      }
      return base::Fail(kUnsupportedNode);
    }
    case NodeKind::Conditional: {
      base::Result<std::string> condition = infer(n.first, lookup);
      if (!condition) return condition;
      if (auto ok = require(*condition, kBoolean); !ok) return std::unexpected(ok.error());
      base::Result<std::string> then = infer(n.second, lookup);
      if (!then) return then;
      base::Result<std::string> otherwise = infer(n.third, lookup);
      if (!otherwise) return otherwise;
      // An unknown then-branch yields the else type, which may itself be unknown: $c ? $a : "x" is
      // string.
      if (*then == kUnknown) return otherwise;
      if (*otherwise != kUnknown && *then != *otherwise) return base::Fail(kConditionalBranches);
      return then;
    }
    case NodeKind::Binary: {
      base::Result<std::string> left = infer(n.first, lookup);
      if (!left) return left;
      base::Result<std::string> right = infer(n.second, lookup);
      if (!right) return right;
      std::string_view operand;  // the type both sides must have
      std::string_view result;
      switch (n.op) {
        case Operator::Equal:
        case Operator::NotEqual:
          // Equality accepts any pair of types unless both are known and differ.
          if (*left != kUnknown && *right != kUnknown && *left != *right) {
            return base::Fail(kEqualityOperands);
          }
          return kBoolean;
        case Operator::And:
        case Operator::Or:
          operand = kBoolean;
          result = kBoolean;
          break;
        case Operator::Plus:
        case Operator::Minus:
        case Operator::Times:
        case Operator::Divide:
          operand = kNumber;
          result = kNumber;
          break;
        case Operator::Less:
        case Operator::Greater:
        case Operator::LessEqual:
        case Operator::GreaterEqual:
          operand = kNumber;
          result = kBoolean;
          break;
        default:
          return base::Fail(kUnsupportedNode);
      }
      // Both sides were fully inferred first, so a fault inside the right subtree comes before
      // this check: $b + ($s * 2) reports the string, not the boolean.
      if (auto ok = require(*left, operand); !ok) return std::unexpected(ok.error());
      if (auto ok = require(*right, operand); !ok) return std::unexpected(ok.error());
      return std::string(result);
    }
  }
  return base::Fail(kUnsupportedNode);
}

Analysis Analyze(std::string_view text, std::string_view expected, const Lookup& lookup) {
  // The tree is held for the whole call, even if the lookup runs other analyses that clear the
  // cache.
  Parsed parsed = ParsedOnce(text);
  const base::Result<Expression>& e = *parsed;
  if (!e) {
    Analysis out;
    // A parse failure returns with IDs empty.
    out.Error = e.error();
    return out;
  }
  Analysis out = Checked(*e, expected, lookup);
  // IDs are copied, since the cached tree is shared and const.
  out.IDs = e->IDs;
  return out;
}

Analysis Analyze(Expression e, std::string_view expected, const Lookup& lookup) {
  Analysis out = Checked(e, expected, lookup);
  // The parameter is owned here, so its IDs can be moved out.
  out.IDs = std::move(e.IDs);
  return out;
}

std::optional<double> ConstantNumber(std::string_view text) {
  // Parses directly, without the per-thread cache.
  base::Result<Expression> e = Parse(text);
  // Any variable rules the text out before it is typed.
  if (!e || !e->IDs.empty()) return std::nullopt;
  base::Result<std::string> type = e->infer(e->Root, {});
  // A number type is not enough on its own: true ? 1 : 2 types as number, but constant refuses the
  // conditional.
  if (!type || *type != kNumber) return std::nullopt;
  return constant(*e, e->Root);
}

}  // namespace machineexpr
