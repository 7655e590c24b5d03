#include "core/authoring/composition/numericmetadata.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "core/authoring/composition/internal/axisroles.h"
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

// A new object holding the members of `v`.
json::Value ShallowCopy(const json::Value& v) {
  json::Value out = json::Value::NewObject(v.Obj().size());
  for (const json::Member& m : v.Obj()) out.Obj().Append(m.key, m.value);
  return out;
}

// `format` with each "%s" replaced by the next of `args`.
std::string Fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next != args.end()) out.append(*next++);
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

// The node key of a binding: its read address, else its write address.
std::string_view NodeKey(const json::Value* read, const json::Value* write) {
  std::string_view key = json::TextMember(read, "nodeId");
  return key.empty() ? json::TextMember(write, "nodeId") : key;
}

// The member path of a structure type that an element path stands for: what follows "[n]." of
// an element path ("" for "[n]" alone); any other path stands for itself.
std::string_view CanonicalMemberPath(std::string_view path) {
  if (!path.starts_with('[')) return path;
  size_t i = 1;
  while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
  if (i == 1 || i >= path.size() || path[i] != ']') return path;
  std::string_view rest = path.substr(i + 1);
  if (rest.empty()) return rest;
  return rest[0] == '.' ? rest.substr(1) : path;
}

// The data type of `memberPath` in the structure type `type`, else "".
std::string_view TypeMemberDataType(const json::Value* type, std::string_view memberPath) {
  const std::string_view canonical = CanonicalMemberPath(memberPath);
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
    types.try_emplace(json::TextMember(&type, "id"), &type);
  }
  auto add = [&](numericMetadataEntry entry) {
    out.entries_.push_back(std::move(entry));
    return out.entries_.size() - 1;
  };
  auto enter = [&](std::string key, size_t entry) {
    if (!key.empty()) out.index_.try_emplace(std::move(key), entry);
  };
  for (const json::Value& variable : listMember(configuration, "parameters")) {
    const std::string_view id = json::TextMember(&variable, "id");
    const std::string_view dataType = json::TextMember(&variable, "dataType");
    const size_t own = add({variable, "", std::string(dataType)});
    enter(std::string(id), own);
    enter(std::string("variable://").append(id), own);
    const json::Value* binding = objectMember(fieldBindings, id);
    enter(std::string(json::TextMember(objectMember(binding, "read"), "nodeId")), own);
    enter(std::string(json::TextMember(objectMember(binding, "write"), "nodeId")), own);
    const json::Value* nodes = objectMember(memberNodes, id);
    if (nodes == nullptr) continue;
    auto type = types.find(json::TextMember(&variable, "typeId"));
    for (const json::Member& node : nodes->Obj()) {
      const std::string_view path = node.Key();
      std::string_view memberType = json::TextMember(&node.value, "dataType");
      if (memberType.empty() && type != types.end()) {
        memberType = TypeMemberDataType(type->second, path);
      }
      if (memberType.empty()) memberType = dataType;
      const size_t member = add({variable, std::string(path), std::string(memberType)});
      enter(std::string("variable://").append(id).append("#").append(path), member);
      enter(std::string(id).append(".").append(DottedMemberPath(path)), member);
      enter(std::string(json::TextMember(&node.value, "nodeId")), member);
      enter(std::string(json::TextMember(&node.value, "writeNodeId")), member);
    }
  }
  return out;
}

const numericMetadataEntry* numericMetadataLookup::entry(std::string_view key) const {
  auto it = index_.find(key);
  return it != index_.end() ? &entries_[it->second] : nullptr;
}

const json::Value* numericMetadataLookup::signal(std::string_view key) {
  ++signalSearches_;
  const json::Array& signals = signals_.Arr();
  if (!signalsIndexed_) {
    signalsIndexed_ = true;
    for (size_t i = 0; i < signals.size(); ++i) {
      if (!signals[i].IsObject()) continue;
      const std::string_view id = json::TextMember(&signals[i], "id");
      signalIDs_.try_emplace(std::string(id), i);
      // Generated axis and linearization signals are found by their id only.
      if (id.starts_with("axis.") || id.starts_with("linearization.")) continue;
      const std::string_view node =
          json::TextMember(objectMember(&signals[i], "binding"), "nodeId");
      signalNodes_.try_emplace(std::string(node), i);
    }
  }
  size_t first = signals.size();
  if (auto it = signalIDs_.find(key); it != signalIDs_.end()) first = it->second;
  if (auto it = signalNodes_.find(key); it != signalNodes_.end()) {
    first = std::min(first, it->second);
  }
  return first < signals.size() ? &signals[first] : nullptr;
}

json::Value numericMetadataLookup::metadata(std::string_view key) {
  if (key.empty()) return json::Value::NewObject();
  if (auto it = cache_.find(key); it != cache_.end()) return ShallowCopy(it->second);
  json::Value found;
  if (const numericMetadataEntry* e = entry(key)) {
    std::string_view index, member = e->path;
    if (const size_t close = member.find(']'); member.starts_with('[') && close != member.npos) {
      index = member.substr(1, close - 1);
      member = member.substr(close + 1);
      if (member.starts_with('.')) member.remove_prefix(1);
    }
    const json::Value effective = effectiveMemberMetadata(e->variable, member, index, e->dataType);
    found = mergeNumericPresentation({&effective});
  } else if (const json::Value* s = signal(key)) {
    found = mergeNumericPresentation({s, json::MemberOf(s, "binding")});
  } else {
    found = json::Value::NewObject();
  }
  return ShallowCopy(cache_.emplace(std::string(key), std::move(found)).first->second);
}

