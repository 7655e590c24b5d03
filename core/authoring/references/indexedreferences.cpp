/*
 * Turns indexed sources into canonical keys and builds the write commands for their cases. An
 * index (a number, a constant, a parameter or an expression) becomes an indexedNode tree; an
 * expression does so by a recursive walk of its parsed node array. The node tree is then written
 * with a canonical-key writer, together with the source's parameter id and either its member path
 * or its path segments, so that equal sources give equal texts. indexedSources walks a document,
 * skips some sections, and collects each indexed source under its key. indexedPayload and
 * indexedCommand build write commands with their members set in key order.
 */
#include "core/authoring/references/indexedreferences.h"

#include <utility>

#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

using machineexpr::NodeKind;

// Converts the node at index `at` and its subtree. An index outside the node array, or a depth
// past twice the parser's bound, fails with kUnsupportedIndexedNode.
base::Result<indexedNode> ExpressionNode(const machineexpr::Expression& e, int32_t at, int depth) {
  // The parser bounds the depth; this bound only keeps a corrupt tree from looping.
  if (at < 0 || static_cast<size_t>(at) >= e.Nodes.size() || depth > 2 * machineexpr::kMaxDepth) {
    return base::Fail(kUnsupportedIndexedNode);
  }
  const machineexpr::Node& n = e.node(at);
  indexedNode out;
  // Appends each converted child to out.Children in call order, so the children follow first,
  // second, third. A failure anywhere below is passed up unchanged.
  auto child = [&](int32_t i) -> base::Status {
    base::Result<indexedNode> sub = ExpressionNode(e, i, depth + 1);
    if (!sub) return std::unexpected(sub.error());
    out.Children.push_back(std::move(*sub));
    return {};
  };
  switch (n.kind) {
    case NodeKind::String:
      out.Type = "literal";
      out.Value = json::Value::String(n.text);
      out.HasValue = true;
      return out;
    case NodeKind::Float:
      out.Type = "literal";
      out.Value = json::Value::Double(n.number);
      out.HasValue = true;
      return out;
    case NodeKind::Bool:
      out.Type = "literal";
      out.Value = json::Value::Bool(n.boolean);
      out.HasValue = true;
      return out;
    case NodeKind::Identifier: {
      // An identifier with no entry in the Variables map keeps an empty ParameterID, and Write
      // then leaves out "parameterId".
      out.Type = "parameter";
      auto found = e.Variables.find(n.text);
      if (found != e.Variables.end()) out.ParameterID = found->second;
      return out;
    }
    case NodeKind::Unary:
      out.Type = "unary";
      out.Operator = machineexpr::OperatorText(n.op);
      if (base::Status s = child(n.first); !s) return std::unexpected(s.error());
      return out;
    case NodeKind::Binary:
      out.Type = "binary";
      out.Operator = machineexpr::OperatorText(n.op);
      for (int32_t i : {n.first, n.second}) {
        if (base::Status s = child(i); !s) return std::unexpected(s.error());
      }
      return out;
    case NodeKind::Conditional:
      out.Type = "conditional";
      for (int32_t i : {n.first, n.second, n.third}) {
        if (base::Status s = child(i); !s) return std::unexpected(s.error());
      }
      return out;
  }
  // Any node kind not handled above fails.
  return base::Fail(kUnsupportedIndexedNode);
}

// One row per node type: unary, binary, conditional. Each gives the key under which each child is
// written.
constexpr std::string_view kChildNames[][3] = {
    {"operand", "", ""}, {"left", "right", ""}, {"condition", "yes", "no"}};

// Writes {"parameterId", "index", "memberPath"}.
void WriteParameterKey(json::Writer& w, std::string_view parameterID, const indexedNode& index,
                       std::string_view memberPath) {
  w.BeginObject();
  w.Field("parameterId", parameterID);
  w.Key("index");
  index.Write(w);
  w.Field("memberPath", memberPath);
  w.EndObject();
}

// Returns `out` when the writer finishes cleanly, else the writer's error.
base::Result<std::string> Finish(json::Writer& w, std::string out) {
  if (base::Status s = w.Finish(); !s) return std::unexpected(s.error());
  return out;
}

