// The draft configuration's unresolved-variable records: taking them in, and matching a recreated
// variable against the record of the deleted one.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <unordered_set>

#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/validators.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Both messages are reported against one record of "unresolvedVariables": the first at its "id",
// the second at the repeated entry of "arrayIndices".
constexpr char kDuplicateRecord[] = "Duplicate unresolved variable";
constexpr char kDuplicateIndex[] = "Duplicate unresolved array index";

// The index that a member-node key names: its part before the first "." without the brackets
// around it, read as a decimal integer.
std::optional<int64_t> MemberNodeIndex(std::string_view key) {
  // Only the text before the first dot counts, and any '[' or ']' at either end of it is stripped,
  // so "[3].speed" and "[[3]]" both give 3, while "[]" gives no index.
  key = key.substr(0, key.find('.'));
  // If the text is empty or only brackets, begin is npos and end is npos as well, so the check
  // below covers both.
  size_t begin = key.find_first_not_of("[]"), end = key.find_last_not_of("[]");
  if (begin == std::string_view::npos) return std::nullopt;
  key = key.substr(begin, end - begin + 1);
  int64_t n = 0;
  auto [at, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  // The whole remainder must parse: "3a" stops early and is rejected, as is text that is not a
  // number at all.
  if (ec != std::errc() || at != key.data() + key.size()) return std::nullopt;
  return n;
}

// The distinct element indexes that a recreated array variable is known to have: those of its
// Internal initial value and those that the configuration builder's member nodes name.
std::set<int64_t> KnownIndices(const json::Value& Private, const json::Value& candidate) {
  std::set<int64_t> known;
  // A candidate that is not an array knows no indexes, so only a record with an empty or absent
  // index list can match it.
  if (!isTrue(&candidate, "isArray")) return known;
  if (json::TextMember(&candidate, "source") == "internal") {
    const json::Value* initial =
        json::NonNullMember(objectMember(&candidate, "internal"), "initialValue");
    // An Internal initial value of three elements gives indexes 0, 1 and 2.
    for (int64_t i = 0; i < static_cast<int64_t>(listOf(initial).size()); ++i) known.insert(i);
  }
  // Member nodes are looked up by the candidate's id; because the result is a set, an index named
  // both here and by the initial value counts once, so an initial value of two elements plus nodes
  // "[1]" and "[4]" give {0, 1, 4}.
  const json::Value* nodes = objectMember(objectMember(&Private, "variableMemberNodes"),
                                          json::TextMember(&candidate, "id"));
  if (nodes != nullptr) {
    for (const json::Member& m : nodes->Obj()) {
      if (std::optional<int64_t> n = MemberNodeIndex(m.Key())) known.insert(*n);
    }
  }
  return known;
}

bool IndicesMatch(const json::Value& Private, const json::Value& record,
                  const json::Value& candidate) {
  std::set<int64_t> known = KnownIndices(Private, candidate);
  const json::Array& indices = listMember(&record, "arrayIndices");
  // When the record's indices are distinct, as expectations checks before matching, equal sizes
  // and every index found in the known set mean the two sets are equal.
  if (known.size() != indices.size()) return false;
  return std::all_of(indices.begin(), indices.end(), [&](const json::Value& v) {
    // Only whole numbers within the range of the known indices can be one of them.
    std::optional<double> d = numeric(v);
    // The bound of 2^62 keeps the cast defined; NaN fails the equality and infinities fail the
    // bound, so 2.0 passes while 2.5 fails.
    return d && *d == std::trunc(*d) && std::abs(*d) < 0x1p62 &&
           known.contains(static_cast<int64_t>(*d));
  });
}

// Whether `id` lies below a declared variable. Only such an id can name an entry that the
// expansion adds (a member, an element or an Internal leaf), so the expanded list is built only
// for records that do.
bool BelowDeclared(const FirstByID& declared, std::string_view id) {
  // For "a.b.c" the prefixes "a" and "a.b" are tried in turn; the full id is not, since the caller
  // has already looked it up.
  for (size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.', dot + 1)) {
    if (declared.contains(id.substr(0, dot))) return true;
  }
  return false;
}

}  // namespace

