/*
 * Implements the lookups and bookkeeping of a draft validation: finding parameters by id, turning
 * unknown references into diagnostics or failures, predicting the kind a missing reference should
 * have, and collecting Local slot declarations. Most operations take a validationContext pointer
 * that may be null. Without a context they scan lists and fail on the first unknown reference.
 * With one, they index parameter lists by storage identity, hide blocked ids, and pass missing
 * references to record, which keeps each path-and-id pair once. RequireIndexed joins these steps:
 * it looks a parameter up, checks numeric use, consults expectedKind, and only then falls back to
 * missing.
 */
#include "core/authoring/engine/context.h"

#include <string>
#include <utility>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/leafschema.h"
#include "core/authoring/engine/paths.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace authoring {

namespace {

// Failure messages of local: a record without slotId, a redeclared slot whose type or initialValue
// differs, and more slots than kMaxLocalSlots.
constexpr char kSlotIdentity[] = "Local slot identity is missing";
constexpr char kSlotConflict[] = "Conflicting Local slot";
constexpr char kSlotBudget[] = "Local slot budget exceeded";

// Whether `ids` holds `id` or an id that `id` lies below.
bool Covers(const validationContext::idSet& ids, std::string_view id) {
  if (ids.empty()) return false;
  if (ids.contains(id)) return true;
  // Each dot ends a candidate ancestor: for "a.b.c" the prefixes "a" and "a.b" are tried, shortest
  // first.
  for (size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.', dot + 1)) {
    if (ids.contains(id.substr(0, dot))) return true;
  }
  return false;
}

// Whether `id` lies below a key of `map`.
bool BelowKey(const validationContext::idMap& map, std::string_view id) {
  // Unlike Covers, the id itself is never checked, so a root is not below its own key; only text
  // before a dot counts, so "motorX.speed" is not below "motor".
  for (size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.', dot + 1)) {
    if (map.contains(id.substr(0, dot))) return true;
  }
  return false;
}

// The compact JSON text of [path, id].
std::string SeenKey(const Segments& path, std::string_view id) {
  // String segments are quoted and integer segments written as digits: path {"cfg", 0} with id
  // "speed" gives [["cfg",0],"speed"].
  std::string key = "[[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) key += ',';
    if (const auto* name = std::get_if<std::string>(&path[i])) {
      json::AppendQuoted(key, *name);
    } else {
      key += std::to_string(std::get<int64_t>(path[i]));
    }
  }
  key += "],";
  json::AppendQuoted(key, id);
  key += ']';
  return key;
}

// The kind of an unresolved record: its "kind", with "text" and "state" read as "string".
std::string_view RecordKind(const json::Value* record) {
  std::string_view kind = json::TextMember(record, "kind");
  return kind == "text" || kind == "state" ? "string" : kind;
}

// Entries that are not numeric are skipped, and the comparison is on doubles, so 1.0 lists index
// 1.
bool ListsIndex(const json::Value* record, int64_t n) {
  for (const json::Value& v : listMember(record, "arrayIndices")) {
    std::optional<double> d = numeric(v);
    if (d && *d == static_cast<double>(n)) return true;
  }
  return false;
}

// Step 3 of expectedKind for one record whose id `rest` lies below.
std::optional<ExpectedShape> BelowRecord(const json::Value* record, std::string_view rest) {
  // For an array record, the first segment of rest must be a canonical index that the record
  // lists; otherwise a found=false shape is returned, which stops expectedKind from trying longer
  // prefixes.
  if (isTrue(record, "isArray")) {
    size_t dot = rest.find('.');
    arrayIndex head = indexedArrayIndex(rest.substr(0, dot));
    if (!head.Canonical || !ListsIndex(record, head.N)) return ExpectedShape{};
    // Only the index is left: the element itself, scalar unless the record is structured.
    if (dot == std::string_view::npos) {
      return ExpectedShape{std::string(RecordKind(record)), !isTrue(record, "structured"), true};
    }
    rest = rest.substr(dot + 1);
  }
  // The remaining text is matched against each typed member's path in dotted form; a member
  // without dataType never matches, and no match returns nullopt so the caller tries the next
  // prefix.
  for (const json::Value& m : listMember(record, "members")) {
    std::string_view type = json::TextMember(&m, "dataType");
    if (!type.empty() && DottedMemberPath(json::TextMember(&m, "path")) == rest) {
      return ExpectedShape{std::string(DataTypeKind(type)), !isTrue(&m, "isArray"), true};
    }
  }
  return std::nullopt;
}

}  // namespace

bool sameMember(const json::Value* a, const json::Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return schemaEqual(*a, *b);
}

bool scalarVariable(const json::Value* variable) {
  return !isTrue(variable, "structured") && !isTrue(variable, "isArray");
}

