/*
 * Lowers list-variable authoring in a document's configuration into runtime list-selection
 * references and generated scalar parameters. lowerListVariableAuthoring first lowers axis-control
 * bound sources on the layout and function pages, then runs ListLowering. That pass collects list
 * variable references and lookups; when there are none, cleanUp strips stale list references from
 * options.runtime. Otherwise prepare loads the expanded builder and parameters, and lowerReference
 * and lowerLookup each queue a runtime reference in added_ and append a generated parameter to the
 * configuration. finish then rewrites the configuration with the new ids and merges added_ into
 * options.runtime, and the free helpers above build the shared records.
 */
#include "core/authoring/composition/listlowering.h"

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/authoring/composition/generatedrecords.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/composition/variablebindings.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/leafschema.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/module/axiscontrolbounds.h"
#include "core/authoring/references/listlookups.h"
#include "core/authoring/references/listvariables.h"
#include "core/authoring/references/referencetable.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"
#include "core/machineexpr/expression.h"

namespace authoring {

// Any kind other than "boolean" or "number", an empty one included, gets "String".
std::string_view generatedDataType(std::string_view kind) {
  if (kind == "boolean") return "Boolean";
  if (kind == "number") return "Double";
  return "String";
}

// A case signal with no device address: its nodeId is empty, with offset 0 and scale 1, so only
// its data type, taken from `kind`, distinguishes it. Operand list cases and the single lookup
// case both use it.
json::Value virtualCaseSignal(std::string_view id, std::string_view kind) {
  json::Value binding = json::Value::NewObject(4);
  binding.Obj().Set("dataType", textValue(generatedDataType(kind)));
  binding.Obj().Set("nodeId", textValue(""));
  binding.Obj().Set("offset", json::Value::Int(0));
  binding.Obj().Set("scale", json::Value::Int(1));
  json::Value signal = json::Value::NewObject(4);
  signal.Obj().Set("binding", std::move(binding));
  signal.Obj().Set("history", referenceHistory());
  signal.Obj().Set("id", textValue(id));
  signal.Obj().Set("kind", textValue(kind));
  return signal;
}

// Row entries keep their position as "index", so row 3 gets index 3 whatever its match; a row
// without a "match" object gets null there.
json::Value listSelectionRows(const json::Value& list) {
  const json::Array& rows = listMember(&list, "rows");
  json::Value out = json::Value::NewArray(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const json::Value* match = objectMember(&rows[r], "match");
    json::Value row = json::Value::NewObject(2);
    row.Obj().Set("index", json::Value::Int(static_cast<int64_t>(r)));
    row.Obj().Set("match", match != nullptr ? match->Clone() : json::Value());
    out.Arr().push_back(std::move(row));
  }
  return out;
}

// "kind" is written only when `kind` is non-null, while `selection` and `cases` are moved into the
// record unchanged.
json::Value listSelectionReference(std::string_view id, std::string_view signalID,
                                   std::string_view parameterID, std::string_view memberPath,
                                   const json::Value* kind, json::Value selection,
                                   json::Value cases) {
  json::Value index = json::Value::NewObject(1);
  index.Obj().Set("mode", textValue("list-selection-v1"));
  json::Value r = json::Value::NewObject(9);
  r.Obj().Set("cases", std::move(cases));
  r.Obj().Set("id", textValue(id));
  r.Obj().Set("index", std::move(index));
  if (kind != nullptr) r.Obj().Set("kind", *kind);
  r.Obj().Set("listSelection", std::move(selection));
  r.Obj().Set("memberPath", textValue(memberPath));
  r.Obj().Set("parameterId", textValue(parameterID));
  r.Obj().Set("signalId", textValue(signalID));
  return r;
}

// Creates an empty runtime object when it is absent or null, but returns nullptr when options is
// not an object or runtime holds some other non-object value.
json::Value* editableRuntime(json::Value& document) {
  json::Value* options = document.Find("options");
  if (options == nullptr || !options->IsObject()) return nullptr;
  json::Value* runtime = options->Find("runtime");
  if (runtime == nullptr || runtime->IsNull()) {
    runtime = &options->Obj().Set("runtime", json::Value::NewObject());
  }
  return runtime->IsObject() ? runtime : nullptr;
}

namespace {

// True only when `key` holds a member that is not null.
bool Given(const json::Value* object, std::string_view key) {
  return json::NonNullMember(object, key) != nullptr;
}

// One call of the pass and its working tables.
class ListLowering {
 public:
  ListLowering(json::Value& document, json::Value& configuration)
      : document_(document), configuration_(configuration) {}

