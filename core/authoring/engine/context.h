// authoring::validationContext: the state of one draft validation. Its absence means strict mode,
// in which an unknown variable reference is the error; with it, such a reference becomes a
// diagnostic and the check goes on, and only the context's own limits and shape conflicts fail.
// Every operation but `local` and `expectations` takes the context as a pointer that may be null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// Messages of the context's operations.
inline constexpr char kMissingVariableCode[] = "missing-variable-reference";
inline constexpr char kUnknownVariable[] = "Unknown variable reference ";
inline constexpr char kEmptySymbol[] = "A variable reference requires a nonempty symbol";
inline constexpr char kIncompatibleMember[] =
    "Variable member path or array shape is incompatible: ";
inline constexpr char kTooManyUnresolved[] = "Too many unresolved variable references";
inline constexpr char kNumericSource[] = "Numeric source requires a scalar numeric parameter";
inline constexpr char kShapeBudget[] = "Unresolved variable shape budget exceeded";

// Most diagnostics, indexed parameter lists, Local slots and unresolved shape entries of one
// context.
inline constexpr size_t kMaxDiagnostics = 10000;
inline constexpr size_t kMaxCatalogs = 32;
inline constexpr size_t kMaxLocalSlots = 4096;
inline constexpr int64_t kMaxShapeEntries = 10000;

// The id index of one parameter list. It holds the list, so the list's storage cannot be freed
// and reused by another list while the index lives.
struct draftCatalog {
  json::Value values;  // the indexed list
  // Position of the first object of each id; an id that is no text counts as the empty id.
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> byID;
};

// What a context expects of a missing reference.
struct ExpectedShape {
  std::string kind;     // "boolean", "number" or "string"
  bool scalar = false;  // neither structured nor an array
  bool found = false;   // false: nothing is expected of the id
};

struct validationContext {
  using textSet = std::set<std::string, std::less<>>;
  using objectMap = std::map<std::string, json::Value, std::less<>>;
  // Sets and maps that are only searched, never walked in order.
  using idSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  using idMap = std::unordered_map<std::string, json::Value, TextHash, std::equal_to<>>;

  // The missing-variable diagnostics, in the order recorded.
  std::vector<Issue> diagnostics;
  // The compact JSON text of [issue path, variable id] of every recorded diagnostic.
  idSet seen;
  // Ids of variables whose unresolved record is kept; they and the ids below them are never
  // found by `lookup`.
  idSet blocked;
  // The configuration's parameter objects by id.
  idMap roots;
  // The unresolved-variable record of each id.
  objectMap expected;
  // The accepted removed-member records, by root id, NUL and member path.
  objectMap arrayMembers;
  // Id indexes of parameter lists, by the identity of the list's storage (at most 32 lists).
  std::unordered_map<const void*, draftCatalog> catalogs;
  // Missing references are reported as a projection at `origin`.
  bool projected = false;
  // Where projected diagnostics are reported, when not empty.
  Segments origin;
  // The document's privateOptions.configurationBuilder object.
  json::Value Private;
  // The Local slot records by slot id.
  objectMap localSlots;
  // Local slots are recorded.
  bool rendering = false;
  // The walk is inside component definitions; no Local slot is recorded.
  bool definitionOnly = false;
  // Ids of the component definitions the draft carries; none without a component library.
  std::optional<textSet> machineDefinitions;
  // The variable ids of the first `diagnosed_count` diagnostics, so that a projection finds the
  // ids already reported; brought up to date only when a projection asks.
  idSet diagnosed_ids;
  size_t diagnosed_count = 0;

  // Whether `id` is blocked or lies below a blocked id.
  bool IsBlocked(std::string_view id) const;

