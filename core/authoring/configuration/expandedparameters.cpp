/*
 * Expands the configuration's parameter list into flat entries. Scalars pass through, or gain
 * default decimals on a copy. Internal-source variables become their leaves, structures add one
 * entry per scalar member, and arrays add entries only for the elements something in the
 * configuration references. Those references are collected into References from page and
 * value-list objects, widgets, extra ids and the contract's reference walk, and only when an array
 * variable exists. Expansion then indexes them under each array variable before run walks the
 * parameters in order. expandedConfigParameters also turns members read-only per the builder's
 * member nodes, and variableMemberWritable answers the same question for one member.
 */
#include "core/authoring/configuration/expandedparameters.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/authoring/configuration/internalvariables.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/context.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/texthash.h"
#include "core/authoring/engine/widgets.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The referenced member ids: each once, in the order first collected. Empty ids name nothing and
// are not kept.
class References {
 public:
  // A repeated id keeps its first position. The views in order_ stay valid because an
  // unordered_set never moves its stored strings when it rehashes.
  void add(std::string_view id) {
    if (id.empty()) return;
    auto [it, fresh] = set_.emplace(id);
    if (fresh) order_.push_back(*it);
  }
  bool contains(std::string_view id) const { return set_.contains(id); }
  const std::vector<std::string_view>& order() const { return order_; }

 private:
  std::unordered_set<std::string, TextHash, std::equal_to<>> set_;
  std::vector<std::string_view> order_;  // views of the set's own strings
};

// Characters that continue an operand after its first letter.
bool OperandChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Every operand "$id" of an expression text, id beginning with a lower-case letter.
void CollectOperands(std::string_view text, References& refs) {
  // "$speed*2" gives "speed", and "$vorn.runtime.activeAlarms + 1" gives
  // "vorn.runtime.activeAlarms". "$A" and "$1" are skipped because the next character must be a
  // lower-case letter. A trailing "$" is never read past because i + 1 must stay below the size.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '$' || text[i + 1] < 'a' || text[i + 1] > 'z') continue;
    size_t end = i + 2;
    while (end < text.size() && OperandChar(text[end])) ++end;
    refs.add(text.substr(i + 1, end - i - 1));
    // Resumes after the operand, since the loop's increment moves i to end.
    i = end - 1;
  }
}

// Objects of kind "variable" that name a variable by "id": property sources and plain references
// of two members. Lists element by element, objects member by member, depth first.
void CollectVariableObjects(const json::Value* root, References& refs) {
  // Uses an explicit stack instead of recursion. Children are pushed in reverse, so they pop in
  // document order and ids are collected depth first in the order they are written.
  if (root == nullptr || !(root->IsArray() || root->IsObject())) return;
  std::vector<const json::Value*> pending{root};
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    // Only lists and objects go on the stack: scalars hold nothing.
    auto push = [&](const json::Value& child) {
      if (child.IsArray() || child.IsObject()) pending.push_back(&child);
    };
    if (v->IsArray()) {
      const json::Array& items = v->Arr();
      for (size_t i = items.size(); i-- > 0;) push(items[i]);
    } else {
      const json::Object& members = v->Obj();
      // A property source of kind variable counts with any members. A plain reference counts only
      // as exactly two members, "kind" and "id".
      if (json::TextMember(v, "kind") == "variable" &&
          (json::TextMember(v, "mode") == "property" ||
           (members.size() == 2 && members.Contains("id")))) {
        refs.add(json::TextMember(v, "id"));
      }
      for (size_t i = members.size(); i-- > 0;) push(members.members()[i].value);
    }
  }
}

// The members that the contract's reference walk looks at.
bool ReferenceMember(std::string_view name) {
  // Names ending in "Expression" include, for example, "visibilityExpression".
  return name == "expression" || name.ends_with("Expression") || name == "parameterId" ||
         name == "variables";
}

// What the contract's reference walk shows: expressions, "parameterId" members and the variables
// of axis controls. The walk enters only the parts of the contract where such members can be.
void CollectContractReferences(const json::Value& configuration, References& refs) {
  // If the shared contract failed to load or lacks the configuration root, the walk adds nothing.
  const base::Result<contract>& c = sharedContract();
  if (!c) return;
  auto root = (*c)->Roots.find("machineConfigurationSchema");
  if (root == (*c)->Roots.end()) return;
  auto visit = [&](std::string_view name, const json::Value& value) {
    // The visitor returns false for any other member and for a "variables" member that is not an
    // object, and true otherwise.
    if (!ReferenceMember(name)) return false;
    if (name == "parameterId") {
      refs.add(json::TextOf(&value));
    } else if (name == "variables") {
      if (!value.IsObject()) return false;
      // The four variable roles of an axis control. A missing role gives empty text, which add
      // ignores.
      for (const char* key : {"setpoint", "actualSpeed", "minimum", "maximum"}) {
        refs.add(json::TextMember(&value, key));
      }
    } else if (value.IsString()) {
      CollectOperands(value.Str(), refs);
    }
    return true;
  };
  // The built-in contract never changes: its filter is worked out once.
  static const referenceFilter only = c->referenceNodes(ReferenceMember);
  c->walkReferences(root->second, configuration, visit, only);
}