  // lists_ is filled before the scope is built because the scope refers to it, and the collection
  // walk fills collection_ for the steps below.
  base::Result<bool> run(bool boundsChanged) {
    lists_ = listsOf(configuration_);
    const listWalkScope scope{document_, configuration_, lists_};
    if (base::Status s =
            collectListVariableReferences(scope, configuration_, false, false, true, collection_);
        !s) {
      return std::unexpected(s.error());
    }
    // With nothing collected, cleanUp decides the result and boundsChanged passes through so an
    // earlier bound change is still reported.
    if (collection_.empty()) return cleanUp(boundsChanged);
    // References and lookups count together against one limit.
    if (collection_.references.size() + collection_.lookups.size() > kMaxListReferences) {
      return base::Fail(kTooManyListTargets);
    }
    if (base::Status s = prepare(); !s) return std::unexpected(s.error());
    // The row count accumulates over every reference, so kMaxListCases budgets the whole document
    // rather than each list.
    size_t rows = 0;
    for (const auto& [key, source] : collection_.references) {
      if (base::Status s = lowerReference(key, source, rows); !s) return std::unexpected(s.error());
    }
    // Lookups are lowered after references; both draw ids from numbering_, so this order fixes
    // which ids each receives.
    for (const auto& [key, tree] : collection_.lookups) lowerLookup(key, tree);
    return finish();
  }

 private:
  // Run only once work is known to exist, since it loads the stored builder and expands every
  // parameter.
  base::Status prepare() {
    base::Result<json::Value> builder = storedExpandedBuilder(document_);
    if (!builder) return std::unexpected(builder.error());
    builder_ = std::move(*builder);
    parameters_ = expandedParametersWithMetadataIdentity(configuration_, false, {});
    for (const json::Value& p : listOf(&parameters_)) {
      const std::string_view id = json::TextMember(&p, "id");
      // byID_ holds pointers into parameters_, which must therefore not be reassigned afterwards;
      // a repeated id keeps its last parameter.
      byID_.insert_or_assign(std::string(id), &p);
      // Registering each existing id keeps numbering_ from handing out an id a parameter already
      // has.
      numbering_.Use(id);
    }
    return {};
  }

  const json::Value* parameter(std::string_view id) const {
    auto found = byID_.find(id);
    return found != byID_.end() ? found->second : nullptr;
  }
  // builder_.fieldBindings[id].read, or null when any level of that path is missing.
  const json::Value* readBinding(std::string_view id) const {
    return objectMember(objectMember(objectMember(&builder_, "fieldBindings"), id), "read");
  }
  // A known parameter that is neither structured nor an array; an unknown id is not scalar.
  static bool scalar(const json::Value* p) {
    return p != nullptr && !isTrue(p, "structured") && !isTrue(p, "isArray");
  }

  // The selection record of `source` without its rows, and the parameters it reads.
  base::Result<json::Value> selection(const json::Value& source,
                                      std::vector<std::string>& dependencies) {
    // The selector expression is computed first for every source, so its failure stops the source
    // even when a lookup or selector is used.
    base::Result<std::string> expression = listSelectorExpression(document_, source);
    if (!expression) return std::unexpected(expression.error());
    const json::Value* indexed = objectMember(&source, "indexedReferences");
    // Any non-empty indexedReferences on the source is rejected.
    if (indexed != nullptr && !indexed->Obj().empty()) {
      return base::Fail(kConcreteListDependencies);
    }
    json::Value out = json::Value::NewObject(3);
    out.Obj().Set("version", json::Value::Int(1));
    // The three forms are exclusive in this order: a lookup wins over a selector, a selector over
    // the parsed expression; a lookup adds no dependencies.
    if (const json::Value* lookup = json::NonNullMember(&source, "lookup")) {
      base::Result<json::Value> tree = compileListLookupAuthoring(document_, *lookup, nullptr);
      if (!tree) return std::unexpected(tree.error());
      out.Obj().Set("lookup", std::move(*tree));
      usesLookups_ = true;
    } else if (const json::Value* selector = objectMember(&source, "selector")) {
      const std::string_view id = json::TextMember(selector, "parameterId");
      out.Obj().Set("parameterId", textValue(id));
      dependencies.emplace_back(id);
    } else {
      base::Result<machineexpr::Expression> parsed = machineexpr::Parse(*expression);
      if (!parsed) return std::unexpected(parsed.error());
      out.Obj().Set("expression", textValue(*expression));
      // The parsed expression's ids replace whatever dependencies held.
      dependencies = parsed->IDs;
    }
    // Each dependency must be a scalar parameter with a non-empty read nodeId; the error names the
    // first that is not.
    for (const std::string& id : dependencies) {
      const json::Value* node = json::StringMember(readBinding(id), "nodeId");
      if (!scalar(parameter(id)) || node == nullptr || node->Str().empty()) {
        return base::Fail(fillIn(kConcreteListScalar, {id}));
      }
    }
    return out;
  }