// Takes in each record and builds the list of those still open: a record is dropped when a
// declared or expanded variable answers it, fails the check when a variable of its id exists but
// differs, and is otherwise kept and its id blocked.
base::Status validationContext::expectations(json::Value& configuration, const pathView& path) {
  const json::Value* parameters = json::NonNullMember(&configuration, "parameters");
  for (const json::Value& p : listOf(parameters)) {
    // Parameters that are not objects are skipped; with a repeated id, try_emplace keeps the
    // first.
    if (p.IsObject()) roots.try_emplace(std::string(json::TextMember(&p, "id")), p);
  }
  const FirstByID declared(listOf(parameters));
  const json::Array& records = listMember(&configuration, "unresolvedVariables");
  // The expanded list, built once for every record that no parameter answers.
  json::Value expanded;
  FirstByID expandedFirst;
  // The expanded list is built on the first call only, for the ids of all records at once, and
  // reused after; when no record lies below a declared variable it is never built.
  auto expandedCandidate = [&](std::string_view id) {
    if (expanded.IsNull()) {
      std::vector<std::string> ids;
      for (const json::Value& r : records) ids.emplace_back(json::TextMember(&r, "id"));
      expanded = expandedParametersWithMetadataIdentity(configuration, false, ids);
      expandedFirst = FirstByID(listOf(&expanded));
    }
    return expandedFirst.find(id);
  };
  // The views point into the record array, which is not changed until the loop ends.
  std::unordered_set<std::string_view> ids;
  int64_t shapes = 0;
  json::Value kept = json::Value::NewArray();
  for (size_t i = 0; i < records.size(); ++i) {
    const json::Value& record = records[i];
    const Segments at = joinPath(path, {"unresolvedVariables", static_cast<int64_t>(i)});
    std::string_view id = json::TextMember(&record, "id");
    if (!ids.insert(id).second) return failAt(at, {"id"}, kDuplicateRecord);
    // Every record that passes the id check is stored in `expected`, whether it is later dropped
    // as answered or kept.
    expected.insert_or_assign(std::string(id), record);
    // The total runs over all records so far: two records of three members and two indices each
    // bring it to 10, and the check fails at the first record that exceeds the budget; the total
    // is passed on to arrayMemberExpectations.
    shapes += static_cast<int64_t>(listMember(&record, "members").size() +
                                   listMember(&record, "arrayIndices").size());
    if (shapes > kMaxShapeEntries) return Fail(at, kShapeBudget);
    if (auto s = unique(json::NonNullMember(&record, "members"), "path", pathView(at, {"members"}));
        !s) {
      return s;
    }
    // Indexes are compared as numbers, so 1 and 1.0 collide and the second fails at its own
    // position; entries that are not numeric are skipped here and can only fail the later match.
    std::unordered_set<double> indices;
    const json::Array& arrayIndices = listMember(&record, "arrayIndices");
    for (size_t k = 0; k < arrayIndices.size(); ++k) {
      std::optional<double> n = numeric(arrayIndices[k]);
      if (n && !indices.insert(*n).second) {
        return failAt(at, {"arrayIndices", static_cast<int64_t>(k)}, kDuplicateIndex);
      }
    }
    // A declared parameter of the exact id is tried first; an id like "motor.speed" falls back to
    // the expanded list only when "motor" is declared.
    const json::Value* candidate = declared.find(id);
    if (candidate == nullptr && BelowDeclared(declared, id)) candidate = expandedCandidate(id);
    // An answered record is neither kept nor blocked.
    if (expectationCompatible(configuration, Private, record, candidate)) continue;
    // A variable exists under the id but does not match; such a record is kept only when a
    // null-valued alias, under a variable the id lies Below, covers the rest of the id.
    if (candidate != nullptr && !explicitlyExcludedDraftReference(Private, id)) {
      return Fail(at, "Recreated variable " + std::string(id) +
                          " does not match its previous name, type or member shape");
    }
    // With no candidate at all, or an excluded one, the record stays unresolved and its id is
    // blocked.
    kept.Arr().push_back(record);
    blocked.emplace(id);
  }
  // The member is written back only when the configuration is an object, and is removed rather
  // than left as an empty array.
  if (configuration.IsObject()) {
    if (kept.Arr().empty()) {
      configuration.Obj().Erase("unresolvedVariables");
    } else {
      configuration.Obj().Set("unresolvedVariables", std::move(kept));
    }
  }
  return arrayMemberExpectations(configuration, path, shapes);
}