// The extra ids are added first, so they lead the collection order. Pages and value lists follow,
// then widgets, then the contract walk.
References Collect(const json::Value& configuration, const std::vector<std::string>& extra) {
  References refs;
  for (const std::string& id : extra) refs.add(id);
  CollectVariableObjects(json::NonNullMember(&configuration, "layoutPages"), refs);
  CollectVariableObjects(json::NonNullMember(&configuration, "valueLists"), refs);
  for (const json::Value& widget : pageWidgets(configuration)) {
    std::string_view kind = json::TextMember(&widget, "kind");
    // Variable widgets name their parameter directly. Function widgets do so only through a
    // progress or gauge block.
    if (kind == "variable") {
      refs.add(json::TextMember(&widget, "parameterId"));
    } else if (kind == "function") {
      const json::Value* block = objectMember(&widget, "block");
      std::string_view shown = json::TextMember(block, "template");
      if (shown == "progress" || shown == "gauge") refs.add(json::TextMember(block, "parameterId"));
    }
  }
  CollectContractReferences(configuration, refs);
  return refs;
}

json::Value ShallowCopy(const json::Value& object) {
  // One slot more than the members: the room scalar() needs for the decimals member it adds.
  json::Value out = json::Value::NewObject(object.Obj().size() + 1);
  for (const json::Member& m : object.Obj()) out.Obj().Append(m.key, m.value);
  return out;
}

