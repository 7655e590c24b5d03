/*
 * Analyses an "indexed-parameter" source. It resolves the array variable and its optional member,
 * builds one case per selectable element, checks a constant index against those cases and records
 * the parameters the index reads. An "indexed-path" source is handed whole to
 * analyzeIndexedPathWithContext. Cases come from InternalCases for an Internal variable, or from
 * ImportedCases, which reads the builder's member-node table; both append to the shared
 * indexedAnalysis. analyzeIndexedSource then bounds, sorts and de-duplicates the cases, and
 * IndexDependencies fills Dependencies last. A null validationContext is strict mode and fails on
 * an unknown id; a non-null one records the id as a diagnostic and lets the draft go on.
 */
#include "core/authoring/configuration/indexedanalysis.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/configuration/internal/indexedleaves.h"
#include "core/authoring/configuration/internal/listwalk.h"
#include "core/authoring/configuration/internalvariables.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/module/referencechecks.h"
#include "core/authoring/references/indexedreferences.h"
#include "core/json/member.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

// Reasons that Refuse appends after "Indexed reference <id>: ". kIntegerIndex is the exception:
// failAt places it at the index path instead. The tests compare these texts in full, so any
// wording change changes their expected outputs.
constexpr char kSelectArray[] = "select an array variable";
constexpr char kSelectMember[] = "select a scalar array member";
constexpr char kExpectationIndex[] = "selected index differs from its removed-member expectation";
constexpr char kNoDataType[] = "scalar data type is unavailable";
constexpr char kNoReadRoot[] = "map the array read root before importing its scalar leaves";
constexpr char kInternalLeafType[] = "Internal indexed leaf type differs from its root shape";
constexpr char kInvalidLeaf[] = "imported array index or leaf is invalid";
constexpr char kLeafType[] = "member data type differs";
constexpr char kWriteLeaf[] =
    "import the explicit write leaf mapping; the write address cannot be inferred";
// The bounds in this text repeat kMaxIndexedCases, which analyzeIndexedSource checks, so the text
// and the constant change together.
constexpr char kCaseCount[] = "import between 1 and 10000 scalar leaf mappings";
constexpr char kNotAnElement[] = "selected index is not an imported array element";
constexpr char kNumericIndex[] = "index requires a numeric scalar variable";
constexpr char kIndexInput[] = "unresolved component index input";
constexpr char kIntegerIndex[] = "Array index must be an integer";

// "Indexed reference <id>: <reason>".
std::unexpected<base::Error> Refuse(std::string_view arrayID, std::string_view reason) {
  // Refuse("arr", kSelectArray) gives "Indexed reference arr: select an array variable".
  std::string message = "Indexed reference ";
  message.append(arrayID).append(": ").append(reason);
  return base::Fail(std::move(message));
}

// The selected member of the variable's structure type, or nullptr.
const json::Value* SelectedMember(const json::Value* configuration, const json::Value& variable,
                                  std::string_view memberPath) {
  // An empty member path selects no member; for a structured variable the caller then refuses with
  // kSelectMember.
  if (memberPath.empty()) return nullptr;
  const json::Value* type = firstWithID(json::MemberOf(configuration, "variableTypes"),
                                        json::TextMember(variable, "typeId"));
  const bool internal = json::TextMember(variable, "source") == "internal";
  for (const json::Value& member : listMember(type, "members")) {
    // A member without a data type can never be selected, whatever its path.
    if (json::TextMember(&member, "dataType").empty()) continue;
    const std::string_view path = json::TextMember(&member, "path");
    // A scalar member matches only its exact path, so "speed" matches and "speed2" does not.
    if (!isTrue(&member, "isArray")) {
      if (path == memberPath) return &member;
      continue;
    }
    // One element of an array member of an Internal structure: "values[2]".
    if (internal && memberPath.size() > path.size() + 2 && memberPath.starts_with(path) &&
        memberPath[path.size()] == '[' && memberPath.back() == ']' &&
        indexedArrayIndex(memberPath.substr(path.size() + 1, memberPath.size() - path.size() - 2))
            .Canonical) {
      // Traced for path "values" and memberPath "values[1]": the length 9 exceeds 8, the prefix
      // matches, position 6 is '[', the text ends in ']' and the inner "1" is canonical, so the
      // array member is returned. A variable without source "internal" never takes this branch.
      return &member;
    }
  }
  return nullptr;
}

