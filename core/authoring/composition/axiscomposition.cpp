/*
 * Generates an axis's signal and command records from its role bindings and writes the ids of
 * those records back into the axis's signals and commands maps. composeAxes builds per-call state:
 * control sets from function blocks and resource selections, the contract's Define roles and a
 * numeric metadata lookup. It resolves role bindings when the projection has a variable catalog,
 * then runs one axisComposer per non-virtual axis. Each composer removes map entries it generated
 * before that no longer hold, then visits the roles in order and appends to the shared arrays. The
 * first failure returns at once, leaving earlier axes already composed.
 */
#include "core/authoring/composition/axiscomposition.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/authoring/composition/definefields.h"
#include "core/authoring/composition/generatedrecords.h"
#include "core/authoring/composition/internal/axisroles.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/composition/numericmetadata.h"
#include "core/authoring/composition/pageprojection.h"
#include "core/authoring/composition/variablebindings.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/module/definefields.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Roles whose values are numbers; any other role without a Define field becomes boolean.
constexpr std::string_view kNumericRoles[] = {
    "programSpeedSetpoint", "speedSetpoint", "positionSetpoint", "speed",          "speedMaximum",
    "speedMinimum",         "position",      "percentage",       "driveErrorCode", "axisErrorCode",
    "motorCurrent",         "digitalInput",  "analogInput",      "digitalOutput"};
// Roles that get a command when their write side is bound; custom and Define roles get one too.
constexpr std::string_view kCommandRoles[] = {
    "programSpeedSetpoint", "forward",    "reverse",   "speedSetpoint",
    "positionSetpoint",     "positionGo", "percentage"};
// Command roles written with a number payload in mode write; the other command roles send true.
constexpr std::string_view kNumericCommandRoles[] = {"programSpeedSetpoint", "speedSetpoint",
                                                     "positionSetpoint", "percentage"};
// Define roles whose values the panel shows without the Define read permission.
constexpr std::string_view kOpenDefineRoles[] = {"enabled",
                                                 "speedMaximum",
                                                 "speedMinimum",
                                                 "forwardMovementType",
                                                 "reverseMovementType",
                                                 "forwardTimeHoldToLatch",
                                                 "reverseTimeHoldToLatch"};

// Linear membership test over one of the role tables.
template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view role) {
  return std::find(std::begin(list), std::end(list), role) != std::end(list);
}

// A side is bound only when its nodeId is non-empty after trimming.
bool Bound(const json::Value* side) { return !trimText(json::TextMember(side, "nodeId")).empty(); }

// The step of a setpoint shown with `decimals` places: one correctly rounded division, so 2 gives
// exactly the double written 0.01.
json::Value Step(const json::Value& decimals) {
  // When numeric yields no value the exponent is 0, giving step 1; decimals 3 gives 1/1000.
  return json::Value::Double(1.0 / std::pow(10.0, numeric(decimals).value_or(0)));
}

// The axes that a function block or a resource selection puts under percentage or speed
// control, and the virtual axes of the resource selections.
struct controlSets {
  std::unordered_set<std::string> percentage, speed, virtuals;
};

// Function blocks add their axisId according to their template. An axis resource selection marks
// its virtual axis and puts all its selected axis ids under percentage control when its roles
// include percentage. It puts them under speed control when its roles include
// programSpeedSetpoint.
controlSets ControlSets(const json::Value& projected,
                        const std::vector<resourceSelectionPlan>& plans) {
  controlSets out;
  for (const json::Value& block : functionBlocks(projected)) {
    const std::string_view kind = json::TextMember(&block, "template");
    const std::string axis(json::TextMember(&block, "axisId"));
    if (kind == "percentage-control") out.percentage.insert(axis);
    if (kind == "speed-control") out.speed.insert(axis);
  }
  for (const resourceSelectionPlan& plan : plans) {
    if (plan.kind != "axis") continue;
    out.virtuals.insert(plan.virtualID);
    auto has = [&](std::string_view role) {
      return std::find(plan.roles.begin(), plan.roles.end(), role) != plan.roles.end();
    };
    if (has("percentage")) out.percentage.insert(plan.ids.begin(), plan.ids.end());
    if (has("programSpeedSetpoint")) out.speed.insert(plan.ids.begin(), plan.ids.end());
  }
  return out;
}