bool Below(std::string_view ref, std::string_view id) {
  // The length test runs first so that ref[id.size()] is in range.
  return ref.size() > id.size() && ref[id.size()] == '.' && ref.starts_with(id);
}

std::string_view DataTypeKind(std::string_view dataType) {
  if (dataType == "Boolean") return "boolean";
  if (dataType == "String" || dataType == "DateTime" || dataType == "Int64" ||
      dataType == "UInt64") {
    return "string";
  }
  return "number";
}

bool validationContext::IsBlocked(std::string_view id) const { return Covers(blocked, id); }

const json::Value* validationContext::lookup(validationContext* context, const json::Value* list,
                                             std::string_view id) {
  // Without a context, or when the list has no entries, the list is scanned by firstWithID.
  if (context != nullptr) {
    if (context->IsBlocked(id)) return nullptr;
    const json::Array& entries = listOf(list);
    if (!entries.empty()) {
      auto it = context->catalogs.find(list->Identity());
      // A new list is indexed only while fewer than kMaxCatalogs catalogs exist; after that, its
      // lookups fall through to the scan, which gives the same first match.
      if (it == context->catalogs.end() && context->catalogs.size() < kMaxCatalogs) {
        draftCatalog catalog{*list, {}};
        catalog.byID.reserve(entries.size());
        for (uint32_t i = 0; i < entries.size(); ++i) {
          // Non-objects are skipped, and try_emplace keeps the position of the first object with
          // each id, as firstWithID does.
          if (entries[i].IsObject())
            catalog.byID.try_emplace(std::string(json::TextMember(&entries[i], "id")), i);
        }
        it = context->catalogs.emplace(list->Identity(), std::move(catalog)).first;
      }
      if (it != context->catalogs.end()) {
        auto found = it->second.byID.find(id);
        if (found == it->second.byID.end() || found->second >= entries.size()) return nullptr;
        return &entries[found->second];
      }
    }
  }
  return firstWithID(list, id);
}

base::Status validationContext::missing(validationContext* context, std::string_view id,
                                        const pathView& path) {
  // Blank or whitespace-only ids fail in both modes before any diagnostic is built.
  if (trimText(id).empty()) return path.fail(kEmptySymbol);
  Issue issue{path.segments(), kUnknownVariable + std::string(id), kMissingVariableCode,
              std::string(id)};
  if (context == nullptr) return std::unexpected(AsError(std::move(issue)));
  // A reference covered by an accepted removed-member record or a blocked id stays a plain
  // diagnostic; otherwise, lying below an existing root means a bad member path on a known
  // variable, which fails even in draft mode.
  bool covered = expectedArrayReference(context, id) != nullptr || context->IsBlocked(id);
  if (!covered && BelowKey(context->roots, id)) {
    return path.fail(kIncompatibleMember + std::string(id));
  }
  return context->record(std::move(issue), true, path);
}

base::Status validationContext::record(Issue issue, bool below, const pathView& path) {
  const std::string& id = issue.VariableID;
  // The key uses the path before any projection rewrite, so one id reached from different original
  // paths keeps distinct keys.
  std::string key = SeenKey(issue.Path, id);
  if (projected) {
    // Adds the ids of diagnostics appended since the last projected call, so each diagnostic's id
    // is added once.
    for (; diagnosed_count < diagnostics.size(); ++diagnosed_count) {
      diagnosed_ids.emplace(diagnostics[diagnosed_count].VariableID);
    }
    if (below ? Covers(diagnosed_ids, id) : diagnosed_ids.contains(id)) return {};
    if (!origin.empty()) issue.Path = origin;
  }
  if (seen.insert(std::move(key)).second) diagnostics.push_back(std::move(issue));
  // The check follows the push, so the diagnostic that crosses the limit is kept and the call then
  // fails; a repeated key at the limit adds nothing and passes.
  if (diagnostics.size() > kMaxDiagnostics) return path.fail(kTooManyUnresolved);
  return {};
}

base::Status validationContext::require(validationContext* context, const json::Value* list,
                                        std::string_view id, const pathView& path, bool numeric) {
  ParameterIndex parameters(context, list);
  return RequireIndexed(parameters, id, path, numeric);
}

ExpectedShape validationContext::expectedKind(const validationContext* context,
                                              std::string_view id) {
  if (context == nullptr) return {};
  if (auto it = context->expected.find(id); it != context->expected.end()) {
    const json::Value* record = &it->second;
    bool scalar = !isTrue(record, "structured") && !isTrue(record, "isArray");
    return {std::string(RecordKind(record)), scalar, true};
  }
  // A removed array member record always answers scalar, with the kind of its dataType.
  if (const json::Value* removed = expectedArrayReference(context, id)) {
    return {std::string(DataTypeKind(json::TextMember(removed, "dataType"))), true, true};
  }
  // The records that the id lies below, in byte order of their ids: shorter prefixes first.
  for (size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.', dot + 1)) {
    auto it = context->expected.find(id.substr(0, dot));
    if (it == context->expected.end()) continue;
    // A prefix whose record answers, even with found=false, ends the search.
    if (std::optional<ExpectedShape> shape = BelowRecord(&it->second, id.substr(dot + 1))) {
      return *shape;
    }
  }
  return {};
}

