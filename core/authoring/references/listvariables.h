// List sources that the panel cannot evaluate as written, found and replaced by shape: list
// targets (a Variable column that names the variable a widget shows or a setter writes), list
// operands of expressions ("listReferences") and lookup sources. The canonical key tells equal
// sources apart so that each is lowered once; the collection walk finds and classifies them and
// the rewrite walk puts the generated parameters in their place.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

inline constexpr char kChooseOneListSelector[] = "choose one list selector";
// The bound is 64 levels; the message is the one editors already know.
inline constexpr char kListSelectorTooDeep[] = "list selector exceeds eight levels";
inline constexpr int kMaxListSourceDepth = 64;
inline constexpr char kWritableListLimits[] =
    "Typed-list widget limits on writable variable %s require a widget-scoped limit-selection "
    "guard; use canonical variable limits";
inline constexpr char kVariableTargetColumn[] =
    "a variable widget target requires a Variable list column";
inline constexpr char kHeldListSetter[] =
    "dynamic list press/release setters require a server-managed hold";
inline constexpr char kUnresolvedListOperand[] = "unresolved list expression operand";
inline constexpr char kChooseOneListVariableTarget[] = "choose one variable target";

// The value lists of a configuration by "id" (the empty id for one without a text id; a later
// list replaces an earlier one with the same id).
using listsByID = std::map<std::string, const json::Value*, std::less<>>;
listsByID listsOf(const json::Value& configuration);
// The "type" of the column that `source` reads (its "field" among the "columns" of its list);
// empty when the list or the column is missing.
std::string_view listSourceColumnType(const json::Value& source, const listsByID& lists);

// The canonical key of a list source: its whole content as compact JSON with members in byte
// order, "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 as U+FFFD and every number as
// the shortest text of its double. Unlike the indexed keys it keeps every member of the source.
base::Result<std::string> listTargetKey(const json::Value& source);

// Whether `source` selects an axis, linearization or recipe column: such lookups belong to the
// resource and recipe selections.
bool isOperationalLookup(const json::Value& source, const listsByID& lists);

// The list sources of a configuration by canonical key.
struct listVariableCollection {
  std::map<std::string, json::Value, std::less<>> references;  // targets and operands
  std::set<std::string, std::less<>> targets;
  std::set<std::string, std::less<>> operands;              // met only in operand tables
  std::map<std::string, json::Value, std::less<>> lookups;  // key to the compiled lookup tree
  bool empty() const { return references.empty() && lookups.empty(); }
};

// What the collection walk reads besides the value it walks.
struct listWalkScope {
  const json::Value& document;       // the module document, for kinds and lookups
  const json::Value& configuration;  // for the parameters that limits belong to
  const listsByID& lists;
};

// Collects and classifies the list sources below `value` into `out`; the first refusal or key
// failure ends the walk. The lowering starts it on the configuration with (false, false, true).
base::Status collectListVariableReferences(const listWalkScope& scope, const json::Value& value,
                                           bool inOperandTable, bool parameterRecord, bool atTop,
                                           listVariableCollection& out);

// Whether `value` holds an expression with list operands ("listReferences" with a member);
// "valueLists" and "initialValue" are not searched.
bool hasListReferenceOperands(const json::Value& value);

// The generated ids by canonical key.
struct listReferenceIDs {
  std::map<std::string, std::string, std::less<>> parameters;  // list references
  std::map<std::string, std::string, std::less<>> lookups;     // lookup references
};

// `value` with every collected list source replaced by its generated parameter, lookup sources
// selected by their lookup reference and list operands of expressions written as parameter
// operands. `value` is not changed; unchanged parts are shared with the result.
base::Result<json::Value> rewriteListVariableReferences(const json::Value& value,
                                                        const listReferenceIDs& ids,
                                                        const listsByID& lists);

}  // namespace authoring
