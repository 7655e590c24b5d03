#include "core/projectsource/internal/normalize.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/projectdoc/value.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/reading.h"

namespace projectsource {

namespace {

// The kinds of object that normalisation stores in a form of their own.
enum Record : uint8_t {
  kTopLevel,
  kToolchain,
  kBuild,
  kProfile,
  kConnection,
  kMachine,
  kLine,
  kLineConfig,
  kSynoptic,
  kMarker,
  kLocalization,
  kPermission,
  kRecipeStore,
  kCommissioning,
  kAlarmDefinition,
  kAlarmState,
};

// The stored form of one kind of object. Unused slots are empty.
struct RecordRules {
  Record record;
  // The members kept when the object is rebuilt; none: it is not rebuilt and keeps every member.
  std::string_view kept[16];
  // Filled when absent, after the rebuild.
  SourceDefault defaults[3];
  // Trimmed when they hold text, after the defaults.
  std::string_view trimmed[3];
};

using enum SourceDefault::Kind;

constexpr RecordRules kRecords[] = {
    {kTopLevel,
     {},
     {{"description", kText}, {"recipeStorage", kEmptyObject}, {"commissioning", kEmptyObject}},
     {"name"}},
    {kToolchain,
     {"id", "version", "target"},
     {{"id", kText, "vorn-web"}, {"version", kText, "1.0.0"}, {"target", kText, "web-linux-amd64"}},
     {}},
    {kBuild, {}, {{"target", kText, "web"}, {"nativeDisplay", kText, "X11"}}, {}},
    {kProfile,
     {"id", "name", "transport", "connectorId", "host", "sshPort", "sshUser", "hostFingerprint",
      "credentialRef", "lines", "machines", "allLines", "allMachines", "runtimeRoot",
      "runtimePlatform", "nativeConfigPath"},
     {{"sshPort", kInteger, {}, 22}, {"lines", kEmptyList}, {"machines", kEmptyList}},
     {"name"}},
    {kConnection,
     {},
     {{"endpointUrl", kText}, {"securityMode", kText, "None"}, {"securityPolicy", kText, "None"}},
     {"name"}},
    {kMachine,
     {"id", "lineId", "name", "position", "moduleType", "moduleVersion", "enabled", "connectionId",
      "config"},
     {{"moduleType", kText, "generic-machine"},
      {"moduleVersion", kText, "1.0.0"},
      {"enabled", kTrue}},
     {"name"}},
    {kLine,
     {"id", "code", "name", "description", "config"},
     {{"code", kText}, {"description", kText}},
     {"name"}},
    {kLineConfig,
     {"schemaVersion", "synoptics", "localization", "recipes", "presentation", "lineWidgets"},
     {{"schemaVersion", kInteger, {}, 1}, {"synoptics", kEmptyList}},
     {}},
    {kSynoptic,
     {"id", "label", "src", "thumbnailSrc", "width", "height", "backgroundColor", "markers"},
     {{"markers", kEmptyList}},
     {"label", "src", "thumbnailSrc"}},
    {kMarker, {"machineId", "x", "y"}, {}, {}},
    {kLocalization,
     {"sourceLocale", "translations"},
     {{"sourceLocale", kText, "it-IT"}, {"translations", kEmptyObject}},
     {"sourceLocale"}},
    {kPermission, {"code", "name"}, {}, {"code", "name"}},
    {kRecipeStore, {}, {{"port", kInteger, {}, 3306}}, {}},
    {kCommissioning, {"alarmDefinitions"}, {{"alarmDefinitions", kEmptyObject}}, {}},
    {kAlarmDefinition, {"id", "groupId", "index", "values", "expected"}, {}, {}},
    {kAlarmState, {"type", "autoReset", "lamp", "horn"}, {}, {}},
};
static_assert([] {
  for (size_t i = 0; i < std::size(kRecords); ++i) {
    if (kRecords[i].record != i) return false;
  }
  return true;
}());

std::string_view NameOf(std::string_view name) { return name; }
std::string_view NameOf(const SourceDefault& d) { return d.name; }

// The slots of `slots` before the first empty one.
template <class T, size_t N>
std::span<const T> Used(const T (&slots)[N]) {
  size_t n = 0;
  while (n < N && !NameOf(slots[n]).empty()) ++n;
  return {slots, n};
}

json::Value Made(const SourceDefault& d) {
  switch (d.kind) {
    case kText:
      return json::Value::String(d.text);
    case kInteger:
      return json::Value::Int(d.integer);
    case kTrue:
      return json::Value::Bool(true);
    case kEmptyList:
      return json::Value::NewArray();
    case kEmptyObject:
      break;
  }
  return json::Value::NewObject();
}

// A new object of the members of `from` that `kept` lists (none when `from` is no object), their
// values shared with `from`.
json::Value Rebuilt(const json::Value& from, std::span<const std::string_view> kept) {
  json::Value out = json::Value::NewObject(kept.size());
  if (!from.IsObject()) return out;
  for (const json::Member& m : from.Obj()) {
    if (std::ranges::find(kept, m.Key()) != kept.end()) out.Obj().Append(m.key, m.value);
  }
  return out;
}

// `v` in the stored form of `record`: a record with a kept set is rebuilt as a new object, one
// without is changed in place, so `v` must belong to the normalised copy.
void Store(Record record, json::Value& v) {
  const RecordRules& rules = kRecords[record];
  if (std::span<const std::string_view> kept = Used(rules.kept); !kept.empty()) {
    v = Rebuilt(v, kept);
  }
  sourceDefaults(v, Used(rules.defaults), Used(rules.trimmed));
}

// Store of each element of `list`, when it is a list.
void StoreEach(json::Value* list, Record record) {
  if (!list || !list->IsArray()) return;
  for (json::Value& element : list->Arr()) Store(record, element);
}

// A new object of the members of `object` under their trimmed keys, with the values that
// `value_of` gives for theirs.
template <class F>
json::Value TrimmedKeys(const json::Value& object, F&& value_of) {
  std::vector<json::Member> members;
  members.reserve(object.Obj().size());
  for (const json::Member& m : object.Obj()) {
    std::string_view key = trimSourceText(m.Key());
    members.push_back(
        {key.size() == m.Key().size() ? m.key : json::Value::String(key), value_of(m.value)});
  }
  json::Value out = json::Value::NewObject(members.size());
  out.Obj().Assign(members);
  return out;
}

json::Value ContentLocalization(const json::Value& record) {
  json::Value out = normalizeSourceLocalization(record);
  if (const json::Value* groups = record.Find("groups")) out.Obj().Set("groups", *groups);
  return out;
}

// A deep copy of `v`, less its member `skipped` when it is an object.
json::Value CloneWithout(const json::Value& v, std::string_view skipped) {
  if (!v.IsObject()) return projectdoc::Clone(v);
  json::Value out = json::Value::NewObject(v.Obj().size());
  for (const json::Member& m : v.Obj()) {
    if (m.Key() != skipped) out.Obj().Append(m.key, projectdoc::Clone(m.value));
  }
  return out;
}

bool IsComposed(std::string_view key, const projectComposition& composition) {
  return (key == "globalPages" && composition.globalPages) ||
         (key == "builderComponents" && composition.hasBuilderLibrary) ||
         (key == "iconLibrary" && composition.hasIconLibrary);
}

// The deep copy that normalisation starts from, less what the composition replaces: the composed
// top-level parts and the machines' drafts would be copied only to be dropped.
json::Value CopyUncomposed(const json::Value& document, const projectComposition& composition) {
  json::Value out = json::Value::NewObject(document.Obj().size());
  for (const json::Member& m : document.Obj()) {
    if (IsComposed(m.Key(), composition)) continue;
    if (m.Key() != "machines" || !m.value.IsArray()) {
      out.Obj().Append(m.key, projectdoc::Clone(m.value));
      continue;
    }
    json::Value machines = json::Value::NewArray(m.value.Arr().size());
    for (const json::Value& machine : m.value.Arr()) {
      machines.Arr().push_back(CloneWithout(machine, "config"));
    }
    out.Obj().Append(m.key, std::move(machines));
  }
  return out;
}

void Machines(json::Value* machines, std::vector<json::Value>& configs) {
  if (!machines || !machines->IsArray()) return;
  json::Array& list = machines->Arr();
  for (size_t i = 0; i < list.size(); ++i) {
    Store(kMachine, list[i]);
    if (i < configs.size()) list[i].Obj().Set("config", std::move(configs[i]));
  }
}

void Line(json::Value& line) {
  Store(kLine, line);
  json::Value config = OrNull(line.Find("config"));
  Store(kLineConfig, config);
  if (json::Value* views = config.Find("synoptics"); views && views->IsArray()) {
    for (json::Value& view : views->Arr()) {
      Store(kSynoptic, view);
      StoreEach(view.Find("markers"), kMarker);
    }
  }
  if (json::Value* localization = config.Find("localization")) {
    *localization = normalizeSourceLocalization(*localization);
  }
  line.Obj().Set("config", std::move(config));
}

void Commissioning(json::Value& commissioning) {
  Store(kCommissioning, commissioning);
  json::Value* definitions = commissioning.Find("alarmDefinitions");
  if (!definitions || !definitions->IsObject()) return;
  for (json::Member& m : definitions->Obj()) {
    if (!m.value.IsArray()) continue;
    for (json::Value& alarm : m.value.Arr()) {
      Store(kAlarmDefinition, alarm);
      for (std::string_view state : {"values", "expected"}) {
        if (json::Value* v = alarm.Find(state)) Store(kAlarmState, *v);
      }
    }
  }
}

}  // namespace

void sourceDefaults(json::Value& object, std::span<const SourceDefault> defaults,
                    std::span<const std::string_view> trimmed) {
  if (!object.IsObject()) return;
  json::Object& o = object.Obj();
  for (const SourceDefault& d : defaults) {
    if (!o.Contains(d.name)) o.Set(d.name, Made(d));
  }
  for (std::string_view name : trimmed) {
    json::Value* v = o.Find(name);
    if (!v || !v->IsString()) continue;
    std::string_view text = trimSourceText(v->Str());
    if (text.size() != v->Str().size()) *v = json::Value::String(text);
  }
}

json::Value normalizeSourceLocalization(const json::Value& record) {
  json::Value out = record;
  Store(kLocalization, out);  // rebuilt first: `record` itself is not changed
  json::Value& translations = *out.Find("translations");
  if (translations.IsObject()) {
    translations = TrimmedKeys(translations, [](const json::Value& catalog) {
      if (!catalog.IsObject()) return catalog;
      return TrimmedKeys(catalog, [](const json::Value& text) { return text; });
    });
  }
  return out;
}

json::Value Normalize(const json::Value& document, projectComposition composition) {
  if (!document.IsObject()) return projectdoc::Clone(document);
  return NormalizeOwned(CopyUncomposed(document, composition), std::move(composition));
}

json::Value NormalizeOwned(json::Value document, projectComposition composition) {
  if (!document.IsObject()) return document;
  // What the composition replaces (the composed top-level parts, the machines' drafts) is
  // replaced below; every rebuilding of a record gives the same result however often it runs.
  json::Value out = std::move(document);
  json::Object& top = out.Obj();
  // The caller owns what it is given: configurations kept by the memo are copied.
  if (composition.sharedConfigs) {
    if (composition.globalPages) composition.globalPages = composition.globalPages->Clone();
    for (json::Value& config : composition.machines) config = config.Clone();
  }
  if (composition.globalPages) top.Set("globalPages", std::move(*composition.globalPages));
  if (composition.hasBuilderLibrary) {
    top.Set("builderComponents", std::move(composition.builderComponents));
  }
  if (composition.hasIconLibrary) top.Set("iconLibrary", std::move(composition.iconLibrary));
  Store(kTopLevel, out);
  json::Value toolchain = OrNull(top.Find("toolchain"));
  Store(kToolchain, toolchain);
  top.Set("toolchain", std::move(toolchain));
  if (json::Value* build = top.Find("build")) Store(kBuild, *build);
  StoreEach(top.Find("profiles"), kProfile);
  StoreEach(top.Find("connections"), kConnection);
  Machines(top.Find("machines"), composition.machines);
  if (json::Value* lines = top.Find("lines"); lines && lines->IsArray()) {
    for (json::Value& line : lines->Arr()) Line(line);
  }
  if (json::Value* v = top.Find("systemLocalization")) *v = normalizeSourceLocalization(*v);
  if (json::Value* v = top.Find("contentLocalization")) *v = ContentLocalization(*v);
  StoreEach(top.Find("permissions"), kPermission);
  if (json::Value* storage = top.Find("recipeStorage"); storage && storage->IsObject()) {
    for (json::Member& m : storage->Obj()) Store(kRecipeStore, m.value);
  }
  Commissioning(*top.Find("commissioning"));
  return out;
}

}  // namespace projectsource