// What every axis of one call shares: the role tokens met so far and the Define roles.
struct composition {
  // Maps a role name to its roleToken, computed once per call.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> tokens;
  // Views of the role texts of the contract's AxisDefine rows, which must outlive this set.
  std::unordered_set<std::string_view> defineRoles;
  // Maps a role name to its axis coordinate role from the contract.
  std::unordered_map<std::string, std::string_view, TextHash, std::equal_to<>> coordinates;

  std::string_view coordinate(const contract& c, std::string_view role) {
    auto it = coordinates.find(role);
    if (it == coordinates.end()) {
      it = coordinates.emplace(std::string(role), c.axisCoordinateRole(role)).first;
    }
    return it->second;
  }

  // The returned reference stays valid after later insertions, because unordered_map keeps element
  // addresses across a rehash.
  const std::string& token(std::string_view role) {
    auto it = tokens.find(role);
    if (it == tokens.end()) it = tokens.emplace(std::string(role), roleToken(role)).first;
    return it->second;
  }
};

// One axis under composition.
class axisComposer {
 public:
  // Custom commands are keyed as custom.<id>, the name a role has when it refers to one. Only the
  // first command or Define field with a given id or role is kept. Decimals default to 3 for speed
  // and 0 for position when the axis has no numeric value.
  axisComposer(const contract& c, json::Value& axis, const axisRoleBindings& roles,
               const controlSets& sets, numericMetadataLookup& lookup, composition& shared)
      : c_(c),
        axis_(axis),
        roles_(roles),
        lookup_(lookup),
        shared_(shared),
        id_(json::TextMember(&axis, "id")) {
    percentage_ = sets.percentage.contains(std::string(id_));
    speed_ = sets.speed.contains(std::string(id_));
    for (const json::Value& command : listMember(&axis, "customCommands")) {
      customs_.try_emplace("custom." + std::string(json::TextMember(&command, "id")), &command);
    }
    defineFields_ = c.defineFields(axis);
    for (const json::Value& field : defineFields_.Arr()) {
      fields_.try_emplace(json::TextMember(&field, "role"), &field);
    }
    speedDecimals_ = Decimals("speedDecimalPlaces", 3);
    positionDecimals_ = Decimals("positionDecimalPlaces", 0);
  }

  // Both maps must be cleaned before the role pass, which writes back the entries it still
  // generates; roles are visited in the order axisRoles gave.
  base::Status compose(json::Value& signals, json::Value& commands) {
    Clean("signals", "read");
    Clean("commands", "write");
    for (const std::string& role : roles_.Roles) {
      if (auto s = Role(role, signals, commands); !s) return s;
    }
    return {};
  }

 private:
  json::Value Decimals(std::string_view key, int64_t fallback) const {
    const json::Value* v = axis_.Find(key);
    return v != nullptr && v->IsNumber() ? *v : json::Value::Int(fallback);
  }

  const json::Value* Custom(std::string_view role) const {
    auto it = customs_.find(role);
    return it != customs_.end() ? it->second : nullptr;
  }

  const json::Value* Side(std::string_view role, std::string_view side) const {
    return objectMember(objectMember(&roles_.Bindings, role), side);
  }

  // Caches axisRoleApplies per role, since both Clean and Role ask.
  bool Applies(std::string_view role) {
    auto it = applies_.find(role);
    if (it == applies_.end()) {
      it =
          applies_.emplace(std::string(role), axisRoleApplies(c_, axis_, role, percentage_, speed_))
              .first;
    }
    return it->second;
  }

  // The presentation overrides of a coordinate of the axis, made once per coordinate.
  const json::Value& Overrides(std::string_view coordinate) {
    auto it = overrides_.find(coordinate);
    if (it == overrides_.end()) {
      it = overrides_.emplace(coordinate, coordinateOverrides(&axis_, coordinate)).first;
    }
    return it->second;
  }

  // For example, axis a1 and role speed give axis.a1. followed by the cached token of speed.
  std::string GeneratedID(std::string_view role) const {
    return std::string("axis.").append(id_).append(".").append(shared_.token(role));
  }

  std::string SignalID(std::string_view role) const {
    if (const json::Value* custom = Custom(role)) {
      return axisCustomSignalID(id_, json::TextMember(custom, "id"));
    }
    return GeneratedID(role);
  }

  // Custom roles use the custom command id; generated commands add .write to the signal-style id.
  std::string CommandID(std::string_view role) const {
    if (const json::Value* custom = Custom(role)) {
      return axisCustomCommandID(id_, json::TextMember(custom, "id"));
    }
    return GeneratedID(role) + ".write";
  }

