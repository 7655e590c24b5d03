// The authoring entries that the validation pipeline reaches, behind one seam: the component
// library parser, the icon library parser and the draft entry. The default entries are
// authoring's own on its shared contract; tests pass others.
#pragma once

#include <functional>
#include <string>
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

class DraftMemo;
class WorkPool;

// The three entries. Each works on its own copies and changes none of its arguments; a failure
// is, as a rule, an authoring::Issue whose path starts at the value passed. The pipeline may call
// ParseDraftWithResources from several threads at once when the entries give it a pool.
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
  // What ParseDraftWithResources compiles against: a text that changes whenever its answers may.
  // It is part of every key of the memo.
  std::string Contract = {};
  // Where the answers of ParseDraftWithResources are kept and looked up; none: every draft
  // compiles.
  DraftMemo* Memo = nullptr;
  // Where the drafts of one project compile side by side; none: one after another, each when
  // the pipeline reaches it.
  WorkPool* Pool = nullptr;
};

// The entries the pipeline uses unless a caller passes others: authoring's own, on the contract
// built into the program, without a memo or a pool.
const AuthoringEntries& DefaultAuthoring();

}  // namespace projectsource
