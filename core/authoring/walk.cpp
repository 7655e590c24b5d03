// The contract-guided reference walk and the shape matching that picks a union's alternative.
#include "core/authoring/contract.h"
#include "core/authoring/internal/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Tells whether `v` has the rough shape of node `id`, without checking it fully; leaves check
// their value, wrappers defer to their inner node, containers check only the JSON type.
bool matches(const contractData& d, int32_t id, const json::Value& v) {
  if (id < 0) return false;
  const node& n = d.Nodes[id];
  switch (n.Kind) {
    case nodeKind::Enum:
    case nodeKind::Null:
    case nodeKind::Number:
    case nodeKind::Boolean:
    case nodeKind::Literal:
      // A leaf node without a Leaf checker never matches.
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
      // Only the discriminator's text is looked up among the variant keys; the rest of the object
      // is not checked.
      return n.VariantNodes.contains(json::TextMember(asObject(&v), n.Plan.Discriminator));
    case nodeKind::Object: {
      if (!v.IsObject()) return false;
      // A missing literal member is checked as JSON null, so a literal that accepts null also
      // matches when the member is absent; an object node with no literals matches any object.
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

// Descends `v` along node `id`, offering each object member (field or record entry) to `visit`; a
// visitor that returns true has taken the member, and its value is not walked further.
void walk(const contractData& d, int32_t id, const json::Value& v, const referenceVisitor& visit) {
  // Wrapper nodes are unwrapped in this loop instead of by recursion; a negative id ends the walk.
  while (id >= 0) {
    const node& n = d.Nodes[id];
    switch (n.Kind) {
      case nodeKind::Lazy:
      case nodeKind::Default:
      case nodeKind::Effects:
      case nodeKind::Nullable:
      case nodeKind::Optional:
        id = n.InnerNode;
        continue;
      case nodeKind::Object:
        if (!v.IsObject()) return;
        for (const node::field& f : n.OrderedFields) {
          const json::Value* member = v.Find(f.Name.Str());
          // Fields absent from `v` are skipped, and members of `v` with no field are never
          // visited.
          if (member != nullptr && !visit(f.Name.Str(), *member)) walk(d, f.Node, *member, visit);
        }
        return;
      case nodeKind::Record:
        if (!v.IsObject()) return;
        for (const json::Member& m : v.Obj()) {
          if (!visit(m.Key(), m.value)) walk(d, n.InnerNode, m.value, visit);
        }
        return;
      case nodeKind::Array:
        if (!v.IsArray()) return;
        // Array elements are walked but not offered to `visit` themselves.
        for (const json::Value& element : v.Arr()) walk(d, n.InnerNode, element, visit);
        return;
      case nodeKind::Union:
        for (int32_t option : n.OptionNodes) {
          // The first option that matches wins, so the order of OptionNodes decides between
          // overlapping shapes.
          if (matches(d, option, v)) {
            walk(d, option, v, visit);
            return;
          }
        }
        return;
      case nodeKind::DiscriminatedUnion: {
        auto it = n.VariantNodes.find(json::TextMember(asObject(&v), n.Plan.Discriminator));
        // An unknown or missing discriminator walks nothing.
        if (it != n.VariantNodes.end()) walk(d, it->second, v, visit);
        return;
      }
      case nodeKind::Unknown:
        if (v.IsObject()) {
          for (const json::Member& m : v.Obj()) {
            // Unknown recurses with the same node, so every member at every depth of an untyped
            // value is offered to `visit`.
            if (!visit(m.Key(), m.value)) walk(d, id, m.value, visit);
          }
        } else if (v.IsArray()) {
          for (const json::Value& element : v.Arr()) walk(d, id, element, visit);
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
  // If find yields a negative id, nothing is visited.
  walk(*Data, Data->find(id), value, visit);
}

bool contract::matchesShape(std::string_view id, const json::Value& value) const {
  // If find yields a negative id, the answer is false.
  return matches(*Data, Data->find(id), value);
}

}  // namespace authoring