  // The case of a Variable column row that names `id`, checked against the prototype.
  base::Result<json::Value> targetCase(const json::Value& cell, size_t row,
                                       const json::Value*& prototype) {
    // The cell must have exactly two members with kind "variable", in effect {"kind": "variable",
    // "id": …}; any extra member rejects it.
    if (!cell.IsObject() || cell.Obj().size() != 2 ||
        json::TextMember(&cell, "kind") != "variable") {
      return base::Fail(kExplicitListCells);
    }
    const std::string_view id = json::TextMember(&cell, "id");
    const json::Value* target = parameter(id);
    if (!scalar(target)) return base::Fail(fillIn(kKnownListTarget, {id}));
    // The first target becomes the prototype shared across the rows of one reference; each later
    // target must match its kind both in presence and by schemaEqual.
    if (prototype == nullptr) {
      prototype = target;
    } else {
      const json::Value* a = prototype->Find("kind");
      const json::Value* b = target->Find("kind");
      if ((a == nullptr) != (b == nullptr) || (a != nullptr && !schemaEqual(*a, *b))) {
        return base::Fail(kOneListTargetKind);
      }
    }
    const json::Value* read = readBinding(id);
    const json::Value* node = json::StringMember(read, "nodeId");
    if (node == nullptr || node->Str().empty()) return base::Fail(fillIn(kListTargetBinding, {id}));

    const json::Value dataType = textValue(json::TextMember(target, "dataType"));
    const json::Value metadata =
        effectiveMemberMetadata(*target, "", "", json::TextMember(target, "dataType"));
    // The binding starts from the read binding; dataType is always overwritten, while scale 1 and
    // offset 0 are only defaults for absent members.
    json::Value binding = read->Clone();
    binding.Obj().Set("dataType", dataType);
    if (!binding.Obj().Contains("scale")) binding.Obj().Set("scale", json::Value::Int(1));
    if (!binding.Obj().Contains("offset")) binding.Obj().Set("offset", json::Value::Int(0));
    copyMembers(binding, &metadata, {"scalingFormula", "numericTransform"});

    // Signals are named "parameter.<id>", so target "speed" gives "parameter.speed", and its
    // command "parameter.speed.write".
    const std::string signalID = std::string("parameter.").append(id);
    json::Value signal = json::Value::NewObject(6);
    signal.Obj().Set("binding", binding);
    signal.Obj().Set("history", referenceHistory());
    signal.Obj().Set("id", textValue(signalID));
    signal.Obj().Set("kind",
                     target->Find("kind") != nullptr ? *target->Find("kind") : json::Value());
    copyMembers(signal, &metadata, {"format", "numericFormat"});

    json::Value c = json::Value::NewObject(5);
    c.Obj().Set("index", json::Value::Int(static_cast<int64_t>(row)));
    c.Obj().Set("parameterId", textValue(id));
    c.Obj().Set("signal", std::move(signal));
    // A command is built only for read-write targets; its nodeId is the write binding's nodeId, or
    // the read nodeId when that is missing or empty.
    if (json::TextMember(target, "access") == "read-write") {
      const json::Value* write =
          objectMember(objectMember(objectMember(&builder_, "fieldBindings"), id), "write");
      const json::Value* writeNode = json::StringMember(write, "nodeId");
      json::Value command = json::Value::NewObject(14);
      command.Obj().Set("confirm", json::Value::Bool(false));
      command.Obj().Set("dataType", dataType);
      command.Obj().Set("feedbackSignalId", textValue(signalID));
      command.Obj().Set("holdLeaseMs", json::Value::Int(1500));
      command.Obj().Set("id", textValue(signalID + ".write"));
      command.Obj().Set("mode", textValue("write"));
      command.Obj().Set("nodeId", writeNode != nullptr && !writeNode->Str().empty()
                                      ? *writeNode
                                      : json::Value::String(node->Str()));
      command.Obj().Set("offValue", json::Value::Bool(false));
      command.Obj().Set("payload", parameterPayload(*target));
      command.Obj().Set("permission", textValue("machine.command"));
      command.Obj().Set("pulseMs", json::Value::Int(300));
      copyMembers(command, &metadata, {"scalingFormula", "numericTransform", "roundingMode"});
      c.Obj().Set("command", std::move(command));
    }
    // Metadata is attached to the case only when it has members.
    if (!metadata.Obj().empty()) c.Obj().Set("metadata", metadata);
    return c;
  }

