// The validation pipeline: every check of a project document in its fixed order, with the
// composition of the component library, the icon library, the global pages and each machine's
// configuration through the authoring entries.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/entries.h"
#include "core/projectsource/error.h"

namespace projectsource {

// What the pipeline composed from a valid document; the caller owns it.
struct projectComposition {
  std::optional<json::Value> globalPages;  // absent when the document has none
  std::vector<json::Value> machines;       // one configuration per machine, in document order
  json::Value builderComponents;           // the parsed component library
  bool hasBuilderLibrary = false;          // the document has `builderComponents`
  json::Value iconLibrary;                 // the parsed icon list
  bool hasIconLibrary = false;             // the document has `iconLibrary`
  // The global pages and machine configurations are shared with the memo of draft results:
  // copied before anything changes them.
  bool sharedConfigs = false;
};

// The two policies differ only in what unresolved references of a machine's draft do: nothing
// while editing, an operational block for jobs and previews.
enum class Policy : uint8_t { kEditing, kOperational };

// The composition of `document`, or its first violation as a projectsource::Error.
base::Result<projectComposition> validateProjectSourceWithPolicy(const json::Value& document,
                                                                 Policy policy,
                                                                 const AuthoringEntries& authoring);

// The content error for a failure of authoring under `prefix`: an Issue's path follows the
// prefix and its code and variable identifier are kept; any other failure is at the prefix with
// its text.
base::Error projectAuthoringError(const SourcePath& prefix, const base::Error& failure);

inline constexpr char kUnresolvedVariablesBlock[] =
    "Unresolved variable references block operational jobs";
inline constexpr char kUnresolvedArrayMembersBlock[] =
    "Unresolved array member references block operational jobs";
inline constexpr char kMissingVariableReference[] = "missing-variable-reference";

}  // namespace projectsource