  // Drops the entries of the map `key` that name the record generated for their role, unless the
  // role still applies and has an address on `side`; the generation below writes them again.
  void Clean(std::string_view key, std::string_view side) {
    json::Value* map = axis_.Find(key);
    if (map == nullptr || !map->IsObject()) return;
    const bool command = key == "commands";
    std::vector<std::string> stale;
    for (const json::Member& m : map->Obj()) {
      const std::string_view role = m.Key();
      const std::string_view value = json::TextOf(&m.value);
      const bool custom = Custom(role) != nullptr;
      std::string literal = std::string("axis.").append(id_).append(".").append(role);
      if (command) literal += ".write";
      // An entry counts as generated when it holds the current generated id or, for a non-custom
      // role, the untokenised axis.<id>.<role> form. Any other value was set by hand and stays.
      if (value != (command ? CommandID(role) : SignalID(role)) && (custom || value != literal)) {
        continue;
      }
      // A custom role's generated entry is always dropped here; Role writes it back when that side
      // is bound.
      if (custom || !Applies(role) || !Bound(Side(role, side))) stale.emplace_back(role);
    }
    // Erasing after the scan keeps the member iteration valid.
    for (const std::string& role : stale) map->Obj().Erase(role);
  }

  // Custom roles that are not Define roles are composed even when axisRoleApplies says no. Without
  // a Define field the role gets a synthetic field: kind number or boolean, with the read side's
  // dataType, or else the write side's. A role with no binding is checked and looked up with an
  // empty object.
  base::Status Role(const std::string& role, json::Value& signals, json::Value& commands) {
    const json::Value* custom = Custom(role);
    const bool define = shared_.defineRoles.contains(role);
    if ((define || custom == nullptr) && !Applies(role)) return {};
    const json::Value* read = Side(role, "read");
    const json::Value* write = Side(role, "write");
    auto found = fields_.find(role);
    const json::Value* defineField = found != fields_.end() ? found->second : nullptr;
    json::Value field;
    if (defineField != nullptr) {
      field = *defineField;
    } else {
      field = json::Value::NewObject(2);
      field.Obj().Set("kind", textValue(In(kNumericRoles, role) ? "number" : "boolean"));
      const json::Value* type = json::StringMember(read, "dataType");
      if (type == nullptr) type = json::StringMember(write, "dataType");
      if (type != nullptr) field.Obj().Set("dataType", *type);
    }
    const json::Value* own = roles_.Bindings.Find(role);
    const json::Value none = own != nullptr ? json::Value() : json::Value::NewObject();
    const json::Value* binding = own != nullptr ? own : &none;
    if (auto s = lookup_.retentionRawMilliseconds(axis_, role, *binding); !s) return s;
    const json::Value& overrides = Overrides(shared_.coordinate(c_, role));
    base::Result<json::Value> inherited = lookup_.field(field, *binding, overrides);
    if (!inherited) return std::unexpected(inherited.error());
    if (Bound(read)) {
      json::Value signal = Signal(role, custom, defineField, *read, *inherited);
      // The signals entry is written before the command because DefineCommand reads it for its
      // feedback id.
      objectIn(axis_, "signals").Obj().Set(role, textValue(SignalID(role)));
      signals.Arr().push_back(std::move(signal));
    }
    // A bound write side makes a command only for command roles, custom roles and Define roles.
    if (Bound(write) && (In(kCommandRoles, role) || custom != nullptr || defineField != nullptr)) {
      json::Value command = defineField != nullptr
                                ? DefineCommand(role, *defineField, *write, *inherited)
                                : Command(role, custom, *write, *inherited);
      objectIn(axis_, "commands").Obj().Set(role, textValue(CommandID(role)));
      commands.Arr().push_back(std::move(command));
    }
    return {};
  }