  // The list's rows must number between 1 and kMaxListRows; `total` carries the row count across
  // references, so two 30-row lists leave it at 60.
  base::Status lowerReference(const std::string& key, const json::Value& source, size_t& total) {
    auto found = lists_.find(json::TextMember(&source, "listId"));
    const json::Value* list = found != lists_.end() ? found->second : nullptr;
    const json::Array& rows = listMember(list, "rows");
    if (rows.empty() || rows.size() > kMaxListRows) return base::Fail(kListRowBounds);
    total += rows.size();
    if (total > kMaxListCases) return base::Fail(kListCaseBudget);

    std::vector<std::string> dependencies;
    base::Result<json::Value> record = selection(source, dependencies);
    if (!record) return std::unexpected(record.error());
    // The id is allocated only after the selection succeeds; ids_.parameters maps the collection
    // key to it for the rewrite in finish.
    const std::string id = numbering_.Next(kListRefPrefix, kListRefPrefix);
    ids_.parameters.emplace(key, id);

    // A key not among the collection targets is an operand, whose cells hold values; otherwise
    // each cell names a target variable.
    const bool operand = !collection_.targets.contains(key);
    const std::string_view field = json::TextMember(&source, "field");
    const json::Value label = textValue(json::TextMember(list, "label"));
    std::string kind;
    json::Value generated;
    if (operand) {
      base::Result<std::string> k =
          listAuthoringValueKindWithContext(document_, source, nullptr, {});
      if (!k) return std::unexpected(k.error());
      kind = std::move(*k);
      generated = json::Value::NewObject(8);
      generated.Obj().Set("access", textValue("read"));
      generated.Obj().Set("dataType", textValue(generatedDataType(kind)));
      generated.Obj().Set("group", textValue("Variabili"));
      generated.Obj().Set("id", textValue(id));
      generated.Obj().Set("isArray", json::Value::Bool(false));
      generated.Obj().Set("kind", textValue(kind));
      generated.Obj().Set("label", label);
      generated.Obj().Set("structured", json::Value::Bool(false));
    }

    const json::Value* prototype = nullptr;
    json::Value cases = json::Value::NewArray();
    bool writable = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      const json::Value* cell = listCell(rows[r], field);
      if (operand) {
        base::Result<json::Value> value = listAuthoringValueSource(document_, source, cell, kind);
        if (!value) return std::unexpected(value.error());
        // Rows whose value source is null are skipped, so case indexes keep row positions and may
        // have gaps.
        if (value->IsNull()) continue;
        json::Value c = json::Value::NewObject(3);
        c.Obj().Set("index", json::Value::Int(static_cast<int64_t>(r)));
        // Each case signal is named after its row, so row 2 of reference id gives "<id>.case2".
        c.Obj().Set("signal", virtualCaseSignal(id + ".case" + std::to_string(r), kind));
        c.Obj().Set("valueSource", std::move(*value));
        cases.Arr().push_back(std::move(c));
        continue;
      }
      if (emptyListCell(cell)) continue;
      base::Result<json::Value> c = targetCase(*cell, r, prototype);
      if (!c) return std::unexpected(c.error());
      // The reference becomes writable as soon as any case carries a command.
      writable = writable || c->Find("command") != nullptr;
      cases.Arr().push_back(std::move(*c));
    }
    // A reference with no cases, or a target reference without a prototype, is rejected.
    if ((!operand && prototype == nullptr) || cases.Arr().empty()) {
      return base::Fail(kFiniteListTarget);
    }
    // An operand's kind is the list kind text; a target reference takes the prototype's kind, or
    // null when it has none.
    json::Value kindValue = textValue(kind);
    if (!operand) {
      const json::Value* k = prototype->Find("kind");
      kindValue = k != nullptr ? *k : json::Value();
      // The generated parameter copies the prototype without its range, scaling, format and type
      // members, and is forced scalar under the new id.
      generated = prototype->Clone();
      for (std::string_view gone : {"minimum", "maximum", "step", "stepSource", "unit", "decimals",
                                    "format", "numericFormat", "scalingFormula", "numericTransform",
                                    "roundingMode", "typeId", "memberMetadata"}) {
        generated.Obj().Erase(gone);
      }
      generated.Obj().Set("id", textValue(id));
      generated.Obj().Set("label", label);
      generated.Obj().Set("structured", json::Value::Bool(false));
      generated.Obj().Set("isArray", json::Value::Bool(false));
      generated.Obj().Set("access", textValue(writable ? "read-write" : "read"));
    }
    record->Obj().Set("rows", listSelectionRows(*list));
    // The reference's parameterId reads "list:<listId>/<field>".
    const std::string parameterID =
        std::string("list:").append(json::TextMember(&source, "listId")).append("/").append(field);
    json::Value reference = listSelectionReference(
        id, "parameter." + id, parameterID, "", &kindValue, std::move(*record), std::move(cases));
    // commandId is set only when some case can write.
    if (writable) reference.Obj().Set("commandId", textValue("parameter." + id + ".write"));
    added_.push_back(std::move(reference));
    appendParameter(std::move(generated));
    return {};
  }

