/*
 * Builds the generated signal and command records for fields, parameters, buttons and shortcuts
 * from a builder's "fieldBindings". Signals start from generatedSignal with a bound read side, and
 * commands from generatedCommand with a target that resolvedWrite picks and setCommandTarget
 * applies. Each maker returns std::nullopt when the binding it needs has no address. Internal
 * parameters instead get an empty address with their own data type. The functions keep no state
 * and leave their inputs unchanged, building every record fresh.
 */
#include "core/authoring/composition/generatedrecords.h"

#include <string>
#include <utility>

#include "core/authoring/composition/internal/building.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The binding object at `key` under "fieldBindings", or null when there is none.
const json::Value* FieldBinding(const json::Value& builder, std::string_view key) {
  return objectMember(objectMember(&builder, "fieldBindings"), key);
}

// A side whose nodeId is empty after trimming has no address.
bool Blank(const json::Value* side) { return trimText(json::TextMember(side, "nodeId")).empty(); }

// The read side at `key` when its address is not blank.
const json::Value* BoundRead(const json::Value& builder, std::string_view key) {
  const json::Value* read = objectMember(FieldBinding(builder, key), "read");
  return Blank(read) ? nullptr : read;
}

// Whether neither side at `key` has an address.
bool Unbound(const json::Value& builder, std::string_view key) {
  const json::Value* binding = FieldBinding(builder, key);
  return Blank(objectMember(binding, "read")) && Blank(objectMember(binding, "write"));
}

// Copies a present member under the same key.
void CopyPresent(const json::Value& from, std::string_view key, json::Value& to) {
  if (const json::Value* v = json::MemberOf(&from, key)) to.Obj().Set(key, *v);
}

// An empty unit adds no "unit" key.
void SetUnit(json::Value& record, const json::Value& source) {
  if (std::string_view unit = json::TextMember(&source, "unit"); !unit.empty()) {
    record.Obj().Set("unit", textValue(unit));
  }
}

// The payload type of a kind: "boolean" and "number" stand, every other kind writes text.
std::string_view PayloadType(std::string_view kind) {
  return kind == "boolean" || kind == "number" ? kind : "text";
}

// Internal parameters have no PLC address: their signal and command get an empty nodeId and the
// parameter's data type.
bool Internal(const json::Value& parameter) {
  return json::TextMember(&parameter, "source") == "internal";
}

// Structured or array parameters yield neither a signal nor a command.
bool Composite(const json::Value& parameter) {
  return isTrue(&parameter, "structured") || isTrue(&parameter, "isArray");
}

// The label of a field record: its label, else its id.
std::string_view FieldLabel(const json::Value& field) {
  std::string_view label = json::TextMember(&field, "label");
  return label.empty() ? json::TextMember(&field, "id") : label;
}

// The builder key of a button or shortcut entry.
std::string ButtonKey(const json::Value& entry, std::string_view prefix) {
  std::string_view id = json::TextMember(&entry, "id");
  return prefix == kShortcutPrefix ? std::string(kShortcutPrefix).append(id) : std::string(id);
}

}  // namespace

json::Value generatedHistory() {
  json::Value out = json::Value::NewObject(3);
  out.Obj().Set("enabled", json::Value::Bool(false));
  out.Obj().Set("mode", textValue("change"));
  out.Obj().Set("retentionDays", json::Value::Int(30));
  return out;
}

// The binding is moved into the record; callers pass a fresh or deep-copied value.
json::Value generatedSignal(std::string_view id, std::string_view label, std::string_view kind,
                            json::Value binding) {
  // Members set in key order are appended without a search.
  json::Value out = json::Value::NewObject(10);
  out.Obj().Set("binding", std::move(binding));
  out.Obj().Set("history", generatedHistory());
  out.Obj().Set("id", textValue(id));
  out.Obj().Set("kind", textValue(kind));
  out.Obj().Set("label", textValue(label));
  return out;
}

// nodeId is always set, possibly empty, while dataType is set only when the write side has one.
void setCommandTarget(json::Value& command, const json::Value& write) {
  command.Obj().Set("nodeId", textValue(json::TextMember(&write, "nodeId")));
  if (const json::Value* type = json::MemberOf(&write, "dataType")) {
    command.Obj().Set("dataType", *type);
  }
}