// Arrays are walked element by element, and non-objects are ignored. A "constant" object is
// skipped together with everything inside it. An indexed source is keyed and not descended into.
// Any other object is walked member by member, except for the keys that indexedWalkSkips names.
base::Status Collect(const json::Value& v, std::map<std::string, json::Value>& out) {
  if (v.IsArray()) {
    for (const json::Value& e : v.Arr()) {
      if (base::Status s = Collect(e, out); !s) return s;
    }
    return {};
  }
  if (!v.IsObject()) return {};
  const std::string_view mode = json::TextMember(&v, "mode");
  if (mode == "constant") return {};
  if (mode == "indexed-parameter" || mode == "indexed-path") {
    base::Result<std::string> key = indexedKey(v);
    if (!key) return std::unexpected(key.error());
    // A later source with the same key replaces the earlier one.
    out.insert_or_assign(std::move(*key), v);
    return {};
  }
  for (const json::Member& m : v.Obj()) {
    if (indexedWalkSkips(m.Key())) continue;
    if (base::Status s = Collect(m.value, out); !s) return s;
  }
  return {};
}

}  // namespace

// These sections are never searched for indexed sources.
bool indexedWalkSkips(std::string_view key) {
  return key == "pageBuilder" || key == "valueLists" || key == "iconLibrary" ||
         key == "initialValue";
}

// Writes "type", then "value" when HasValue, "parameterId" and "operator" when they are non-empty,
// then the children named by type.
void indexedNode::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("type", Type);
  if (HasValue) w.Field("value", Value);
  if (!ParameterID.empty()) w.Field("parameterId", ParameterID);
  if (!Operator.empty()) w.Field("operator", Operator);
  // "unary" uses row 0 and "binary" uses row 1; every other type uses row 2. Literals and
  // parameters have no children, so row 2 writes nothing for them.
  const size_t names = Type == "unary" ? 0 : Type == "binary" ? 1 : 2;
  // At most three children are written, the width of each row.
  for (size_t i = 0; i < Children.size() && i < 3; ++i) {
    w.Key(kChildNames[names][i]);
    Children[i].Write(w);
  }
  w.EndObject();
}

base::Result<indexedNode> indexedExpressionNode(const machineexpr::Expression& parsed) {
  return ExpressionNode(parsed, parsed.Root, 0);
}

// A plain number becomes a literal. A "constant" becomes a literal with its value, or without one
// when the value is absent. A "parameter" carries its id, possibly empty. An "expression" is
// parsed and converted, and its parse error is returned. Anything else, including a missing index,
// fails with kUnresolvedIndexedInput.
base::Result<indexedNode> indexedIndexNode(const json::Value* index) {
  indexedNode node;
  if (index != nullptr && index->IsNumber()) {
    std::optional<double> n = numeric(*index);
    node.Type = "literal";
    // A number beyond the double range keeps its text; the writer refuses nothing else.
    node.Value = n ? json::Value::Double(*n) : *index;
    node.HasValue = true;
    return node;
  }
  const std::string_view mode = json::TextMember(index, "mode");
  if (mode == "constant") {
    node.Type = "literal";
    // index is non-null here, since its mode text was read as "constant".
    if (const json::Value* value = index->Find("value")) {
      node.Value = *value;
      node.HasValue = true;
    }
    return node;
  }
  if (mode == "parameter") {
    node.Type = "parameter";
    node.ParameterID = json::TextMember(index, "parameterId");
    return node;
  }
  if (mode == "expression") {
    base::Result<machineexpr::Expression> parsed =
        machineexpr::Parse(json::TextMember(index, "expression"));
    if (!parsed) return std::unexpected(parsed.error());
    return indexedExpressionNode(*parsed);
  }
  return base::Fail(kUnresolvedIndexedInput);
}

// An "indexed-path" source is keyed by its path. Every other source is keyed as {"parameterId",
// "index", "memberPath"}, with empty texts for absent members.
base::Result<std::string> indexedKey(const json::Value& source) {
  if (json::TextMember(&source, "mode") == "indexed-path") return indexedPathKey(source);
  base::Result<indexedNode> index = indexedIndexNode(json::MemberOf(&source, "index"));
  if (!index) return std::unexpected(index.error());
  std::string out;
  json::Writer w(out, kCanonicalKey);
  WriteParameterKey(w, json::TextMember(&source, "parameterId"), *index,
                    json::TextMember(&source, "memberPath"));
  return Finish(w, std::move(out));
}