// The index check of a source whose array is unknown or expected only: a fractional constant
// fails, any other index must be a numeric source over the expanded list.
base::Result<indexConstant> CheckLooseIndex(const json::Value& source, const json::Value* expanded,
                                            validationContext* context, const pathView& path) {
  const json::Value* index = json::MemberOf(&source, "index");
  // indexedConstant tells whether the index is a constant and gives its value; its own failure is
  // passed on unchanged.
  base::Result<indexConstant> constant = indexedConstant(index);
  if (!constant) return constant;
  // Only a constant can be fractional here. 2.5 truncates to 2, differs from itself and fails at
  // the "index" path with "Array index must be an integer".
  if (constant->Constant && std::trunc(constant->Value) != constant->Value) {
    return failAt(path, {"index"}, kIntegerIndex);
  }
  // Every index, constant or not, must also be a numeric source over the expanded list; in a draft
  // a structured parameter such as "motor" fails here at the index's parameterId.
  if (base::Status s = numericSource(index, expanded, pathView(path, {"index"}), true, context);
      !s) {
    return std::unexpected(s.error());
  }
  // Both callers only test this result for success.
  return constant;
}

// The leaf's element index and the member path after it: "[3].speed" gives 3 and "speed".
struct elementKey {
  std::string_view index;
  std::string_view member;
  // ok stays false for every rejected key, and callers skip such keys.
  bool ok = false;
};
elementKey SplitElementKey(std::string_view key) {
  // Keys that do not open with '[', such as "axes[0]" or "name", are not element keys.
  if (!key.starts_with('[')) return {};
  // The first ']' is used, so "[0].values[1]" splits into index "0" and member "values[1]".
  const size_t close = key.find(']');
  if (close == std::string_view::npos) return {};
  std::string_view rest = key.substr(close + 1);
  // "[0]x" is rejected because text other than a dot follows the bracket; "[1]" gives the empty
  // member.
  if (!rest.empty() && rest.front() != '.') return {};
  if (!rest.empty()) rest.remove_prefix(1);
  // The index text is not validated here; callers pass it to indexedArrayIndex.
  return {key.substr(1, close - 1), rest, true};
}

std::string ElementParameterID(std::string_view id, std::string_view index,
                               std::string_view memberPath) {
  // Per the tests, ("tanks", "1", "values[1]") gives "tanks.1.values.1" and ("levels", "0", "")
  // gives "levels.0".
  std::string out(id);
  out.append(".").append(index);
  if (!memberPath.empty()) out.append(".").append(DottedMemberPath(memberPath));
  return out;
}

// The dependencies of the index and its checks.
base::Status IndexDependencies(const json::Value& source, std::string_view arrayID,
                               const json::Value* expanded, validationContext* context,
                               const pathView& path, indexedAnalysis& analysis) {
  const json::Value* index = json::MemberOf(&source, "index");
  // A plain constant such as "index":2 is no object, so it adds no dependencies.
  if (index == nullptr || !index->IsObject()) return {};
  const std::string_view mode = json::TextMember(index, "mode");
  ParameterIndex parameters(context, expanded);
  if (mode == "parameter") {
    const std::string_view id = json::TextMember(index, "parameterId");
    const json::Value* p = parameters.find(id);
    // In strict mode an unknown id leaves p null, indexVariable returns false and the reference is
    // refused with kNumericIndex. In a draft only a found variable is type-checked.
    if (p != nullptr || context == nullptr) {
      if (!indexVariable(p)) return Refuse(arrayID, kNumericIndex);
    } else {
      // The draft goes on whatever the report answers: the diagnostic is what counts.
      (void)validationContext::missing(context, id, pathView(path, {"index"}));
    }
    // Reached from both branches, so an unknown id in a draft still becomes a dependency, for
    // example "deps: k". This one id replaces any earlier list.
    analysis.Dependencies.assign(1, std::string(id));
    return {};
  }
  if (mode == "expression") {
    // The expression must yield a number, and the resolver types each id it reads. An unknown id
    // in a draft is reported and typed kUnknown so analysis goes on. A numeric scalar is a number.
    // Anything else gets no type, which makes Analyze fail, for example "unknown parameter motor".
    machineexpr::Analysis a = machineexpr::Analyze(
        json::TextMember(index, "expression"), machineexpr::kNumber,
        [&](std::string_view id) -> std::optional<std::string> {
          const json::Value* p = parameters.find(id);
          if (p == nullptr && context != nullptr) {
            (void)validationContext::missing(context, id, pathView(path, {"index"}));
            return machineexpr::kUnknown;
          }
          if (indexVariable(p)) return machineexpr::kNumber;
          return std::nullopt;
        });
    // The analyser's message is wrapped, giving "Indexed reference arr: unknown parameter k".
    if (!a.ok()) return Refuse(arrayID, a.Error->message);
    // The ids come in order of first use: "$j + $i * $j" gives j then i.
    analysis.Dependencies = std::move(a.IDs);
    return {};
  }
  // An input index is refused only in strict mode. A draft accepts it with no dependencies and no
  // diagnostic. Other modes, such as an object constant, add nothing.
  if (mode == "input" && context == nullptr) return Refuse(arrayID, kIndexInput);
  return {};
}

