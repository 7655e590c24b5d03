/*
 * Keeps the shared runtime reference table and its feature list on JSON values. It holds a per-run
 * id allocator and keep predicates that decide which existing references a writer preserves. It
 * holds the merge that rebuilds the table, and helpers that read, extend or rebuild
 * runtime.requiredFeatures. Ids come from referenceNumbering. mergeRuntimeReferences takes a
 * writer's keep predicate and its new references: accepted old entries stay in their order,
 * followed by the new ones.
 */
#include "core/authoring/references/referencetable.h"

#include <algorithm>
#include <cstdio>

#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

// Builds the record anew on each call with fixed values: disabled, mode "change", 30 retention
// days.
json::Value referenceHistory() {
  json::Value out = json::Value::NewObject(3);
  out.Obj().Set("enabled", json::Value::Bool(false));
  out.Obj().Set("mode", json::Value::String("change"));
  out.Obj().Set("retentionDays", json::Value::Int(30));
  return out;
}

void referenceNumbering::Use(std::string_view id) { used_.emplace(id); }

bool referenceNumbering::Used(std::string_view id) const { return used_.contains(id); }

// The counter is keyed by family, or by prefix when family is empty, and starts at 0 on first use.
// The transparent std::less<> lets find take the string_view, while emplace needs a std::string.
std::string referenceNumbering::Next(std::string_view prefix, std::string_view family) {
  auto counter = counters_.find(family.empty() ? prefix : family);
  if (counter == counters_.end()) {
    counter = counters_.emplace(std::string(family.empty() ? prefix : family), 0).first;
  }
  std::string id;
  // Each pass advances the counter before formatting, so a family's first id ends in 000001 and a
  // skipped number is never retried. Example: with indexed.ref000001 and indexed.ref000003 used,
  // two calls give indexed.ref000002, then indexed.ref000004, leaving the counter at 4.
  do {
    char digits[16];
    // %06u pads to six digits but does not truncate: a counter of 1234567 yields seven digits.
    std::snprintf(digits, sizeof digits, "%06u", ++counter->second);
    id.assign(prefix).append(digits);
  } while (used_.contains(id));
  // Recording the id makes Used report it and makes every later Next call skip it.
  used_.insert(id);
  return id;
}

namespace {

// True when any case has a resourceTarget member that is present and not null.
bool HasResourceTarget(const json::Value& reference) {
  for (const json::Value& c : listMember(&reference, "cases")) {
    if (json::NonNullMember(&c, "resourceTarget") != nullptr) return true;
  }
  return false;
}

}  // namespace

bool keptByIndexedLowering(const json::Value& reference) {
  return json::NonNullMember(&reference, "listSelection") != nullptr;
}

bool keptByButtonCommands(const json::Value& reference) {
  const json::Value* id = json::MemberOf(&reference, "id");
  // A reference with no id, or with a non-text id, does not count as a button reference and is
  // kept.
  return id == nullptr || !id->IsString() || !id->Str().starts_with(kButtonRefPrefix);
}

bool keptByResourceDispatch(const json::Value& reference) { return !HasResourceTarget(reference); }

referenceKeep keptByListLowering(std::set<std::string, std::less<>> regenerated) {
  // The set is moved into the closure, so the returned predicate owns its own copy of the
  // regenerated ids.
  return [regenerated = std::move(regenerated)](const json::Value& reference) {
    const std::string_view id = json::TextMember(&reference, "id");
    // Lookup references and references with a resource target survive even when their id is
    // regenerated. Any other reference survives only if it is neither regenerated nor carries a
    // listSelection.
    if (id.starts_with(kLookupRefPrefix) || HasResourceTarget(reference)) return true;
    return !regenerated.contains(id) && json::NonNullMember(&reference, "listSelection") == nullptr;
  };
}

void mergeRuntimeReferences(json::Value& runtime, const referenceKeep& keep,
                            std::vector<json::Value> added, bool removeWhenEmpty) {
  // The new list is built in full from the old table before the table is replaced below, because
  // the loop reads references the old table still owns.
  json::Value list = json::Value::NewArray();
  for (const json::Value& r :
       listMember(objectMember(&runtime, "indexedReferences"), "references")) {
    if (keep(r)) list.Arr().push_back(r);
  }
  for (json::Value& r : added) list.Arr().push_back(std::move(r));
  // Only removal depends on removeWhenEmpty; otherwise an empty list is still written.
  if (list.Arr().empty() && removeWhenEmpty) {
    runtime.Obj().Erase("indexedReferences");
    return;
  }
  // The table is replaced as a whole: other keys of the old table are dropped and version is reset
  // to 1.
  json::Value table = json::Value::NewObject(2);
  table.Obj().Set("version", json::Value::Int(1));
  table.Obj().Set("references", std::move(list));
  runtime.Obj().Set("indexedReferences", std::move(table));
}

std::vector<std::string> requiredFeatures(const json::Value& runtime) {
  std::vector<std::string> names;
  for (const json::Value& f : listMember(&runtime, "requiredFeatures")) {
    names.emplace_back(json::TextOf(&f));
  }
  return names;
}

namespace {

void WriteFeatures(json::Value& runtime, const std::vector<std::string>& names) {
  json::Value list = json::Value::NewArray(names.size());
  for (const std::string& n : names) list.Arr().push_back(json::Value::String(n));
  runtime.Obj().Set("requiredFeatures", std::move(list));
}

}  // namespace

void addRequiredFeatures(json::Value& runtime, std::span<const std::string_view> names) {
  // Returning early means an empty request never creates the array.
  if (names.empty()) return;
  json::Value* list = runtime.Find("requiredFeatures");
  // A requiredFeatures member that is not an array is replaced by an empty one.
  if (list == nullptr || !list->IsArray()) {
    list = &runtime.Obj().Set("requiredFeatures", json::Value::NewArray());
  }
  for (std::string_view name : names) {
    // The check scans the array as it grows, so a name repeated in `names` is appended only once.
    // Duplicates already in the array stay.
    const bool present =
        std::any_of(list->Arr().begin(), list->Arr().end(),
                    [&](const json::Value& f) { return json::TextOf(&f) == name; });
    if (!present) list->Arr().push_back(json::Value::String(name));
  }
}

void rebuildRequiredFeatures(json::Value& runtime, std::span<const std::string_view> own,
                             std::span<const bool> needed) {
  // The set drops duplicates and orders names by byte comparison, e.g. "Zeta" before
  // "typed-list-sources-v1".
  std::set<std::string, std::less<>> names;
  for (std::string& name : requiredFeatures(runtime)) {
    // Own names are removed here whatever the array held, so they return only through `needed`.
    if (std::find(own.begin(), own.end(), name) == own.end()) names.insert(std::move(name));
  }
  // Pairs are taken up to the shorter span; own names past needed's length are left out.
  for (size_t i = 0; i < own.size() && i < needed.size(); ++i) {
    if (needed[i]) names.emplace(own[i]);
  }
  if (names.empty()) {
    runtime.Obj().Erase("requiredFeatures");
    return;
  }
  WriteFeatures(runtime, {names.begin(), names.end()});
}

}  // namespace authoring
