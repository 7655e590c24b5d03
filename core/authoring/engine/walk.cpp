// The contract-guided reference walk and the shape matching that picks a union's alternative.
#include <algorithm>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Decides whether a value has a node's shape without descending into it: containers check only
// their JSON kind, and objects check only their literal members.
bool matches(const contractData& d, int32_t id, const json::Value& v) {
  // Negative ids mark absent nodes and match nothing.
  if (id < 0) return false;
  const node& n = d.Nodes[id];
  switch (n.Kind) {
    case nodeKind::Enum:
    case nodeKind::Null:
    case nodeKind::Number:
    case nodeKind::Boolean:
    case nodeKind::Literal:
      // Leaf kinds defer to the compiled leaf, and a node without one matches nothing.
      return n.Leaf && n.Leaf->Valid(v);
    case nodeKind::Lazy:
    case nodeKind::Default:
    case nodeKind::Effects:
    case nodeKind::Nullable:
    case nodeKind::Optional:
      return matches(d, n.InnerNode, v);
    case nodeKind::Array:
      return v.IsArray();
    case nodeKind::Record:
      return v.IsObject();
    case nodeKind::String:
      return v.IsString();
    case nodeKind::Unknown:
      return true;
    case nodeKind::Union:
      for (int32_t option : n.OptionNodes) {
        if (matches(d, option, v)) return true;
      }
      return false;
    case nodeKind::DiscriminatedUnion:
      // Only the discriminator is checked: the object matches when its text there names a known
      // variant, whatever else it holds.
      return n.VariantNodes.contains(json::TextMember(asObject(&v), n.Plan.Discriminator));
    case nodeKind::Object: {
      if (!v.IsObject()) return false;
      // A missing literal member is checked as JSON null, so a literal that accepts null also
      // matches an object that lacks the member.
      static const json::Value null;
      for (const node::literalMember& m : n.Literals) {
        const json::Value* member = v.Find(m.Name);
        const node& literal = d.Nodes[m.Node];
        if (!literal.Leaf || !literal.Leaf->Valid(member != nullptr ? *member : null)) {
          return false;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// The present members of an object, one list per depth of one walk (a deque: a deeper list
// added does not move the shallower ones being read).
using presentMembers = std::deque<std::vector<std::pair<int32_t, const json::Value*>>>;

// `only`, when given, holds the nodes worth entering and the fields worth looking up.
void walk(const contractData& d, int32_t id, const json::Value& v, const referenceVisitor& visit,
          const referenceFilter* only, presentMembers& buffers, size_t depth) {
  // Wrapper nodes are unwrapped by looping on id instead of recursing; every other kind returns
  // from the switch.
  while (id >= 0) {
    // With a filter, a node that leads to no shown member is skipped whole.
    if (only != nullptr && !only->nodes[id]) return;
    const node& n = d.Nodes[id];
    switch (n.Kind) {
      case nodeKind::Lazy:
      case nodeKind::Default:
      case nodeKind::Effects:
      case nodeKind::Nullable:
      case nodeKind::Optional:
        id = n.InnerNode;
        continue;
      case nodeKind::Object: {
        if (!v.IsObject()) return;
        // The field indices to look up: the filter's pruned list, or all fields.
        const std::vector<int32_t>& sought = only != nullptr ? only->fields[id] : n.SortedFields;
        // The members present, found by one merge of the sought names with the object's (both
        // in name order), then shown in field order.
        if (buffers.size() <= depth) buffers.resize(depth + 1);
        std::vector<std::pair<int32_t, const json::Value*>>& present = buffers[depth];
        present.clear();
        // An ExactOrder object is read in one forward pass, with j never moving back, which relies
        // on its members being sorted by KeyLess.
        if (n.ExactOrder) {
          const std::span<const json::Member> members = v.Obj().members();
          size_t j = 0;
          for (int32_t k : sought) {
            const json::Value& name = n.OrderedFields[static_cast<size_t>(k)].Name;
            while (j < members.size() && json::Value::KeyLess(members[j].key, name)) ++j;
            // No member remains at or after this name, so no later sought name can be present.
            if (j == members.size()) break;
            // Neither name precedes the other, so they are equal and the member is present.
            if (!json::Value::KeyLess(name, members[j].key)) {
              present.emplace_back(k, &members[j].value);
            }
          }
        } else {
          for (int32_t k : sought) {
            const json::Value* member = v.Find(n.OrderedFields[static_cast<size_t>(k)].Name.Str());
            if (member != nullptr) present.emplace_back(k, member);
          }
        }
        // k is the field's position in OrderedFields, so members found as fields 3 then 1 are
        // visited as 1 then 3.
        std::sort(present.begin(), present.end());
        for (const auto& [k, member] : present) {
          const node::field& f = n.OrderedFields[static_cast<size_t>(k)];
          // When visit returns true it has taken the member itself; otherwise the walk descends
          // with the field's node.
          if (!visit(f.Name.Str(), *member))
            walk(d, f.Node, *member, visit, only, buffers, depth + 1);
        }
        return;
      }
      case nodeKind::Record:
        if (!v.IsObject()) return;
        for (const json::Member& m : v.Obj()) {
          // Record keys are arbitrary, so every member is offered to visit and walked with the
          // single value node.
          if (!visit(m.Key(), m.value))
            walk(d, n.InnerNode, m.value, visit, only, buffers, depth + 1);
        }
        return;
      case nodeKind::Array:
        if (!v.IsArray()) return;
        // Array elements are walked but never passed to visit, since they have no name.
        for (const json::Value& element : v.Arr())
          walk(d, n.InnerNode, element, visit, only, buffers, depth + 1);
        return;
      case nodeKind::Union:
        for (int32_t option : n.OptionNodes) {
          // Only the first option whose shape matches is walked, so option order decides between
          // overlapping alternatives.
          if (matches(d, option, v)) {
            walk(d, option, v, visit, only, buffers, depth + 1);
            return;
          }
        }
        return;
      case nodeKind::DiscriminatedUnion: {
        auto it = n.VariantNodes.find(json::TextMember(asObject(&v), n.Plan.Discriminator));
        // An object whose discriminator names no variant is not walked.
        if (it != n.VariantNodes.end()) walk(d, it->second, v, visit, only, buffers, depth + 1);
        return;
      }
      case nodeKind::Unknown:
        if (v.IsObject()) {
          for (const json::Member& m : v.Obj()) {
            // Unknown content keeps the same node at every level, so every nested object member is
            // offered to visit.
            if (!visit(m.Key(), m.value)) walk(d, id, m.value, visit, only, buffers, depth + 1);
          }
        } else if (v.IsArray()) {
          for (const json::Value& element : v.Arr())
            walk(d, id, element, visit, only, buffers, depth + 1);
        }
        return;
      default:
        return;
    }
  }
}

}  // namespace

void contract::walkReferences(std::string_view id, const json::Value& value,
                              const referenceVisitor& visit) const {
  presentMembers buffers;
  // Without a filter every field is sought, and the buffers live for this walk only.
  walk(*Data, Data->find(id), value, visit, nullptr, buffers, 0);
}

void contract::walkReferences(std::string_view id, const json::Value& value,
                              const referenceVisitor& visit, const referenceFilter& only) const {
  presentMembers buffers;
  walk(*Data, Data->find(id), value, visit, &only, buffers, 0);
}

// A node is relevant when it can reach a node that shows a member, and an object keeps only the
// fields that are shown or lead to a relevant node.
referenceFilter contract::referenceNodes(const std::function<bool(std::string_view)>& shown) const {
  const std::vector<node>& nodes = Data->Nodes;
  // The nodes that show such a member themselves, then every node that leads to one.
  referenceFilter out{std::vector<bool>(nodes.size(), false),
                      std::vector<std::vector<int32_t>>(nodes.size())};
  std::vector<bool>& relevant = out.nodes;
  std::vector<std::vector<int32_t>> parents(nodes.size());
  std::vector<int32_t> pending;
  // Reverse edges, from child to parent, let relevance spread upward from the showing nodes;
  // negative children are absent nodes.
  auto edge = [&](int32_t parent, int32_t child) {
    if (child >= 0) parents[child].push_back(parent);
  };
  for (int32_t i = 0; i < static_cast<int32_t>(nodes.size()); ++i) {
    const node& n = nodes[i];
    // Record and Unknown nodes pass arbitrary names to visit, so they always count as showing.
    bool shows = n.Kind == nodeKind::Record || n.Kind == nodeKind::Unknown;
    for (const node::field& f : n.OrderedFields) {
      shows = shows || (n.Kind == nodeKind::Object && shown(f.Name.Str()));
      edge(i, f.Node);
    }
    for (int32_t option : n.OptionNodes) edge(i, option);
    for (const auto& [name, variant] : n.VariantNodes) edge(i, variant);
    edge(i, n.InnerNode);
    if (shows) {
      relevant[i] = true;
      pending.push_back(i);
    }
  }
  // Each node is marked before it is pushed, so it enters the worklist once even where the graph
  // loops.
  while (!pending.empty()) {
    int32_t child = pending.back();
    pending.pop_back();
    for (int32_t parent : parents[child]) {
      if (!relevant[parent]) {
        relevant[parent] = true;
        pending.push_back(parent);
      }
    }
  }
  // A field whose name is not shown and whose node leads nowhere needs no lookup.
  for (int32_t i = 0; i < static_cast<int32_t>(nodes.size()); ++i) {
    const std::vector<node::field>& fields = nodes[i].OrderedFields;
    for (int32_t k = 0; k < static_cast<int32_t>(fields.size()); ++k) {
      const node::field& f = fields[k];
      // A field is kept when its name is shown, so visit must see it, or when its node is
      // relevant, so descending may reach a shown member.
      if (shown(f.Name.Str()) || (f.Node >= 0 && relevant[f.Node])) out.fields[i].push_back(k);
    }
    // Orders the kept fields by Rank for the name-order merge in walk.
    std::sort(out.fields[i].begin(), out.fields[i].end(), [&](int32_t a, int32_t b) {
      return nodes[i].Rank[static_cast<size_t>(a)] < nodes[i].Rank[static_cast<size_t>(b)];
    });
  }
  return out;
}

bool contract::matchesShape(std::string_view id, const json::Value& value) const {
  // Resolves the id the same way as walkReferences, so a union's alternative can be chosen from
  // outside the walk.
  return matches(*Data, Data->find(id), value);
}

}  // namespace authoring
