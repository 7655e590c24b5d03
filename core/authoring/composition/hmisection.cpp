/*
 * Builds the options.hmi section of a document from its configuration. It checks any existing
 * section, generates one manual per configuration axis, rebuilds sensors and operator parameters
 * by merging the engineer's entries with generated ones, and prunes synoptic items to entries that
 * survived. composeHMI runs these steps in a fixed order: sensor ids added to axes must exist
 * before manuals copy them, and the parameter, sensor and utility lists must be final before
 * synoptic references are checked. A sectionIndex reads the lookups once per pass; structureInfo
 * and publicStructureMemberMetadata build their own index on each call.
 */
#include "core/authoring/composition/hmisection.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/authoring/composition/internal/building.h"
#include "core/authoring/composition/numericmetadata.h"
#include "core/authoring/composition/writelimits.h"
#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/references/runtimelowering.h"
#include "core/json/member.h"

namespace authoring {

namespace {

constexpr char kExpectedObject[] = "Expected object";
constexpr char kExpectedArray[] = "Expected array";
// Generated sensor ids are this prefix + axis id + "." + role, and extra-stroke parameter ids also
// sit under it.
constexpr std::string_view kAxisPrefix = "axis.";

// The keys of a member's effective metadata that its public metadata shows.
constexpr std::string_view kPublicMemberKeys[] = {
    "label",          "unit",         "decimals", "format",  "numericFormat", "numericTransform",
    "scalingFormula", "roundingMode", "minimum",  "maximum", "step"};
// The presentation and limit keys an operator parameter entry copies from its parameter.
constexpr std::string_view kParameterCopiedKeys[] = {
    "decimals", "format",  "numericFormat", "numericTransform", "scalingFormula", "roundingMode",
    "minimum",  "maximum", "step"};

// Whole values within ±9e15 become integers, so 3.0 prints as 3 and 2.5 stays a double. The bound
// keeps the int64 cast defined and stays within the range where doubles hold integers exactly.
json::Value number(double d) {
  if (d > -9.0e15 && d < 9.0e15 && d == static_cast<double>(static_cast<int64_t>(d))) {
    return json::Value::Int(static_cast<int64_t>(d));
  }
  return json::Value::Double(d);
}

// Gathers each entry's "id" text; since the set keeps each text once, duplicate ids count once.
idTextSet idsOf(const json::Value* list) {
  idTextSet ids;
  for (const json::Value& entry : listOf(list)) ids.emplace(json::TextMember(&entry, "id"));
  return ids;
}

// The axis id A for which `id` begins with "axis." + A + `tail`, tried at every "." of `id`.
bool underAxis(std::string_view id, const idTextSet& axes, std::string_view tail) {
  // Trying every dot lets axis ids contain dots. For "axis.x.y.limitForward" with tail "." and the
  // axis "x.y", the dot after "x" fails because "x" is no axis, and the dot after "y" matches.
  if (!id.starts_with(kAxisPrefix)) return false;
  const std::string_view rest = id.substr(kAxisPrefix.size());
  for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.', dot + 1)) {
    if (rest.substr(dot).starts_with(tail) && axes.contains(rest.substr(0, dot))) return true;
  }
  return false;
}

// What one composition looks up many times, read once.
struct sectionIndex {
  const json::Value* configuration = nullptr;
  const json::Value* memberNodes = nullptr;  // configuration builder's variableMemberNodes
  idTextSet references;                      // ids of the runtime reference table
  std::unordered_map<std::string_view, const json::Value*> types;  // first type per id
  idTextSet parameterIDs;                                          // configuration parameters
  // Each structured parameter is stored with its position in the parameters list, so
  // operatorParameter can pick the earliest owner of a dotted id.
  std::unordered_map<std::string_view, size_t> structured;  // structured parameter → position

