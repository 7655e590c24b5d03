// The analysis of "indexed-path" sources: a path of member names and indices into a structure
// or array variable, resolved against the variable's leaves into cases and the table that maps
// each tuple of index values to its case.
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authoring/builder/builder.h"
#include "core/authoring/configuration/indexedanalysis.h"
#include "core/authoring/configuration/internal/indexedleaves.h"
#include "core/authoring/configuration/internal/listwalk.h"
#include "core/authoring/configuration/internalvariables.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

// Validates an indexed-path source and builds its analysis. It resolves the root parameter, checks
// the path's segments against the root's shape and turns them into an anchored regular expression
// with one capture per index segment. That pattern is matched against the root's leaf member
// paths, which come from the builder's node map or from the internal parameter leaves; each match
// becomes a case with its captured indices, scalar data type, read and write nodes and metadata.
// Cases are sorted by index tuple and numbered into the rows of a tuple selection, and each
// non-constant selector is checked, with the variables it reads recorded as dependencies.
constexpr char kNestedPrefix[] = "Nested reference: ";
constexpr char kRootShape[] = "select a declared structure or array";
constexpr char kSegmentCount[] = "path must contain between 1 and 32 segments";
constexpr char kArrayShape[] = "path does not match its root array shape";
constexpr char kMemberName[] = "member must be one canonical name";
constexpr char kSegmentKind[] = "unsupported path segment";
constexpr char kConstantNumeric[] = "index constant must be numeric";
constexpr char kConstantInt32[] = "index constant must be Int32";
constexpr char kDimensions[] = "select between 1 and 8 dimensions";
constexpr char kReadRoot[] = "map the declared read root before selecting nested leaves";
constexpr char kImportedInt32[] = "imported index must be Int32";
constexpr char kLeafCount[] = "import between 1 and 10000 nested scalar leaf mappings";
constexpr char kLeafScalar[] = "path must resolve a declared scalar of one compatible data type";
constexpr char kLeafNode[] = "scalar leaf has no imported NodeId";
constexpr char kWriteLeaf[] =
    "import the explicit nested write leaf; write addresses cannot be inferred";
constexpr char kOneDataType[] = "imported cases must have one scalar data type";
constexpr char kConstantLeaf[] = "constant dimensions have no imported scalar leaf";
constexpr char kNumericIndex[] = "index requires a numeric scalar variable";
constexpr char kInputSelector[] =
    "resolve typed component inputs before compiling a nested selection";
constexpr char kSelectorMode[] = "unsupported nested selector";

// Prefixes the reason and fails at the source's path; for example kDimensions is reported as
// "Nested reference: select between 1 and 8 dimensions".
std::unexpected<base::Error> Nested(const pathView& path, std::string_view reason) {
  return path.fail(std::string(kNestedPrefix).append(reason));
}

// One index segment of the path.
struct dimension {
  json::Value selector;  // the index; a bare number as a constant source
  size_t segment = 0;    // its position in the path
  // When constant is true, value holds the index number that indexedConstant resolved; otherwise
  // value is unused by the matching below.
  bool constant = false;
  double value = 0;
};

// A leaf of the root: its member path, node record and, for an Internal root, leaf record.
struct leafNode {
  std::string path;
  json::Value node;
  // Null for leaves of an imported root; the analysis uses a non-null record to tell internal
  // leaves apart.
  json::Value internal;
};

// A leaf whose member path the pattern matches.
struct matchedLeaf {
  // Points into the leaves vector, which must outlive the match; indices holds one number per
  // index segment, in path order.
  const leafNode* leaf;
  std::string id;
  std::vector<double> indices;
};

// True only for finite whole numbers in Int32 range: 3.0 passes, while 3.5 and 2147483648 fail.
bool Int32Value(double v) {
  return std::isfinite(v) && std::trunc(v) == v && v >= -2147483648.0 && v <= 2147483647.0;
}