// Cases of an Internal array: its leaves below `memberPath`.
base::Status InternalCases(const json::Value& variable, const json::Value* configuration,
                           std::string_view memberPath, const json::Value* member,
                           std::string_view arrayID, indexedAnalysis& analysis) {
  // The leaves of the whole Internal value come from its shape and the variable types; their
  // failure is passed on.
  base::Result<std::vector<internalstate::Leaf>> leaves =
      internalParameterLeaves(variable, json::MemberOf(configuration, "variableTypes"));
  if (!leaves) return std::unexpected(leaves.error());
  // Writable requires read-write access and a member not marked writable false, and every case of
  // this array shares the result.
  const bool writable =
      json::TextMember(&variable, "access") == "read-write" && !isFalse(member, "writable");
  const std::string_view id = json::TextMember(&variable, "id");
  for (const internalstate::Leaf& leaf : *leaves) {
    elementKey key = SplitElementKey(leaf.Path);
    // Only leaves whose member part equals memberPath are kept. For "levels" with "" these are
    // "[0]" to "[2]"; for "tanks" with "values[1]" they are "[0].values[1]" and "[1].values[1]".
    if (!key.ok || key.member != memberPath) continue;
    // A leaf of another type fails the whole reference, not just its case.
    if (leaf.DataType != analysis.DataType) return Refuse(arrayID, kInternalLeafType);
    arrayIndex n = indexedArrayIndex(key.index);
    if (!n.Canonical) return Refuse(arrayID, kInvalidLeaf);
    indexedCase c;
    c.Index = n.N;
    // Node and Write stay empty: the Internal record is what locates the value.
    c.Internal = internalLeafRecord(variable, leaf);
    c.ParameterID = ElementParameterID(id, key.index, memberPath);
    c.Writable = writable;
    c.Metadata = effectiveMemberMetadata(variable, memberPath, key.index, analysis.DataType);
    analysis.Cases.push_back(std::move(c));
  }
  return {};
}