  // The parameter object of `list` whose "id" is `id` (the first one), or nullptr. With a context
  // a blocked id and the ids below it are never found, and each list gets an index on first use.
  static const json::Value* lookup(validationContext* context, const json::Value* list,
                                   std::string_view id);
  // A reference to a variable that does not exist: the failure without a context; with one, a
  // diagnostic, and a failure only for the context's limits and for a missing member of a
  // variable that exists.
  static base::Status missing(validationContext* context, std::string_view id,
                              const pathView& path);
  // A parameter that must exist; with `numeric`, as a scalar number.
  static base::Status require(validationContext* context, const json::Value* list,
                              std::string_view id, const pathView& path, bool numeric);
  // What the draft's unresolved records expect of the reference `id`.
  static ExpectedShape expectedKind(const validationContext* context, std::string_view id);
  // Records a Local slot declaration while the walk renders a widget.
  base::Status local(const json::Value* record, const pathView& path);
  // Takes the draft configuration's unresolved records in: registers the parameters as roots,
  // drops the records that a recreated variable satisfies, blocks the others and rewrites
  // "unresolvedVariables" (and "unresolvedArrayMembers") of `configuration` in place.
  base::Status expectations(json::Value& configuration, const pathView& path);
  // Takes the draft configuration's removed array member records in, within the shape budget
  // that the unresolved records left (`shapes` used so far).
  base::Status arrayMemberExpectations(json::Value& configuration, const pathView& path,
                                       int64_t shapes);
  // The accepted removed array member record that covers the reference `id`, or nullptr.
  static const json::Value* expectedArrayReference(const validationContext* context,
                                                   std::string_view id);
  // The removed-member record that expects `memberPath` of the array `rootID`: an accepted one
  // still missing, or one made from the unresolved record of the root; nothing otherwise.
  static base::Result<std::optional<json::Value>> expectedIndexedMember(
      const validationContext* context, const json::Value& configuration, std::string_view rootID,
      std::string_view memberPath, const pathView& path);
  // A missing member of an indexed array reference: a diagnostic when an accepted record expects
  // it, the failure "Unknown array member ..." otherwise.
  static base::Status missingIndexedMember(validationContext* context, std::string_view rootID,
                                           std::string_view memberPath, const pathView& path);
  // Drops the diagnostics of member-metadata entries that only change what the draft shows, and
  // deletes those entries from `configuration` unless another diagnostic still refers to their
  // member.
  void pruneDraftPresentationMetadata(json::Value& configuration);
  // Whether a diagnostic refers to the leaf `leafID` or to the removed array member it stands for.
  bool hasDraftMemberReference(std::string_view leafID) const;
  // Appends the missing-variable diagnostic `issue` unless its seen key is known; in projected
  // mode drops it when a diagnostic carries its id (or, with `below`, an id it lies below) and
  // reports it at `origin`. Fails above the diagnostics limit.
  base::Status record(Issue issue, bool below, const pathView& path);
};

// Whether the member of a removed-member `record` is still missing from the recreated array
// (true) or back with its scalar type (false); an Issue at `path` when the array differs from the
// record. `builder` is the configuration builder of the draft.
base::Result<bool> removedArrayMemberStatus(const json::Value& configuration,
                                            const json::Value& builder, const json::Value& record,
                                            const pathView& path);

// Strict mode's refusal of a configuration that still carries unresolved records.
base::Status strictUnresolved(const json::Value* configuration, const pathView& path);
// Whether a recreated variable (`candidate`, nullptr when there is none) matches the unresolved
// `record` of the deleted one: id, label, kind, data type, shape, member shape and array indices.
bool expectationCompatible(const json::Value& configuration, const json::Value& Private,
                           const json::Value& record, const json::Value* candidate);
// The members of a record or a variable type as sorted "path NUL dataType NUL isArray" texts.
std::vector<std::string> expectationMemberShape(const json::Value* members);
// Whether the configuration builder maps the member that `id` names, or one above it, to no
// alias (null in "variableMemberAliases").
bool explicitlyExcludedDraftReference(const json::Value& Private, std::string_view id);

// The first object of each "id" of a list (an id that is no text counts as the empty id), for
// checks that find entries by id many times; the list must outlive it unchanged.
class FirstByID {
 public:
  FirstByID() = default;
  explicit FirstByID(const json::Array& list);
  const json::Value* find(std::string_view id) const;
  bool contains(std::string_view id) const { return first_.contains(id); }

 private:
  std::unordered_map<std::string_view, const json::Value*> first_;
};

// FirstByID over each list of one object, by the list's member name, each built on the first
// lookup in it; the object's lists must outlive it unchanged.
class ListsByID {
 public:
  explicit ListsByID(const json::Value& object) : object_(object) {}
  // The first object of the list member `list` whose "id" is `id`, or nullptr.
  const json::Value* find(std::string_view list, std::string_view id);

 private:
  const json::Value& object_;
  std::map<std::string, FirstByID, std::less<>> lists_;
};

// Finds parameters of one list by id with the answers of validationContext::lookup, for a check
// that looks many ids up in the same list: without a context it indexes the list on the second
// lookup instead of scanning it every time.
class ParameterIndex {
 public:
  ParameterIndex(validationContext* context, const json::Value* list)
      : context_(context), list_(list) {}
  const json::Value* find(std::string_view id);
  validationContext* context() const { return context_; }
  const json::Value* list() const { return list_; }

 private:
  validationContext* context_;
  const json::Value* list_;
  int lookups_ = 0;
  FirstByID first_;
};

// require() through an index: the same answers.
base::Status RequireIndexed(ParameterIndex& parameters, std::string_view id, const pathView& path,
                            bool numeric);

// Two members compared as JSON values (schemaEqual); an absent one (nullptr) equals only an absent
// one.
bool sameMember(const json::Value* a, const json::Value* b);
// A variable is scalar when neither its "structured" nor its "isArray" is the value true.
bool scalarVariable(const json::Value* variable);
// True when `ref` lies below `id`: it begins with `id` followed by ".".
bool Below(std::string_view ref, std::string_view id);
// The data-type kind of expectations: "boolean", "string" for texts, dates and 64-bit integers,
// "number" otherwise.
std::string_view DataTypeKind(std::string_view dataType);

}  // namespace authoring