// The leaves of the root by member path, in byte order of the paths.
base::Result<std::vector<leafNode>> RootLeaves(const json::Value& root,
                                               const json::Value* configuration,
                                               const json::Value* builder, bool internal) {
  std::vector<leafNode> out;
  // For an imported root the builder's variableMemberNodes entry for the root id maps member paths
  // to node records; without one the list is empty, and the analysis then fails on the leaf count.
  if (!internal) {
    const json::Value* nodes =
        objectMember(objectMember(builder, "variableMemberNodes"), json::TextMember(&root, "id"));
    if (nodes == nullptr) return out;
    out.reserve(nodes->Obj().size());
    for (const json::Member& m : nodes->Obj()) {
      out.push_back({std::string(m.Key()), m.value, json::Value()});
    }
    return out;
  }
  base::Result<std::vector<internalstate::Leaf>> leaves =
      internalParameterLeaves(root, json::MemberOf(configuration, "variableTypes"));
  if (!leaves) return std::unexpected(leaves.error());
  out.reserve(leaves->size());
  for (const internalstate::Leaf& leaf : *leaves) {
    // Internal leaves get a made-up node record with an empty nodeId and writable true, so their
    // writability rests only on root and parameter access.
    json::Value node = json::Value::NewObject(3);
    node.Obj().Set("dataType", json::Value::String(leaf.DataType));
    node.Obj().Set("nodeId", json::Value::String(""));
    node.Obj().Set("writable", json::Value::Bool(true));
    out.push_back({leaf.Path, std::move(node), internalLeafRecord(root, leaf)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const leafNode& a, const leafNode& b) { return a.path < b.path; });
  return out;
}

// The leaf id: the root id and the member path with "[n]" written ".n".
std::string LeafID(std::string_view rootID, std::string_view memberPath) {
  std::string out(rootID);
  out.append(".").append(DottedMemberPath(memberPath));
  return out;
}

// Adds `id` to `ids` unless it is there.
void AddOnce(std::vector<std::string>& ids, std::string_view id) {
  // A linear search that keeps first-seen order, so dependencies are listed in the order the
  // selectors name them.
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
}

}  // namespace

