/*
 * Resolves an axis's binding and works out, for each role, the read and write addresses it lands
 * on. effectiveAxis parses the builder's own binding for the axis. It then fills each of the five
 * structures' unbound node ids from the group's array binding, indexed by the axis.
 * contract::axisRoles walks the contract's role rows (operational first, define second) plus any
 * extra roles named in that effective binding. It derives each side from an explicit entry or from
 * the defining structure's node id plus a member path. axisRoleApplies and operationalApplies
 * decide from capabilities and control flags whether a role matters for an axis.
 */
#include "core/authoring/composition/internal/axisroles.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/authoring/composition/definefields.h"
#include "core/authoring/composition/variablebindings.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The structures effectiveAxis guarantees as objects in its result, filled in this order.
constexpr std::string_view kStructures[] = {"define", "program", "status", "in", "out"};

// Where a role's side lives: a member of one of the axis structures.
struct sideDefinition {
  std::string_view structure;
  std::string_view memberPath;
  std::string_view dataType;
};

struct roleDefinition {
  // Either side may be absent: an operational row may give only one, while a define row uses the
  // same side for both.
  std::optional<sideDefinition> read;
  std::optional<sideDefinition> write;
};

std::optional<sideDefinition> Side(const json::Value* side) {
  // A side that is missing or not an object yields no definition, so that side of the role is
  // never derived.
  if (side == nullptr || !side->IsObject()) return std::nullopt;
  return sideDefinition{json::TextMember(side, "structure"), json::TextMember(side, "memberPath"),
                        json::TextMember(side, "dataType")};
}

bool OneOf(std::string_view role, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), role) != names.end();
}

}  // namespace

base::Result<json::Value> effectiveAxis(const json::Value& axis, const json::Value& builder) {
  const std::string_view id = json::TextMember(&axis, "id");
  // An absent or null own binding is parsed as an empty object, so the schema still supplies its
  // defaults; the tests show empty node ids for define, program and status.
  const json::Value* own = json::NonNullMember(objectMember(&builder, "axisBindings"), id);
  base::Result<json::Value> out =
      Parse("graphicalAxisBindingSchema", own != nullptr ? *own : json::Value::NewObject());
  // A schema failure, or a result that is not an object, is returned unchanged, so the caller sees
  // the refusal.
  if (!out || !out->IsObject()) return out;
  // The group's array binding maps structure names to base addresses; both it and the index are
  // needed before any address is derived.
  const json::Value* array =
      objectMember(objectMember(&builder, "axisArrayBindings"), json::TextMember(&axis, "groupId"));
  const json::Value* index = json::NonNullMember(&axis, "index");
  json::Value* structures = editMember(&*out, "structures");
  // Creates structures when the parsed binding lacks it, so the loop below can always index it.
  if (structures == nullptr || !structures->IsObject()) {
    structures = &out->Obj().Set("structures", json::Value::NewObject());
  }
  for (std::string_view name : kStructures) {
    json::Value* structure = structures->Find(name);
    if (structure == nullptr || !structure->IsObject()) {
      structure = &structures->Obj().Set(name, json::Value::NewObject());
    }
    const json::Value* address = structure->Find("nodeId");
    // A missing, non-string or empty node id counts as unbound, so a non-empty own address always
    // wins over the array element.
    const bool unbound = address == nullptr || !address->IsString() || address->Str().empty();
    // Example from the tests: base "ns=4;s=St" with index 3 becomes "ns=4;s=St[3]", while a
    // structure with no array entry keeps an empty address.
    if (unbound && array != nullptr && index != nullptr) {
      structure->Obj().Set("nodeId",
                           json::Value::String(appendArray(json::TextMember(array, name), index)));
    }
  }
  return out;
}

