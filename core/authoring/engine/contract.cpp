/*
 * Decodes a JSON authoring contract into shared contractData. It reads the format, roots, effects
 * and tables, plus one node per $defs member with its x-vorn plan and item bounds. Each node is
 * then prepared: field order, compiled regex checks, leaf validators and ids resolved to indexes.
 * Loops of same-value edges are refused, and mandatory fields and literal members are filled in.
 * Every node is indexed before any is prepared, and the loop check runs only after preparation,
 * because it follows the Kind and node indexes that prepare sets. The built-in contract is decoded
 * once on first use and reused by Parse.
 */
#include "core/authoring/engine/contract.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/authoring/engine/builtin.h"
#include "core/authoring/engine/jsonops.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/parse.h"

namespace authoring {

namespace {

// Plan kinds whose node also gets a compiled leaf validator from its $defs entry; prepare compares
// the plan's kind text against this list.
constexpr std::string_view kLeafKinds[] = {"ZodEnum", "ZodNull", "ZodNumber", "ZodBoolean",
                                           "ZodLiteral"};

// A linear search over the table; any kind text not listed, including an empty one, yields
// Unported rather than failing.
nodeKind kindOf(std::string_view k) {
  static constexpr std::pair<std::string_view, nodeKind> kKinds[] = {
      {"ZodObject", nodeKind::Object},
      {"ZodArray", nodeKind::Array},
      {"ZodRecord", nodeKind::Record},
      {"ZodString", nodeKind::String},
      {"ZodNumber", nodeKind::Number},
      {"ZodBoolean", nodeKind::Boolean},
      {"ZodNull", nodeKind::Null},
      {"ZodLiteral", nodeKind::Literal},
      {"ZodEnum", nodeKind::Enum},
      {"ZodUnion", nodeKind::Union},
      {"ZodDiscriminatedUnion", nodeKind::DiscriminatedUnion},
      {"ZodOptional", nodeKind::Optional},
      {"ZodNullable", nodeKind::Nullable},
      {"ZodDefault", nodeKind::Default},
      {"ZodEffects", nodeKind::Effects},
      {"ZodLazy", nodeKind::Lazy},
      {"ZodUnknown", nodeKind::Unknown},
      {"ZodNever", nodeKind::Never},
  };
  for (const auto& [name, kind] : kKinds) {
    if (name == k) return kind;
  }
  return nodeKind::Unported;
}

// Names match exactly and case-sensitively, so "MAX" gives Unported.
node::checkKind checkKindOf(std::string_view k) {
  if (k == "max") return node::checkKind::Max;
  if (k == "min") return node::checkKind::Min;
  if (k == "trim") return node::checkKind::Trim;
  if (k == "regex") return node::checkKind::Regex;
  return node::checkKind::Unported;
}

// Reads the members of the document into typed fields. A member that is absent or null keeps
// its zero value; one of another JSON type fails with its location.
class reader {
 public:
  // Builds a failed status naming the path, e.g. where "roots" and what "an object of texts" give
  // "invalid authoring contract: roots must be an object of texts".
  base::Status error(const std::string& where, std::string_view what) {
    return base::Fail("invalid authoring contract: " + where + " must be " + std::string(what));
  }
  // Absent and null handling is left to json::ReadOptionalText; any false return is reported as
  // the wrong type.
  base::Status text(const json::Value* v, const std::string& where, std::string& out) {
    if (!json::ReadOptionalText(v, out)) return error(where, "a text");
    return {};
  }
  // Accepts a number held as an int, or as text that ParseInt64 can read; any other number form
  // fails as not an integer. An absent or null member leaves out untouched.
  base::Status integer(const json::Value* v, const std::string& where,
                       std::optional<int64_t>& out) {
    if (v == nullptr || v->IsNull()) return {};
    std::optional<int64_t> i;
    if (v->IsNumber()) {
      i = v->Form() == json::NumberForm::kInt    ? std::optional<int64_t>(v->AsInt())
          : v->Form() == json::NumberForm::kText ? json::ParseInt64(v->NumberTextView())
                                                 : std::nullopt;
    }
    if (!i) return error(where, "an integer");
    out = i;
    return {};
  }
  // Appends to out rather than replacing it; the first non-string element fails the list, and the
  // elements before it stay appended.
  base::Status texts(const json::Value* v, const std::string& where,
                     std::vector<std::string>& out) {
    if (v == nullptr || v->IsNull()) return {};
    if (!v->IsArray()) return error(where, "a list of texts");
    for (const json::Value& e : v->Arr()) {
      if (!e.IsString()) return error(where, "a list of texts");
      out.emplace_back(e.Str());
    }
    return {};
  }
  // A bad value's path names its member, e.g. "x.fields.id". With a standard map, a repeated key
  // keeps its first value because emplace does not overwrite.
  template <class Map>
  base::Status textMap(const json::Value* v, const std::string& where, Map& out) {
    if (v == nullptr || v->IsNull()) return {};
    if (!v->IsObject()) return error(where, "an object of texts");
    for (const json::Member& m : v->Obj()) {
      if (!m.value.IsString()) return error(where + "." + std::string(m.Key()), "a text");
      out.emplace(std::string(m.Key()), std::string(m.value.Str()));
    }
    return {};
  }
  // Each row passes through cloneJSON and its result is stored; an empty result fails with the
  // finite-numbers message.
  base::Status rows(const json::Value* v, const std::string& where, std::vector<json::Value>& out) {
    if (v == nullptr || v->IsNull()) return {};
    if (!v->IsArray()) return error(where, "a list of objects");
    for (const json::Value& row : v->Arr()) {
      if (!row.IsObject()) return error(where, "a list of objects");
      auto copy = cloneJSON(row);
      if (!copy) return error(where, "a list of objects with finite numbers");
      out.push_back(std::move(*copy));
    }
    return {};
  }

