// The page-builder component library: parsing a project's shared definitions, checking a set of
// definitions, merging a library into a machine document, and the small operations that the
// component expansion shares (input values, their expression text, property merges).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/authoring/engine/contract.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr size_t kMaxComponentDefinitions = 1000;
inline constexpr int kMaxComponentDepth = 16;
inline constexpr size_t kMaxComponentWidgets = 10000;

inline constexpr char kComponentLibrary[] = "Expected at most 1000 component definitions";
inline constexpr char kInvalidDefinition[] = "invalid component definition";
inline constexpr char kDuplicateComponent[] = "Duplicate component ";
inline constexpr char kPublicLocal[] = "Public component inputs cannot allocate Local storage";
inline constexpr char kTypedNonVariable[] =
    "Only variable inputs can declare a structured type or array shape";
inline constexpr char kDuplicateInput[] = "Duplicate component input ";
inline constexpr char kRecursiveDefinition[] = "Recursive component ";
inline constexpr char kUnknownDefinition[] = "Unknown component ";
inline constexpr char kInvalidTree[] = "Invalid component tree ";
inline constexpr char kUnknownScopeInput[] = "Unknown component input ";
inline constexpr char kConflictingDefinition[] = "Conflicting component definition ";
inline constexpr char kExpectedDocument[] = "expected machine configuration";
inline constexpr char kMissingInput[] = "Missing component input ";
inline constexpr char kIncompatibleLocal[] = "Incompatible Local input ";
inline constexpr char kTypedReference[] =
    "Typed variable input %s requires a concrete structured variable reference";
inline constexpr char kInvalidPropertyInput[] = "Invalid resource property input ";
inline constexpr char kInvalidDynamicInput[] = "Invalid dynamic component input ";
inline constexpr char kInvalidInput[] = "Invalid component input ";
inline constexpr char kInvalidIconInput[] = "Invalid icon component input";
inline constexpr char kListExpression[] =
    "Value-list sources cannot be used in legacy condition expressions; bind the input to a "
    "typed BuilderSource property";
inline constexpr char kExpressionInput[] =
    "Expressions require numeric or boolean component inputs";

// Parses the value of a project's `builderComponents` against contract `c`: the normalised
// definitions in order, or the first failure (an Issue's path starts at the list). The public
// entry on the shared contract is ParseBuilderComponentLibrary (componentlibrary.h).
base::Result<json::Value> parseBuilderComponentLibrary(const contract& c, const json::Value& value);

// The component definitions of a checked set by id.
using builderDefinitionMap = std::map<std::string, json::Value, std::less<>>;
// Checks a set of definitions (`components` may be absent or any value): ids, inputs, recursion,
// tree bounds and the scope of every input reference. Failures are plain texts.
base::Result<builderDefinitionMap> builderDefinitions(const json::Value* components);

// A detached copy of a machine-module document whose page-builder components also hold the
// library's definitions that it lacks; a definition of the same id must be equal.
base::Result<json::Value> WithBuilderLibrary(const json::Value& document,
                                             const json::Value& library);
// The same; with `shareConfiguration`, the document's options.configuration is checked as the
// copy would be but not copied: the result holds it (with a page builder of its own for the
// merge), for a caller that replaces it before it changes anything in it.
base::Result<json::Value> WithBuilderLibrary(const json::Value& document,
                                             const json::Value& library, bool shareConfiguration);
// The same merge without the copy: the result shares every node but those on the way to the
// components with `document`, so it is for reading only. `document` must be one that
// WithBuilderLibrary copies without failing (a compiled document is).
base::Result<json::Value> builderLibraryView(const json::Value& document,
                                             const json::Value& library);

// An input value normalised against its declaration (`value` absent or null: the default);
// nothing when neither is given and the input is optional.
base::Result<std::optional<json::Value>> builderInputValue(const json::Value& declaration,
                                                           const json::Value* value);
// A Boolean, number or text as expression text (numbers as the shortest ECMAScript text, zero as
// "0"); nothing for every other value.
std::optional<std::string> builderPrimitiveText(const json::Value& value);
// An input value as expression text: literals, "$" and a parameter id, or a parenthesised
// expression that reads as one expression.
base::Result<std::string> builderExpressionInput(const json::Value* value);
// `base` (an object, or empty) with the members of `override` set over it; padding, margin,
// column, row and borderRadii merge one level deep. A fresh object.
json::Value mergeBuilderProperties(const json::Value* base, const json::Value* override);

}  // namespace authoring