// Each segment becomes an object. A "member" segment writes its kind, and its name when that is
// non-empty. Any other kind, even an empty one, needs an index that resolves, and the first
// segment that does not resolve fails the whole key.
base::Result<std::string> indexedPathKey(const json::Value& source) {
  std::string out;
  json::Writer w(out, kCanonicalKey);
  w.BeginObject();
  w.Field("parameterId", json::TextMember(&source, "parameterId"));
  w.Key("path");
  w.BeginArray();
  for (const json::Value& segment : listMember(&source, "path")) {
    w.BeginObject();
    const std::string_view kind = json::TextMember(&segment, "kind");
    if (kind == "member") {
      w.Field("kind", kind);
      if (std::string_view name = json::TextMember(&segment, "name"); !name.empty()) {
        w.Field("name", name);
      }
    } else {
      base::Result<indexedNode> index = indexedIndexNode(json::MemberOf(&segment, "index"));
      if (!index) return std::unexpected(index.error());
      w.Field("kind", kind);
      w.Key("index");
      index->Write(w);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return Finish(w, std::move(out));
}

// Keyed by canonical text, so the map holds each distinct source once, in key order.
base::Result<std::map<std::string, json::Value>> indexedSources(const json::Value& value) {
  std::map<std::string, json::Value> out;
  if (base::Status s = Collect(value, out); !s) return std::unexpected(s.error());
  return out;
}

// Boolean gives only a type, and text or state give a maxLength of 65535 and the type "text". Any
// other kind is treated as a number. For example, metadata
// {"maximum":{"mode":"constant","value":10},"step":1} gives {"max":10,"step":1,"type":"number"}.
json::Value indexedPayload(std::string_view kind, const json::Value* metadata) {
  // Members are set in key order into a block of their final size: a table of many cases
  // builds one payload per case.
  json::Value payload = json::Value::NewObject(4);
  json::Object& p = payload.Obj();
  if (kind == "boolean") {
    p.Set("type", json::Value::String("boolean"));
    return payload;
  }
  if (kind == "text" || kind == "state") {
    p.Set("maxLength", json::Value::Int(65535));
    p.Set("type", json::Value::String("text"));
    return payload;
  }
  for (auto [from, to] :
       {std::pair<std::string_view, std::string_view>{"maximum", "max"}, {"minimum", "min"}}) {
    // Only bounds in "constant" mode are copied; a bound in any other mode is left out of the
    // payload.
    const json::Value* bound = objectMember(metadata, from);
    if (bound != nullptr && json::TextMember(bound, "mode") == "constant") {
      if (const json::Value* value = bound->Find("value")) p.Set(to, *value);
    }
  }
  if (metadata != nullptr && metadata->IsObject()) {
    // step is copied as given, without any check of its type.
    if (const json::Value* step = metadata->Find("step")) p.Set("step", *step);
  }
  p.Set("type", json::Value::String("number"));
  return payload;
}

// Builds a write command with fixed settings for the node nodeID. Its payload is derived from kind
// and metadata by indexedPayload.
json::Value indexedCommand(std::string_view id, std::string_view kind, std::string_view dataType,
                           std::string_view nodeID, const json::Value* metadata) {
  // In key order, with room for two members that callers add.
  json::Value command = json::Value::NewObject(12);
  json::Object& c = command.Obj();
  c.Set("confirm", json::Value::Bool(false));
  c.Set("dataType", json::Value::String(dataType));
  c.Set("holdLeaseMs", json::Value::Int(1500));
  c.Set("id", json::Value::String(id));
  c.Set("mode", json::Value::String("write"));
  c.Set("nodeId", json::Value::String(nodeID));
  c.Set("offValue", json::Value::Bool(false));
  c.Set("payload", indexedPayload(kind, metadata));
  c.Set("permission", json::Value::String("machine.command"));
  c.Set("pulseMs", json::Value::Int(300));
  return command;
}

}  // namespace authoring