  // A lookup becomes a one-row selection: expression "true" with a single row matching the value
  // true, whose one case carries the lookup tree as its value source.
  void lowerLookup(const std::string& key, const json::Value& tree) {
    const std::string id = numbering_.Next(kLookupRefPrefix, kListRefPrefix);
    ids_.lookups.emplace(key, id);
    usesLookups_ = true;
    const std::string_view kind = json::TextMember(&tree, "kind");

    json::Value match = json::Value::NewObject(2);
    match.Obj().Set("type", textValue("value"));
    match.Obj().Set("value", json::Value::Bool(true));
    json::Value row = json::Value::NewObject(2);
    row.Obj().Set("index", json::Value::Int(0));
    row.Obj().Set("match", std::move(match));
    json::Value selection = json::Value::NewObject(3);
    selection.Obj().Set("expression", textValue("true"));
    selection.Obj().Set("rows", json::Value::NewArray(1));
    selection.Find("rows")->Arr().push_back(std::move(row));
    selection.Obj().Set("version", json::Value::Int(1));

    json::Value value = json::Value::NewObject(2);
    value.Obj().Set("lookup", tree);
    value.Obj().Set("mode", textValue("lookup"));
    json::Value c = json::Value::NewObject(3);
    c.Obj().Set("index", json::Value::Int(0));
    c.Obj().Set("signal", virtualCaseSignal(id + ".case0", kind));
    c.Obj().Set("valueSource", std::move(value));
    json::Value cases = json::Value::NewArray(1);
    cases.Arr().push_back(std::move(c));
    const json::Value kindValue = textValue(kind);
    // Its parameterId reads "lookup:<id>", and the generated parameter is a read-only value
    // labelled "Lookup".
    added_.push_back(listSelectionReference(id, "parameter." + id, "lookup:" + id, "", &kindValue,
                                            std::move(selection), std::move(cases)));

    json::Value generated = json::Value::NewObject(6);
    generated.Obj().Set("access", textValue("read"));
    generated.Obj().Set("dataType", textValue(generatedDataType(kind)));
    generated.Obj().Set("group", textValue("Variabili"));
    generated.Obj().Set("id", textValue(id));
    generated.Obj().Set("kind", textValue(kind));
    generated.Obj().Set("label", textValue("Lookup"));
    appendParameter(std::move(generated));
  }

  // A missing or non-array "parameters" member is replaced by a new array before the parameter is
  // appended.
  void appendParameter(json::Value parameter) {
    json::Value* list = configuration_.Find("parameters");
    if (list == nullptr || !list->IsArray()) {
      list = &configuration_.Obj().Set("parameters", json::Value::NewArray());
    }
    list->Arr().push_back(std::move(parameter));
  }

