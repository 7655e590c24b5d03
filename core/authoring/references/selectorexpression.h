// Selector expressions of list sources: "$" operands that stand for readonly resource properties
// written out in place, as the property's constant, the parameter that holds it or the expression
// that computes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr char kInvalidNumericProperty[] = "invalid numeric resource property";
inline constexpr char kUnsupportedNumericProperty[] = "unsupported numeric resource property";

// `text` with every "$name" operand (a lower-case letter, then letters, digits, ".", "_" and "-")
// replaced by what `replace` appends to `out`; an operand for which it answers false stays as
// written.
std::string replaceDollarOperands(
    std::string_view text,
    const std::function<bool(std::string_view name, std::string& out)>& replace);

// The rewritten text and the last failure met on the way. A failing operand stays as written and
// the rewriting goes on, so the text is complete either way.
struct selectorText {
  std::string text;
  std::optional<base::Error> failure;
};
// The "expression" of `source` with every "$name" operand that "properties" describes replaced;
// the properties are resolved against document.options.configuration.
selectorText rewriteSelectorExpression(const json::Value& document, const json::Value& source);

}  // namespace authoring
