// Three-way merge of project documents, with conflicts and the choices that resolve them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/value.h"

namespace projectdoc {

// A choice value other than "local" or "remote", or a key longer than kMaxChoiceKeyBytes.
inline constexpr char kInvalidConflictChoice[] = "invalid conflict choice";
// Base, local or remote is not a bounded tree.
inline constexpr char kInvalidBoundedDocument[] = "invalid bounded project document";
inline constexpr size_t kMaxChoiceKeyBytes = 65536;

// Conflict key (Key of its path) to "local" or "remote".
using Choices = std::map<std::string, std::string, std::less<>>;

// One unresolved conflict; the values are those of the merged documents at the path (shared).
struct Conflict {
  projectdoc::Path Path;
  std::string Key;   // Key(Path)
  std::string Kind;  // "value", "delete" or "order"
  Maybe Base;        // missing when the base lacks the path
  Maybe Local;
  Maybe Remote;

  // {"base", "key", "kind", "local", "path", "remote"}, absent sides left out.
  json::Value ToValue() const;
  // ToValue() as compact, HTML-escaped JSON.
  std::string MarshalJSON() const;
};

struct MergeResult {
  json::Value Document;             // shares nothing with the inputs
  std::vector<Conflict> Conflicts;  // in walk order; empty when there is none
};

// Merges the edits of `local` and `remote` since `base`. A conflict without a choice is
// reported and resolved for the local side; a conflict that a choice resolves is not reported.
base::Result<MergeResult> Merge(const json::Value& base, const json::Value& local,
                                const json::Value& remote, const Choices& choices = {});

}  // namespace projectdoc
