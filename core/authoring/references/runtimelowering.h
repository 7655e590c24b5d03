// Indexed references and value lists as the graphical composition calls them: the lowering of
// list-driven and indexed sources into generated parameters and the runtime reference table
// (options.runtime.indexedReferences), resources chosen by a value-list row, and the lookups that
// compiled lists read. Indexed references are lowered by the configuration stage's pass, which
// registers itself at start-up. The list pass and the resource selections are built by the
// composition stage (composition/listlowering.cpp and composition/resourcetargets.cpp), which
// needs the builder, the expanded parameters and the contract's field tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {
struct contract;
}

namespace authoring {

// Keys of the runtime reference table (options.runtime.indexedReferences) that composition reads
// and writes. A reference: id (unique in the table), kind ("boolean" for a Boolean target),
// signalId ("parameter." + id), commandId, parameterId, memberPath, listSelection and cases.
inline constexpr std::string_view kRuntimeReferenceFields[] = {
    "id", "kind", "signalId", "commandId", "parameterId", "memberPath", "listSelection", "cases"};
// A case of a reference: index, parameterId, valueSource (mode, value), metadata (minimum,
// maximum, stepSource), signal (id, kind, binding.dataType) and command (id, mode, payload with
// type, dataType, nodeId, internalId, feedbackSignalId).
inline constexpr std::string_view kRuntimeReferenceCaseFields[] = {
    "index", "parameterId", "valueSource", "metadata", "signal", "command"};

// The references of the document's runtime reference table, or nullptr when it has none.
const json::Value* runtimeReferences(const json::Value& document);

// Lowers list-driven targets, value sources and lookups of `document` in place; whether anything
// was lowered.
base::Result<bool> lowerListVariableAuthoring(json::Value& document);
// Lowers the indexed references of `document` in place; whether it held any. A failure leaves
// the document partly changed: the caller drops it.
base::Result<bool> lowerIndexedAuthoring(json::Value& document);
// The lowering needs the analyses and the expanded parameters of later stages: the configuration
// stage registers it at start-up. Until then a document with an indexed source fails with
// kIndexedAnalysisMissing and any other one is left as it is.
using indexedLowerer = base::Result<bool> (*)(json::Value& document);
void registerIndexedLowerer(indexedLowerer run);

// One resource (an axis or a linearization) chosen at run time by a value-list row.
struct resourceSelectionPlan {
  std::string kind;                // "axis" or "linearization"
  std::string virtualID;           // the virtual resource that stands for the chosen one
  std::string widgetID;            // the widget that chooses
  std::string blockID;             // its Define block; empty for other widgets
  json::Value source;              // the selecting value source
  json::Value list;                // the value list of the rows
  std::vector<std::string> ids;    // the resources that the rows can choose
  std::vector<std::string> roles;  // the roles to dispatch; empty: those the first target maps
};

// Turns the widgets whose axis or linearization a value-list row chooses into virtual resources
// of `document`'s configuration; the plans of those resources.
base::Result<std::vector<resourceSelectionPlan>> prepareResourceSelections(const contract& c,
                                                                           json::Value& document);
// Maps the signals and commands of the planned virtual resources onto their targets, appends the
// resource fields' signals and commands to `signals` and `commands` and writes the resource
// references under options.runtime. `projected` is the configuration whose axes carry the composed
// role maps; linearization bindings come from `parsedBuilder`. `workingBuilder` is not read: a
// composed linearization field needs only its own binding. Nothing is written under
// options.runtime unless every plan succeeds; a runtime that is neither absent nor an object is
// refused.
base::Status finalizeResourceSelections(const contract& c, json::Value& document,
                                        json::Value& projected, const json::Value& parsedBuilder,
                                        json::Value& workingBuilder,
                                        const std::vector<resourceSelectionPlan>& plans,
                                        json::Value& signals, json::Value& commands);

// The list-selection record of a list-driven resource or recipe `binding` over the value list
// `list`.
base::Result<json::Value> resourceSelection(const json::Value& document, const json::Value& binding,
                                            const json::Value& list);

// The sorted ids of the parameters that the document's compiled lookups read.
base::Result<std::vector<std::string>> nestedLookupParameters(const json::Value& document);

// The signal and command of a parameter that stands for a reference of the runtime reference
// table; `applies` is false for any other parameter.
struct indexedDefinition {
  json::Value signal;
  json::Value command;
  bool applies = false;
};
indexedDefinition indexedDefinitions(const json::Value& document, const json::Value& parameter);

// The "expression" text of an expression value source with its "$" + property operands replaced
// by the current values of those resource properties; the last operand that could not be
// replaced fails the call (see rewriteSelectorExpression).
base::Result<std::string> listSelectorExpression(const json::Value& document,
                                                 const json::Value& source);

}  // namespace authoring