base::Status analyzeIndexedPathWithContext(const json::Value& document, const json::Value& source,
                                           validationContext* context, const pathView& path,
                                           indexedAnalysis& analysis) {
  // The source is stored before any check, so the analysis holds it even when validation fails.
  analysis.Source = source;
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  const json::Value& config = objectOrEmpty(configuration);
  const std::string_view rootID = json::TextMember(&source, "parameterId");
  const json::Value* root =
      validationContext::lookup(context, json::MemberOf(configuration, "parameters"), rootID);
  if (root == nullptr) {
    // The context decides whether a missing root is an error; the report points at parameterId.
    return validationContext::missing(context, rootID, pathView(path, {"parameterId"}));
  }
  analysis.Variable = *root;
  const bool isArray = isTrue(root, "isArray");
  if (!isTrue(root, "structured") && !isArray) return Nested(path, kRootShape);
  const json::Array& segments = listMember(&source, "path");
  if (segments.empty() || segments.size() > kMaxNestedSegments) {
    return Nested(path, kSegmentCount);
  }
  // The first segment must be an index exactly when the root is an array, because array leaf paths
  // begin with "[n]" and structure leaf paths with a member name.
  if ((json::TextMember(&segments[0], "kind") == "index") != isArray) {
    return Nested(path, kArrayShape);
  }

  // Each segment adds to the pattern: members "axis", an index, then "pos" give
  // ^axis\[(-?(?:0|[1-9]\d*))\]\.pos$. A dot goes before every member except the first piece, and
  // none goes before a bracket.
  std::string pattern = "^";
  std::vector<dimension> dimensions;
  for (size_t k = 0; k < segments.size(); ++k) {
    const json::Value& segment = segments[k];
    const std::string_view kind = json::TextMember(&segment, "kind");
    if (kind == "member") {
      const json::Value* nameValue = json::MemberOf(&segment, "name");
      const std::string_view name = json::TextOf(nameValue);
      // The name is refused if it is absent, not a string, empty, too long in UTF-16 units or
      // rejected by indexedMemberPath. It is also refused if it holds ".", "[" or "]", which would
      // merge with the path separators.
      if (nameValue == nullptr || !nameValue->IsString() || name.empty() ||
          base::UTF16Length(name) > kMaxNestedNameUnits || !indexedMemberPath(name) ||
          name.find_first_of(".[]") != std::string_view::npos) {
        return Nested(path, kMemberName);
      }
      if (pattern.size() > 1) pattern += "\\.";
      // Quoting makes the name match literally, so characters such as "+" or "*" in a name carry
      // no pattern meaning.
      pattern += RE2::QuoteMeta(name);
      continue;
    }
    if (kind != "index") return Nested(path, kSegmentKind);
    const json::Value* index = json::MemberOf(&segment, "index");
    base::Result<indexConstant> constant = indexedConstant(index);
    if (!constant) return std::unexpected(constant.error());
    // An index in explicit constant mode must resolve to a number, and any constant must then be a
    // whole Int32.
    if (json::TextMember(index, "mode") == "constant" && !constant->Constant) {
      return Nested(path, kConstantNumeric);
    }
    if (constant->Constant && !Int32Value(constant->Value)) return Nested(path, kConstantInt32);
    dimension d;
    d.segment = k;
    d.constant = constant->Constant;
    d.value = constant->Value;
    // A bare number is rewritten as {mode: "constant", value: n}, so every selector in the output
    // has the same object form.
    if (index != nullptr && index->IsNumber()) {
      d.selector = json::Value::NewObject(2);
      d.selector.Obj().Set("mode", json::Value::String("constant"));
      d.selector.Obj().Set("value", *index);
    } else {
      d.selector = index != nullptr ? *index : json::Value();
    }
    dimensions.push_back(std::move(d));
    // The capture accepts only canonical decimal integers such as "0", "7" or "-3", and never "07"
    // or "+1"; its text is parsed per leaf below.
    pattern += R"(\[(-?(?:0|[1-9]\d*))\])";
  }
  // At least one index segment is required, since a path of members only would select a single
  // leaf and no table.
  if (dimensions.empty() || dimensions.size() > kMaxNestedDimensions) {
    return Nested(path, kDimensions);
  }
  pattern += "$";
  // Quiet keeps RE2 from logging a bad pattern; the error is returned instead.
  RE2 leafPattern(pattern, RE2::Quiet);
  if (!leafPattern.ok()) return base::Fail("Nested reference pattern: " + leafPattern.error());

  const json::Value* builder =
      objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
  const indexedRoots roots = indexedRootNodes(builder, rootID);
  const std::string_view readRoot = roots.read;
  // Without a separate write root, writes go to the read root; when the two differ, a leaf needs
  // its own writeNodeId.
  const std::string_view writeRoot = roots.write.empty() ? roots.read : roots.write;
  const bool internal = json::TextMember(root, "source") == "internal";
  // Imported roots need a mapped read root before their leaves can be used; internal roots have no
  // nodes.
  if (!internal && readRoot.empty()) return Nested(path, kReadRoot);

  base::Result<std::vector<leafNode>> leaves = RootLeaves(*root, configuration, builder, internal);
  if (!leaves) return std::unexpected(leaves.error());
  std::vector<matchedLeaf> matched;
  // FullMatchN writes capture k into captured[k] for each leaf, overwriting the last leaf's text;
  // args point into captured, so neither vector may be resized after this loop.
  std::vector<std::string> captured(dimensions.size());
  std::vector<RE2::Arg> args(dimensions.size());
  std::vector<const RE2::Arg*> argPointers(dimensions.size());
  for (size_t d = 0; d < dimensions.size(); ++d) {
    args[d] = RE2::Arg(&captured[d]);
    argPointers[d] = &args[d];
  }
  for (const leafNode& leaf : *leaves) {
    if (!RE2::FullMatchN(leaf.path, leafPattern, argPointers.data(),
                         static_cast<int>(argPointers.size()))) {
      continue;
    }
    matchedLeaf m{&leaf, LeafID(json::TextMember(root, "id"), leaf.path), {}};
    m.indices.reserve(captured.size());
    for (const std::string& text : captured) {
      arrayIndex n = indexedArrayIndex(text);
      // A capture that indexedArrayIndex does not accept as canonical fails the whole analysis
      // rather than skipping the leaf.
      if (!n.Canonical) return Nested(path, kImportedInt32);
      m.indices.push_back(n.N);
    }
    matched.push_back(std::move(m));
  }
  // Between 1 and kMaxIndexedCases leaves must match the pattern.
  if (matched.empty() || matched.size() > kMaxIndexedCases) return Nested(path, kLeafCount);

  std::vector<std::string> leafIDs;
  leafIDs.reserve(matched.size());
  for (const matchedLeaf& m : matched) leafIDs.push_back(m.id);
  const auto leafParameters = runParameters(config, false, leafIDs);
  const bool rootWritable = json::TextMember(root, "access") == "read-write";
  analysis.Label = json::TextMember(root, "label");
  analysis.Cases.reserve(matched.size());
  for (matchedLeaf& m : matched) {
    const json::Value* node = &m.leaf->node;
    const json::Value* parameter = leafParameters->byID.find(m.id);
    const std::string_view dataType = json::TextMember(parameter, "dataType");
    const std::string_view nodeType = json::TextMember(node, "dataType");
    // Each leaf must be a declared scalar parameter, neither structured nor an array, with a data
    // type; a node data type, when given, must equal it.
    if (parameter == nullptr || isTrue(parameter, "structured") || isTrue(parameter, "isArray") ||
        dataType.empty() || (!nodeType.empty() && nodeType != dataType)) {
      return Nested(path, kLeafScalar);
    }
    const bool internalLeaf = !m.leaf->internal.IsNull();
    const std::string_view nodeID = json::TextMember(node, "nodeId");
    // Imported leaves need a non-blank read NodeId; internal leaves have none.
    if (!internalLeaf && trimText(nodeID).empty()) return Nested(path, kLeafNode);
    indexedCase c;
    // A case is writable only when the root, the leaf parameter and the node all allow it.
    c.Writable = rootWritable && json::TextMember(parameter, "access") == "read-write" &&
                 isTrue(node, "writable");
    if (c.Writable) {
      c.Write = trimText(json::TextMember(node, "writeNodeId"));
      // An imported leaf with no explicit write node reuses its read NodeId only when both roots
      // are the same; internal leaves keep an empty Write.
      if (c.Write.empty() && !internalLeaf) {
        if (writeRoot != readRoot) return Nested(path, kWriteLeaf);
        c.Write = nodeID;
      }
    }
    std::string_view memberPath = m.leaf->path;
    std::string_view element;
    // The leading element index is split off for metadata: "[4].gain" gives element "4" and member
    // path "gain", and "[4]" gives element "4" and an empty path.
    if (isArray) {
      const size_t open = memberPath.find('[');
      const size_t close = memberPath.find(']');
      element = memberPath.substr(open + 1, close - open - 1);
      memberPath = memberPath.substr(close + 1);
      if (memberPath.starts_with('.')) memberPath.remove_prefix(1);
    }
    c.Metadata = effectiveMemberMetadata(*root, memberPath, element, dataType);
    // The first case sets the data type and every later case must repeat it.
    if (!analysis.DataType.empty() && analysis.DataType != dataType) {
      return Nested(path, kOneDataType);
    }
    // Kind is overwritten by each case, so the last case in match order decides it.
    analysis.Kind = json::TextMember(parameter, "kind");
    analysis.DataType = dataType;
    c.Node = internalLeaf ? std::string() : std::string(nodeID);
    c.Internal = m.leaf->internal;
    c.ParameterID = std::move(m.id);
    c.Indices = std::move(m.indices);
    // The analysis is writable when at least one case is.
    analysis.Writable = analysis.Writable || c.Writable;
    analysis.Cases.push_back(std::move(c));
  }

  // Tuples sort lexicographically, so (0,1) comes before (1,0); the id only orders cases whose
  // tuples are equal, which the loop below rejects.
  std::sort(analysis.Cases.begin(), analysis.Cases.end(),
            [](const indexedCase& a, const indexedCase& b) {
              if (a.Indices != b.Indices) return a.Indices < b.Indices;
              return a.ParameterID < b.ParameterID;
            });
  json::Value rows = json::Value::NewArray(analysis.Cases.size());
  bool anyConstant = false;
  // allConstant stays true only if every dimension is constant, and anyConstant becomes true if
  // one is.
  bool allConstant = true;
  for (const dimension& d : dimensions) {
    anyConstant = anyConstant || d.constant;
    allConstant = allConstant && d.constant;
  }
  bool constantMatched = false;
  for (size_t k = 0; k < analysis.Cases.size(); ++k) {
    indexedCase& c = analysis.Cases[k];
    // One tuple of indices must name one leaf: valid tables never repeat one.
    if (k > 0 && c.Indices == analysis.Cases[k - 1].Indices) return Nested(path, kImportedInt32);
    // After sorting, the case's Index equals its row number in the table.
    c.Index = static_cast<double>(k);
    json::Value row = json::Value::NewObject(2);
    json::Value indices = json::Value::NewArray(c.Indices.size());
    for (double i : c.Indices) indices.Arr().push_back(json::Value::Int(static_cast<int64_t>(i)));
    row.Obj().Set("indices", std::move(indices));
    row.Obj().Set("index", json::Value::Int(static_cast<int64_t>(k)));
    rows.Arr().push_back(std::move(row));
    bool matches = true;
    // A case matches when each constant dimension equals its value, with other dimensions matching
    // anything. With dimensions (constant 2, parameter), case (2,0) is the first match; ConstantID
    // is set only when every dimension is constant.
    for (size_t d = 0; d < dimensions.size() && matches; ++d) {
      matches = !dimensions[d].constant || c.Indices[d] == dimensions[d].value;
    }
    if (matches && !constantMatched) {
      constantMatched = true;
      if (allConstant) analysis.ConstantID = c.ParameterID;
    }
  }
  // A constant index that no imported leaf carries leaves the selection pointing nowhere.
  if (anyConstant && !constantMatched) return Nested(path, kConstantLeaf);

  // The parameters that the selectors read, then the selectors' checks.
  std::vector<std::string> selectorIDs;
  for (const dimension& d : dimensions) {
    if (base::Status s = addIndexReadIDs(d.selector, selectorIDs); !s) return s;
  }
  // When no selector reads a variable, the leaf lookup is reused instead of running another.
  const auto selectorParameters =
      selectorIDs.empty() ? leafParameters : runParameters(config, false, selectorIDs);
  ParameterIndex parameters(context, &selectorParameters->list);
  for (const dimension& d : dimensions) {
    // Where an unknown selector variable is reported: the segment's index.
    auto at = [&] { return joinPath(path, {"path", static_cast<int64_t>(d.segment), "index"}); };
    const std::string_view mode = json::TextMember(&d.selector, "mode");
    if (mode == "constant") continue;
    if (mode == "parameter") {
      const std::string_view id = json::TextMember(&d.selector, "parameterId");
      const json::Value* p = parameters.find(id);
      // An unknown variable is passed to the context, which may accept it; a refusal or a known
      // variable that fails indexVariable gives kNumericIndex.
      if (p == nullptr && context != nullptr) {
        if (!validationContext::missing(context, id, at())) return Nested(path, kNumericIndex);
      } else if (!indexVariable(p)) {
        return Nested(path, kNumericIndex);
      }
      // The variable becomes a dependency even when it is unknown and the context accepted it.
      AddOnce(analysis.Dependencies, id);
      continue;
    }
    if (mode == "expression") {
      // An unknown variable that the draft accepts counts as a number; any other variable
      // that is no numeric scalar is refused, so that the analysis names it.
      auto kind = [&](std::string_view id) -> std::optional<std::string> {
        const json::Value* p = parameters.find(id);
        if (p == nullptr && context != nullptr) {
          if (!validationContext::missing(context, id, at())) return std::nullopt;
          return machineexpr::kNumber;
        }
        if (!indexVariable(p)) return std::nullopt;
        return machineexpr::kNumber;
      };
      // The expression must yield a number; every variable id the analysis reports becomes a
      // dependency.
      machineexpr::Analysis a = machineexpr::Analyze(json::TextMember(&d.selector, "expression"),
                                                     machineexpr::kNumber, kind);
      if (!a.ok()) return std::unexpected(*a.Error);
      for (const std::string& id : a.IDs) AddOnce(analysis.Dependencies, id);
      continue;
    }
    if (mode == "input") {
      // Input selectors are only accepted with a validation context and add no dependency here.
      if (context == nullptr) return Nested(path, kInputSelector);
      continue;
    }
    return Nested(path, kSelectorMode);
  }

  // The selection holds version 1, the selectors in dimension order and the rows. The selectors
  // are moved out, so dimensions must not be read after this point.
  json::Value selection = json::Value::NewObject(3);
  json::Value selectors = json::Value::NewArray(dimensions.size());
  for (dimension& d : dimensions) selectors.Arr().push_back(std::move(d.selector));
  selection.Obj().Set("version", json::Value::Int(1));
  selection.Obj().Set("selectors", std::move(selectors));
  selection.Obj().Set("rows", std::move(rows));
  analysis.TupleSelection = std::move(selection);
  return {};
}

}  // namespace authoring