// Default command members in key order; callers add the target, payload, permission and feedback.
// A later Set of pulseMs replaces the 300.
json::Value generatedCommand(std::string_view id, std::string_view label, std::string_view mode) {
  json::Value out = json::Value::NewObject(16);
  out.Obj().Set("confirm", json::Value::Bool(false));
  out.Obj().Set("holdLeaseMs", json::Value::Int(1500));
  out.Obj().Set("id", textValue(id));
  out.Obj().Set("label", textValue(label));
  out.Obj().Set("mode", textValue(mode));
  out.Obj().Set("offValue", json::Value::Bool(false));
  out.Obj().Set("pulseMs", json::Value::Int(300));
  return out;
}

// Resolves the write target at `key`. A write side with an address is returned whole. When only a
// read side exists, a blank write typed from the read's string dataType, or else
// `defaultDataType`, stands in. A blank write then takes the read's address while keeping its own
// dataType. For example, read {"nodeId":"A","dataType":"Int16"} alone resolves to
// {"nodeId":"A","dataType":"Int16"}.
json::Value resolvedWrite(std::string_view key, const json::Value& builder,
                          std::string_view defaultDataType) {
  const json::Value* binding = FieldBinding(builder, key);
  const json::Value* read = objectMember(binding, "read");
  const json::Value* write = objectMember(binding, "write");
  json::Value substitute;
  if (write == nullptr && read != nullptr) {
    substitute = json::Value::NewObject(2);
    substitute.Obj().Set("nodeId", textValue(""));
    const json::Value* type = json::StringMember(read, "dataType");
    substitute.Obj().Set("dataType", type != nullptr ? *type : textValue(defaultDataType));
    write = &substitute;
  }
  if (!Blank(write)) return *write;
  json::Value out = json::Value::NewObject(2);
  out.Obj().Set("nodeId", textValue(json::TextMember(read, "nodeId")));
  if (const json::Value* type = json::MemberOf(write, "dataType")) {
    out.Obj().Set("dataType", *type);
  }
  return out;
}

// Without a bound read at the field id there is no signal; in the channel test, t2 gets none. The
// id is the field's readSignalId, and the label falls back to the field id.
std::optional<json::Value> signalFromField(const json::Value& field, const json::Value& builder,
                                           std::string_view permission) {
  const json::Value* read = BoundRead(builder, json::TextMember(&field, "id"));
  if (read == nullptr) return std::nullopt;
  json::Value out =
      generatedSignal(json::TextMember(&field, "readSignalId"), FieldLabel(field),
                      json::TextMember(&field, "kind"), bindingNumericPresentation(read, &field));
  SetUnit(out, field);
  // Presentation keys come from the field merged with its numericPresentation, and any that are
  // present overwrite the unit set just above.
  const json::Value merged =
      mergeNumericPresentation({&field, json::MemberOf(&field, "numericPresentation")});
  for (std::string_view key : {"unit", "decimals", "format", "numericFormat", "roundingMode"}) {
    CopyPresent(merged, key, out);
  }
  out.Obj().Set("permission", textValue(permission));
  return out;
}

// A command needs a writeCommandId and an address on either side at the field id.
std::optional<json::Value> commandFromField(const json::Value& field, const json::Value& builder,
                                            std::string_view permission) {
  const std::string_view commandId = json::TextMember(&field, "writeCommandId");
  const std::string_view id = json::TextMember(&field, "id");
  if (commandId.empty() || Unbound(builder, id)) return std::nullopt;
  const json::Value write = resolvedWrite(id, builder, json::TextMember(&field, "dataType"));
  json::Value out = generatedCommand(commandId, FieldLabel(field), "write");
  setCommandTarget(out, write);
  out.Obj().Set("permission", textValue(permission));
  // feedbackSignalId is set from readSignalId whether or not the read side is bound.
  out.Obj().Set("feedbackSignalId", textValue(json::TextMember(&field, "readSignalId")));
  for (std::string_view key : {"scalingFormula", "numericTransform", "roundingMode"}) {
    CopyPresent(field, key, out);
  }
  // Only number payloads carry min, max and step, copied from the field as they stand.
  const std::string_view type = PayloadType(json::TextMember(&field, "kind"));
  json::Value payload = json::Value::NewObject(4);
  payload.Obj().Set("type", textValue(type));
  if (type == "number") {
    for (std::string_view key : {"min", "max", "step"}) CopyPresent(field, key, payload);
  }
  out.Obj().Set("payload", std::move(payload));
  return out;
}

