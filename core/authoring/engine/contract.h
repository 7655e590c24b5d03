// The authoring contract: one JSON Schema document (draft 2020-12) whose every definition also
// carries a plan that the interpreter follows to validate and normalise editor documents. It is
// decoded once, on first use, into a record that every authoring operation then shares read-only.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/authoring/engine/issue.h"
#include "core/authoring/engine/leafschema.h"
#include "core/authoring/engine/texthash.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

struct validationContext;
struct axisRoleBindings;
class numericMetadataLookup;
struct resourceSelectionPlan;

// Errors of decodeContract and of a parse through a faulty contract.
inline constexpr char kUnsupportedContract[] = "unsupported authoring contract";
inline constexpr char kFieldOrderIncomplete[] = "authoring field order is incomplete";
inline constexpr char kBrokenReference[] = "broken authoring schema reference";
inline constexpr char kUnportedStringCheck[] = "unported authoring string check";
// The beginning of the load error for a loop of nodes that pass one value on unchanged.
inline constexpr char kSchemaLoop[] = "authoring schema loop";

// The node kinds of the plans; Unported stands for any other kind text.
enum class nodeKind : uint8_t {
  Object,
  Array,
  Record,
  String,
  Number,
  Boolean,
  Null,
  Literal,
  Enum,
  Union,
  DiscriminatedUnion,
  Optional,
  Nullable,
  Default,
  Effects,
  Lazy,
  Unknown,
  Never,
  Unported,
};

// One text check of a "ZodString" node.
struct check {
  std::string Kind;                     // "max", "min", "trim" or "regex"
  int64_t Value = 0;                    // a length in UTF-16 code units, for "max" and "min"
  std::string Pattern;                  // RE2 syntax, for "regex"
  std::shared_ptr<const RE2> Compiled;  // the pattern, compiled at load
};

// The plan of a node (its "x-vorn" member).
struct plan {
  std::string Kind;
  std::string Inner;    // the wrapped node, the element node of a list, the value node of a record
  std::string Key;      // the key node of a record
  std::string Effect;   // the effect name
  std::string Phase;    // "preprocess", "refinement" or "transform"
  json::Value Default;  // the value used for an absent member
  std::string Unknown;  // "strip", "strict" or "passthrough"
  std::string Catchall;
  std::map<std::string, std::string> Fields;  // member name to node id
  std::vector<std::string> Order;             // members in parsing order
  std::vector<std::string> Options;           // alternatives in trying order
  std::string Discriminator;
  std::map<std::string, std::string> Variants;  // discriminator value to node id
  std::vector<check> Checks;
};

// One node of the contract.
struct node {
  plan Plan;
  std::optional<int64_t> MinItems;
  std::optional<int64_t> MaxItems;
  std::optional<leafSchema> Leaf;       // leaf kinds only
  std::vector<std::string> FieldOrder;  // a copy of the plan's order, made at load

  // Resolved at load so that a parse follows indexes: -1 stands for a node that does not exist.
  struct field {
    json::Value Name;  // the member name, as a text value shared by every result
    int32_t Node = -1;
  };
  struct literalMember {
    std::string Name;
    int32_t Node = -1;  // a "ZodLiteral" node
  };
  enum class checkKind : uint8_t { Max, Min, Trim, Regex, Unported };
  nodeKind Kind = nodeKind::Unported;
  int32_t InnerNode = -1;
  int32_t KeyNode = -1;
  int32_t CatchallNode = -1;
  std::vector<field> OrderedFields;      // FieldOrder with nodes
  std::vector<int32_t> SortedFields;     // positions in OrderedFields by ascending name
  std::vector<int32_t> Rank;             // for each ordered field, its place in SortedFields
  std::vector<json::Value> SortedNames;  // the field names in SortedFields order
  std::vector<int32_t> Mandatory;  // positions of the fields whose node is not optional, ascending
  std::vector<std::string> Declared;  // the names of "fields", ascending
  std::vector<int32_t> OptionNodes;
  std::map<std::string, int32_t, std::less<>> VariantNodes;
  std::vector<checkKind> CheckKinds;
  std::vector<literalMember> Literals;  // members whose node is a literal, for shape matching
  bool ExactOrder = false;              // the order names every declared member once
  bool Preprocess = false;              // an effect of the phase "preprocess"
};

// The decoded document, shared by the record and its per-call copies.
struct contractData {
  int64_t Format = 0;
  std::map<std::string, std::string, std::less<>> Roots;  // root name to node id
  std::vector<std::string> Effects;
  std::vector<node> Nodes;
  std::vector<std::string> NodeIDs;  // the id of each node, by index
  std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> Index;  // id to index
  // Rows of the three tables, as objects whose numbers are doubles.
  std::vector<json::Value> AxisDefine;
  std::vector<json::Value> AxisOperational;
  std::vector<json::Value> Linearization;

  // The index of a node id, or -1.
  int32_t find(std::string_view id) const;
};

