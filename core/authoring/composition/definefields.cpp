/*
 * Builds the field records of axis Define blocks and linearization blocks from the contract's
 * tables, and the PLC binding of one linearization role. defineFields keeps only the AxisDefine
 * rows that defineApplies admits from the axis's capabilities. linearFields and linearBinding both
 * walk the Linearization rows, so a field and its binding agree on role, data type and
 * writability. All three return an empty array or object when the contract has no Data. Ids join
 * the axis or block id with the role, or with its token from roleToken, and field signal ids match
 * the command ids plus ".write".
 */
#include "core/authoring/composition/definefields.h"

#include <algorithm>
#include <string>

#include "core/authoring/composition/variablebindings.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/module/definefields.h"
#include "core/json/member.h"

namespace authoring {

// The tests show the string "true" for speed counting as absent.
bool axisCapability(const json::Value& axis, std::string_view name) {
  return isTrue(objectMember(&axis, "capabilities"), name);
}

// Role checks come before group checks, so a direction row is decided by its direction capability
// alone, whatever its group. Rows of any other group are always kept.
bool defineApplies(const json::Value& axis, const json::Value& row) {
  auto has = [&](std::string_view name) { return axisCapability(axis, name); };
  const std::string_view role = json::TextMember(&row, "role");
  if (role == "forwardMovementType" || role == "forwardTimeHoldToLatch") return has("forward");
  if (role == "reverseMovementType" || role == "reverseTimeHoldToLatch") return has("reverse");
  const std::string_view group = json::TextMember(&row, "group");
  if (group == "motor") return has("speed");
  if (group == "positioner") return has("actualPosition") || has("positionControl");
  if (group == "extrastroke") return has("physicalExtraStroke") || has("softwareExtraStroke");
  return true;
}

namespace {

// Copies only a present member, optionally under a new name, such as minimum to min.
void CopyMember(const json::Value& from, std::string_view key, json::Value& to,
                std::string_view as) {
  if (const json::Value* v = from.Find(key)) to.Obj().Set(as, *v);
}

// An empty, non-string or absent unit leaves the field without a "unit" key; an empty speedUnit in
// the tests gives none.
void SetUnit(json::Value& field, const json::Value* unit) {
  if (unit != nullptr && unit->IsString() && !unit->Str().empty()) field.Obj().Set("unit", *unit);
}

}  // namespace

// For axis "x1" and role speedMaximum, whose token is "speedmaximum", this yields field id
// "axis.x1.define.speedmaximum", read signal "axis.x1.speedmaximum" and write command
// "axis.x1.speedmaximum.write". The fields follow the table's row order.
json::Value contract::defineFields(const json::Value& axis) const {
  json::Value out = json::Value::NewArray();
  if (!Data) return out;
  const std::string_view id = json::TextMember(&axis, "id");
  for (const json::Value& row : Data->AxisDefine) {
    if (!defineApplies(axis, row)) continue;
    const std::string_view role = json::TextMember(&row, "role");
    const std::string token = roleToken(role);
    const std::string signal = std::string("axis.").append(id).append(".").append(token);
    json::Value field = json::Value::NewObject(14);
    field.Obj().Set("id", json::Value::String(
                              std::string("axis.").append(id).append(".define.").append(token)));
    for (const char* key : {"label", "kind", "dataType"}) CopyMember(row, key, field, key);
    field.Obj().Set("readSignalId", json::Value::String(signal));
    field.Obj().Set("writeCommandId", json::Value::String(signal + ".write"));
    field.Obj().Set("role", json::Value::String(role));
    field.Obj().Set("visible", json::Value::Bool(true));
    const std::string_view source = json::TextMember(&row, "unitSource");
    const std::string_view dataType = json::TextMember(&row, "dataType");
    // decimals stays null when a speed or position row finds no non-null DecimalPlaces on the
    // axis, and no "decimals" key is written then. Other rows get 3 for Float or Double and 0 for
    // any other type.
    json::Value decimals;
    if (source == "speed" || source == "position") {
      const std::string prefix(source);
      SetUnit(field, axis.Find(prefix + "Unit"));
      if (const json::Value* d = json::NonNullMember(&axis, prefix + "DecimalPlaces"))
        decimals = *d;
    } else {
      decimals = json::Value::Int(dataType == "Float" || dataType == "Double" ? 3 : 0);
    }
    // Only number fields take decimals, so the Boolean "enabled" field has none.
    if (json::TextMember(&row, "kind") == "number" && !decimals.IsNull()) {
      field.Obj().Set("decimals", decimals);
    }
    // The table's minimum and maximum are stored as min and max; the tests show 4294967295 as the
    // maximum of forwardTimeHoldToLatch.
    CopyMember(row, "minimum", field, "min");
    CopyMember(row, "maximum", field, "max");
    CopyMember(row, "step", field, "step");
    out.Arr().push_back(std::move(field));
  }
  return out;
}

// `prefix` is the block id, so role x1 in block "blk" becomes id "blk.x1" with read signal
// "define.blk.x1". Absent xDecimals or yDecimals count as 3.
json::Value contract::linearFields(const json::Value& linearization,
                                   std::string_view prefix) const {
  json::Value out = json::Value::NewArray();
  if (!Data) return out;
  const double x = numeric(json::MemberOf(&linearization, "xDecimals")).value_or(3);
  const double y = numeric(json::MemberOf(&linearization, "yDecimals")).value_or(3);
  for (const json::Value& row : Data->Linearization) {
    const std::string_view role = json::TextMember(&row, "role");
    const std::string id = std::string(prefix).append(".").append(role);
    json::Value field = json::Value::NewObject(14);
    field.Obj().Set("id", json::Value::String(id));
    std::string label(role);
    // Only ASCII lowercase letters are raised, so "x1" becomes "X1". calcType gets its own label
    // below instead.
    std::transform(label.begin(), label.end(), label.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    field.Obj().Set("label", json::Value::String(role == "calcType" ? "Calculation type" : label));
    field.Obj().Set("role", json::Value::String(role));
    field.Obj().Set("kind", json::Value::String("number"));
    CopyMember(row, "dataType", field, "dataType");
    field.Obj().Set("visible", json::Value::Bool(true));
    field.Obj().Set("readSignalId", json::Value::String("define." + id));
    // Only writable rows get a write command; the tests show role "x" without one.
    if (isTrue(&row, "writable")) {
      field.Obj().Set("writeCommandId", json::Value::String("define." + id + ".write"));
    }
    // Decimals by role: roles starting with x take xDecimals and xUnit, roles starting with y and
    // q take yDecimals and yUnit, and calcType gets 0 with range 0 to 1 in steps of 1. m takes the
    // largest of 3, x and y, so xDecimals 5 with yDecimals 1 gives m 5 and q 1. Any other role
    // takes yDecimals.
    double decimals = y;
    if (role.starts_with('x')) {
      SetUnit(field, linearization.Find("xUnit"));
      decimals = x;
    } else if (role.starts_with('y') || role == "q") {
      SetUnit(field, linearization.Find("yUnit"));
    } else if (role == "calcType") {
      decimals = 0;
      field.Obj().Set("min", json::Value::Int(0));
      field.Obj().Set("max", json::Value::Int(1));
      field.Obj().Set("step", json::Value::Int(1));
    } else if (role == "m") {
      decimals = std::max({3.0, x, y});
    }
    field.Obj().Set("decimals", json::Value::Double(decimals));
    out.Arr().push_back(std::move(field));
  }
  return out;
}

// Returns an empty object when the contract has no Data or no row has `role`. The tests show this
// for "unknown".
json::Value contract::linearBinding(const json::Value& linearization, const json::Value& builder,
                                    std::string_view role) const {
  json::Value out = json::Value::NewObject(2);
  if (!Data) return out;
  const json::Value* row = nullptr;
  for (const json::Value& r : Data->Linearization) {
    if (json::TextMember(&r, "role") == role) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) return out;
  const json::Value* own = objectMember(objectMember(&builder, "linearizationBindings"),
                                        json::TextMember(&linearization, "id"));
  const json::Value* group = objectMember(objectMember(&builder, "linearizationArrayBindings"),
                                          json::TextMember(&linearization, "groupId"));
  // The row's "structure" names which member of the linearization's binding holds the base
  // address.
  const std::string_view structure = json::TextMember(row, "structure");
  std::string base(trimText(json::TextMember(own, structure)));
  const json::Value* index = json::NonNullMember(&linearization, "index");
  // The array group is consulted only when the linearization's own binding gives no base and it
  // has a non-null index. Group "g" at "ns=4;s=Lin" with index 2 gives "ns=4;s=Lin[2]", and role
  // x1 then derives "ns=4;s=Lin[2].x1".
  if (base.empty() && index != nullptr) {
    base = appendArray(json::TextMember(group, structure), index);
  }
  const std::string derived = appendMember(base, role);
  const json::Value* roleBinding = objectMember(objectMember(own, "roles"), role);
  const json::Value* explicitRead = objectMember(roleBinding, "read");
  const json::Value* explicitWrite = objectMember(roleBinding, "write");
  const std::string_view readAddress = trimText(json::TextMember(explicitRead, "nodeId"));
  std::string_view writeAddress = trimText(json::TextMember(explicitWrite, "nodeId"));
  // With no explicit write address, the write side reuses the explicit read address. An explicit
  // read of "ns=4;s=Explicit" for x1 thus also becomes its write address, typed from the row
  // because there is no explicit write.
  if (writeAddress.empty()) writeAddress = readAddress;
  auto dataType = [&](const json::Value* side) {
    const json::Value* t = json::NonNullMember(side, "dataType");
    return t != nullptr ? *t : json::Value::String(json::TextMember(row, "dataType"));
  };
  // Explicit addresses win over the derived one. When both are empty the read side is left out, as
  // for a group linearization without an index.
  const std::string read = readAddress.empty() ? derived : std::string(readAddress);
  if (!read.empty()) {
    json::Value side = json::Value::NewObject(4);
    side.Obj().Set("nodeId", json::Value::String(read));
    side.Obj().Set("dataType", dataType(explicitRead));
    // Scale and offset are fixed at 1 and 0; an explicit scale of 9 in the builder is not taken.
    side.Obj().Set("scale", json::Value::Int(1));
    side.Obj().Set("offset", json::Value::Int(0));
    out.Obj().Set("read", std::move(side));
  }
  // Writable rows always get a write side, even with an empty address, as the index-less case
  // shows with nodeId "".
  if (isTrue(row, "writable")) {
    json::Value side = json::Value::NewObject(2);
    side.Obj().Set("nodeId",
                   json::Value::String(writeAddress.empty() ? derived : std::string(writeAddress)));
    side.Obj().Set("dataType", dataType(explicitWrite));
    out.Obj().Set("write", std::move(side));
  }
  return out;
}

}  // namespace authoring