// An index of an element of an array of structures: an optional minus sign and digits.
bool ElementIndex(std::string_view text) {
  // "12" and "-3" pass; "", "-" and "a" fail. Leading zeros are not rejected here.
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

class Expansion {
 public:
  // For each array variable, below_ lists the positions in refs order of every reference that
  // continues that id with a dot. Each dot is tried as a split, so "arr.3.speed" goes under "arr",
  // and also under "arr.3" if that were an array id.
  Expansion(const json::Value& configuration, bool identity, const References& refs)
      : configuration_(configuration),
        identity_(identity),
        refs_(refs),
        types_(listMember(&configuration, "variableTypes")) {
    // The references below each array variable, in collection order.
    for (const json::Value& p : listMember(&configuration, "parameters")) {
      if (isTrue(&p, "isArray")) below_.try_emplace(json::TextMember(&p, "id"));
    }
    // Without an array variable no element is chosen, so the reference index is not needed.
    if (below_.empty()) return;
    const std::vector<std::string_view>& order = refs_.order();
    for (uint32_t r = 0; r < order.size(); ++r) {
      std::string_view ref = order[r];
      for (size_t dot = ref.find('.'); dot != std::string_view::npos;
           dot = ref.find('.', dot + 1)) {
        if (auto it = below_.find(ref.substr(0, dot)); it != below_.end()) it->second.push_back(r);
      }
    }
  }

  // With `owners`, the position in "parameters" of each entry that is a parameter itself, -1
  // for the others.
  json::Value run(std::vector<int32_t>* owners = nullptr) {
    const json::Array& parameters = listMember(&configuration_, "parameters");
    // Sized for one entry per parameter. Structures and arrays can add more.
    out_ = json::Value::NewArray(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
      const json::Value& p = parameters[i];
      const size_t start = out_.Arr().size();
      entries(p);
      if (owners == nullptr) continue;
      for (size_t j = start; j < out_.Arr().size(); ++j) {
        // An entry is the parameter's own only when it is the very same value as p. A copy that
        // gained decimals, an internal leaf or the placeholder for a non-object parameter
        // therefore gets -1.
        const bool own = p.IsObject() && out_.Arr()[j].Identity() == p.Identity();
        owners->push_back(own ? static_cast<int32_t>(i) : -1);
      }
    }
    // Moves the list out, leaving out_ empty, so each Expansion here runs once.
    return std::move(out_);
  }

 private:
  // The entries of the parameter `p`.
  void entries(const json::Value& p) {
    // A parameter that is not an object still yields one entry, an empty object.
    if (!p.IsObject()) {
      out_.Arr().push_back(json::Value::NewObject());
      return;
    }
    const bool structured = isTrue(&p, "structured"), array = isTrue(&p, "isArray");
    if (!structured && !array) {
      scalar(p);
    } else if (json::TextMember(&p, "source") == "internal") {
      internal(p);
    } else {
      // A structure or an array of another source comes first as itself, followed by its members
      // or referenced elements.
      out_.Arr().push_back(p);
      if (structured) {
        structure(p, array);
      } else {
        elements(p);
      }
    }
  }

  // A scalar, with default decimals on a copy when it has none.
  void scalar(const json::Value& p) {
    std::optional<int> decimals = defaultDecimals(json::TextMember(&p, "dataType"));
    // The parameter itself is kept when its data type has no default decimals or it already has
    // non-null decimals.
    if (!decimals || json::NonNullMember(&p, "decimals") != nullptr) {
      out_.Arr().push_back(p);
      return;
    }
    // With identity the copy is shallow over p's members; otherwise it is a deep copy.
    json::Value copy = identity_ ? ShallowCopy(p) : deepCopy(p);
    copy.Obj().Set("decimals", json::Value::Double(*decimals));
    out_.Arr().push_back(std::move(copy));
  }

  void internal(const json::Value& p) {
    base::Result<json::Value> leaves = expandedInternalParameters(p, configuration_, identity_);
    // If expansion fails, the parameter is kept as it stands instead of its leaves.
    if (!leaves) {
      out_.Arr().push_back(p);
      return;
    }
    for (const json::Value& leaf : leaves->Arr()) out_.Arr().push_back(leaf);
  }

  const std::vector<uint32_t>& referencesBelow(std::string_view id) const {
    // A shared empty list for ids with no references below them.
    static const std::vector<uint32_t> none;
    auto it = below_.find(id);
    return it == below_.end() ? none : it->second;
  }

  // The referenced elements of a scalar array.
  void elements(const json::Value& p) {
    std::string_view id = json::TextMember(&p, "id");
    std::string_view dataType = json::TextMember(&p, "dataType");
    for (uint32_t r : referencesBelow(id)) {
      std::string_view ref = refs_.order()[r];
      // The reference starts with the id and a dot, so the index is what follows. For id "levels",
      // "levels.2" gives index "2". If p's label is "Levels" and the metadata has none, the
      // entry's label becomes "Levels[2]".
      std::string_view index = ref.substr(id.size() + 1);
      if (!canonicalMemberIndex(index)) continue;
      json::Value metadata = effectiveMemberMetadata(p, "", index, dataType);
      // Three slots, two filled; the optional label takes the third and n counts the used ones.
      json::Member fields[3] = {field("id", json::Value::String(ref)),
                                field("isArray", json::Value::Bool(false))};
      size_t n = 2;
      if (!metadata.Obj().Contains("label")) {
        std::string label(json::TextMember(&p, "label"));
        label.append("[").append(index).append("]");
        fields[n++] = field("label", json::Value::String(label));
      }
      out_.Arr().push_back(memberParameter(p, metadata, std::span(fields, n)));
    }
  }

  // The members of a structure, or the referenced members of the referenced elements of an array
  // of structures.
  void structure(const json::Value& p, bool array) {
    const json::Value* type = types_.find(json::TextMember(&p, "typeId"));
    // With an unknown typeId the structure adds nothing beyond its own entry.
    if (type == nullptr) return;
    std::string_view id = json::TextMember(&p, "id");
    if (!array) {
      // A plain structure lists every scalar member of its type, each under the id plus a dot.
      members(p, *type, "", std::string(id), false);
      return;
    }
    std::unordered_set<std::string_view> seen;
    for (uint32_t r : referencesBelow(id)) {
      // A reference only picks an element when a member follows its index, as in "arr.3.speed".
      // seen keeps "arr.3.speed" and "arr.3.limits.max" from listing element 3 twice; members then
      // keeps only the referenced ones.
      std::string_view rest = refs_.order()[r].substr(id.size() + 1);
      size_t dot = rest.find('.');
      if (dot == std::string_view::npos || !ElementIndex(rest.substr(0, dot))) continue;
      std::string_view index = rest.substr(0, dot);
      if (!seen.insert(index).second) continue;
      members(p, *type, index, std::string(id) + "." + std::string(index), true);
    }
  }

  void members(const json::Value& p, const json::Value& type, std::string_view index,
               const std::string& element, bool referencedOnly) {
    const bool writable = json::TextMember(&p, "access") == "read-write";
    for (const json::Value& m : listMember(&type, "members")) {
      std::string_view dataType = json::TextMember(&m, "dataType");
      // Members without a data type and array members get no entry.
      if (dataType.empty() || isTrue(&m, "isArray")) continue;
      std::string_view path = json::TextMember(&m, "path");
      std::string id = element + "." + DottedMemberPath(path);
      if (referencedOnly && !refs_.contains(id)) continue;
      // With identity the metadata is an overlay; otherwise the effective metadata is built in
      // full.
      json::Value metadata = identity_ ? effectiveMemberMetadataOverlay(p, path, index, dataType)
                                       : effectiveMemberMetadata(p, path, index, dataType);
      const bool readOnly = isFalse(&m, "writable");
      json::Member fields[7] = {
          field("id", json::Value::String(id)),
          field("structured", json::Value::Bool(false)),
          field("isArray", json::Value::Bool(false)),
          field("dataType", json::Value::String(dataType)),
          field("kind", json::Value::String(memberKind(dataType))),
          field("access", json::Value::String(writable && !readOnly ? "read-write" : "read"))};
      size_t n = 6;
      // A metadata label wins over the member type's own label.
      const bool labelled = metadata.Obj().Contains("label");
      const json::Value* label = labelled ? nullptr : m.Find("label");
      if (label != nullptr) fields[n++] = field("label", *label);
      json::Value member = memberParameter(p, metadata, std::span(fields, n));
      // With neither a metadata label nor a type label, any label is removed, so the entry ends up
      // with none.
      if (!labelled && label == nullptr) member.Obj().Erase("label");
      out_.Arr().push_back(std::move(member));
    }
  }

  const json::Value& configuration_;
  const bool identity_;
  const References& refs_;
  // The variable types by id, taking the first match.
  const FirstByID types_;
  // The keys view the array variables' ids inside the configuration.
  std::unordered_map<std::string_view, std::vector<uint32_t>> below_;
  json::Value out_;
};

// The member nodes of the document's configuration builder, by variable id.
const json::Value* MemberNodes(const json::Value& document) {
  return objectMember(
      objectMember(objectMember(&document, "privateOptions"), "configurationBuilder"),
      "variableMemberNodes");
}

// A member node whose "writable" is false.
bool NotWritable(const json::Value* node) { return isFalse(node, "writable"); }

}  // namespace

