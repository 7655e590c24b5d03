/*
 * Writes a list source's selector expression out in full by replacing each "$name" operand that
 * its "properties" describes. replaceDollarOperands scans for operands and hands each name to a
 * callback. Rewriter's callback resolves the descriptor through listServices and appends the
 * property's plain value, constant, "$parameterId" or recursively rewritten expression in
 * parentheses. A failing operand stays as written and is stored in Rewriter::failure, where a
 * later failure overwrites an earlier one. listSelectorExpression turns any stored failure into an
 * error and discards the text.
 */
#include "core/authoring/references/selectorexpression.h"

#include <string_view>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/references/listservices.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"
#include "core/json/number.h"

namespace authoring {

namespace {

// Nested expression sources deeper than this are refused: a property whose source reads the
// property itself would otherwise never end.
constexpr int kMaxNesting = 32;
// The self-reference test matches this exact text.
constexpr char kTooDeep[] = "numeric resource properties nest too deeply";

// Only a lower-case first letter opens an operand, so "$A" and "$1" are copied unchanged.
bool NameStart(char c) { return c >= 'a' && c <= 'z'; }
bool NamePart(char c) {
  return NameStart(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The replacement text of a scalar: numbers in %g style, Booleans and texts as they read.
std::optional<std::string> Plain(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->IsString()) return std::string(v->Str());
  if (v->IsBool()) return v->AsBool() ? "true" : "false";
  if (v->IsNumber()) {
    if (std::optional<double> d = numeric(*v)) return json::FormatShortest(*d);
  }
  return std::nullopt;
}

// Holds the document and services for one rewrite; `failure` gathers the outcome across all
// operands and nested expressions.
class Rewriter {
 public:
  Rewriter(const json::Value& document, const listServices* services)
      : document_(document), services_(services) {}

  std::string rewrite(const json::Value& source, int depth) {
    std::string_view text = json::TextMember(&source, "expression");
    const json::Value* properties = objectMember(&source, "properties");
    // With no "properties" object or no '$', the expression is returned verbatim and no operand is
    // looked up.
    if (properties == nullptr || text.find('$') == std::string_view::npos) {
      return std::string(text);
    }
    return replaceDollarOperands(text, [&](std::string_view name, std::string& out) {
      const json::Value* descriptor = objectMember(properties, name);
      // A name missing from "properties" stays as written without recording a failure, so "$a +
      // $b" with only "a" described keeps "$b" and reports nothing.
      return descriptor != nullptr && operand(*descriptor, depth, out);
    });
  }

  // Seeded by rewriteSelectorExpression when the services are unavailable; each record() call
  // overwrites it.
  std::optional<base::Error> failure;

 private:
  // Appends the replacement of one property operand; false (with the failure recorded) when the
  // operand stays as written.
  bool operand(const json::Value& descriptor, int depth, std::string& out) {
    if (services_ == nullptr) return false;  // the missing table is the failure
    std::optional<json::Value> resolved = services_->resolveProperty(document_, descriptor);
    const std::string_view type = json::TextMember(resolved ? &*resolved : nullptr, "type");
    // An unresolved property and a text property both fail here; only number and Boolean
    // properties can stand in an expression.
    if (type != "number" && type != "boolean") return record(kInvalidNumericProperty);
    const json::Value* source = json::NonNullMember(&*resolved, "source");
    // A plain scalar source, such as a minimum of 1000000, is written directly as "(1e+06)"; a
    // missing or null source gives Plain nothing and fails.
    if (source == nullptr || !source->IsObject()) {
      // A property without a current value has nothing to stand in its place.
      std::optional<std::string> plain = Plain(source);
      if (!plain) return record(kInvalidNumericProperty);
      out.append("(").append(*plain).append(")");
      return true;
    }
    const std::string_view mode = json::TextMember(source, "mode");
    if (mode == "constant") {
      std::optional<std::string> plain = Plain(json::NonNullMember(source, "value"));
      if (!plain) return record(kInvalidNumericProperty);
      out.append("(").append(*plain).append(")");
      return true;
    }
    if (mode == "parameter") {
      // The result reads the value through the parameter operand, for example "($p)". The
      // parameter id is not checked here.
      out.append("($").append(json::TextMember(source, "parameterId")).append(")");
      return true;
    }
    if (mode == "expression") {
      // Each nested expression raises `depth`, so a property whose expression reads itself stops
      // after kMaxNesting levels instead of recursing forever.
      if (depth >= kMaxNesting) return record(kTooDeep);
      // The nested text is appended even when it recorded a failure, so an inner failing operand
      // keeps its "$t" inside the parentheses.
      out.append("(").append(rewrite(*source, depth + 1)).append(")");
      return true;
    }
    // Any other mode, such as "list", is refused with a distinct message.
    return record(kUnsupportedNumericProperty);
  }

  bool record(std::string message) {
    failure = base::Error{std::move(message), 0, {}};
    return false;
  }

  const json::Value& document_;
  const listServices* services_;
};

}  // namespace

std::string replaceDollarOperands(
    std::string_view text,
    const std::function<bool(std::string_view name, std::string& out)>& replace) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const size_t dollar = text.find('$', i);
    // A trailing '$' or a '$' not followed by a lower-case letter is copied with everything before
    // it, and scanning resumes after it, so in "$$a" the second '$' still opens an operand.
    if (dollar == std::string_view::npos || dollar + 1 >= text.size() ||
        !NameStart(text[dollar + 1])) {
      const size_t upto = dollar == std::string_view::npos ? text.size() : dollar + 1;
      out.append(text.substr(i, upto - i));
      i = upto;
      continue;
    }
    // The first name character is already known to be a letter, so the scan for more name
    // characters starts one past it.
    size_t end = dollar + 2;
    while (end < text.size() && NamePart(text[end])) ++end;
    out.append(text.substr(i, dollar - i));
    const std::string_view match = text.substr(dollar, end - dollar);
    // The callback appends only when it answers true, so on false the original "$name" is written
    // back in its place.
    if (!replace(match.substr(1), out)) out.append(match);
    i = end;
  }
  return out;
}

selectorText rewriteSelectorExpression(const json::Value& document, const json::Value& source) {
  base::Result<const listServices*> services = ListServices();
  Rewriter rewriter(document, services ? *services : nullptr);
  // Without services every operand returns false without recording, so this error survives as the
  // reported failure.
  if (!services) rewriter.failure = services.error();
  selectorText out{rewriter.rewrite(source, 0), std::nullopt};
  out.failure = std::move(rewriter.failure);
  return out;
}

base::Result<std::string> listSelectorExpression(const json::Value& document,
                                                 const json::Value& source) {
  selectorText out = rewriteSelectorExpression(document, source);
  // Any failure makes this an error, even though the rewritten text is complete.
  if (out.failure) return std::unexpected(std::move(*out.failure));
  return std::move(out.text);
}

}  // namespace authoring