// A record matches only when its id, label, kind and dataType equal the candidate's, its typeId
// and its structured and isArray flags agree, its members have the shape of the type's members,
// and its array indices, when listed, are exactly the candidate's known indexes.
bool expectationCompatible(const json::Value& configuration, const json::Value& Private,
                           const json::Value& record, const json::Value* candidate) {
  if (candidate == nullptr) return false;
  for (const char* key : {"id", "label", "kind", "dataType"}) {
    if (json::TextMember(&record, key) != json::TextMember(candidate, key)) return false;
  }
  const bool structured = isTrue(candidate, "structured");
  // For a candidate that is not structured the record's typeId must be empty, whatever typeId the
  // candidate carries.
  std::string_view typeID = structured ? json::TextMember(candidate, "typeId") : "";
  if (json::TextMember(&record, "typeId") != typeID) return false;
  if (isTrue(&record, "structured") != structured ||
      isTrue(&record, "isArray") != isTrue(candidate, "isArray")) {
    return false;
  }
  if (structured) {
    // The type is looked up in the configuration's own variableTypes; a typeId that names none
    // fails the match.
    const json::Value* type =
        firstWithID(json::NonNullMember(&configuration, "variableTypes"), typeID);
    if (type == nullptr || expectationMemberShape(json::NonNullMember(&record, "members")) !=
                               expectationMemberShape(json::NonNullMember(type, "members"))) {
      return false;
    }
  } else if (!listMember(&record, "members").empty()) {
    return false;
  }
  // Only a missing "arrayIndices" skips the index check; an empty list still demands that the
  // candidate know no indexes, which holds for any non-array.
  return record.Find("arrayIndices") == nullptr || IndicesMatch(Private, record, *candidate);
}

// Turns each member into its path, a NUL, its dataType, a NUL and "true" or "false" for isArray,
// then sorts the strings, so two lists compare equal when they hold the same entries in any order,
// repeats counted; {path "a", dataType "Float", isArray true} gives "a\0Float\0true".
std::vector<std::string> expectationMemberShape(const json::Value* members) {
  std::vector<std::string> shape;
  for (const json::Value& m : listOf(members)) {
    std::string entry(json::TextMember(&m, "path"));
    entry += '\0';
    entry += json::TextMember(&m, "dataType");
    entry += '\0';
    entry += isTrue(&m, "isArray") ? "true" : "false";
    shape.push_back(std::move(entry));
  }
  std::sort(shape.begin(), shape.end());
  return shape;
}

// Looks, under Private.variableMemberAliases, for each variable entry that `id` lies Below; the
// rest of `id` after that key and its separator is compared with the dotted path of every alias
// whose value is null, and an equal path, or one the rest lies Below, excludes the reference.
bool explicitlyExcludedDraftReference(const json::Value& Private, std::string_view id) {
  const json::Value* aliases = objectMember(&Private, "variableMemberAliases");
  if (aliases == nullptr) return false;
  for (const json::Member& variable : aliases->Obj()) {
    if (!Below(id, variable.Key()) || !variable.value.IsObject()) continue;
    std::string_view rest = id.substr(variable.Key().size() + 1);
    for (const json::Member& alias : variable.value.Obj()) {
      if (!alias.value.IsNull()) continue;
      std::string path = DottedMemberPath(alias.Key());
      if (rest == path || Below(rest, path)) return true;
    }
  }
  return false;
}

}  // namespace authoring