// Cases of an imported array: the member-node table's leaves below `memberPath`.
base::Status ImportedCases(const json::Value& variable, const json::Value* builder,
                           std::string_view memberPath, const json::Value* member,
                           std::string_view readRoot, std::string_view writeRoot,
                           std::string_view arrayID, indexedAnalysis& analysis) {
  const std::string_view id = json::TextMember(&variable, "id");
  // With no table for the variable this returns success with no cases, and the caller then fails
  // with kCaseCount.
  const json::Value* nodes = objectMember(objectMember(builder, "variableMemberNodes"), id);
  if (nodes == nullptr) return {};
  const bool writableMember =
      json::TextMember(&variable, "access") == "read-write" && !isFalse(member, "writable");
  // For "arr" the read root " ns=2;s=arr " trims to the write root, so there is no separate write.
  const bool separateWrite = !writeRoot.empty() && writeRoot != readRoot;
  // Cases arrive in the table's key order; analyzeIndexedSource sorts them afterwards.
  for (const json::Member& m : nodes->Obj()) {
    elementKey key = SplitElementKey(m.Key());
    // Keys of other members, and malformed ones such as "[0]x", are skipped rather than refused.
    if (!key.ok || key.member != memberPath) continue;
    const json::Value* mapping = &m.value;
    const std::string_view node = json::TextMember(mapping, "nodeId");
    arrayIndex n = indexedArrayIndex(key.index);
    // A selected key with a non-canonical index, such as "[01]" or "[2147483648]", or with a blank
    // node id fails the reference.
    if (!n.Canonical || trimText(node).empty()) return Refuse(arrayID, kInvalidLeaf);
    const std::string_view dataType = json::TextMember(mapping, "dataType");
    // A mapping without dataType is accepted; only an explicitly different type is refused.
    if (!dataType.empty() && dataType != analysis.DataType) return Refuse(arrayID, kLeafType);
    indexedCase c;
    c.Index = n.N;
    c.Node = node;
    // The variable and member must allow writes and the mapping itself must say "writable":true.
    c.Writable = writableMember && isTrue(mapping, "writable");
    if (c.Writable) {
      // " w2 " becomes "w2". With no write leaf and one root, the read leaf (for example "a10")
      // writes itself; with separate roots the reference is refused instead.
      c.Write = trimText(json::TextMember(mapping, "writeNodeId"));
      if (c.Write.empty() && separateWrite) return Refuse(arrayID, kWriteLeaf);
      if (c.Write.empty()) c.Write = node;
    }
    c.Metadata = effectiveMemberMetadata(variable, memberPath, key.index, analysis.DataType);
    analysis.Cases.push_back(std::move(c));
  }
  return {};
}

}  // namespace

// Appends the ids an index selector reads to ids, keeping the existing order and skipping ids
// already present. Parameter mode adds its parameterId and expression mode adds each id Analyze
// finds; other modes add nothing. An expression that fails to analyse returns its error before
// adding anything.
base::Status addIndexReadIDs(const json::Value& selector, std::vector<std::string>& ids) {
  auto add = [&](std::string_view id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
  };
  const std::string_view mode = json::TextMember(&selector, "mode");
  if (mode == "parameter") {
    add(json::TextMember(&selector, "parameterId"));
  } else if (mode == "expression") {
    machineexpr::Analysis a =
        machineexpr::Analyze(json::TextMember(&selector, "expression"), machineexpr::kNumber);
    if (!a.ok()) return std::unexpected(*a.Error);
    for (const std::string& id : a.IDs) add(id);
  }
  return {};
}