base::Result<json::Value> numericMetadataLookup::field(const json::Value& field,
                                                       const json::Value& binding,
                                                       const json::Value& overrides) {
  const std::string_view kind = json::TextMember(&field, "kind");
  if (kind != "number" && !wideInteger(json::TextMember(&field, "dataType"))) return field;
  const json::Value* read = objectMember(&binding, "read");
  const json::Value* write = objectMember(&binding, "write");
  const std::string_view key = NodeKey(read, write);
  std::string_view dataType = json::TextMember(read, "dataType");
  if (const numericMetadataEntry* e = entry(key)) dataType = e->dataType;
  if (dataType.empty()) dataType = json::TextMember(write, "dataType");
  const json::Value found = metadata(key);
  const json::Value merged = mergeNumericPresentation({&field, read, &found, &overrides});
  if (wideInteger(dataType)) {
    for (std::string_view lossy : {"scalingFormula", "numericTransform", "roundingMode"}) {
      if (merged.Find(lossy) != nullptr) return base::Fail(kWideScalingRefused);
    }
    if (kind == "number") return base::Fail(kWideCoordinateRefused);
  }
  base::Result<json::Value> out = cloneJSON(field);
  if (!out) return out;
  for (std::string_view key : numericPresentationKeys) out->Obj().Erase(key);
  for (const json::Member& m : merged.Obj()) out->Obj().Set(m.Key(), deepCopy(m.value));
  const json::Value* layers[] = {&overrides};
  json::Value display = numericDisplayOverrides(layers);
  if (display.IsObject() && !display.Obj().empty()) {
    out->Obj().Set("numericPresentation", std::move(display));
  }
  return out;
}

base::Status numericMetadataLookup::retentionRawMilliseconds(const json::Value& axis,
                                                             std::string_view role,
                                                             const json::Value& binding) {
  if (role != "forwardTimeHoldToLatch" && role != "reverseTimeHoldToLatch") return {};
  const json::Value* read = objectMember(&binding, "read");
  const json::Value found = metadata(NodeKey(read, objectMember(&binding, "write")));
  const json::Value merged = mergeNumericPresentation({read, &found});
  double scale = 1, offset = 0;
  if (std::string_view formula = json::TextMember(&merged, "scalingFormula"); !formula.empty()) {
    base::Result<numeric::Affine> affine = numeric::ParseScaling(formula);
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
  if (scale == 1 && offset == 0) return {};
  const std::string_view id = json::TextMember(&axis, "id");
  return Fail({"privateOptions", "configurationBuilder", "axisBindings", std::string(id), "roles",
               std::string(role), "read"},
              Fill(kHoldToLatchScaling, {json::TextMember(&axis, "label"), id, role, id, role}));
}

json::Value contract::axisMetadata(const json::Value& axis, const json::Value& builder,
                                   std::string_view coordinate,
                                   numericMetadataLookup& lookup) const {
  json::Value overrides = coordinateOverrides(&axis, coordinate);
  base::Result<json::Value> effective = effectiveAxis(axis, builder);
  if (!effective) return overrides;
  const axisRoleBindings roles = axisRoles(*effective);
  static constexpr std::string_view kPosition[] = {"positionSetpoint", "position"};
  static constexpr std::string_view kSpeed[] = {"speedSetpoint", "programSpeedSetpoint", "speed"};
  const std::span<const std::string_view> candidates =
      coordinate == "position" ? std::span<const std::string_view>(kPosition) : kSpeed;
  std::string_view key;
  for (std::string_view role : candidates) {
    key = json::TextMember(objectMember(objectMember(&roles.Bindings, role), "read"), "nodeId");
    if (!key.empty()) break;
  }
  if (key.empty()) {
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
  const json::Value found = lookup.metadata(key);
  return mergeNumericPresentation({&found, &overrides});
}

base::Status validateNumericWidgetPresentations(const json::Value& document) {
  const json::Value* configuration =
      objectMember(objectMember(&document, "options"), "configuration");
  if (configuration == nullptr) return {};
  const json::Value expanded = expandedConfigParameters(document, {});
  std::unordered_map<std::string_view, const json::Value*> parameters;
  for (const json::Value& p : listOf(&expanded)) {
    parameters.try_emplace(json::TextMember(&p, "id"), &p);
  }
  std::unordered_map<std::string_view, std::vector<const json::Value*>> references;
  for (const json::Value& r : listOf(runtimeReferences(document))) {
    references[json::TextMember(&r, "id")].push_back(&r);
  }
  for (const json::Value& widget : pageWidgets(*configuration)) {
    if (json::TextMember(&widget, "kind") != "variable") continue;
    const std::string_view parameterId = json::TextMember(&widget, "parameterId");
    const json::Value* variable = objectMember(&widget, "field");
    if (variable == nullptr) {
      auto it = parameters.find(parameterId);
      if (it != parameters.end()) variable = it->second;
    }
    if (auto shown = widgetDisplayPresentation(&widget, json::TextMember(variable, "dataType"));
        !shown) {
      return std::unexpected(shown.error());
    }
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
