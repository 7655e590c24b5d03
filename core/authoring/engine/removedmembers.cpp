// Removed members of recreated arrays of structures: the records a draft carries while a member
// that it names is missing, compared with the recreated array, and the lookups that the reference
// checks make through them.
#include <set>
#include <string>
#include <unordered_set>

#include "core/authoring/engine/context.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Each message below becomes the text of a Fail or path.fail result.
constexpr char kUniquePaths[] = "Unresolved array members require unique canonical paths";
constexpr char kUniqueIndices[] = "Unresolved array members require unique indices";
constexpr char kNameOrType[] = "Array does not match its previous name or type";
constexpr char kImportedIndices[] = "Array does not match its previous imported indices";
constexpr char kScalarType[] = "Array member does not match its previous scalar type";
// The trailing space is there because the joined id is appended to this text.
constexpr char kUnknownArrayMember[] = "Unknown array member ";
constexpr char kUnresolvedArrayMembers[] = "unresolvedArrayMembers";

// The '\0' separator keeps the root id and member path apart even when either holds dots. Records
// of one root sort together after the key RecordKey(root, ""), which expectedArrayReference uses
// as its lower_bound prefix.
std::string RecordKey(std::string_view root, std::string_view member) {
  std::string key(root);
  key += '\0';
  key += member;
  return key;
}

// The element indices a recreated root is known to have: those of its Internal initial value and
// those that canonical "[n]" keys of its member nodes name.
std::set<int32_t> KnownIndices(const json::Value& builder, const json::Value& root) {
  std::set<int32_t> known;
  // Only internally sourced roots count the length of their initial value; a list of 3 gives {0,
  // 1, 2}.
  if (json::TextMember(&root, "source") == "internal") {
    const json::Value* initial =
        json::NonNullMember(objectMember(&root, "internal"), "initialValue");
    const size_t n = listOf(initial).size();
    for (size_t i = 0; i < n && i <= INT32_MAX; ++i) known.insert(static_cast<int32_t>(i));
  }
  const json::Value* nodes =
      objectMember(objectMember(&builder, "variableMemberNodes"), json::TextMember(&root, "id"));
  if (nodes == nullptr) return known;
  for (const json::Member& m : nodes->Obj()) {
    // The text before the first dot is the head, for example "[2]" from "[2].speed"; it needs at
    // least the brackets and one character between them.
    std::string_view head = m.Key().substr(0, m.Key().find('.'));
    if (head.size() < 3 || head.front() != '[' || head.back() != ']') continue;
    arrayIndex index = indexedArrayIndex(head.substr(1, head.size() - 2));
    if (index.Canonical) known.insert(index.N);
  }
  return known;
}

// Compares numerically, so a listed 2.0 counts as index 2.
bool ListsIndex(const json::Value& record, int64_t n) {
  for (const json::Value& v : listMember(&record, "arrayIndices")) {
    std::optional<double> d = numeric(v);
    if (d && *d == static_cast<double>(n)) return true;
  }
  return false;
}

}  // namespace