  explicit sectionIndex(const json::Value& document) {
    configuration = objectMember(objectMember(&document, "options"), "configuration");
    memberNodes = objectMember(
        objectMember(objectMember(&document, "privateOptions"), "configurationBuilder"),
        "variableMemberNodes");
    for (const json::Value& r : listOf(runtimeReferences(document))) {
      references.emplace(json::TextMember(&r, "id"));
    }
    for (const json::Value& t : listMember(configuration, "variableTypes")) {
      types.try_emplace(json::TextMember(&t, "id"), &t);
    }
    const json::Array& parameters = listMember(configuration, "parameters");
    for (size_t i = 0; i < parameters.size(); ++i) {
      const std::string_view id = json::TextMember(&parameters[i], "id");
      parameterIDs.emplace(id);
      // try_emplace keeps the first position when a structured id repeats.
      if (isTrue(&parameters[i], "structured")) structured.try_emplace(id, i);
    }
  }
};

// A limit counts as reading a reference when any id returned by canonicalLimitDependencies is in
// the runtime reference table; an absent or null limit, or one for which no dependencies are
// returned, does not.
bool readsReference(const json::Value* source, const idTextSet& references) {
  if (source == nullptr || source->IsNull()) return false;
  auto ids = canonicalLimitDependencies(*source);
  if (!ids) return false;
  return std::ranges::any_of(*ids, [&](const std::string& id) { return references.contains(id); });
}

// Produces the metadata shown publicly: a copy of `metadata` without stepSource. For a read-write
// parameter, minimum and maximum are also removed when `effective` shows that they change at run
// time.
json::Value publicMetadata(const sectionIndex& index, const json::Value& parameter,
                           const json::Value& metadata, const json::Value& effective) {
  json::Value out = metadata.IsObject() ? deepCopy(metadata) : json::Value::NewObject();
  out.Obj().Erase("stepSource");
  // Only read-write parameters take writes, so only they need the dynamic-limit check.
  if (json::TextMember(&parameter, "access") != "read-write") return out;
  const json::Value* stepSource = json::MemberOf(&effective, "stepSource");
  bool dynamic = stepSource != nullptr && !stepSource->IsNull();
  for (const char* key : {"minimum", "maximum"}) {
    const json::Value* limit = json::MemberOf(&effective, key);
    if (json::TextMember(asObject(limit), "mode") == "indexed-parameter" ||
        readsReference(limit, index.references)) {
      dynamic = true;
    }
  }
  // One dynamic source hides both limits: a non-null stepSource, an indexed-parameter limit, or a
  // limit that reads a runtime reference.
  if (dynamic) {
    out.Obj().Erase("minimum");
    out.Obj().Erase("maximum");
  }
  return out;
}

// The whole number at the start of `key` written as "[n]", alone or before a member path.
std::optional<int64_t> leadingIndex(std::string_view key) {
  // "[3].speed" gives 3 and "[-2]" gives -2; "[]", "[-]", "[a]" and a key with no "]" give
  // nothing.
  if (!key.starts_with('[')) return std::nullopt;
  const size_t close = key.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view digits = key.substr(1, close - 1);
  const std::string_view magnitude = digits.starts_with('-') ? digits.substr(1) : digits;
  if (magnitude.empty() ||
      !std::ranges::all_of(magnitude, [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  int64_t n = 0;
  // The digit check leaves overflow as the only way for from_chars to fail, so an index too large
  // for int64 yields nothing.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Describes a structured or array parameter: whether it is an array, its scalar members, its
// element indices and the public metadata of its members.
json::Value structureOf(const sectionIndex& index, const json::Value& parameter) {
  json::Value info = json::Value::NewObject();
  json::Object& o = info.Obj();
  const bool isArray = isTrue(&parameter, "isArray");
  o.Set("isArray", json::Value::Bool(isArray));

  const json::Value* type = nullptr;
  if (auto it = index.types.find(json::TextMember(&parameter, "typeId")); it != index.types.end()) {
    type = it->second;
  }
  std::vector<const json::Value*> members;
  for (const json::Value& m : listMember(type, "members")) {
    // Only members that have a data type and are not arrays are counted and listed as paths.
    if (!json::TextMember(&m, "dataType").empty() && !isTrue(&m, "isArray")) members.push_back(&m);
  }
  o.Set("memberCount", json::Value::Int(static_cast<int64_t>(members.size())));

  std::set<int64_t> indices;
  const bool internal = json::TextMember(&parameter, "source") == "internal";
  // An internal array takes one index per element of its initial value, and an internal scalar
  // takes none. Other parameters take the "[n]" keys of their member nodes in the builder.
  if (internal) {
    if (isArray) {
      const size_t n = listMember(objectMember(&parameter, "internal"), "initialValue").size();
      for (size_t i = 0; i < n; ++i) indices.insert(static_cast<int64_t>(i));
    }
  } else {
    const json::Value* nodes = objectMember(index.memberNodes, json::TextMember(&parameter, "id"));
    if (nodes != nullptr) {
      for (const json::Member& m : nodes->Obj()) {
        if (std::optional<int64_t> n = leadingIndex(m.Key())) indices.insert(*n);
      }
    }
  }
  // The std::set makes the indices sorted and unique, so "[2].a", "[0].b" and "[2].c" give [0, 2].
  json::Value elementIndices = json::Value::NewArray(indices.size());
  for (int64_t n : indices) elementIndices.Arr().push_back(json::Value::Int(n));
  o.Set("elementIndices", std::move(elementIndices));

  json::Value paths = json::Value::NewArray(members.size());
  for (const json::Value* m : members)
    paths.Arr().push_back(textValue(json::TextMember(m, "path")));
  o.Set("memberPaths", std::move(paths));

  // Member metadata is published only when the parameter has a non-empty metadata object of its
  // own.
  const json::Value* own = objectMember(&parameter, "memberMetadata");
  if (own != nullptr && !own->Obj().empty()) {
    json::Value published = json::Value::NewObject();
    for (const json::Value* m : members) {
      const std::string_view path = json::TextMember(m, "path");
      const json::Value effective =
          effectiveMemberMetadata(parameter, path, "", json::TextMember(m, "dataType"));
      json::Value shown = json::Value::NewObject();
      if (const json::Value* label = json::MemberOf(m, "label")) shown.Obj().Set("label", *label);
      // An effective "label" replaces the member's own label, since it is set afterwards.
      for (std::string_view key : kPublicMemberKeys) {
        if (const json::Value* v = json::MemberOf(&effective, key)) shown.Obj().Set(key, *v);
      }
      published.Obj().Set(path, publicMetadata(index, parameter, shown, effective));
    }
    // Element-level entries ("[n]…") are published from the parameter's own values, which serve as
    // both the shown and the effective metadata.
    for (const json::Member& m : own->Obj()) {
      if (!m.Key().starts_with('[')) continue;
      published.Obj().Set(m.Key(), publicMetadata(index, parameter, m.value, m.value));
    }
    o.Set("memberMetadata", std::move(published));
  }
  return info;
}

// "(" + first + ") && (" + second ... + ")", or the one expression as written.
std::string combined(const std::vector<std::string_view>& expressions) {
  // {"a > 1", "b"} gives "(a > 1) && (b)"; a single expression is kept without parentheses, so a
  // lone condition is not rewritten.
  if (expressions.size() == 1) return std::string(expressions[0]);
  std::string out;
  for (size_t i = 0; i < expressions.size(); ++i) {
    if (i > 0) out += " && ";
    out.append("(").append(expressions[i]).append(")");
  }
  return out;
}

// Turns one configuration parameter into an operator parameter entry. The entry holds its groups,
// permissions and conditions, its owning structure, presentation and limit keys, and signal and
// command ids only when the document defines them.
json::Value operatorParameter(const sectionIndex& index, const json::Value& p,
                              const idTextSet& signals, const idTextSet& commands) {
  json::Value entry = json::Value::NewObject();
  json::Object& o = entry.Obj();
  const std::string_view id = json::TextMember(&p, "id");
  for (const char* key : {"id", "label"}) {
    if (const json::Value* v = json::MemberOf(&p, key)) o.Set(key, *v);
  }

  const json::Value groupIDs = variableGroupIDs(p);
  idTextSet wanted;
  for (const json::Value& g : groupIDs.Arr()) wanted.emplace(json::TextOf(&g));
  std::vector<const json::Value*> groups;
  // Groups follow their order in the configuration's variableGroups, not the order of the
  // parameter's group ids, so the joined label follows configuration order.
  for (const json::Value& g : listMember(index.configuration, "variableGroups")) {
    if (wanted.contains(json::TextMember(&g, "id"))) groups.push_back(&g);
  }
  std::string label;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) label += ", ";
    label += json::TextMember(groups[i], "label");
  }
  if (!label.empty()) {
    o.Set("group", textValue(label));
  } else if (const json::Value* own = json::MemberOf(&p, "group")) {
    o.Set("group", *own);
  }
  if (const json::Value* kind = json::MemberOf(&p, "kind")) o.Set("kind", *kind);
  // Read-write parameters are presented as "program" values; every other access is "process".
  o.Set("source",
        textValue(json::TextMember(&p, "access") == "read-write" ? "program" : "process"));
  if (!groups.empty()) {
    o.Set("groupIds", deepCopy(groupIDs));
    for (const char* key : {"visibilityPermissions", "enablePermissions"}) {
      json::Value permissions = json::Value::NewArray();
      idTextSet seen;
      for (const json::Value* g : groups) {
        for (const json::Value& permission : listMember(g, key)) {
          // Permissions are merged across groups with each kept once, in first-seen order.
          if (seen.emplace(json::TextOf(&permission)).second) {
            permissions.Arr().push_back(textValue(json::TextOf(&permission)));
          }
        }
      }
      o.Set(key, std::move(permissions));
    }
    for (const char* key : {"visibilityExpression", "enableExpression"}) {
      std::vector<std::string_view> expressions;
      for (const json::Value* g : groups) {
        const std::string_view e = json::TextMember(g, key);
        if (!trimText(e).empty()) expressions.push_back(e);
      }
      if (!expressions.empty()) o.Set(key, textValue(combined(expressions)));
    }
  }
  // For a dotted id that is no parameter itself, the owner is the structured parameter whose id is
  // a dot-prefix of it. For "m.a.b" both "m" and "m.a" are tried, and the one listed earliest
  // wins.
  if (!index.parameterIDs.contains(id)) {
    std::optional<size_t> first;
    for (size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.', dot + 1)) {
      auto it = index.structured.find(id.substr(0, dot));
      if (it != index.structured.end() && (!first || it->second < *first)) first = it->second;
    }
    if (first) {
      const json::Value& owner = listMember(index.configuration, "parameters")[*first];
      if (const json::Value* owned = json::MemberOf(&owner, "id")) o.Set("structureId", *owned);
    }
  }
  if (isTrue(&p, "structured") || isTrue(&p, "isArray")) {
    o.Set("widget", textValue("structure"));
    o.Set("structure", structureOf(index, p));
  }
  if (const json::Value* unit = json::StringMember(&p, "unit"); unit && !unit->Str().empty()) {
    o.Set("unit", *unit);
  }
  for (std::string_view key : kParameterCopiedKeys) {
    if (const json::Value* v = json::MemberOf(&p, key)) o.Set(key, deepCopy(*v));
  }
  // Only constant limits become numeric min and max; other limit modes are copied above as they
  // are and get no number.
  if (std::optional<double> min = constantValue(json::MemberOf(&p, "minimum"))) {
    o.Set("min", number(*min));
  }
  if (std::optional<double> max = constantValue(json::MemberOf(&p, "maximum"))) {
    o.Set("max", number(*max));
  }
  // The ids follow the generated-record naming and are set only when that signal or command exists
  // in the document.
  const std::string signal = std::string("parameter.").append(id);
  if (signals.contains(signal)) o.Set("signalId", textValue(signal));
  const std::string command = signal + ".write";
  if (commands.contains(command)) o.Set("commandId", textValue(command));
  return entry;
}

// Builds a limit sensor with the id "axis.<axis>.<role>" and the limit signal as its signalId. Its
// label depends on whether the role is limitForward.
json::Value limitSensor(std::string_view axisID, std::string_view role, const json::Value& signal) {
  json::Value sensor = json::Value::NewObject();
  json::Object& o = sensor.Obj();
  o.Set("id", textValue(std::string(kAxisPrefix).append(axisID).append(".").append(role)));
  o.Set("label", textValue(role == "limitForward" ? kLimitForwardLabel : kLimitReverseLabel));
  o.Set("signalId", signal);
  o.Set("activeLabel", textValue(kSensorActiveLabel));
  o.Set("inactiveLabel", textValue(kSensorInactiveLabel));
  return sensor;
}

// True only when the entry names a non-empty id that is in `ids`.
bool namesKnown(const json::Value& entry, std::string_view key, const idTextSet& ids) {
  const std::string_view id = json::TextMember(&entry, key);
  return !id.empty() && ids.contains(id);
}

}  // namespace

// Builds an axis manual. Direction stays "forward" unless the capabilities allow reverse, and each
// allowed direction moves on "hold". Custom commands find their command and feedback under the
// role "custom." + id in the axis maps, and an empty id there is left out.
json::Value generatedManual(const json::Value& axis) {
  json::Value manual = json::Value::NewObject();
  json::Object& o = manual.Obj();
  if (const json::Value* id = json::MemberOf(&axis, "id")) {
    o.Set("id", *id);
    o.Set("axisId", *id);
  }
  if (const json::Value* label = json::MemberOf(&axis, "label")) o.Set("label", *label);
  o.Set("direction", textValue("forward"));
  const json::Value* capabilities = json::MemberOf(&axis, "capabilities");
  if (capabilities != nullptr) o.Set("capabilities", deepCopy(*capabilities));
  json::Value movement = json::Value::NewObject();
  for (const char* key : {"signals", "commands", "sensorIds", "buttons"}) {
    if (const json::Value* v = json::MemberOf(&axis, key)) o.Set(key, *v);
  }
  for (const char* key :
       {"subtitle", "speedUnit", "positionUnit", "actualPositionLabel", "positionControlLabel"}) {
    if (const json::Value* v = json::StringMember(&axis, key); v && !v->Str().empty()) {
      o.Set(key, *v);
    }
  }
  if (isTrue(capabilities, "reverse")) {
    o.Set("direction", textValue("bidirectional"));
    movement.Obj().Set("reverse", textValue("hold"));
  }
  if (isTrue(capabilities, "forward")) movement.Obj().Set("forward", textValue("hold"));
  o.Set("movement", std::move(movement));

  const json::Array& custom = listMember(&axis, "customCommands");
  if (!custom.empty()) {
    const json::Value* signals = objectMember(&axis, "signals");
    const json::Value* commands = objectMember(&axis, "commands");
    json::Value entries = json::Value::NewArray(custom.size());
    for (const json::Value& command : custom) {
      json::Value e = json::Value::NewObject();
      for (const char* key : {"id", "label", "icon"}) {
        if (const json::Value* v = json::MemberOf(&command, key)) e.Obj().Set(key, *v);
      }
      const std::string role = std::string("custom.").append(json::TextMember(&command, "id"));
      if (const json::Value* v = json::StringMember(commands, role); v && !v->Str().empty()) {
        e.Obj().Set("commandId", *v);
      }
      if (const json::Value* v = json::StringMember(signals, role); v && !v->Str().empty()) {
        e.Obj().Set("feedbackSignalId", *v);
      }
      entries.Arr().push_back(std::move(e));
    }
    o.Set("customCommands", std::move(entries));
  }
  return manual;
}

json::Value structureInfo(const json::Value& document, const json::Value& parameter) {
  return structureOf(sectionIndex(document), parameter);
}

json::Value publicStructureMemberMetadata(const json::Value& document, const json::Value& parameter,
                                          const json::Value& metadata,
                                          const json::Value& effective) {
  return publicMetadata(sectionIndex(document), parameter, metadata, effective);
}

// Fails with the path of the first value that has the wrong shape, before anything is written
// back. On success it replaces options.hmi with the rebuilt section.
base::Status composeHMI(const contract& c, json::Value& document, const json::Value& configuration,
                        const json::Value& parameters, const idTextSet& previousSignals) {
  json::Value& options = objectIn(document, "options");
  json::Value section;
  if (const json::Value* hmi = options.Find("hmi"); hmi != nullptr && !hmi->IsNull()) {
    if (!hmi->IsObject()) return Fail({"options", "hmi"}, kExpectedObject);
    section = *hmi;
  } else {
    section = json::Value::NewObject();
  }
  json::Object& s = section.Obj();
  // Each list is created empty when absent, so the steps below can call Arr() on every one of
  // them.
  for (const char* key : {"sensors", "parameters", "utilities", "synoptics"}) {
    const json::Value* list = s.Find(key);
    if (list == nullptr) {
      s.Set(key, json::Value::NewArray());
    } else if (!list->IsArray()) {
      return Fail({"options", "hmi", key}, kExpectedArray);
    }
  }
  const sectionIndex index(document);
  const json::Array& axes = listMember(&configuration, "axes");
  const idTextSet axisIDs = idsOf(configuration.Find("axes"));

  // Existing entries that look generated, with a signal "parameter." + id that the previous
  // composition produced, are dropped below so this pass can regenerate them or leave them out.
  idTextSet earlier;
  for (const json::Value& entry : s.Find("parameters")->Arr()) {
    const std::string_view signal = json::TextMember(&entry, "signalId");
    const std::string_view id = json::TextMember(&entry, "id");
    // 10 is the length of "parameter.".
    if (signal.starts_with("parameter.") && signal.substr(10) == id &&
        previousSignals.contains(signal)) {
      earlier.emplace(id);
    }
  }

  // Manuals.
  const json::Value builder = [&] {
    // Without a builder, an empty object stands in, so axisMetadata always receives an object.
    const json::Value* b =
        objectMember(objectMember(&document, "privateOptions"), "configurationBuilder");
    return b != nullptr ? *b : json::Value::NewObject();
  }();
  numericMetadataLookup lookup = newNumericMetadataLookup(document);
  json::Value manuals = json::Value::NewArray(axes.size());
  for (const json::Value& axis : axes) {
    json::Value manual = generatedManual(axis);
    for (const std::string_view role : {std::string_view("speed"), std::string_view("position")}) {
      // Speed shows 3 decimals and position 0 unless the presentation sets its own. The decimals
      // and unit are moved onto the manual itself.
      json::Value presentation = deepCopy(c.axisMetadata(axis, builder, role, lookup));
      if (!presentation.IsObject()) presentation = json::Value::NewObject();
      const std::string name(role);
      manual.Obj().Set(name + "DecimalPlaces",
                       number(presentationDecimals(&presentation, role == "speed" ? 3 : 0)));
      presentation.Obj().Erase("decimals");
      if (const json::Value* unit = presentation.Find("unit"); unit && !unit->IsNull()) {
        manual.Obj().Set(name + "Unit", *unit);
      }
      manual.Obj().Set(name + "Presentation", std::move(presentation));
    }
    manuals.Arr().push_back(std::move(manual));
  }
  s.Set("manuals", manuals);

  // Sensors: the engineer's entries, then the limit sensors of every axis.
  json::Value sensors = json::Value::NewArray();
  // Entries under an axis id are regenerated from the axis signals below, so the engineer's copies
  // are dropped first.
  for (const json::Value& entry : s.Find("sensors")->Arr()) {
    if (!underAxis(json::TextMember(&entry, "id"), axisIDs, ".")) sensors.Arr().push_back(entry);
  }
  for (const json::Value& constAxis : axes) {
    json::Value axis = constAxis;  // shares the configuration's axis
    const json::Value* signals = objectMember(&axis, "signals");
    for (const char* role : {"limitForward", "limitReverse"}) {
      const json::Value* signal = json::StringMember(signals, role);
      // A role with no non-empty signal, or an axis that is not an object, gets no limit sensor.
      if (signal == nullptr || signal->Str().empty() || !axis.IsObject()) continue;
      json::Value sensor = limitSensor(json::TextMember(&axis, "id"), role, *signal);
      const std::string_view id = json::TextMember(&sensor, "id");
      json::Value* ids = axis.Find("sensorIds");
      if (ids == nullptr || !ids->IsArray()) {
        ids = &axis.Obj().Set("sensorIds", json::Value::NewArray());
      }
      // The id is added only once, so composing again does not repeat it in sensorIds.
      if (std::ranges::none_of(ids->Arr(),
                               [&](const json::Value& v) { return json::TextOf(&v) == id; })) {
        ids->Arr().push_back(textValue(id));
      }
      sensors.Arr().push_back(std::move(sensor));
    }
  }
  std::unordered_map<std::string_view, const json::Value*> axisByID;
  for (const json::Value& axis : axes) axisByID.try_emplace(json::TextMember(&axis, "id"), &axis);
  // generatedManual copied sensorIds before the limit sensor ids were added, so each manual takes
  // them again from its axis, or loses them when the axis has none.
  for (json::Value& manual : manuals.Arr()) {
    auto it = axisByID.find(json::TextMember(&manual, "axisId"));
    const json::Value* ids =
        it != axisByID.end() ? json::MemberOf(it->second, "sensorIds") : nullptr;
    if (ids != nullptr) {
      manual.Obj().Set("sensorIds", *ids);
    } else {
      manual.Obj().Erase("sensorIds");
    }
  }

  // Parameters.
  const idTextSet signalIDs = idsOf(document.Find("signals"));
  // The engineer's entries are kept unless they were generated earlier, are rebuilt from
  // `parameters`, or are extra-stroke entries under an axis. The generated entries then follow
  // them.
  const idTextSet commandIDs = idsOf(document.Find("commands"));
  const idTextSet listed = idsOf(&parameters);
  json::Value operatorParameters = json::Value::NewArray();
  for (const json::Value& entry : s.Find("parameters")->Arr()) {
    const std::string_view id = json::TextMember(&entry, "id");
    if (earlier.contains(id) || listed.contains(id) || underAxis(id, axisIDs, ".extra-stroke-")) {
      continue;
    }
    operatorParameters.Arr().push_back(entry);
  }
  for (const json::Value& p : listOf(&parameters)) {
    operatorParameters.Arr().push_back(operatorParameter(index, p, signalIDs, commandIDs));
  }
  // An entry whose signal no longer exists loses both its signal and its command, keeping the pair
  // consistent.
  for (json::Value& entry : operatorParameters.Arr()) {
    if (!entry.IsObject()) continue;
    const std::string_view signal = json::TextMember(&entry, "signalId");
    if (!signal.empty() && !signalIDs.contains(signal)) {
      entry.Obj().Erase("signalId");
      entry.Obj().Erase("commandId");
    }
  }
  s.Set("parameters", operatorParameters);

  // Sensors whose signal is missing from the document are dropped, and this includes generated
  // limit sensors.
  json::Value keptSensors = json::Value::NewArray();
  for (const json::Value& sensor : sensors.Arr()) {
    if (namesKnown(sensor, "signalId", signalIDs)) keptSensors.Arr().push_back(sensor);
  }
  s.Set("sensors", keptSensors);

  // Synoptics and utilities.
  const bool functionPages =
      configuration.IsObject() && configuration.Obj().Contains("functionPages");
  // Configuration synoptics replace the engineer's. When the configuration has functionPages,
  // utilities are emptied and synoptic utility items are dropped.
  if (const json::Value* synoptics = configuration.Find("synoptics")) {
    s.Set("synoptics", deepCopy(*synoptics));
  }
  if (functionPages) s.Set("utilities", json::Value::NewArray());
  // The reference sets are taken from the final lists, so an item survives only if its target is
  // still present.
  const idTextSet parameterRefs = idsOf(s.Find("parameters"));
  const idTextSet sensorRefs = idsOf(s.Find("sensors"));
  const idTextSet utilityRefs = idsOf(s.Find("utilities"));
  for (json::Value& synoptic : s.Find("synoptics")->Arr()) {
    if (!synoptic.IsObject()) continue;
    json::Value items = json::Value::NewArray();
    for (const json::Value& item : listMember(&synoptic, "items")) {
      const std::string_view type = json::TextMember(&item, "type");
      // Items of any other type have no reference set and are always dropped.
      const idTextSet* refs = type == "parameter"                   ? &parameterRefs
                              : type == "sensor"                    ? &sensorRefs
                              : type == "utility" && !functionPages ? &utilityRefs
                                                                    : nullptr;
      if (refs != nullptr && refs->contains(json::TextMember(&item, "refId"))) {
        items.Arr().push_back(item);
      }
    }
    synoptic.Obj().Set("items", std::move(items));
  }
  options.Obj().Set("hmi", section);
  return {};
}

}  // namespace authoring