bool hasArrayParameter(const json::Value& configuration) {
  for (const json::Value& p : listMember(&configuration, "parameters")) {
    if (isTrue(&p, "isArray")) return true;
  }
  return false;
}

json::Value expandedParametersWithMetadataIdentity(const json::Value& configuration, bool identity,
                                                   const std::vector<std::string>& extra) {
  return expandedParametersWithOwners(configuration, identity, extra, nullptr);
}

json::Value expandedParametersWithOwners(const json::Value& configuration, bool identity,
                                         const std::vector<std::string>& extra,
                                         std::vector<int32_t>* owners) {
  // A configuration that is not an object expands to an empty list.
  if (!configuration.IsObject()) return json::Value::NewArray();
  // References choose the elements of arrays only: without an array variable the walk that
  // collects them (the costliest part) is skipped.
  const References refs =
      hasArrayParameter(configuration) ? Collect(configuration, extra) : References();
  return Expansion(configuration, identity, refs).run(owners);
}

json::Value expandedConfigParameters(const json::Value& document,
                                     const std::vector<std::string>& extra) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  if (configuration == nullptr) return json::Value::NewArray();
  // The list from runParameters is shared, so it is never changed in place below.
  const json::Value shared = runParameters(*configuration, false, extra)->list;
  const json::Value* nodes = MemberNodes(document);
  if (nodes == nullptr) return shared;
  std::unordered_set<std::string, TextHash, std::equal_to<>> readOnly;
  // Collects "variable.member" ids for every builder node whose writable is false, with the member
  // path dotted as the expansion spells it.
  for (const json::Member& variable : nodes->Obj()) {
    if (!variable.value.IsObject()) continue;
    for (const json::Member& member : variable.value.Obj()) {
      if (NotWritable(&member.value)) {
        readOnly.insert(std::string(variable.Key()) + "." + DottedMemberPath(member.Key()));
      }
    }
  }
  if (readOnly.empty()) return shared;
  // The run's list is shared: the read-only members go into a list of this call's own.
  json::Value list = json::Value::NewArray(shared.Arr().size());
  for (const json::Value& entry : shared.Arr()) list.Arr().push_back(entry);
  for (json::Value& entry : list.Arr()) {
    if (!readOnly.contains(json::TextMember(&entry, "id"))) continue;
    json::Value copy = deepCopy(entry);
    copy.Obj().Set("access", json::Value::String("read"));
    entry = std::move(copy);
  }
  return list;
}

bool variableMemberWritable(const json::Value& document, const json::Value& variable,
                            std::string_view memberPath, bool memberWritable) {
  // A member the type marks read-only, or any member of a variable that is not read-write, is
  // never writable. Otherwise the builder's node for the member decides, and writable false there
  // makes it read-only.
  if (!memberWritable || json::TextMember(&variable, "access") != "read-write") return false;
  const json::Value* nodes = objectMember(MemberNodes(document), json::TextMember(&variable, "id"));
  return !NotWritable(json::MemberOf(nodes, memberPath));
}

}  // namespace authoring
