/*
 * Compiles the lookup of a list source into a tree of JSON nodes with modes "constant",
 * "parameter", "expression" and "list", each tagged with a kind. It also checks every list lookup
 * in a module configuration, and gathers the parameter ids that compiled lookups read. A Compiler
 * keeps one document's expanded parameters by id and fetches unknown ids on demand. Each lookup
 * resets a node counter that the mutually recursive compile, expand, expression and list share
 * under depth and node budgets. EachLookup walks a configuration and hands each list lookup to a
 * compiler, which is built only at the first lookup found. CollectIDs then reads parameter ids
 * back out of compiled nodes.
 */
#include "core/authoring/references/listlookups.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/texthash.h"
#include "core/authoring/references/indexed.h"
#include "core/authoring/references/indexedreferences.h"
#include "core/authoring/references/listservices.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/authoring/references/valuelists.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

// kKnownScalar and kResolved end with a space because the parameter id or the source mode is
// appended to them.
constexpr char kScalar[] = "nested lookup requires a scalar";
constexpr char kKnownScalar[] = "list lookup requires known scalar ";
constexpr char kProperty[] = "lookup requires an available scalar property";
constexpr char kDuplicateOperand[] = "duplicate lookup operand";
constexpr char kOperandSymbols[] = "lookup operands must match expression symbols";
constexpr char kFiniteColumn[] = "nested list requires a compatible finite scalar column";
constexpr char kOneLookup[] = "choose one explicit list lookup";
constexpr char kListProperty[] = "invalid list property";
constexpr char kCellKind[] = "nested list cell kind differs";
constexpr char kResolved[] = "list lookup requires a resolved scalar source, not ";

// Node kinds have no "state": it is written as "text", so kinds compare equal across lists,
// parameters and cells.
std::string_view NodeKind(std::string_view kind) { return kind == "state" ? "text" : kind; }

// Holds only kind and mode. The capacity of 4 leaves room for the two members that callers add,
// such as value, parameterId, lookup and rows.
json::Value Node(std::string_view mode, std::string_view kind) {
  json::Value node = json::Value::NewObject(4);
  node.Obj().Set("kind", json::Value::String(NodeKind(kind)));
  node.Obj().Set("mode", json::Value::String(mode));
  return node;
}