base::Result<indexedAnalysis> analyzeIndexedSource(const json::Value& document,
                                                   const json::Value& source,
                                                   validationContext* context,
                                                   const pathView& path) {
  indexedAnalysis analysis;
  // The source is kept in the result; the tests' AnalysisJSON echoes it back.
  analysis.Source = source;
  if (json::TextMember(&source, "mode") == "indexed-path") {
    if (base::Status s = analyzeIndexedPathWithContext(document, source, context, path, analysis);
        !s) {
      return std::unexpected(s.error());
    }
    return analysis;
  }
  const std::string_view arrayID = json::TextMember(&source, "parameterId");
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  // The first build asks for no extra ids. Within one parameterRun the tests expect this list to
  // be built once across several sources.
  auto expanded = runParameters(objectOrEmpty(configuration), false, {});
  // An array element that the index reads is listed only when requested: ask for the list
  // with the ids it lacks. An expression that does not parse is reported by the index checks.
  std::vector<std::string> indexIDs;
  if (const json::Value* index = json::MemberOf(&source, "index"); index != nullptr) {
    (void)addIndexReadIDs(*index, indexIDs);
  }
  // The list is rebuilt only when an index reads an id missing from byID, so the common case keeps
  // the first list.
  if (std::any_of(indexIDs.begin(), indexIDs.end(),
                  [&](const std::string& id) { return !expanded->byID.contains(id); })) {
    expanded = runParameters(objectOrEmpty(configuration), false, indexIDs);
  }
  const json::Value* variable =
      validationContext::lookup(context, json::MemberOf(configuration, "parameters"), arrayID);

  if (variable == nullptr) {
    if (base::Status s =
            validationContext::missing(context, arrayID, pathView(path, {"parameterId"}));
        !s) {
      return std::unexpected(s.error());
    }
    // In a draft an unknown array still has its index checked loosely. The result then has no
    // variable, kind, label, cases or dependencies, which the tests summarise as "  '' cases:
    // deps:".
    if (base::Result<indexConstant> c = CheckLooseIndex(source, &expanded->list, context, path);
        !c) {
      return std::unexpected(c.error());
    }
    return analysis;
  }
  analysis.Variable = *variable;
  // A scalar variable such as "i" stops here with kSelectArray.
  if (!isTrue(variable, "isArray")) return Refuse(arrayID, kSelectArray);

  const std::string_view memberPath = json::TextMember(&source, "memberPath");
  const json::Value* member = SelectedMember(configuration, *variable, memberPath);
  const bool structured = isTrue(variable, "structured");
  // This branch handles two cases: a structured variable whose member path resolves to no member,
  // or a plain array given a member path.
  if ((structured && member == nullptr) || (!structured && !memberPath.empty())) {
    // Strict mode, or a plain array, is refused outright; only a draft over a structured variable
    // may fall back to a removed-member expectation.
    if (context == nullptr || !structured) return Refuse(arrayID, kSelectMember);
    const std::string_view id = json::TextMember(variable, "id");
    // The context may hold an expectation for a member removed from the type; without one the
    // reference is refused.
    base::Result<std::optional<json::Value>> expected =
        validationContext::expectedIndexedMember(context, *configuration, id, memberPath, path);
    if (!expected) return std::unexpected(expected.error());
    if (!*expected) return Refuse(arrayID, kSelectMember);
    const json::Value& expectation = **expected;
    // The draft records that the member is missing; an error from the report is passed on.
    if (base::Status s = validationContext::missingIndexedMember(context, id, memberPath,
                                                                 pathView(path, {"memberPath"}));
        !s) {
      return std::unexpected(s.error());
    }
    base::Result<indexConstant> constant = indexedConstant(json::MemberOf(&source, "index"));
    if (!constant) return std::unexpected(constant.error());
    // Only a constant index is matched against the expectation's arrayIndices. With [0,1], "1"
    // passes and "3" is refused.
    if (constant->Constant) {
      const json::Array& indices = listMember(&expectation, "arrayIndices");
      if (std::none_of(indices.begin(), indices.end(), [&](const json::Value& i) {
            std::optional<double> n = numeric(i);
            return n && *n == constant->Value;
          })) {
        return Refuse(arrayID, kExpectationIndex);
      }
    }
    if (base::Result<indexConstant> c = CheckLooseIndex(source, &expanded->list, context, path);
        !c) {
      return std::unexpected(c.error());
    }
    // This branch returns the expected data type with no cases and no dependencies. An empty type
    // gives kind "number", and the label uses the raw member path, for example "Axes.torque".
    analysis.DataType = json::TextMember(&expectation, "dataType");
    analysis.Kind = analysis.DataType.empty() ? "number" : memberKind(analysis.DataType);
    analysis.Label =
        std::string(json::TextMember(variable, "label")) + "." + std::string(memberPath);
    return analysis;
  }

  // The member's type wins over the variable's: "tanks" declares "String", but its member
  // "values[1]" gives Int32.
  analysis.DataType = json::TextMember(member != nullptr ? member : variable, "dataType");
  if (analysis.DataType.empty()) return Refuse(arrayID, kNoDataType);
  // Per the tests, Float maps to "number", Boolean to "boolean", and UInt64 and Int64 to "text".
  analysis.Kind = memberKind(analysis.DataType);
  analysis.Label = json::TextMember(variable, "label");
  // "Axes" with member label "Speed" gives "Axes.Speed"; the unlabelled "on" gives "Axes.on".
  if (!memberPath.empty()) {
    const std::string_view label = json::TextMember(member, "label");
    analysis.Label.append(".").append(label.empty() ? memberPath : label);
  }

  const json::Value* builder =
      objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
  const indexedRoots roots = indexedRootNodes(builder, json::TextMember(variable, "id"));
  const std::string_view readRoot = roots.read, writeRoot = roots.write;
  const bool internal = json::TextMember(variable, "source") == "internal";
  // An Internal variable takes its leaves from its own shape and needs no read root.
  if (readRoot.empty() && !internal) return Refuse(arrayID, kNoReadRoot);

  base::Status cases =
      internal ? InternalCases(*variable, configuration, memberPath, member, arrayID, analysis)
               : ImportedCases(*variable, builder, memberPath, member, readRoot, writeRoot, arrayID,
                               analysis);
  if (!cases) return std::unexpected(cases.error());
  // The count must lie between 1 and kMaxIndexedCases inclusive: 10000 cases pass and 10001 fail.
  if (analysis.Cases.empty() || analysis.Cases.size() > kMaxIndexedCases) {
    return Refuse(arrayID, kCaseCount);
  }
  // Table key order is not numeric: arr's "[10]", "[2]", "[1]" become 1, 2, 10. The sort also puts
  // equal indices next to each other for the check below.
  std::stable_sort(analysis.Cases.begin(), analysis.Cases.end(),
                   [](const indexedCase& a, const indexedCase& b) { return a.Index < b.Index; });
  // Two cases of one index would leave the element to guess: valid tables never hold them.
  for (size_t i = 1; i < analysis.Cases.size(); ++i) {
    if (analysis.Cases[i].Index == analysis.Cases[i - 1].Index)
      return Refuse(arrayID, kInvalidLeaf);
  }
  // The analysis is writable when at least one case is writable.
  for (const indexedCase& c : analysis.Cases) analysis.Writable = analysis.Writable || c.Writable;

  base::Result<indexConstant> constant = indexedConstant(json::MemberOf(&source, "index"));
  if (!constant) return std::unexpected(constant.error());
  // A constant must name an existing case, found by lower_bound over the sorted cases. With cases
  // 1, 2, 10, the value 5 lands on 10 and is refused, 2.5 fails the truncation test, and 2 is
  // found.
  if (constant->Constant) {
    const double v = constant->Value;
    auto at = std::lower_bound(analysis.Cases.begin(), analysis.Cases.end(), v,
                               [](const indexedCase& c, double x) { return c.Index < x; });
    if (std::trunc(v) != v || at == analysis.Cases.end() || at->Index != v) {
      return Refuse(arrayID, kNotAnElement);
    }
  }
  // Dependencies are filled only after every case check has passed; a plain constant index leaves
  // them empty.
  if (base::Status s = IndexDependencies(source, arrayID, &expanded->list, context, path, analysis);
      !s) {
    return std::unexpected(s.error());
  }
  return analysis;
}