// The result of one parse step: a value and whether it is present.
struct parsed {
  json::Value Value;
  bool Present = false;
};

// Decides, for each declared member or record entry the walk shows it (its name and value),
// whether the caller has dealt with it (true) or the walk must descend into it (false).
using referenceVisitor = std::function<bool(std::string_view name, const json::Value& value)>;

// The nodes worth entering for a walk that looks for some member names, and for each object
// node the positions of its ordered fields worth looking up (by node index), in name order.
struct referenceFilter {
  std::vector<bool> nodes;
  std::vector<std::vector<int32_t>> fields;
};

// The contract record: the shared decoded document and the draft context of the call.
struct contract {
  // The draft validation context; none (strict mode) in the shared record.
  validationContext* Draft = nullptr;
  std::shared_ptr<const contractData> Data;

  const contractData* operator->() const { return Data.get(); }
  // A shallow copy of the record that carries `draft`.
  contract withDraft(validationContext* draft) const;
  // The coordinate ("speed", "position" or empty) whose presentation an axis role shows.
  std::string_view axisCoordinateRole(std::string_view role) const;
  // Composition over the decoded tables: the role bindings of an effective axis binding
  // (axisroles.h), the Define and linearization fields and a linearization role's binding
  // (definefields.h), the Define block of a page widget and the version-1 page model of a
  // configuration (pageprojection.h).
  axisRoleBindings axisRoles(const json::Value& effective) const;
  json::Value defineFields(const json::Value& axis) const;
  json::Value linearFields(const json::Value& linearization, std::string_view prefix) const;
  json::Value linearBinding(const json::Value& linearization, const json::Value& builder,
                            std::string_view role) const;
  std::optional<json::Value> widgetDefine(const json::Value& widget,
                                          const json::Value& configuration) const;
  json::Value projectPages(const json::Value& configuration) const;
  // The same projection made in `configuration` itself, for a caller that owns it and has no
  // more use for the version-2 form (its numbers are doubles, as a parse leaves them).
  void projectPagesInPlace(json::Value& configuration) const;
  // The presentation of an axis coordinate ("speed", "position") for the panel, and the signals
  // and commands of every axis of a projected configuration (numericmetadata.h and
  // axiscomposition.h).
  json::Value axisMetadata(const json::Value& axis, const json::Value& builder,
                           std::string_view coordinate, numericMetadataLookup& lookup) const;
  base::Status composeAxes(const json::Value& document, json::Value& projected,
                           const json::Value& builder,
                           const std::vector<resourceSelectionPlan>& plans, json::Value& signals,
                           json::Value& commands) const;

  // Validates and normalises `value` against the root `root`: the fresh normalised tree, an
  // Issue about the value, or a plain error about the contract.
  base::Result<json::Value> parseRoot(std::string_view root, const json::Value& value) const;
  // One step of the walk at node `id` for `value` (nullptr when absent) at `path` and `depth`.
  base::Result<parsed> parse(std::string_view id, const json::Value* value, const Segments& path,
                             int depth) const;
  // Shows every declared member and record entry below `value` that node `id` describes to
  // `visit`; changes nothing and reports nothing.
  void walkReferences(std::string_view id, const json::Value& value,
                      const referenceVisitor& visit) const;
  // The part of the contract where a walk can show a member whose name `shown` accepts (or a
  // record entry or unknown content, whose names are data).
  referenceFilter referenceNodes(const std::function<bool(std::string_view)>& shown) const;
  // The walk that enters only the part of `only`: the same visits for a visitor that answers
  // false and does nothing for the names `shown` refuses.
  void walkReferences(std::string_view id, const json::Value& value, const referenceVisitor& visit,
                      const referenceFilter& only) const;
  // Whether `value` has the shape of node `id` (its top level and its literal members).
  bool matchesShape(std::string_view id, const json::Value& value) const;
};

// Decodes a contract text.
base::Result<contract> decodeContract(std::string_view text);
// Decodes the contract built into the program, anew on every call.
base::Result<contract> decodeBuiltinContract();
// The contract built into the program, decoded once per process: every call returns the same
// contract, or the same decoding error.
const base::Result<contract>& loadContract();

// A contract decoded at most once, on first use; every caller gets the same record or the same
// error, and callers that arrive during the decoding wait for it.
class onceContract {
 public:
  explicit onceContract(std::function<base::Result<contract>()> load) : load_(std::move(load)) {}
  const base::Result<contract>& get() const;

 private:
  std::function<base::Result<contract>()> load_;
  mutable std::once_flag once_;
  mutable std::optional<base::Result<contract>> result_;
};

// The once-only value of the built-in contract (made by init, decoded on its first use).
const onceContract& builtinContract();
// The built-in contract of the process, decoded on first use.
const base::Result<contract>& sharedContract();

// Validates and normalises `value` against the root `root` of the built-in contract; a load
// failure is returned unchanged.
base::Result<json::Value> Parse(std::string_view root, const json::Value& value);

}  // namespace authoring
