#include "core/authoring/composition/numericmetadata.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "core/authoring/composition/internal/axisroles.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/widgets.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"
#include "core/numeric/scaling.h"

namespace authoring {

namespace {

// The node key of a binding: its read address, else its write address.
std::string_view NodeKey(const json::Value* read, const json::Value* write) {
  std::string_view key = json::TextMember(read, "nodeId");
  return key.empty() ? json::TextMember(write, "nodeId") : key;
}

// The member path of a structure type that an element path stands for: what follows "[n]." of
// an element path ("" for "[n]" alone); any other path stands for itself.
std::string_view CanonicalMemberPath(std::string_view path) {
  // Example: "[3].speed" gives "speed" and "[3]" gives "", while "[x].speed", "[]" and "[3]speed"
  // are returned whole.
  if (!path.starts_with('[')) return path;
  size_t i = 1;
  while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
  // i == 1 means no digits followed the bracket; i at the end means the closing bracket is
  // missing.
  if (i == 1 || i >= path.size() || path[i] != ']') return path;
  std::string_view rest = path.substr(i + 1);
  if (rest.empty()) return rest;
  return rest[0] == '.' ? rest.substr(1) : path;
}

// The data type of `memberPath` in the structure type `type`, else "".
std::string_view TypeMemberDataType(const json::Value* type, std::string_view memberPath) {
  const std::string_view canonical = CanonicalMemberPath(memberPath);
  // The first member whose path matches wins. An element prefix is dropped before comparing, so
  // every element of an array of structures maps to the same type member.
  for (const json::Value& member : listMember(type, "members")) {
    if (json::TextMember(&member, "path") == canonical)
      return json::TextMember(&member, "dataType");
  }
  return {};
}

}  // namespace

numericMetadataLookup newNumericMetadataLookup(const json::Value& document) {
  numericMetadataLookup out;
  // A snapshot of the list: signals appended to the document later are not seen.
  const json::Array& signals = listMember(&document, "signals");
  out.signals_ = json::Value::NewArray(signals.size());
  for (const json::Value& s : signals) out.signals_.Arr().push_back(s);
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  const json::Value* builder =
      objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
  const json::Value* fieldBindings = objectMember(builder, "fieldBindings");
  const json::Value* memberNodes = objectMember(builder, "variableMemberNodes");
  std::unordered_map<std::string_view, const json::Value*> types;
  for (const json::Value& type : listMember(configuration, "variableTypes")) {
    // try_emplace keeps the first type of a duplicated id.
    types.try_emplace(json::TextMember(&type, "id"), &type);
  }
  const json::Array& variables = listMember(configuration, "parameters");
  size_t members = 0;
  // members counts the member nodes of all variables, so entries_ and index_ can be reserved once
  // for parameters plus members.
  if (memberNodes != nullptr) {
    for (const json::Member& m : memberNodes->Obj()) {
      if (m.value.IsObject()) members += m.value.Obj().size();
    }
  }
  out.entries_.reserve(variables.size() + members);
  out.index_.reserve(4 * (variables.size() + members), 64 * (variables.size() + members));
  // The index stores entry positions, not pointers, so positions stay valid whatever push_back
  // does to entries_.
  auto add = [&](numericMetadataEntry entry) {
    out.entries_.push_back(std::move(entry));
    return static_cast<uint32_t>(out.entries_.size() - 1);
  };
  std::string dotted;
  for (const json::Value& variable : variables) {
    const std::string_view id = json::TextMember(&variable, "id");
    const std::string_view dataType = json::TextMember(&variable, "dataType");
    const uint32_t own = add({variable, "", std::string(dataType)});
    out.index_.insert({id}, own);
    out.index_.insert({"variable://", id}, own);
    const json::Value* binding = objectMember(fieldBindings, id);
    out.index_.insert({json::TextMember(objectMember(binding, "read"), "nodeId")}, own);
    out.index_.insert({json::TextMember(objectMember(binding, "write"), "nodeId")}, own);
    const json::Value* nodes = objectMember(memberNodes, id);
    if (nodes == nullptr) continue;
    // type stays at end() when the variable has no typeId or names an unknown type.
    auto type = types.find(json::TextMember(&variable, "typeId"));
    for (const json::Member& node : nodes->Obj()) {
      const std::string_view path = node.Key();
      std::string_view memberType = json::TextMember(&node.value, "dataType");
      // The member's data type is the node's own, else the structure type's member type, else the
      // parameter's.
      if (memberType.empty() && type != types.end()) {
        memberType = TypeMemberDataType(type->second, path);
      }
      if (memberType.empty()) memberType = dataType;
      const uint32_t member = add({variable, std::string(path), std::string(memberType)});
      out.index_.insert({"variable://", id, "#", path}, member);
      dotted = DottedMemberPath(path);
      out.index_.insert({id, ".", dotted}, member);
      out.index_.insert({json::TextMember(&node.value, "nodeId")}, member);
      out.index_.insert({json::TextMember(&node.value, "writeNodeId")}, member);
    }
  }
  return out;
}

const numericMetadataEntry* numericMetadataLookup::entry(std::string_view key) const {
  const std::optional<uint32_t> at = index_.find(key);
  // nullptr when no inserted key matches.
  return at ? &entries_[*at] : nullptr;
}

const json::Value* numericMetadataLookup::signal(std::string_view key) {
  // signalSearches_ counts every call, whether or not a signal is found.
  ++signalSearches_;
  const json::Array& signals = signals_.Arr();
  // Both indexes are built on the first call and never rebuilt, which holds only because signals_
  // is a private snapshot.
  if (!signalsIndexed_) {
    signalsIndexed_ = true;
    signalIDs_.reserve(signals.size(), 32 * signals.size());
    signalNodes_.reserve(signals.size(), 32 * signals.size());
    for (size_t i = 0; i < signals.size(); ++i) {
      if (!signals[i].IsObject()) continue;
      const std::string_view id = json::TextMember(&signals[i], "id");
      signalIDs_.insert({id}, static_cast<uint32_t>(i));
      // Generated axis and linearization signals are found by their id only.
      if (id.starts_with("axis.") || id.starts_with("linearization.")) continue;
      const std::string_view node =
          json::TextMember(objectMember(&signals[i], "binding"), "nodeId");
      signalNodes_.insert({node}, static_cast<uint32_t>(i));
    }
  }
  // When the key is one signal's id and another's node id, the earlier signal in the list wins: an
  // id match at 5 and a node match at 2 give signal 2.
  size_t first = signals.size();
  if (std::optional<uint32_t> at = signalIDs_.find(key)) first = *at;
  if (std::optional<uint32_t> at = signalNodes_.find(key)) first = std::min<size_t>(first, *at);
  return first < signals.size() ? &signals[first] : nullptr;
}

json::Value numericMetadataLookup::metadata(std::string_view key) {
  // An empty key always gets a fresh empty object and is never cached.
  if (key.empty()) return json::Value::NewObject();
  // A cached answer is handed out through CopyTop, not by reference, so the caller owns what it
  // receives.
  if (auto it = cache_.find(key); it != cache_.end()) return it->second.CopyTop();
  json::Value found;
  if (const numericMetadataEntry* e = entry(key)) {
    std::string_view index, member = e->path;
    // An element path such as "[2].speed" splits into index "2" and member "speed". "[2]" alone
    // leaves the member empty, and a path not starting with '[' is all member with an empty index.
    if (const size_t close = member.find(']'); member.starts_with('[') && close != member.npos) {
      index = member.substr(1, close - 1);
      member = member.substr(close + 1);
      if (member.starts_with('.')) member.remove_prefix(1);
    }
    const json::Value effective = effectiveMemberMetadata(e->variable, member, index, e->dataType);
    found = mergeNumericPresentation({&effective});
  } else if (const json::Value* s = signal(key)) {
    // With no index entry, a signal's own members are merged with those of its binding, in that
    // order.
    found = mergeNumericPresentation({s, json::MemberOf(s, "binding")});
  } else {
    found = json::Value::NewObject();
  }
  // Misses are cached as empty objects too, so each key is resolved once per lookup.
  return cache_.emplace(std::string(key), std::move(found)).first->second.CopyTop();
}

base::Result<json::Value> numericMetadataLookup::field(const json::Value& field,
                                                       const json::Value& binding,
                                                       const json::Value& overrides) {
  const std::string_view kind = json::TextMember(&field, "kind");
  // Only fields of kind number or of a wide integer data type get metadata; any other field is
  // returned as given.
  if (kind != "number" && !wideInteger(json::TextMember(&field, "dataType"))) return field;
  const json::Value* read = objectMember(&binding, "read");
  const json::Value* write = objectMember(&binding, "write");
  const std::string_view key = NodeKey(read, write);
  std::string_view dataType = json::TextMember(read, "dataType");
  // An index entry's data type replaces the read binding's, and an empty result falls back to the
  // write binding's.
  if (const numericMetadataEntry* e = entry(key)) dataType = e->dataType;
  if (dataType.empty()) dataType = json::TextMember(write, "dataType");
  const json::Value found = metadata(key);
  // The layers are merged in this order: the field, its read binding, the indexed or signal
  // metadata, then the overrides.
  const json::Value merged = mergeNumericPresentation({&field, read, &found, &overrides});
  // A wide integer refuses scaling formulas, transforms and rounding modes, and refuses kind
  // number outright. Such a field passes only with another kind.
  if (wideInteger(dataType)) {
    for (std::string_view lossy : {"scalingFormula", "numericTransform", "roundingMode"}) {
      if (merged.Find(lossy) != nullptr) return base::Fail(kWideScalingRefused);
    }
    if (kind == "number") return base::Fail(kWideCoordinateRefused);
  }
  // The field's own members without the seven keys, the merged ones, and the display form of the
  // overrides; containers are copied, texts and numbers shared.
  const json::Value* layers[] = {&overrides};
  json::Value display = numericDisplayOverrides(layers);
  // ownDisplay is set only when the overrides give a non-empty display object, and only then is
  // the field's own numericPresentation dropped in favour of it.
  const bool ownDisplay = display.IsObject() && !display.Obj().empty();
  std::vector<json::Member> members;
  // The extra slot is for the numericPresentation member appended last.
  members.reserve(field.Obj().size() + merged.Obj().size() + 1);
  for (const json::Member& m : field.Obj()) {
    const std::string_view key = m.Key();
    if (std::find(std::begin(numericPresentationKeys), std::end(numericPresentationKeys), key) !=
            std::end(numericPresentationKeys) ||
        (ownDisplay && key == "numericPresentation")) {
      continue;
    }
    members.push_back({m.key, deepCopy(m.value)});
  }
  // Merged members come after the field's remaining ones, which keep their order.
  for (const json::Member& m : merged.Obj()) members.push_back({m.key, deepCopy(m.value)});
  if (ownDisplay)
    members.push_back({json::Value::String("numericPresentation"), std::move(display)});
  json::Value out = json::Value::NewObject(members.size());
  out.Obj().Assign(members);
  return out;
}

base::Status numericMetadataLookup::retentionRawMilliseconds(const json::Value& axis,
                                                             std::string_view role,
                                                             const json::Value& binding) {
  // Only the two time hold-to-latch roles are checked; any other role passes.
  if (role != "forwardTimeHoldToLatch" && role != "reverseTimeHoldToLatch") return {};
  const json::Value* read = objectMember(&binding, "read");
  const json::Value found = metadata(NodeKey(read, objectMember(&binding, "write")));
  const json::Value merged = mergeNumericPresentation({read, &found});
  double scale = 1, offset = 0;
  // Scale and offset come from the first that is present: scalingFormula, then numericTransform,
  // then the read binding's own scale and offset.
  if (std::string_view formula = json::TextMember(&merged, "scalingFormula"); !formula.empty()) {
    base::Result<numeric::Affine> affine = numeric::ParseScaling(formula);
    // A formula that does not parse fails with the parser's error.
    if (!affine) return std::unexpected(affine.error());
    scale = affine->Scale;
    offset = affine->Offset;
  } else if (const json::Value* transform = objectMember(&merged, "numericTransform")) {
    scale = numeric(json::MemberOf(transform, "scale")).value_or(0);
    offset = numeric(json::MemberOf(transform, "offset")).value_or(0);
  } else {
    scale = numeric(json::MemberOf(read, "scale")).value_or(1);
    offset = numeric(json::MemberOf(read, "offset")).value_or(0);
  }
  // Only an identity mapping passes. A read scale of 2, for instance, fails at the role's read
  // binding path with the axis label, id and role filled into the message.
  if (scale == 1 && offset == 0) return {};
  const std::string_view id = json::TextMember(&axis, "id");
  return Fail({"privateOptions", "configurationBuilder", "axisBindings", std::string(id), "roles",
               std::string(role), "read"},
              fillIn(kHoldToLatchScaling, {json::TextMember(&axis, "label"), id, role, id, role}));
}

json::Value contract::axisMetadata(const json::Value& axis, const json::Value& builder,
                                   std::string_view coordinate,
                                   numericMetadataLookup& lookup) const {
  json::Value overrides = coordinateOverrides(&axis, coordinate);
  base::Result<json::Value> effective = effectiveAxis(axis, builder);
  // When the effective axis cannot be built, its error is dropped and only the coordinate
  // overrides are returned.
  if (!effective) return overrides;
  const axisRoleBindings roles = axisRoles(*effective);
  static constexpr std::string_view kPosition[] = {"positionSetpoint", "position"};
  static constexpr std::string_view kSpeed[] = {"speedSetpoint", "programSpeedSetpoint", "speed"};
  // Any coordinate other than "position" uses the speed roles.
  const std::span<const std::string_view> candidates =
      coordinate == "position" ? std::span<const std::string_view>(kPosition) : kSpeed;
  std::string_view key;
  // Roles are tried in order, and the first with a read node id supplies the key.
  for (std::string_view role : candidates) {
    key = json::TextMember(objectMember(objectMember(&roles.Bindings, role), "read"), "nodeId");
    if (!key.empty()) break;
  }
  if (key.empty()) {
    // As a fallback, the axis's own signal references are tried in the same role order, skipping
    // those to its generated signals named axis.<id>.
    const std::string own = std::string("axis.").append(json::TextMember(&axis, "id")).append(".");
    const json::Value* signals = objectMember(&axis, "signals");
    for (std::string_view role : candidates) {
      const std::string_view reference = json::TextMember(signals, role);
      if (!reference.empty() && !reference.starts_with(own)) {
        key = reference;
        break;
      }
    }
  }
  // With no key found, metadata gives an empty object and only the overrides remain.
  const json::Value found = lookup.metadata(key);
  return mergeNumericPresentation({&found, &overrides});
}

base::Status validateNumericWidgetPresentations(const json::Value& document) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  // A document without configuration has nothing to check.
  if (configuration == nullptr) return {};
  const json::Value expanded = expandedConfigParameters(document, {});
  std::unordered_map<std::string_view, const json::Value*> parameters;
  for (const json::Value& p : listOf(&expanded)) {
    // Parameters are looked up in their expanded form; the first of a duplicated id is kept.
    parameters.try_emplace(json::TextMember(&p, "id"), &p);
  }
  std::unordered_map<std::string_view, std::vector<const json::Value*>> references;
  for (const json::Value& r : listOf(runtimeReferences(document))) {
    // References are grouped by id, since several records may share one.
    references[json::TextMember(&r, "id")].push_back(&r);
  }
  for (const json::Value& widget : pageWidgets(*configuration)) {
    if (json::TextMember(&widget, "kind") != "variable") continue;
    const std::string_view parameterId = json::TextMember(&widget, "parameterId");
    // A widget's embedded field takes precedence over the parameter its parameterId names.
    const json::Value* variable = objectMember(&widget, "field");
    if (variable == nullptr) {
      auto it = parameters.find(parameterId);
      if (it != parameters.end()) variable = it->second;
    }
    if (auto shown = widgetDisplayPresentation(&widget, json::TextMember(variable, "dataType"));
        !shown) {
      return std::unexpected(shown.error());
    }
    // A widget whose parameterId is a runtime reference id is also checked against each case's
    // signal binding data type. Every type a selection may switch to must fit the widget's
    // presentation, and the first failure is returned.
    auto it = references.find(parameterId);
    if (it == references.end()) continue;
    for (const json::Value* reference : it->second) {
      for (const json::Value& c : listMember(reference, "cases")) {
        const std::string_view dataType =
            json::TextMember(objectMember(objectMember(&c, "signal"), "binding"), "dataType");
        if (auto shown = widgetDisplayPresentation(&widget, dataType); !shown) {
          return std::unexpected(shown.error());
        }
      }
    }
  }
  return {};
}

}  // namespace authoring
