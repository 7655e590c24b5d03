// The runtime reference table (options.runtime.indexedReferences) as its writers share it: the
// variant prefixes, the numbering of reference ids, the merge of a writer's references into the
// table and the required runtime features.
// Each writer (list, indexed, button and resource) fills its own variant.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace authoring {

// Id prefixes of the reference variants.
inline constexpr char kIndexedRefPrefix[] = "indexed.ref";
inline constexpr char kIndexedPathPrefix[] = "indexed.path";
inline constexpr char kListRefPrefix[] = "list.ref";
inline constexpr char kLookupRefPrefix[] = "lookup.ref";
inline constexpr char kResourceRefPrefix[] = "resource.ref";
inline constexpr char kButtonRefPrefix[] = "button.command.";

// Runtime features that the table's references need from the panel.
inline constexpr char kInternalIndexedFeature[] = "runtime-internal-indexed-arrays-v1";
inline constexpr char kNestedIndexingFeature[] = "nested-variable-indexing-v1";
inline constexpr char kTypedListSourcesFeature[] = "typed-list-sources-v1";
inline constexpr char kNestedListLookupsFeature[] = "nested-list-lookups-v1";
inline constexpr char kTypedResourceDispatchFeature[] = "typed-resource-dispatch-v1";

// The history record of a generated or case signal: off, on change, kept 30 days.
json::Value referenceHistory();

// Reference ids of one writer's run: a counter per family, each id the prefix followed by the
// counter as at least six zero-padded digits, skipping ids already used. Families that share a
// counter (list.ref and lookup.ref) pass the same `family`.
class referenceNumbering {
 public:
  // Marks `id` as taken.
  void Use(std::string_view id);
  bool Used(std::string_view id) const;
  // The next free id of `prefix`, counted on `family` (the prefix when empty); it becomes used.
  std::string Next(std::string_view prefix, std::string_view family = {});

 private:
  std::set<std::string, std::less<>> used_;
  std::map<std::string, unsigned, std::less<>> counters_;
};

// What a writer keeps of the references it finds in the table.
using referenceKeep = std::function<bool(const json::Value& reference)>;
// The indexed lowering keeps only list-selection references.
bool keptByIndexedLowering(const json::Value& reference);
// The button commands keep every reference that is not a button reference.
bool keptByButtonCommands(const json::Value& reference);
// The resource role dispatch keeps references none of whose cases has a resource target.
bool keptByResourceDispatch(const json::Value& reference);
// The list lowering keeps references whose id it does not regenerate and that have no
// listSelection, or have a case with a resource target, or are lookup references.
referenceKeep keptByListLowering(std::set<std::string, std::less<>> regenerated);

// Rewrites the table under `runtime` (an object): the references that `keep` accepts, in their
// order, then `added`, in order, as {"version": 1, "references": [...]}. When the list comes out
// empty and `removeWhenEmpty` is set, "indexedReferences" is removed instead.
void mergeRuntimeReferences(json::Value& runtime, const referenceKeep& keep,
                            std::vector<json::Value> added, bool removeWhenEmpty);

// The names of runtime.requiredFeatures (not-text entries read as the empty text).
std::vector<std::string> requiredFeatures(const json::Value& runtime);
// Appends each of `names` that requiredFeatures lacks, creating the array when needed.
void addRequiredFeatures(json::Value& runtime, std::span<const std::string_view> names);
// Rebuilds requiredFeatures: every name outside `own` once, plus the names of `own` for which
// `needed` holds, sorted by bytes; the array is removed when nothing remains.
void rebuildRequiredFeatures(json::Value& runtime, std::span<const std::string_view> own,
                             std::span<const bool> needed);

}  // namespace authoring