base::Status validationContext::local(const json::Value* record, const pathView& path) {
  // Outside rendering, inside definitions, or with no record, nothing is recorded and the call
  // succeeds.
  if (!rendering || definitionOnly || record == nullptr || record->IsNull()) return {};
  std::string_view slot = json::TextMember(record, "slotId");
  if (slot.empty()) return path.fail(kSlotIdentity);
  auto it = localSlots.find(slot);
  if (it != localSlots.end()) {
    // A redeclaration must agree on type and initialValue as JSON values, so {"a":[1]} agrees with
    // {"a":[1.0]}; when it agrees, the stored record becomes the newest one.
    if (!sameMember(it->second.Find("type"), record->Find("type")) ||
        !sameMember(it->second.Find("initialValue"), record->Find("initialValue"))) {
      return path.fail(kSlotConflict);
    }
    it->second = *record;
    return {};
  }
  localSlots.emplace(std::string(slot), *record);
  // The slot is added before the limit check, so the slot past kMaxLocalSlots stays in the map
  // when the call fails.
  if (localSlots.size() > kMaxLocalSlots) return path.fail(kSlotBudget);
  return {};
}

base::Status strictUnresolved(const json::Value* configuration, const pathView& path) {
  std::string id;
  std::string_view list = "unresolvedVariables";
  // Only the first leftover record is reported, and unresolvedVariables takes precedence over
  // unresolvedArrayMembers.
  if (const json::Array& records = listMember(configuration, list); !records.empty()) {
    id = json::TextMember(&records[0], "id");
  } else if (const json::Array& members = listMember(configuration, "unresolvedArrayMembers");
             !members.empty()) {
    list = "unresolvedArrayMembers";
    // For example, rootId "axes" and memberPath "limit.max" give "axes.limit.max".
    id = std::string(json::TextMember(&members[0], "rootId")) + "." +
         std::string(json::TextMember(&members[0], "memberPath"));
  } else {
    return {};
  }
  // The issue points at element 0 of the list that held the record, below path.
  Issue issue{joinPath(path, {std::string(list), int64_t{0}}), kUnknownVariable + id,
              kMissingVariableCode, id};
  return std::unexpected(AsError(std::move(issue)));
}

FirstByID::FirstByID(const json::Array& list) {
  // Keys are views of the entries' id texts, so the list must outlive the index; try_emplace keeps
  // the first object of each id.
  first_.reserve(list.size());
  for (const json::Value& entry : list) {
    if (entry.IsObject()) first_.try_emplace(json::TextMember(&entry, "id"), &entry);
  }
}

const json::Value* FirstByID::find(std::string_view id) const {
  auto it = first_.find(id);
  return it == first_.end() ? nullptr : it->second;
}

const json::Value* ListsByID::find(std::string_view list, std::string_view id) {
  auto it = lists_.find(list);
  if (it == lists_.end()) {
    // Each named list is indexed on its first lookup, and that index is reused afterward.
    it = lists_.emplace(std::string(list), FirstByID(listMember(&object_, list))).first;
  }
  return it->second.find(id);
}

const json::Value* ParameterIndex::find(std::string_view id) {
  // With a context, lookup supplies blocking and the shared catalogs, so this object keeps no
  // index of its own.
  if (context_ != nullptr) return validationContext::lookup(context_, list_, id);
  // One lookup scans; a second one indexes the list.
  if (++lookups_ == 1) return firstWithID(list_, id);
  // The index is built only when the count reaches exactly 2; later calls reuse first_.
  if (lookups_ == 2) first_ = FirstByID(listOf(list_));
  return first_.find(id);
}

base::Status RequireIndexed(ParameterIndex& parameters, std::string_view id, const pathView& path,
                            bool numeric) {
  if (const json::Value* found = parameters.find(id)) {
    // A found parameter satisfies numeric use only with kind "number" and when it is neither
    // structured nor an array.
    if (!numeric || (json::TextMember(found, "kind") == "number" && !isTrue(found, "structured") &&
                     !isTrue(found, "isArray"))) {
      return {};
    }
    return path.fail(kNumericSource);
  }
  ExpectedShape expected = validationContext::expectedKind(parameters.context(), id);
  // A missing id whose known expectation is not a scalar number fails numeric use; otherwise it
  // goes to missing, which fails in strict mode and records a diagnostic in draft mode.
  if (numeric && expected.found && !(expected.scalar && expected.kind == "number")) {
    return path.fail(kNumericSource);
  }
  return validationContext::missing(parameters.context(), id, path);
}

}  // namespace authoring