// min and max are set only when constantValue yields a number, and are stored as doubles; step is
// copied unchanged.
json::Value parameterPayload(const json::Value& parameter) {
  const std::string_view type = PayloadType(json::TextMember(&parameter, "kind"));
  json::Value out = json::Value::NewObject(4);
  out.Obj().Set("type", textValue(type));
  if (type != "number") return out;
  if (std::optional<double> min = constantValue(json::MemberOf(&parameter, "minimum"))) {
    out.Obj().Set("min", json::Value::Double(*min));
  }
  if (std::optional<double> max = constantValue(json::MemberOf(&parameter, "maximum"))) {
    out.Obj().Set("max", json::Value::Double(*max));
  }
  CopyPresent(parameter, "step", out);
  return out;
}

std::optional<json::Value> signalFromParameter(const json::Value& parameter,
                                               const json::Value& builder) {
  if (Composite(parameter)) return std::nullopt;
  const std::string_view id = json::TextMember(&parameter, "id");
  const std::string_view dataType = json::TextMember(&parameter, "dataType");
  json::Value internalRead;
  const json::Value* read = nullptr;
  // An internal parameter needs no binding; its read side is made here with an empty address, its
  // own data type, scale 1 and offset 0.
  if (Internal(parameter)) {
    internalRead = json::Value::NewObject(4);
    internalRead.Obj().Set("nodeId", textValue(""));
    internalRead.Obj().Set("dataType", textValue(dataType));
    internalRead.Obj().Set("scale", json::Value::Int(1));
    internalRead.Obj().Set("offset", json::Value::Int(0));
    read = &internalRead;
  } else if ((read = BoundRead(builder, id)) == nullptr) {
    return std::nullopt;
  }
  json::Value out = generatedSignal(
      std::string("parameter.").append(id), json::TextMember(&parameter, "label"),
      json::TextMember(&parameter, "kind"), bindingNumericPresentation(read, &parameter));
  if (Internal(parameter)) {
    // The parameter's internal block is deep-copied onto the signal.
    if (const json::Value* internal = objectMember(&parameter, "internal")) {
      out.Obj().Set("internal", deepCopy(*internal));
    }
  }
  SetUnit(out, parameter);
  // The default is set first and the loop below copies only non-null parameter values. An explicit
  // decimals value therefore wins, and an absent or null one leaves the default, such as 3 for
  // Double in the channel test.
  if (json::NonNullMember(&parameter, "decimals") == nullptr) {
    if (std::optional<int> decimals = defaultDecimals(dataType)) {
      out.Obj().Set("decimals", json::Value::Int(*decimals));
    }
  }
  for (std::string_view key : {"decimals", "format", "numericFormat", "roundingMode"}) {
    if (const json::Value* v = json::NonNullMember(&parameter, key)) out.Obj().Set(key, *v);
  }
  return out;
}

std::optional<json::Value> commandFromParameter(const json::Value& parameter,
                                                const json::Value& builder) {
  // Only read-write parameters get a command.
  if (Composite(parameter) || json::TextMember(&parameter, "access") != "read-write") {
    return std::nullopt;
  }
  const std::string_view id = json::TextMember(&parameter, "id");
  const std::string_view dataType = json::TextMember(&parameter, "dataType");
  const bool internal = Internal(parameter);
  if (!internal && Unbound(builder, id)) return std::nullopt;
  json::Value write;
  if (internal) {
    write = json::Value::NewObject(2);
    write.Obj().Set("nodeId", textValue(""));
    write.Obj().Set("dataType", textValue(dataType));
  } else {
    write = resolvedWrite(id, builder, dataType);
  }
  // The command id is the signal id plus ".write", and the command names that signal as its
  // feedback.
  const std::string signal = std::string("parameter.").append(id);
  json::Value out =
      generatedCommand(signal + ".write", json::TextMember(&parameter, "label"), "write");
  setCommandTarget(out, write);
  out.Obj().Set("payload", parameterPayload(parameter));
  out.Obj().Set("permission", textValue(kCommandPermission));
  out.Obj().Set("feedbackSignalId", textValue(signal));
  if (internal) {
    // Carries the id from the parameter's internal block; it is empty when that block or its id is
    // missing.
    out.Obj().Set("internalId",
                  textValue(json::TextMember(objectMember(&parameter, "internal"), "id")));
  }
  for (std::string_view key : {"scalingFormula", "numericTransform", "roundingMode"}) {
    CopyPresent(parameter, key, out);
  }
  return out;
}