// Builds a deep copy of the variable's "internal" object, or an empty object, with id set to the
// leaf's storage id, rootId, path and initialValue added. For levels case 2 this gives rootId
// "levels.root", path "[2]" and initialValue 3. Copying leaves the variable unchanged.
json::Value internalLeafRecord(const json::Value& variable, const internalstate::Leaf& leaf) {
  const json::Value* internal = objectMember(&variable, "internal");
  json::Value record = internal != nullptr ? deepCopy(*internal) : json::Value::NewObject();
  record.Obj().Set("id", json::Value::String(leaf.StorageID));
  // rootId is read from the variable's own "internal", not from record, so the "id" just
  // overwritten does not affect it.
  record.Obj().Set("rootId", json::Value::String(json::TextMember(internal, "id")));
  record.Obj().Set("path", json::Value::String(leaf.Path));
  record.Obj().Set("initialValue", leaf.Value);
  return record;
}

bool indexVariable(const json::Value* p) {
  // True only for a variable of kind "number" that scalarVariable accepts. A missing variable
  // gives false, which strict mode turns into kNumericIndex.
  return json::TextMember(p, "kind") == "number" && p != nullptr && scalarVariable(p);
}

indexedRoots indexedRootNodes(const json::Value* builder, std::string_view variableID) {
  // Both ids are trimmed, and a missing binding or side gives an empty root.
  const json::Value* binding = objectMember(objectMember(builder, "fieldBindings"), variableID);
  return {trimText(json::TextMember(objectMember(binding, "read"), "nodeId")),
          trimText(json::TextMember(objectMember(binding, "write"), "nodeId"))};
}

void registerIndexedAnalysis() { registerIndexedAnalyzer(&analyzeIndexedSource); }

}  // namespace authoring