  // A signal is numeric for a numeric role or a Define field of kind number, text for Define kind
  // text, and boolean otherwise. Decimals come from the Define field, then the axis's speed places
  // for speed and speedMaximum or its position places for position, else 1. So speedMinimum shows
  // one place.
  json::Value Signal(std::string_view role, const json::Value* custom,
                     const json::Value* defineField, const json::Value& read,
                     const json::Value& inherited) const {
    const std::string_view defineKind = json::TextMember(defineField, "kind");
    const bool number = In(kNumericRoles, role) || defineKind == "number";
    std::string label;
    if (defineField != nullptr) {
      label = json::TextMember(defineField, "label");
    } else if (custom != nullptr) {
      label = json::TextMember(custom, "label");
    } else {
      label = std::string(json::TextMember(&axis_, "label")).append(" ").append(role);
    }
    json::Value out =
        generatedSignal(SignalID(role), label,
                        number                 ? "number"
                        : defineKind == "text" ? "text"
                                               : "boolean",
                        number ? bindingNumericPresentation(&read, &inherited) : deepCopy(read));
    if (number) {
      json::Value decimals = json::Value::Int(1);
      if (const json::Value* own = json::NonNullMember(defineField, "decimals")) {
        decimals = *own;
      } else if (role == "speed" || role == "speedMaximum") {
        decimals = speedDecimals_;
      } else if (role == "position") {
        decimals = positionDecimals_;
      }
      out.Obj().Set("decimals", std::move(decimals));
      for (std::string_view key : numericPresentationKeys) {
        if (const json::Value* v = json::NonNullMember(&inherited, key)) {
          out.Obj().Set(key, deepCopy(*v));
        }
      }
    }
    if (std::string_view unit = json::TextMember(defineField, "unit"); !unit.empty()) {
      out.Obj().Set("unit", textValue(unit));
    }
    if (shared_.defineRoles.contains(role) && !In(kOpenDefineRoles, role)) {
      out.Obj().Set("permission", textValue(kDefineReadPermission));
    }
    return out;
  }

  // Copies only non-null scaling members, each as a deep copy.
  static void CopyScaling(const json::Value& inherited, json::Value& command) {
    for (std::string_view key : {"scalingFormula", "numericTransform", "roundingMode"}) {
      if (const json::Value* v = json::NonNullMember(&inherited, key)) {
        command.Obj().Set(key, deepCopy(*v));
      }
    }
  }

  // Define commands always use mode write and the Define write permission. The payload type
  // follows the inherited kind, and anything other than boolean or number is sent as text. A
  // number payload carries whatever min, max and step members the inherited field has, null ones
  // included.
  json::Value DefineCommand(std::string_view role, const json::Value& defineField,
                            const json::Value& write, const json::Value& inherited) const {
    json::Value out =
        generatedCommand(CommandID(role), json::TextMember(&defineField, "label"), "write");
    setCommandTarget(out, write);
    const std::string_view kind = json::TextMember(&inherited, "kind");
    const std::string_view type = kind == "boolean" || kind == "number" ? kind : "text";
    json::Value payload = json::Value::NewObject(4);
    payload.Obj().Set("type", textValue(type));
    if (type == "number") {
      for (std::string_view key : {"min", "max", "step"}) {
        if (const json::Value* v = json::MemberOf(&inherited, key)) payload.Obj().Set(key, *v);
      }
    }
    out.Obj().Set("payload", std::move(payload));
    out.Obj().Set("permission", textValue(kDefineWritePermission));
    CopyScaling(inherited, out);
    // The feedback id comes from the axis's signals map: either the entry Role has just written or
    // a hand-set one that Clean kept.
    if (std::string_view signal = json::TextMember(objectMember(&axis_, "signals"), role);
        !signal.empty()) {
      out.Obj().Set("feedbackSignalId", textValue(signal));
    }
    return out;
  }

  // Without a custom command the label is the axis label plus the role. The mode is write for
  // numeric roles, the axis's positionButtonMode for positionGo when set, and hold otherwise.
  // Numeric payloads get a step from the speed or position decimals and copy scaling; others are
  // of type none with value true.
  json::Value Command(std::string_view role, const json::Value* custom, const json::Value& write,
                      const json::Value& inherited) const {
    const bool numericCommand = In(kNumericCommandRoles, role);
    std::string label;
    std::string_view mode = "hold";
    if (custom != nullptr) {
      label = json::TextMember(custom, "label");
      mode = json::TextMember(custom, "mode");
    } else {
      label = std::string(json::TextMember(&axis_, "label")).append(" ").append(role);
      if (numericCommand) {
        mode = "write";
      } else if (role == "positionGo") {
        if (std::string_view own = json::TextMember(&axis_, "positionButtonMode"); !own.empty()) {
          mode = own;
        }
      }
    }
    json::Value out = generatedCommand(CommandID(role), label, mode);
    setCommandTarget(out, write);
    out.Obj().Set("permission", textValue(kCommandPermission));
    json::Value payload = json::Value::NewObject(2);
    if (numericCommand) {
      payload.Obj().Set("type", textValue("number"));
      if (role == "speedSetpoint" || role == "programSpeedSetpoint") {
        payload.Obj().Set("step", Step(speedDecimals_));
      } else if (role == "positionSetpoint") {
        payload.Obj().Set("step", Step(positionDecimals_));
      }
      CopyScaling(inherited, out);
    } else {
      payload.Obj().Set("type", textValue("none"));
      out.Obj().Set("value", json::Value::Bool(true));
    }
    out.Obj().Set("payload", std::move(payload));
    // Jogging shows the manual command's state when that is bound.
    std::string feedback(role);
    // For example, forward with a bound forwardManualCommand read points its feedback at the
    // generated id of forwardManualCommand instead of forward.
    if (role == "forward" || role == "reverse") {
      if (Bound(Side(feedback + "ManualCommand", "read"))) feedback += "ManualCommand";
    }
    // Custom roles point at their .feedback signal id; only the read side of the feedback role is
    // checked.
    if (Bound(Side(feedback, "read"))) {
      out.Obj().Set("feedbackSignalId",
                    textValue(custom != nullptr ? SignalID(role) : GeneratedID(feedback)));
    }
    return out;
  }

