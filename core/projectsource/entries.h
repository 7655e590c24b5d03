// The authoring entries that the validation pipeline reaches, behind one seam: the component
// library parser, the icon library parser and the draft entry. Until an entry exists in
// authoring with its contract roots, the seam's default for it is a stand-in of this package
// that gives the failures that need no contract and otherwise returns a copy of its input; the
// component library parser is authoring's own.
#pragma once

#include <functional>
#include <vector>

#include "core/authoring/engine/issue.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace projectsource {

// What a draft compiles to: the compiled configuration, or the refined draft with the
// diagnostics that remain (none for a compiled result). The caller owns both.
struct DraftResult {
  json::Value Config;
  std::vector<authoring::Issue> Diagnostics;
};

// The three entries. Each works on its own copies and changes none of its arguments; a failure
// is, as a rule, an authoring::Issue whose path starts at the value passed.
struct AuthoringEntries {
  // The value of `builderComponents` to the parsed component definitions, in order.
  std::function<base::Result<json::Value>(const json::Value& library)> ParseBuilderComponentLibrary;
  // The value of `iconLibrary` to the parsed icon list.
  std::function<base::Result<json::Value>(const json::Value& icons)> ParseIconLibrary;
  // A draft (a machine's `config`, `globalPages` or a line's `presentation`) with the parsed
  // component library and icon list (each possibly empty) to its result.
  std::function<base::Result<DraftResult>(const json::Value& draft, const json::Value& library,
                                          const json::Value& icons)>
      ParseDraftWithResources;
};

// The entries the pipeline uses unless a caller passes others.
const AuthoringEntries& DefaultAuthoring();

// Stand-in of the icon library parser: "Expected project icon library" at the empty path for a
// value that is not a list; "Duplicate project icon" at [i, "id"] for the first entry whose "id"
// text repeats an earlier one (a missing or non-text id reads as ""); else a deep copy.
base::Result<json::Value> StandInIconLibrary(const json::Value& icons);
// Stand-in of the draft entry: "Expected machine configuration" at the empty path for a draft
// that is not an object (null included); else the draft compiles to a deep copy of itself with
// no diagnostics.
base::Result<DraftResult> StandInDraft(const json::Value& draft, const json::Value& library,
                                       const json::Value& icons);

inline constexpr char kExpectedIconLibrary[] = "Expected project icon library";
inline constexpr char kDuplicateIcon[] = "Duplicate project icon";
inline constexpr char kExpectedConfiguration[] = "Expected machine configuration";

}  // namespace projectsource