  // A null plan leaves p at its defaults. Otherwise members are read one by one and the first
  // failure stops reading, leaving p partly filled.
  base::Status plan(const json::Value& x, const std::string& where, authoring::plan& p) {
    if (x.IsNull()) return {};
    if (!x.IsObject()) return error(where, "an object");
    auto at = [&](std::string_view k) { return where + "." + std::string(k); };
    if (auto s = text(x.Find("kind"), at("kind"), p.Kind); !s) return s;
    if (auto s = text(x.Find("inner"), at("inner"), p.Inner); !s) return s;
    if (auto s = text(x.Find("key"), at("key"), p.Key); !s) return s;
    if (auto s = text(x.Find("effect"), at("effect"), p.Effect); !s) return s;
    if (auto s = text(x.Find("phase"), at("phase"), p.Phase); !s) return s;
    // The default is kept as any JSON value, including null, without a type check.
    if (const json::Value* d = x.Find("default")) p.Default = *d;
    if (auto s = text(x.Find("unknown"), at("unknown"), p.Unknown); !s) return s;
    if (auto s = text(x.Find("catchall"), at("catchall"), p.Catchall); !s) return s;
    if (auto s = textMap(x.Find("fields"), at("fields"), p.Fields); !s) return s;
    if (auto s = texts(x.Find("order"), at("order"), p.Order); !s) return s;
    if (auto s = texts(x.Find("options"), at("options"), p.Options); !s) return s;
    if (auto s = text(x.Find("discriminator"), at("discriminator"), p.Discriminator); !s) {
      return s;
    }
    if (auto s = textMap(x.Find("variants"), at("variants"), p.Variants); !s) return s;
    const json::Value* checks = x.Find("checks");
    if (checks != nullptr && !checks->IsNull()) {
      if (!checks->IsArray()) return error(at("checks"), "a list of checks");
      for (const json::Value& c : checks->Arr()) {
        // The index in the path is the count of checks already accepted, which equals the
        // element's position because any failure returns at once.
        std::string w = at("checks") + "[" + std::to_string(p.Checks.size()) + "]";
        if (!c.IsObject()) return error(w, "an object");
        check k;
        std::optional<int64_t> value;
        if (auto s = text(c.Find("kind"), w + ".kind", k.Kind); !s) return s;
        if (auto s = integer(c.Find("value"), w + ".value", value); !s) return s;
        if (auto s = text(c.Find("pattern"), w + ".pattern", k.Pattern); !s) return s;
        // An absent value becomes 0, so a "max" check with no value carries 0.
        k.Value = value.value_or(0);
        p.Checks.push_back(std::move(k));
      }
    }
    return {};
  }
};

// Prepares one node for the walk: field order, compiled patterns and leaf validator, and node
// ids turned into indexes.
base::Status prepare(const contractData& data, const json::Value& document, const std::string& id,
                     node& n) {
  const plan& p = n.Plan;
  n.FieldOrder = p.Order;
  // Only the counts are compared here. A name in order that is missing from fields gets node -1
  // below, and ExactOrder records whether the names really match.
  if (n.FieldOrder.size() != p.Fields.size()) return base::Fail(kFieldOrderIncomplete);
  // Writes into n.Plan so each compiled regex stays with its check; CheckKinds stays parallel to
  // Checks by index.
  for (check& c : n.Plan.Checks) {
    n.CheckKinds.push_back(checkKindOf(c.Kind));
    if (c.Kind != "regex") continue;
    RE2::Options options;
    // A bad pattern is reported through the returned status rather than RE2's own log.
    options.set_log_errors(false);
    auto re = std::make_shared<RE2>(c.Pattern, options);
    if (!re->ok()) return base::Fail("authoring regex " + id + ": " + re->error());
    c.Compiled = std::move(re);
  }
  if (std::find(std::begin(kLeafKinds), std::end(kLeafKinds), p.Kind) != std::end(kLeafKinds)) {
    // The leaf is addressed by a pointer into the contract document, e.g. id "Name" gives
    // kContractDocumentID + "#/$defs/Name".
    auto leaf = leafSchema::Compile(document, std::string(kContractDocumentID) + "#/$defs/" + id);
    if (!leaf) return std::unexpected(leaf.error());
    n.Leaf = std::move(*leaf);
  }
  n.Kind = kindOf(p.Kind);
  // Inner and key ids go straight through find, so an absent one resolves to -1.
  n.InnerNode = data.find(p.Inner);
  n.KeyNode = data.find(p.Key);
  // An empty catchall stays -1 even if $defs has a member with an empty key, which find would
  // otherwise return.
  n.CatchallNode = p.Catchall.empty() ? -1 : data.find(p.Catchall);
  for (const std::string& name : n.FieldOrder) {
    auto f = p.Fields.find(name);
    n.OrderedFields.push_back(
        {json::Value::String(name), f == p.Fields.end() ? -1 : data.find(f->second)});
  }
  // SortedFields is a permutation of field positions ordered by name, with duplicates kept in
  // order by the stable sort, and Rank is its inverse. Order ["b","a","c"] gives SortedFields
  // [1,0,2], Rank [1,0,2] and SortedNames ["a","b","c"].
  n.SortedFields.resize(n.OrderedFields.size());
  for (size_t i = 0; i < n.SortedFields.size(); ++i) n.SortedFields[i] = static_cast<int32_t>(i);
  std::stable_sort(n.SortedFields.begin(), n.SortedFields.end(),
                   [&](int32_t a, int32_t b) { return n.FieldOrder[a] < n.FieldOrder[b]; });
  n.Rank.resize(n.SortedFields.size());
  for (size_t r = 0; r < n.SortedFields.size(); ++r) {
    n.Rank[static_cast<size_t>(n.SortedFields[r])] = static_cast<int32_t>(r);
    n.SortedNames.push_back(n.OrderedFields[static_cast<size_t>(n.SortedFields[r])].Name);
  }
  // Declared takes the field map's keys in the map's own iteration order; ExactOrder holds only
  // when it equals the sorted order list element for element.
  for (const auto& [name, _] : p.Fields) n.Declared.push_back(name);
  std::vector<std::string> order = n.FieldOrder;
  std::sort(order.begin(), order.end());
  n.ExactOrder = order == n.Declared;
  // Only the exact phase text "preprocess" sets this.
  n.Preprocess = p.Phase == "preprocess";
  for (const std::string& o : p.Options) n.OptionNodes.push_back(data.find(o));
  // A variant id that does not resolve is stored as -1.
  for (const auto& [value, variant] : p.Variants) n.VariantNodes.emplace(value, data.find(variant));
  return {};
}

// The nodes that a step at `n` hands the same value to, at the same depth: a wrapper's inner
// node, a union's options and a discriminated union's options and variants. Every other edge
// (object members, list elements, record keys and entries, a catchall) descends into the value.
std::vector<int32_t> sameValueNodes(const node& n) {
  // A wrapper's InnerNode may be -1; the loop search skips negative targets.
  switch (n.Kind) {
    case nodeKind::Lazy:
    case nodeKind::Default:
    case nodeKind::Optional:
    case nodeKind::Nullable:
    case nodeKind::Effects:
      return {n.InnerNode};
    case nodeKind::Union:
      return n.OptionNodes;
    case nodeKind::DiscriminatedUnion: {
      std::vector<int32_t> out = n.OptionNodes;
      for (const auto& [_, variant] : n.VariantNodes) out.push_back(variant);
      return out;
    }
    default:
      return {};
  }
}

// Refuses a loop of same-value edges: a parse, a walk or a shape match entering it would never
// consume input and so never end. Recursion that crosses a member, entry or element is fine.
base::Status refuseSameValueLoops(const contractData& data) {
  // A three-state depth-first search run with an explicit stack, so a deep contract does not grow
  // the call stack.
  enum : uint8_t { kUnseen, kOnChain, kDone };
  std::vector<uint8_t> state(data.Nodes.size(), kUnseen);
  struct frame {
    int32_t id;
    std::vector<int32_t> next;
    // at is the position of the next edge in next to follow.
    size_t at = 0;
  };
  std::vector<frame> chain;
  for (size_t start = 0; start < data.Nodes.size(); ++start) {
    if (state[start] != kUnseen) continue;
    state[start] = kOnChain;
    chain.push_back({static_cast<int32_t>(start), sameValueNodes(data.Nodes[start])});
    while (!chain.empty()) {
      frame& f = chain.back();
      // Once all edges have been followed, the node is finished and leaves the chain.
      if (f.at == f.next.size()) {
        state[static_cast<size_t>(f.id)] = kDone;
        chain.pop_back();
        continue;
      }
      const int32_t to = f.next[f.at++];
      // A missing target (-1) or a finished node cannot close a loop.
      if (to < 0 || state[static_cast<size_t>(to)] == kDone) continue;
      // A target still on the chain closes a cycle. The message lists the chain from that node
      // onward, e.g. chain A,B,C with edge C->B gives "B -> C -> B".
      if (state[static_cast<size_t>(to)] == kOnChain) {
        std::string loop;
        bool in = false;
        for (const frame& g : chain) {
          in = in || g.id == to;
          if (in) loop += data.NodeIDs[static_cast<size_t>(g.id)] + " -> ";
        }
        return base::Fail(std::string(kSchemaLoop) + ": " + loop + data.NodeIDs[to]);
      }
      state[static_cast<size_t>(to)] = kOnChain;
      chain.push_back({to, sameValueNodes(data.Nodes[static_cast<size_t>(to)])});
    }
  }
  return {};
}

// Follows a member's node through defaults, optionals and effects; the literal node it reaches
// or -1. Loops among these were refused at load.
int32_t literalBehind(const contractData& data, int32_t id) {
  // Nullable, Lazy and any other kind stop the search. The loop refusal guarantees this ends,
  // because Default, Optional and Effects are same-value edges.
  while (id >= 0) {
    const node& n = data.Nodes[id];
    if (n.Kind == nodeKind::Literal) return id;
    if (n.Kind != nodeKind::Default && n.Kind != nodeKind::Optional &&
        n.Kind != nodeKind::Effects) {
      return -1;
    }
    id = n.InnerNode;
  }
  return -1;
}

}  // namespace

int32_t contractData::find(std::string_view id) const {
  auto it = Index.find(id);
  return it == Index.end() ? -1 : it->second;
}

// Copies the contract handle: Data remains the same shared pointer and only Draft differs.
contract contract::withDraft(validationContext* draft) const {
  contract copy = *this;
  copy.Draft = draft;
  return copy;
}

// Any failure returns the first error found; the contract is built only after every step succeeds.
base::Result<contract> decodeContract(std::string_view text) {
  auto parsedDoc = json::Parse(text);
  if (!parsedDoc) return std::unexpected(parsedDoc.error());
  const json::Value& doc = *parsedDoc;
  reader r;
  if (!doc.IsObject()) return std::unexpected(r.error("the document", "an object").error());
  auto data = std::make_shared<contractData>();
  std::optional<int64_t> format;
  // An absent format reads as 0 and is rejected below, along with any value other than 1.
  if (auto s = r.integer(doc.Find("x-vorn-format"), "x-vorn-format", format); !s) {
    return std::unexpected(s.error());
  }
  data->Format = format.value_or(0);
  if (auto s = r.textMap(doc.Find("roots"), "roots", data->Roots); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = r.texts(doc.Find("effects"), "effects", data->Effects); !s) {
    return std::unexpected(s.error());
  }
  if (const json::Value* tables = doc.Find("tables"); tables != nullptr && !tables->IsNull()) {
    if (!tables->IsObject()) return std::unexpected(r.error("tables", "an object").error());
    // Each table key names the vector it fills; an absent table leaves its vector empty.
    const std::pair<const char*, std::vector<json::Value>*> kTables[] = {
        {"axisDefineFieldDefinitions", &data->AxisDefine},
        {"axisOperationalRoleDefinitions", &data->AxisOperational},
        {"linearizationFieldDefinitions", &data->Linearization}};
    for (const auto& [key, rows] : kTables) {
      if (auto s = r.rows(tables->Find(key), std::string("tables.") + key, *rows); !s) {
        return std::unexpected(s.error());
      }
    }
  }
  const json::Value* defs = doc.Find("$defs");
  if (defs != nullptr && !defs->IsNull()) {
    if (!defs->IsObject()) return std::unexpected(r.error("$defs", "an object").error());
    data->Nodes.reserve(defs->Obj().size());
    data->NodeIDs.reserve(defs->Obj().size());
    data->Index.reserve(defs->Obj().size());
    for (const json::Member& m : defs->Obj()) {
      std::string where = "$defs." + std::string(m.Key());
      if (!m.value.IsObject()) return std::unexpected(r.error(where, "an object").error());
      node n;
      // A def without x-vorn keeps a default plan, whose empty kind maps to Unported.
      const json::Value* x = m.value.Find("x-vorn");
      if (x != nullptr) {
        if (auto s = r.plan(*x, where + ".x-vorn", n.Plan); !s) return std::unexpected(s.error());
      }
      if (auto s = r.integer(m.value.Find("minItems"), where + ".minItems", n.MinItems); !s) {
        return std::unexpected(s.error());
      }
      if (auto s = r.integer(m.value.Find("maxItems"), where + ".maxItems", n.MaxItems); !s) {
        return std::unexpected(s.error());
      }
      // Nodes, NodeIDs and Index are filled together, so a def's Index entry is its position in
      // the other two.
      data->Index.emplace(std::string(m.Key()), static_cast<int32_t>(data->Nodes.size()));
      data->NodeIDs.emplace_back(m.Key());
      data->Nodes.push_back(std::move(n));
    }
  }
  // Requires format 1 and at least one def.
  if (data->Format != 1 || data->Nodes.empty()) return base::Fail(kUnsupportedContract);
  // Runs before prepare, which compiles leaf schemas by reference into this document.
  if (auto s = leafSchema::Register(doc); !s) return std::unexpected(s.error());
  // Every def is already in Index, so forward and self references resolve.
  for (size_t i = 0; i < data->Nodes.size(); ++i) {
    if (auto s = prepare(*data, doc, data->NodeIDs[i], data->Nodes[i]); !s) {
      return std::unexpected(s.error());
    }
  }
  // Must follow prepare, which sets the Kind and node indexes this search follows.
  if (auto s = refuseSameValueLoops(*data); !s) return std::unexpected(s.error());
  for (node& n : data->Nodes) {
    // Mandatory lists positions in OrderedFields whose node is not Optional; an unresolved field
    // (-1), a Nullable or a Default counts as mandatory.
    for (size_t k = 0; k < n.OrderedFields.size(); ++k) {
      const int32_t field = n.OrderedFields[k].Node;
      if (field < 0 || data->Nodes[field].Kind != nodeKind::Optional) {
        n.Mandatory.push_back(static_cast<int32_t>(k));
      }
    }
    if (n.Kind != nodeKind::Object) continue;
    // For objects, records each field whose node resolves through Default, Optional or Effects to
    // a Literal node, paired with that literal's index.
    for (const auto& [name, id] : n.Plan.Fields) {
      int32_t literal = literalBehind(*data, data->find(id));
      if (literal >= 0) n.Literals.push_back({name, literal});
    }
  }
  contract c;
  c.Data = std::move(data);
  return c;
}

base::Result<contract> decodeBuiltinContract() { return decodeContract(builtinContractText()); }

const base::Result<contract>& onceContract::get() const {
  // call_once runs load_ a single time even with concurrent callers; later calls return the stored
  // result, including a stored failure, which is never retried.
  std::call_once(once_, [this] { result_.emplace(load_()); });
  return *result_;
}

const onceContract& builtinContract() {
  // A function-local static is initialised once even under concurrent first calls; decoding waits
  // for the first get.
  static const onceContract shared(decodeBuiltinContract);
  return shared;
}

const base::Result<contract>& sharedContract() { return builtinContract().get(); }

const base::Result<contract>& loadContract() { return sharedContract(); }

// Uses the built-in contract, and a decoding failure is returned to every caller.
base::Result<json::Value> Parse(std::string_view root, const json::Value& value) {
  const base::Result<contract>& c = sharedContract();
  if (!c) return std::unexpected(c.error());
  return c->parseRoot(root, value);
}

}  // namespace authoring