  const contract& c_;
  json::Value& axis_;
  const axisRoleBindings& roles_;
  numericMetadataLookup& lookup_;
  composition& shared_;
  std::string_view id_;
  // Keys own their text: a role named by a map entry outlives the entry.
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> applies_;
  // Keyed by the coordinate views returned by composition::coordinate.
  std::unordered_map<std::string_view, json::Value> overrides_;
  bool percentage_ = false, speed_ = false;
  std::unordered_map<std::string, const json::Value*, TextHash, std::equal_to<>> customs_;
  json::Value defineFields_;
  // The keys view role texts inside defineFields_, which is not changed after construction.
  std::unordered_map<std::string_view, const json::Value*> fields_;
  json::Value speedDecimals_, positionDecimals_;
};

}  // namespace

// Same form as GeneratedID, without the cache.
std::string axisSignalID(std::string_view axis, std::string_view role) {
  return std::string("axis.").append(axis).append(".").append(roleToken(role));
}

// For example, axis x and command c give axis.x.custom.c.feedback; the command id is
// axis.x.custom.c.
std::string axisCustomSignalID(std::string_view axis, std::string_view command) {
  return axisCustomCommandID(axis, command) + ".feedback";
}

std::string axisCustomCommandID(std::string_view axis, std::string_view command) {
  return std::string("axis.").append(axis).append(".custom.").append(command);
}

base::Status contract::composeAxes(const json::Value& document, json::Value& projected,
                                   const json::Value& builder,
                                   const std::vector<resourceSelectionPlan>& plans,
                                   json::Value& signals, json::Value& commands) const {
  numericMetadataLookup lookup = newNumericMetadataLookup(document);
  const controlSets sets = ControlSets(projected, plans);
  json::Value* axes = editMember(&projected, "axes");
  if (axes == nullptr || !axes->IsArray()) return {};
  composition shared;
  // Without contract data no role counts as a Define role.
  if (Data) {
    for (const json::Value& row : Data->AxisDefine) {
      shared.defineRoles.insert(json::TextMember(&row, "role"));
    }
  }
  std::optional<variableResolver> resolver;
  // Bindings are resolved through variables only when the projection has variableCatalogVersion.
  if (projected.Find("variableCatalogVersion") != nullptr) resolver.emplace(document);
  for (json::Value& axis : axes->Arr()) {
    if (!axis.IsObject()) continue;
    // Virtual axes of resource selections are not composed here.
    if (sets.virtuals.contains(std::string(json::TextMember(&axis, "id")))) continue;
    // effectiveAxis of the axis and builder supplies the role bindings, while the composer edits
    // the projected axis itself.
    base::Result<json::Value> effective = effectiveAxis(axis, builder);
    if (!effective) return std::unexpected(effective.error());
    axisRoleBindings roles = axisRoles(*effective);
    if (resolver) {
      for (const std::string& role : roles.Roles) {
        json::Value* binding = roles.Bindings.Find(role);
        if (binding == nullptr) continue;
        base::Result<json::Value> resolved = resolver->fieldBinding(*binding);
        if (!resolved) return std::unexpected(resolved.error());
        *binding = std::move(*resolved);
      }
    }
    axisComposer composer(*this, axis, roles, sets, lookup, shared);
    if (auto s = composer.compose(signals, commands); !s) return s;
  }
  return {};
}

}  // namespace authoring