// Returns true while the record's member is still absent from the type, false when a non-array
// member with that path and the recorded dataType exists again, and a failure when the root no
// longer matches the record or the member exists with another shape or type.
base::Result<bool> removedArrayMemberStatus(const json::Value& configuration,
                                            const json::Value& builder, const json::Value& record,
                                            const pathView& path) {
  const json::Value* root = firstWithID(json::NonNullMember(&configuration, "parameters"),
                                        json::TextMember(&record, "rootId"));
  const json::Value* type = firstWithID(json::NonNullMember(&configuration, "variableTypes"),
                                        json::TextMember(&record, "typeId"));
  if (root == nullptr || type == nullptr || !isTrue(root, "structured") ||
      !isTrue(root, "isArray") || !sameMember(root->Find("label"), record.Find("rootLabel")) ||
      !sameMember(root->Find("dataType"), record.Find("rootDataType")) ||
      !sameMember(root->Find("typeId"), record.Find("typeId"))) {
    return path.fail(kNameOrType);
  }
  const std::set<int32_t> known = KnownIndices(builder, *root);
  const json::Array& indices = listMember(&record, "arrayIndices");
  // Together with the uniqueness check made before records are accepted, equal counts plus
  // membership mean the record lists exactly the known indices; with known {0, 1, 2}, [2, 0, 1]
  // passes and [0, 1] fails.
  bool indicesMatch = !indices.empty() && indices.size() == known.size();
  for (size_t i = 0; indicesMatch && i < indices.size(); ++i) {
    std::optional<double> d = numeric(indices[i]);
    // The range test comes before the cast, so no out-of-range double is ever converted, and the
    // final comparison rejects fractions such as 1.5.
    indicesMatch = d && *d >= INT32_MIN && *d <= INT32_MAX &&
                   known.contains(static_cast<int32_t>(*d)) &&
                   static_cast<double>(static_cast<int32_t>(*d)) == *d;
  }
  if (!indicesMatch) return path.fail(kImportedIndices);
  const std::string_view memberPath = json::TextMember(&record, "memberPath");
  for (const json::Value& member : listMember(type, "members")) {
    // Only the first type member whose path matches decides the outcome.
    if (!member.IsObject() || json::TextMember(&member, "path") != memberPath) continue;
    if (!isTrue(&member, "isArray") &&
        sameMember(member.Find("dataType"), record.Find("dataType"))) {
      return false;
    }
    return path.fail(kScalarType);
  }
  return true;
}

// Checks every record in the configuration's unresolvedArrayMembers and stops at the first one
// that fails. Records whose member is missing again are kept and stored in arrayMembers, and
// records whose member has come back are dropped. Each record also spends part of the shared shape
// budget.
base::Status validationContext::arrayMemberExpectations(json::Value& configuration,
                                                        const pathView& path, int64_t shapes) {
  const json::Array& records = listMember(&configuration, kUnresolvedArrayMembers);
  if (records.empty()) return {};
  std::unordered_set<std::string> keys;
  std::vector<std::pair<std::string, json::Value>> accepted;
  json::Value kept = json::Value::NewArray();
  for (size_t i = 0; i < records.size(); ++i) {
    const json::Value& r = records[i];
    const Segments at = joinPath(path, {kUnresolvedArrayMembers, static_cast<int64_t>(i)});
    const std::string_view memberPath = json::TextMember(&r, "memberPath");
    std::string key = RecordKey(json::TextMember(&r, "rootId"), memberPath);
    // A record fails when its member path is empty, is not an indexed member path, or repeats the
    // root and member of an earlier record.
    if (memberPath.empty() || !indexedMemberPath(memberPath) || !keys.insert(key).second) {
      return Fail(at, kUniquePaths);
    }
    const json::Array& indices = listMember(&r, "arrayIndices");
    std::unordered_set<double> seenIndices;
    for (const json::Value& v : indices) {
      std::optional<double> n = numeric(v);
      // Indices that are not numbers, or that repeat, fail the record.
      if (!n || !seenIndices.insert(*n).second) return Fail(at, kUniqueIndices);
    }
    // Each record costs its index count plus one; a record with 3 indices adds 4 to `shapes`.
    shapes += static_cast<int64_t>(indices.size()) + 1;
    if (shapes > kMaxShapeEntries) return Fail(at, kShapeBudget);
    base::Result<bool> missing = removedArrayMemberStatus(configuration, Private, r, at);
    if (!missing) return std::unexpected(std::move(missing.error()));
    // A member that exists again is dropped from both the kept list and arrayMembers.
    if (!*missing) continue;
    // The record is copied into a separate list because `records` still refers into
    // `configuration`, which is rewritten only after the loop.
    kept.Arr().push_back(r);
    accepted.emplace_back(std::move(key), r);
  }
  // Nothing changes before every record has passed, so a failure leaves the list as it was.
  for (auto& [key, r] : accepted) arrayMembers.insert_or_assign(std::move(key), std::move(r));
  // When nothing is kept, the member is removed rather than left as an empty list.
  if (kept.Arr().empty()) {
    configuration.Obj().Erase(kUnresolvedArrayMembers);
  } else {
    configuration.Obj().Set(kUnresolvedArrayMembers, std::move(kept));
  }
  return {};
}