  // The rewrite needs ids_ complete, so finish runs only after every reference and lookup is
  // lowered.
  base::Result<bool> finish() {
    base::Result<json::Value> rewritten =
        rewriteListVariableReferences(configuration_, ids_, lists_);
    if (!rewritten) return std::unexpected(rewritten.error());
    // configuration_ is not used from here on: both writes may move the members of options.
    editMember(&document_, "options")->Obj().Set("configuration", std::move(*rewritten));
    // The runtime is looked up only after the configuration write, since that write may move the
    // members of options.
    json::Value* runtime = editableRuntime(document_);
    if (runtime == nullptr) return base::Fail(kRuntimeNotObject);
    // The ids of the added references go to keptByListLowering, which decides which existing
    // runtime references stay before added_ is merged in.
    std::set<std::string, std::less<>> regenerated;
    for (const json::Value& r : added_) regenerated.emplace(json::TextMember(&r, "id"));
    mergeRuntimeReferences(*runtime, keptByListLowering(std::move(regenerated)), std::move(added_),
                           false);
    // Any collected reference with a non-null lookup also marks lookups as used, besides those set
    // while lowering.
    for (const auto& [key, source] : collection_.references) {
      usesLookups_ = usesLookups_ || json::NonNullMember(&source, "lookup") != nullptr;
    }
    std::vector<std::string_view> features{kTypedListSourcesFeature};
    if (usesLookups_) features.push_back(kNestedListLookupsFeature);
    addRequiredFeatures(*runtime, features);
    return true;
  }

  // Nothing is collected: earlier list references go, and with the last list selection its
  // feature.
  base::Result<bool> cleanUp(bool boundsChanged) {
    // Every step tolerates a missing options, runtime or table through editMember's null results.
    json::Value* runtime = editMember(editMember(&document_, "options"), "runtime");
    json::Value* table = runtime != nullptr && runtime->IsObject()
                             ? editMember(runtime, "indexedReferences")
                             : nullptr;
    json::Value* references = editMember(table, "references");
    // Without a references array nothing changes and boundsChanged is returned as received.
    if (references == nullptr || !references->IsArray()) return boundsChanged;
    const referenceKeep keep = keptByListLowering({});
    json::Value kept = json::Value::NewArray(references->Arr().size());
    bool listSelection = false;
    for (const json::Value& r : references->Arr()) {
      if (!keep(r)) continue;
      // listSelection records whether any kept reference still has a listSelection, which decides
      // whether its feature may go.
      listSelection = listSelection || Given(&r, "listSelection");
      kept.Arr().push_back(r);
    }
    // When keep drops nothing, the document is left untouched.
    if (kept.Arr().size() == references->Arr().size()) return boundsChanged;
    if (json::Value* features = runtime->Find("requiredFeatures");
        features && features->IsArray()) {
      json::Value left = json::Value::NewArray(features->Arr().size());
      for (const json::Value& f : features->Arr()) {
        // The typed list sources feature is dropped only when no kept reference selects from a
        // list; the other features stay, and an emptied feature list is erased.
        if (!listSelection && json::TextOf(&f) == kTypedListSourcesFeature) continue;
        left.Arr().push_back(f);
      }
      if (left.Arr().empty()) {
        runtime->Obj().Erase("requiredFeatures");
      } else {
        *features = std::move(left);
      }
    }
    // When every reference goes, the whole indexedReferences member is erased, not just its
    // references array.
    if (kept.Arr().empty()) {
      runtime->Obj().Erase("indexedReferences");
    } else {
      *references = std::move(kept);
    }
    return true;
  }

  json::Value& document_;
  json::Value& configuration_;
  // Borrowed by the walk scope built in run.
  listsByID lists_;
  listVariableCollection collection_;
  json::Value builder_;
  json::Value parameters_;
  // Pointers into parameters_, valid while parameters_ is not reassigned.
  std::map<std::string, const json::Value*, std::less<>> byID_;
  referenceNumbering numbering_;
  listReferenceIDs ids_;
  // Runtime references queued by lowering and moved out in finish.
  std::vector<json::Value> added_;
  bool usesLookups_ = false;
};

}  // namespace

// Returns false when there is no configuration object; otherwise the result says whether the
// document changed.
base::Result<bool> lowerListVariableAuthoring(json::Value& document) {
  json::Value* configuration = editMember(editMember(&document, "options"), "configuration");
  if (configuration == nullptr || !configuration->IsObject()) return false;
  bool bounds = false;
  for (std::string_view pages : {"layoutPages", "functionPages"}) {
    if (json::Value* v = configuration->Find(pages))
      bounds = lowerAxisControlBoundSources(*v) || bounds;
  }
  return ListLowering(document, *configuration).run(bounds);
}

}  // namespace authoring
