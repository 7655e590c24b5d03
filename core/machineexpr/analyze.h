// Types, references and constants of machine expressions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/machineexpr/expression.h"

namespace machineexpr {

// What Analyze found.
struct Analysis {
  std::string Type;              // "boolean", "number", "string" or "unknown"; empty on failure
  std::vector<std::string> IDs;  // variable ids in order of first use, also after a type or
                                 // reference failure (empty after a parse failure)
  std::optional<base::Error> Error;

  bool ok() const { return !Error.has_value(); }
};

// Parses `text`, infers its type through `lookup` (empty: every variable is "unknown" and none is
// checked), requires `expected` ("boolean", "number", "string"; empty for any) unless the type is
// "unknown", and with a lookup requires every variable to be known to it.
Analysis Analyze(std::string_view text, std::string_view expected, const Lookup& lookup = {});
// The same for an expression already parsed.
Analysis Analyze(Expression parsed, std::string_view expected, const Lookup& lookup = {});

// The value of a numeric expression without variables that folds to a finite number; nothing
// for anything else (a conditional, a comparison, a division by zero, a variable).
std::optional<double> ConstantNumber(std::string_view text);

}  // namespace machineexpr