// Finds the stored record that a dotted id such as "root.3.member" refers to, or nullptr when
// there is none.
const json::Value* validationContext::expectedArrayReference(const validationContext* context,
                                                             std::string_view id) {
  if (context == nullptr || context->arrayMembers.empty()) return nullptr;
  // Root ids may hold dots: every dot of the id may end the root.
  for (size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.', dot + 1)) {
    std::string prefix = RecordKey(id.substr(0, dot), "");
    std::string_view rest = id.substr(dot + 1);
    const size_t split = rest.find('.');
    if (split == std::string_view::npos) continue;
    arrayIndex index = indexedArrayIndex(rest.substr(0, split));
    if (!index.Canonical) continue;
    const std::string_view member = rest.substr(split + 1);
    // arrayMembers is ordered, so every record of this root lies in one run starting at
    // lower_bound(prefix).
    for (auto it = context->arrayMembers.lower_bound(prefix);
         it != context->arrayMembers.end() && it->first.starts_with(prefix); ++it) {
      std::string_view memberPath = std::string_view(it->first).substr(prefix.size());
      // A stored member path is compared in its dotted form, and the index must be one that the
      // record lists.
      if (DottedMemberPath(memberPath) == member && ListsIndex(it->second, index.N)) {
        return &it->second;
      }
    }
  }
  return nullptr;
}

// Returns a stored record after checking it again against `configuration`, or builds one from an
// expected structured array root whose matching member is a typed scalar; otherwise it returns
// nothing.
base::Result<std::optional<json::Value>> validationContext::expectedIndexedMember(
    const validationContext* context, const json::Value& configuration, std::string_view rootID,
    std::string_view memberPath, const pathView& path) {
  if (context == nullptr) return std::nullopt;
  if (auto it = context->arrayMembers.find(RecordKey(rootID, memberPath));
      it != context->arrayMembers.end()) {
    base::Result<bool> missing =
        removedArrayMemberStatus(configuration, context->Private, it->second, path);
    if (!missing) return std::unexpected(std::move(missing.error()));
    // The member has come back, so there is no removed member to expect.
    if (!*missing) return std::nullopt;
    return it->second;
  }
  auto it = context->expected.find(rootID);
  if (it == context->expected.end()) return std::nullopt;
  const json::Value& root = it->second;
  if (!isTrue(&root, "structured") || !isTrue(&root, "isArray")) return std::nullopt;
  for (const json::Value& member : listMember(&root, "members")) {
    if (json::TextMember(&member, "path") != memberPath ||
        json::NonNullMember(&member, "dataType") == nullptr || isTrue(&member, "isArray")) {
      continue;
    }
    auto copied = [](const json::Value& from, std::string_view key) {
      const json::Value* v = from.Find(key);
      // A key missing from the source becomes a default-constructed value in the new record.
      return v == nullptr ? json::Value() : *v;
    };
    json::Value made = json::Value::NewObject();
    made.Obj().Set("rootId", json::Value::String(rootID));
    made.Obj().Set("rootLabel", copied(root, "label"));
    made.Obj().Set("rootDataType", copied(root, "dataType"));
    made.Obj().Set("typeId", copied(root, "typeId"));
    made.Obj().Set("memberPath", json::Value::String(memberPath));
    made.Obj().Set("dataType", copied(member, "dataType"));
    // The indices come from the root, since every element of the array holds the member.
    made.Obj().Set("arrayIndices", copied(root, "arrayIndices"));
    return made;
  }
  return std::nullopt;
}

base::Status validationContext::missingIndexedMember(validationContext* context,
                                                     std::string_view rootID,
                                                     std::string_view memberPath,
                                                     const pathView& path) {
  // Root "axes" and member "[0].speed" give the id "axes.[0].speed".
  std::string id = std::string(rootID) + "." + std::string(memberPath);
  if (context == nullptr || !context->arrayMembers.contains(RecordKey(rootID, memberPath))) {
    // A member without a stored record is a plain failure rather than a recorded missing-variable
    // Issue.
    return path.fail(kUnknownArrayMember + id);
  }
  Issue issue{path.segments(), kUnknownVariable + id, kMissingVariableCode, id};
  return context->record(std::move(issue), false, path);
}

}  // namespace authoring