axisRoleBindings contract::axisRoles(const json::Value& effective) const {
  axisRoleBindings out{{}, json::Value::NewObject()};
  std::vector<roleDefinition> definitions;
  // Maps a role to its slot in Roles and definitions; the views point into the contract's rows.
  std::unordered_map<std::string_view, size_t> at;
  // A repeated role keeps its first position but takes the later definition, so a define row
  // overrides an operational row of the same name in place.
  auto define = [&](std::string_view role, roleDefinition d) {
    auto [it, fresh] = at.try_emplace(role, out.Roles.size());
    if (fresh) {
      out.Roles.emplace_back(role);
      definitions.push_back(d);
    } else {
      definitions[it->second] = d;
    }
  };
  if (Data) {
    for (const json::Value& row : Data->AxisOperational) {
      define(json::TextMember(&row, "role"),
             {Side(json::MemberOf(&row, "read")), Side(json::MemberOf(&row, "write"))});
    }
    for (const json::Value& row : Data->AxisDefine) {
      sideDefinition side{"define", json::TextMember(&row, "memberPath"),
                          json::TextMember(&row, "dataType")};
      define(json::TextMember(&row, "role"), {side, side});
    }
  }
  const json::Value* roles = objectMember(&effective, "roles");
  // Roles from this index on come from the effective binding only and have no contract definition.
  const size_t defined = out.Roles.size();
  if (roles != nullptr) {
    for (const json::Member& m : roles->Obj()) {
      // Extra roles are appended in the order the object yields its keys; the tests show them in
      // sorted order.
      if (!at.contains(m.Key())) out.Roles.emplace_back(m.Key());
    }
  }
  const json::Value* structures = objectMember(&effective, "structures");
  for (size_t r = 0; r < out.Roles.size(); ++r) {
    const std::string& role = out.Roles[r];
    const json::Value* explicitBinding = objectMember(roles, role);
    json::Value binding = json::Value::NewObject(2);
    for (const bool write : {false, true}) {
      const std::string_view sideName = write ? "write" : "read";
      const json::Value* own = objectMember(explicitBinding, sideName);
      const std::optional<sideDefinition> def =
          r < defined ? (write ? definitions[r].write : definitions[r].read) : std::nullopt;
      // An explicit node id wins after trimming; otherwise the definition's structure node id gets
      // the member path appended, e.g. "ns=1;s=S" plus "actuation.forward" gives
      // "ns=1;s=S.actuation.forward".
      std::string address(trimText(json::TextMember(own, "nodeId")));
      if (address.empty() && def) {
        address = appendMember(json::TextMember(objectMember(structures, def->structure), "nodeId"),
                               def->memberPath);
      }
      json::Value dataType;
      if (const json::Value* t = json::NonNullMember(own, "dataType")) {
        dataType = *t;
      } else if (def) {
        dataType = json::Value::String(def->dataType);
      }
      // A side without an address is dropped, and so is a write side without a data type, as
      // happens for an extra role whose explicit write omits one.
      if (address.empty() || (write && dataType.IsNull())) continue;
      json::Value side = json::Value::NewObject(4);
      side.Obj().Set("nodeId", json::Value::String(address));
      if (!dataType.IsNull()) side.Obj().Set("dataType", dataType);
      // Only read sides carry scale and offset, defaulting to 1 and 0 when the explicit side does
      // not give them.
      if (!write) {
        const json::Value* scale = json::MemberOf(own, "scale");
        const json::Value* offset = json::MemberOf(own, "offset");
        side.Obj().Set("scale", scale != nullptr ? *scale : json::Value::Int(1));
        side.Obj().Set("offset", offset != nullptr ? *offset : json::Value::Int(0));
      }
      binding.Obj().Set(sideName, std::move(side));
    }
    // Every listed role gets an entry, an empty object when neither side survives.
    out.Bindings.Obj().Set(role, std::move(binding));
  }
  return out;
}

// Maps each operational role to the capability it depends on; percentage and speed are control
// flags given by the caller.
bool operationalApplies(const json::Value& axis, std::string_view role, bool percentage,
                        bool speed) {
  auto has = [&](std::string_view name) { return axisCapability(axis, name); };
  if (OneOf(role, {"speed", "speedSetpoint"})) return has("speed");
  if (OneOf(role, {"forward", "forwardManualCommand"})) return has("forward");
  if (OneOf(role, {"reverse", "reverseManualCommand"})) return has("reverse");
  // Position reads apply with either a measured position or position control.
  if (role == "position") return has("actualPosition") || has("positionControl");
  if (OneOf(role, {"inPosition", "positionGo", "positionSetpoint"})) return has("positionControl");
  if (role == "percentage") return percentage;
  if (OneOf(role, {"setpointReached", "programSpeedSetpoint"})) return speed;
  if (OneOf(role, {"physicalExtraStrokeForward", "physicalExtraStrokeReverse"})) {
    return has("physicalExtraStroke");
  }
  if (OneOf(role, {"softwareExtraStrokeForward", "softwareExtraStrokeReverse"})) {
    return has("softwareExtraStroke");
  }
  // These roles apply to every axis; any other role, such as a custom one, does not.
  return OneOf(role, {"analogInput", "digitalInput", "motorCurrent", "axisErrorCode",
                      "digitalOutput", "driveErrorCode"});
}

bool axisRoleApplies(const contract& c, const json::Value& axis, std::string_view role,
                     bool percentage, bool speed) {
  if (c.Data) {
    // The first define row naming the role decides, and the operational rules are then not
    // consulted; the speed limits also apply whenever speed is set.
    for (const json::Value& row : c->AxisDefine) {
      if (json::TextMember(&row, "role") != role) continue;
      return defineApplies(axis, row) ||
             (speed && (role == "speedMinimum" || role == "speedMaximum"));
    }
  }
  return operationalApplies(axis, role, percentage, speed);
}

}  // namespace authoring