// `condition` is a suffix such as "visibility" or "enable". An entry with a non-empty
// "<condition>Expression" gets no signal. The id joins prefix, entry id and condition, as in
// "function.b1.visibility".
std::optional<json::Value> conditionSignal(const json::Value& entry, const json::Value& builder,
                                           std::string_view condition, std::string_view prefix) {
  if (!json::TextMember(&entry, std::string(condition) + "Expression").empty()) {
    return std::nullopt;
  }
  const std::string id =
      std::string(prefix).append(json::TextMember(&entry, "id")).append(".").append(condition);
  const json::Value* read = BoundRead(builder, id);
  if (read == nullptr) return std::nullopt;
  const std::string label =
      std::string(json::TextMember(&entry, "label"))
          .append(condition == "visibility" ? " visibilita" : " abilitazione");
  // The bound read side is deep-copied as the binding, with no numeric presentation added.
  return generatedSignal(id, label, "boolean", deepCopy(*read));
}

std::optional<json::Value> buttonSignal(const json::Value& entry, const json::Value& builder,
                                        std::string_view prefix) {
  // For function button "b1" with a read at key "b1", this yields signal "function.b1.feedback"
  // labelled with " stato" appended.
  const json::Value* read = BoundRead(builder, ButtonKey(entry, prefix));
  if (read == nullptr) return std::nullopt;
  const std::string_view id = json::TextMember(&entry, "id");
  return generatedSignal(std::string(prefix).append(id).append(".feedback"),
                         std::string(json::TextMember(&entry, "label")).append(" stato"), "boolean",
                         deepCopy(*read));
}

std::optional<json::Value> buttonCommand(const json::Value& entry, const json::Value& builder,
                                         std::string_view prefix, bool withFeedback) {
  const std::string key = ButtonKey(entry, prefix);
  const bool function = prefix == kFunctionPrefix;
  // Function buttons need an explicit write member in their binding, even a blank one; shortcuts
  // do not.
  if (function && objectMember(FieldBinding(builder, key), "write") == nullptr) {
    return std::nullopt;
  }
  if (Unbound(builder, key)) return std::nullopt;
  // With only a read side, the read address becomes the target, typed Boolean unless the read
  // names a type.
  const json::Value write = resolvedWrite(key, builder, "Boolean");
  const std::string_view id = json::TextMember(&entry, "id");
  std::string_view label = json::TextMember(&entry, "label");
  // Only function buttons fall back to their id when unlabelled.
  if (function && label.empty()) label = id;
  const std::string commandId = std::string(prefix).append(id);
  json::Value out = generatedCommand(
      commandId, label, json::TextMember(&entry, "mode") == "toggle" ? "toggle" : "hold");
  setCommandTarget(out, write);
  json::Value payload = json::Value::NewObject(1);
  payload.Obj().Set("type", textValue("none"));
  out.Obj().Set("payload", std::move(payload));
  out.Obj().Set("value", json::Value::Bool(true));
  out.Obj().Set("permission", textValue(kCommandPermission));
  if (prefix == kShortcutPrefix) {
    // A numeric pulseMs on a shortcut replaces the default 300; the channel test's shortcut gets
    // 500.
    if (const json::Value* pulse = json::NonNullMember(&entry, "pulseMs");
        pulse != nullptr && pulse->IsNumber()) {
      out.Obj().Set("pulseMs", *pulse);
    }
  }
  // The feedback id matches the id that buttonSignal makes for the same entry and prefix.
  if (withFeedback) out.Obj().Set("feedbackSignalId", textValue(commandId + ".feedback"));
  return out;
}

}  // namespace authoring