// "[n]" written ".n": the member-path part of an element parameter id.
std::string DottedPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '[') {
      size_t end = i + 1;
      while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
      if (end > i + 1 && end < path.size() && path[end] == ']') {
        out += '.';
        out.append(path.substr(i + 1, end - i - 1));
        i = end;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// One element case of an indexed analysis, as the expansion reads it.
// The compilation of the lookups of one document: the expanded parameters by id, built once and
// extended for requested ids not known yet, and the node counter of the lookup under way.
class Compiler {
 public:
  // The configuration is options.configuration of the document. List lookups find their value
  // lists there.
  Compiler(const json::Value& document, const listServices& services, validationContext* context)
      : document_(document),
        services_(services),
        context_(context),
        configuration_(objectMember(objectMember(&document, "options"), "configuration")) {
    // Passing an empty id list asks the services for the document's parameters, which are cached
    // up front. Ids missing from this set are fetched one by one in find.
    add(services_.documentParameters(document_, {}));
  }

  // The node budget applies per lookup, not per document, so the counter restarts here. The top
  // node is at depth 1.
  base::Result<json::Value> compileLookup(const json::Value& lookup) {
    nodes_ = 0;
    return compile(lookup, 1);
  }

 private:
  // The whole list is kept in lists_ so the pointers in byID_ stay tied to storage the compiler
  // owns. emplace does not overwrite, so the first parameter with a given id wins.
  void add(json::Value list) {
    for (const json::Value& p : listOf(&list)) {
      byID_.emplace(std::string(json::TextMember(&p, "id")), &p);
    }
    lists_.push_back(std::move(list));
  }

  // Every compile step and every expansion level counts one node. The given message names which
  // budget was exceeded, whether by depth or by the running node count.
  base::Status count(int depth, const char* message) {
    ++nodes_;
    if (depth > kMaxLookupDepth || nodes_ > kMaxLookupNodes) return base::Fail(message);
    return {};
  }

  // A bare scalar becomes a constant of its own kind, so 2.5 compiles to a number constant holding
  // 2.5. Null, arrays and other non-objects fail with kScalar.
  base::Result<json::Value> compile(const json::Value& value, int depth) {
    if (auto s = count(depth, kLookupBudget); !s) return std::unexpected(s.error());
    if (!value.IsObject()) {
      std::string_view kind = value.IsBool()     ? "boolean"
                              : value.IsNumber() ? "number"
                              : value.IsString() ? "text"
                                                 : "";
      if (kind.empty()) return base::Fail(kScalar);
      json::Value node = Node("constant", kind);
      node.Obj().Set("value", value);
      return node;
    }
    const json::Value* mode = value.Find("mode");
    const std::string_view m = json::TextOf(mode);
    // A constant is unwrapped and compiled again at the same depth, so its inner value is typed as
    // a bare scalar. A constant without a value compiles null and fails with kScalar.
    if (m == "constant") {
      const json::Value* inner = value.Find("value");
      return compile(inner != nullptr ? *inner : json::Value(), depth);
    }
    if (m == "parameter") return parameter(json::TextMember(&value, "parameterId"));
    // A property compiles to its resolved source. It fails if it cannot be resolved, has no
    // source, or has a quality parameter.
    if (m == "property") {
      std::optional<json::Value> record = services_.resolveProperty(document_, value);
      const json::Value* source = record ? json::NonNullMember(&*record, "source") : nullptr;
      if (source == nullptr || json::NonNullMember(&*record, "qualityParameterId") != nullptr) {
        return base::Fail(kProperty);
      }
      return compile(*source, depth);
    }
    if (m == "indexed-parameter" || m == "indexed-path") return indexed(value, m, depth);
    if (m == "expression") return expression(value, depth);
    if (m == "list") return list(value, depth);
    // Any other mode, such as "input", fails with its mode appended to kResolved.
    return base::Fail(kResolved + std::string(m));
  }

  const json::Value* find(std::string_view id) {
    if (auto it = byID_.find(id); it != byID_.end()) return it->second;
    // Each unknown id is requested from the services at most once. A repeated miss returns nullptr
    // without asking again. When found, only the matching entry is indexed, and the rest of the
    // fetched list is kept only to back that pointer.
    if (!asked_.insert(std::string(id)).second) return nullptr;
    json::Value more = services_.documentParameters(document_, {std::string(id)});
    const json::Value* found = nullptr;
    for (const json::Value& p : listOf(&more)) {
      if (json::TextMember(&p, "id") == id) {
        found = &p;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    byID_.emplace(std::string(id), found);
    lists_.push_back(std::move(more));
    return found;
  }

  base::Result<json::Value> parameter(std::string_view id) {
    const json::Value* p = find(id);
    json::Value expected;
    // With a validation context, an unknown id is first recorded as missing under "lookup", and
    // that may itself fail. If the context still knows the id as a scalar, its expected kind
    // ("string" read as "text") types the node. Any other case falls through to kKnownScalar.
    if (p == nullptr && context_ != nullptr) {
      ExpectedShape shape = validationContext::expectedKind(context_, id);
      if (auto s = validationContext::missing(context_, id, {"lookup"}); !s) {
        return std::unexpected(s.error());
      }
      if (shape.found && shape.scalar) {
        json::Value node = Node("parameter", shape.kind == "string" ? "text" : shape.kind);
        node.Obj().Set("parameterId", json::Value::String(id));
        return node;
      }
    }
    if (p == nullptr || !scalarVariable(p)) return base::Fail(kKnownScalar + std::string(id));
    json::Value node = Node("parameter", json::TextMember(p, "kind"));
    node.Obj().Set("parameterId", json::Value::String(id));
    return node;
  }

  // The analysis lists the element cases of the indexed source. Each case is reached by a chain of
  // list nodes, one per index selector, built by expand.
  base::Result<json::Value> indexed(const json::Value& source, std::string_view mode, int depth) {
    base::Result<indexedAnalysis> analysis =
        analyzeIndexedWithContext(document_, source, nullptr, {});
    if (!analysis) return std::unexpected(analysis.error());
    // For a path, each "index" segment adds its selector in path order, and member segments add
    // none. A missing index is kept as nullptr, which expand turns into a null constant that then
    // fails.
    std::vector<const json::Value*> selectors;
    if (mode == "indexed-path") {
      for (const json::Value& segment : listMember(&source, "path")) {
        if (json::TextMember(&segment, "kind") != "index") continue;
        const json::Value* index = segment.Find("index");
        selectors.push_back(index);
      }
    } else {
      selectors.push_back(source.Find("index"));
    }
    std::vector<const indexedCase*> group;
    group.reserve(analysis->Cases.size());
    for (const indexedCase& c : analysis->Cases) group.push_back(&c);
    expansion e{source, NodeKind(analysis->Kind), selectors, mode == "indexed-path"};
    return expand(e, group, 0, depth);
  }

  // Every field refers to values owned by indexed, so an expansion must not outlive that call.
  struct expansion {
    const json::Value& source;
    std::string_view kind;
    const std::vector<const json::Value*>& selectors;
    bool tuples;  // cases are grouped by their index tuple, not by their index
  };

  // Each selector position adds one list node. Its lookup is the compiled selector, and it has one
  // row per distinct index value among the current cases, in ascending order from std::map. Each
  // row's value expands the cases with that index at the next position.
  base::Result<json::Value> expand(const expansion& e, const std::vector<const indexedCase*>& group,
                                   size_t position, int depth) {
    if (position == e.selectors.size()) {
      // The groups built below are never empty, so this fails only when the analysis gave no cases
      // and there are no selectors to group by.
      if (group.empty()) return base::Fail(kNoElementCase);
      const indexedCase& first = *group.front();
      std::string id(first.ParameterID);
      // A case without its own parameter id is addressed as "<parameterId>.<index>", with the
      // index formatted by json::FormatDouble. A member path of "axes[1]" then appends ".axes.1".
      if (id.empty()) {
        id = std::string(json::TextMember(&e.source, "parameterId")) + "." +
             json::FormatDouble(first.Index);
        const std::string_view member = json::TextMember(&e.source, "memberPath");
        if (!member.empty()) id += "." + DottedPath(member);
      }
      return compile(parameterSource(id), depth);
    }
    if (auto s = count(depth, kExpansionBudget); !s) return std::unexpected(s.error());
    const json::Value* selector = e.selectors[position];
    json::Value wrapped;
    // A bare number or a missing index is wrapped as a constant so compile handles it like an
    // object selector. The wrapper lives in this frame until compile returns.
    if (selector == nullptr || !selector->IsObject()) {
      wrapped = json::Value::NewObject(2);
      wrapped.Obj().Set("mode", json::Value::String("constant"));
      wrapped.Obj().Set("value", selector != nullptr ? *selector : json::Value());
      selector = &wrapped;
    }
    base::Result<json::Value> lookup = compile(*selector, depth + 1);
    if (!lookup) return lookup;
    // In path mode, a case whose index tuple is shorter than the selector list is grouped under 0
    // at the missing positions.
    std::map<double, std::vector<const indexedCase*>> groups;
    for (const indexedCase* c : group) {
      double at = e.tuples ? (position < c->Indices.size() ? c->Indices[position] : 0) : c->Index;
      groups[at].push_back(c);
    }
    json::Value rows = json::Value::NewArray(groups.size());
    for (const auto& [value, members] : groups) {
      base::Result<json::Value> inner = expand(e, members, position + 1, depth + 1);
      if (!inner) return inner;
      json::Value match = json::Value::NewObject(2);
      match.Obj().Set("type", json::Value::String("value"));
      match.Obj().Set("value", json::Value::Double(value));
      json::Value row = json::Value::NewObject(2);
      row.Obj().Set("match", std::move(match));
      row.Obj().Set("value", std::move(*inner));
      rows.Arr().push_back(std::move(row));
    }
    json::Value node = Node("list", e.kind);
    node.Obj().Set("lookup", std::move(*lookup));
    node.Obj().Set("rows", std::move(rows));
    return node;
  }

  // Operand names must be unique across all four tables, and a name in two tables fails. Each
  // operand is compiled one level deeper before the text is parsed, so an operand error is
  // reported before a parse error.
  base::Result<json::Value> expression(const json::Value& source, int depth) {
    std::map<std::string, json::Value, std::less<>> operands;
    for (std::string_view table :
         {"properties", "indexedReferences", "listReferences", "localReferences"}) {
      const json::Value* members = objectMember(&source, table);
      if (members == nullptr) continue;
      for (const json::Member& m : members->Obj()) {
        if (operands.contains(m.Key())) return base::Fail(kDuplicateOperand);
        base::Result<json::Value> node = compile(m.value, depth + 1);
        if (!node) return node;
        operands.emplace(std::string(m.Key()), std::move(*node));
      }
    }
    const std::string_view text = json::TextMember(&source, "expression");
    base::Result<machineexpr::Expression> parsed = machineexpr::Parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    // Every expression symbol without an explicit operand is read as a parameter of that id.
    for (const std::string& id : parsed->IDs) {
      if (operands.contains(id)) continue;
      base::Result<json::Value> node = compile(parameterSource(id), depth + 1);
      if (!node) return node;
      operands.emplace(id, std::move(*node));
    }
    // At this point every expression id has an operand, so extra entries can only be explicit
    // operands that no symbol of the expression uses.
    if (operands.size() > parsed->IDs.size()) return base::Fail(kOperandSymbols);
    // The analyzer receives a type only for number and boolean operands. Text operands and unknown
    // names get nullopt, and the resulting analysis type becomes the node's kind.
    machineexpr::Analysis analysis = machineexpr::Analyze(
        std::move(*parsed), "", [&](std::string_view id) -> std::optional<std::string> {
          auto it = operands.find(id);
          if (it == operands.end()) return std::nullopt;
          std::string_view kind = json::TextMember(&it->second, "kind");
          if (kind != "number" && kind != "boolean") return std::nullopt;
          return std::string(kind);
        });
    if (!analysis.ok()) return std::unexpected(*analysis.Error);
    json::Value node = Node("expression", analysis.Type);
    node.Obj().Set("expression", json::Value::String(text));
    if (!operands.empty()) {
      json::Value table = json::Value::NewObject(operands.size());
      for (auto& [name, operand] : operands)
        table.Obj().Append(json::Value::String(name), std::move(operand));
      node.Obj().Set("operands", std::move(table));
    }
    return node;
  }

  // The value list must exist by listId, have a known kind, and hold between one and
  // kMaxLookupRows rows. Otherwise the column is not accepted.
  base::Result<json::Value> list(const json::Value& source, int depth) {
    const json::Value* list = firstWithID(json::NonNullMember(configuration_, "valueLists"),
                                          json::TextMember(&source, "listId"));
    base::Result<std::string> kind =
        listAuthoringValueKindWithContext(document_, source, nullptr, {});
    const json::Array& rows = listMember(list, "rows");
    if (!kind || list == nullptr || rows.empty() || rows.size() > kMaxLookupRows) {
      return base::Fail(kFiniteColumn);
    }
    const std::string_view listKind = NodeKind(*kind);
    const json::Value* lookup = json::NonNullMember(&source, "lookup");
    const json::Value* selector = json::NonNullMember(&source, "selector");
    const json::Value* text = json::NonNullMember(&source, "expression");
    auto counts = [](const json::Value* v) {
      return v != nullptr && !(v->IsString() && v->Str().empty());
    };
    // Exactly one of lookup, selector or expression may be given. An empty string does not count,
    // so a lookup beside an empty expression passes.
    if (counts(lookup) + counts(selector) + counts(text) != 1) return base::Fail(kOneLookup);
    json::Value made;
    // An expression-only list is rebuilt as an expression source that carries the list source's
    // indexedReferences and properties, so it compiles through the same path as any expression.
    if (lookup == nullptr && selector == nullptr) {
      made = json::Value::NewObject(4);
      made.Obj().Set("expression", *text);
      made.Obj().Set("mode", json::Value::String("expression"));
      for (std::string_view key : {"indexedReferences", "properties"}) {
        if (const json::Value* v = source.Find(key)) made.Obj().Set(key, *v);
      }
    }
    const json::Value& chosen = lookup != nullptr     ? *lookup
                                : selector != nullptr ? *selector
                                                      : made;
    base::Result<json::Value> selected = compile(chosen, depth + 1);
    if (!selected) return selected;
    const std::string_view field = json::TextMember(&source, "field");
    const json::Value* property = json::NonNullMember(&source, "property");
    json::Value cases = json::Value::NewArray(rows.size());
    for (const json::Value& row : rows) {
      json::Value c = json::Value::NewObject(2);
      const json::Value* match = objectMember(&row, "match");
      c.Obj().Set("match", match != nullptr ? match->Clone() : json::Value());
      const json::Value* cell = listCell(row, field);
      // A row whose cell is missing or null, or empty text in a non-text list, gets no "value" in
      // its case. The match is still copied.
      if (cell != nullptr && !cell->IsNull() &&
          (!(cell->IsString() && cell->Str().empty()) || listKind == "text")) {
        json::Value made_cell;
        const json::Value* compiled = cell;
        // With a property, the cell must be an object, and it is read as that property of the
        // cell's id and kind. A variable cell is read as its parameter.
        if (property != nullptr) {
          if (!cell->IsObject()) return base::Fail(kListProperty);
          made_cell = json::Value::NewObject(4);
          made_cell.Obj().Set("id", json::Value::String(json::TextMember(cell, "id")));
          made_cell.Obj().Set("kind", json::Value::String(json::TextMember(cell, "kind")));
          made_cell.Obj().Set("mode", json::Value::String("property"));
          made_cell.Obj().Set("property", *property);
          compiled = &made_cell;
        } else if (cell->IsObject() && json::TextMember(cell, "kind") == "variable") {
          made_cell = parameterSource(json::TextMember(cell, "id"));
          compiled = &made_cell;
        }
        base::Result<json::Value> node = compile(*compiled, depth + 1);
        if (!node) return node;
        // Every compiled cell must have the list's kind, so a text cell in a number list fails.
        if (json::TextMember(&*node, "kind") != listKind) return base::Fail(kCellKind);
        c.Obj().Set("value", std::move(*node));
      }
      cases.Arr().push_back(std::move(c));
    }
    json::Value node = Node("list", listKind);
    node.Obj().Set("lookup", std::move(*selected));
    node.Obj().Set("rows", std::move(cases));
    return node;
  }

  const json::Value& document_;
  const listServices& services_;
  validationContext* context_;
  const json::Value* configuration_;
  std::vector<json::Value> lists_;  // the parameter lists that byID_ points into
  std::unordered_map<std::string, const json::Value*, TextHash, std::equal_to<>> byID_;
  // Ids already requested from the services, so misses are not fetched again.
  std::unordered_set<std::string, TextHash, std::equal_to<>> asked_;
  size_t nodes_ = 0;
};

// Calls `visit(lookup, path)` for every list source with a lookup in the configuration value
// `v` (at `path`), in the walk's order; the first failure ends the walk.
template <class F>
base::Status EachLookup(const json::Value& v, pathStack& path, bool needListID, F&& visit) {
  // Path segments are pushed before and popped after each child, even on failure, so the shared
  // path matches the current value whenever visit is called.
  if (v.IsArray()) {
    const json::Array& items = v.Arr();
    for (size_t i = 0; i < items.size(); ++i) {
      path.push(static_cast<int64_t>(i));
      base::Status s = EachLookup(items[i], path, needListID, visit);
      path.pop();
      if (!s) return s;
    }
    return {};
  }
  if (!v.IsObject()) return {};
  const std::string_view mode = json::TextMember(&v, "mode");
  if (mode == "constant") return {};
  // A list with a lookup is handed to visit and its members are not searched further. With
  // needListID, a lookup without a non-null listId is walked like any other member.
  if (mode == "list") {
    const json::Value* lookup = json::NonNullMember(&v, "lookup");
    if (lookup != nullptr && (!needListID || json::NonNullMember(&v, "listId") != nullptr)) {
      return visit(*lookup, path);
    }
  }
  for (const json::Member& m : v.Obj()) {
    if (indexedWalkSkips(m.Key())) continue;
    path.push(m.Key());
    base::Status s = EachLookup(m.value, path, needListID, visit);
    path.pop();
    if (!s) return s;
  }
  return {};
}

// Adds the parameter ids that a compiled node reads.
void CollectIDs(const json::Value* node, std::vector<std::string>& ids) {
  if (node == nullptr || !node->IsObject()) return;
  const std::string_view mode = json::TextMember(node, "mode");
  if (mode == "parameter") {
    ids.emplace_back(json::TextMember(node, "parameterId"));
  } else if (mode == "expression") {
    if (const json::Value* operands = objectMember(node, "operands")) {
      for (const json::Member& m : operands->Obj()) CollectIDs(&m.value, ids);
    }
  } else if (mode == "list") {
    CollectIDs(node->Find("lookup"), ids);
    for (const json::Value& row : listMember(node, "rows")) CollectIDs(row.Find("value"), ids);
  }
}

}  // namespace

// Each call builds a fresh compiler, so no parameter cache is shared between calls.
base::Result<json::Value> compileListLookupAuthoring(const json::Value& document,
                                                     const json::Value& lookup,
                                                     validationContext* context) {
  base::Result<const listServices*> services = ListServices();
  if (!services) return std::unexpected(services.error());
  Compiler compiler(document, **services, context);
  return compiler.compileLookup(lookup);
}

// A module without a configuration passes. Paths start at options.configuration under `path`. A
// failure is reported at the lookup's own location under "lookup", using the error that an Issue
// carries if there is one, else the plain message. The first failing lookup ends the check.
base::Status validateNestedListLookups(const json::Value* module, const pathView& path,
                                       validationContext* context) {
  const json::Value* configuration = objectMember(objectMember(module, "options"), "configuration");
  if (configuration == nullptr) return {};
  base::Result<const listServices*> services = ListServices();
  if (!services) return std::unexpected(services.error());
  std::optional<Compiler> compiler;
  const Segments base = joinPath(path, {"options", "configuration"});
  pathStack at(&base);
  return EachLookup(*configuration, at, false,
                    [&](const json::Value& lookup, pathStack& where) -> base::Status {
                      if (!compiler) compiler.emplace(*module, **services, context);
                      base::Result<json::Value> compiled = compiler->compileLookup(lookup);
                      if (compiled) return {};
                      const Issue* issue = IssueOf(compiled.error());
                      return failAt(where, {"lookup"},
                                    issue != nullptr ? issue->Error() : compiled.error().message);
                    });
}

// Configuration lookups count only when they name a list, and they are compiled first. Lookups
// under options.runtime are read as they stand, as compiled nodes. Ids from both are sorted and
// deduplicated, so b, a, b gives a, b.
base::Result<std::vector<std::string>> nestedLookupParameters(const json::Value& document) {
  std::vector<std::string> ids;
  const json::Value* options = objectMember(&document, "options");
  if (const json::Value* configuration = objectMember(options, "configuration")) {
    base::Result<const listServices*> services = ListServices();
    if (!services) return std::unexpected(services.error());
    std::optional<Compiler> compiler;
    pathStack at;
    auto walked = EachLookup(*configuration, at, true, [&](const json::Value& lookup, pathStack&) {
      if (!compiler) compiler.emplace(document, **services, nullptr);
      base::Result<json::Value> compiled = compiler->compileLookup(lookup);
      // Both returns construct base::Status explicitly, so the lambda deduces one return type.
      if (!compiled) return base::Status(std::unexpected(compiled.error()));
      CollectIDs(&*compiled, ids);
      return base::Status();
    });
    if (!walked) return std::unexpected(walked.error());
  }
  const json::Value* runtime = objectMember(options, "runtime");
  for (const json::Value& reference :
       listMember(objectMember(runtime, "indexedReferences"), "references")) {
    CollectIDs(objectMember(objectMember(&reference, "listSelection"), "lookup"), ids);
    for (const json::Value& c : listMember(&reference, "cases")) {
      CollectIDs(objectMember(objectMember(&c, "valueSource"), "lookup"), ids);
    }
  }
  for (const json::Value& reference :
       listMember(objectMember(runtime, "recipeSelections"), "references")) {
    CollectIDs(objectMember(objectMember(&reference, "selector"), "lookup"), ids);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace authoring
