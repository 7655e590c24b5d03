/*
 * Compiles the dynamic write limits of a configuration document into two runtime catalogs.
 * commandLimits pairs each guarded write command and its feedback signal with minimum, maximum and
 * step sources; guardedCommands lists every command that writes a guarded leaf. limitCompiler
 * indexes indexed references, expanded parameters, signals and commands by id, groups write
 * targets by the physical parameter they write, and picks the parameters whose limits need a
 * guard. limitSourceCheck checks each limit source for numeric signals, cycles and depth, keeping
 * computed heights across checks. The runtime object is stored only after every check passes and
 * both catalogs parse, including the check that each dynamic bound of a writable variable was
 * compiled; with nothing guarded, existing catalogs are cleared instead.
 */
#include "core/authoring/composition/writelimits.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/authoring/builder/builder.h"
#include "core/authoring/composition/internal/building.h"
#include "core/authoring/composition/internal/limitsources.h"
#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/contract.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"
#include "core/json/write.h"
#include "core/machineexpr/analyze.h"

namespace authoring {

namespace {

using byID = limitSourceCheck::byID;

// `path` with every "[n]" written ".n".
std::string DottedIndexes(std::string_view path) {
  // An index is '[' followed by an optional '-', at least one digit and ']'. Anything else, such
  // as "[x]" or an unclosed "[1", is copied as written. Example: "limits[2].raw" becomes
  // "limits.2.raw" and "a[-1]" becomes "a.-1". Setting i to the ']' lets the loop's ++i step past
  // it.
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '[') {
      size_t j = i + 1;
      if (j < path.size() && path[j] == '-') ++j;
      const size_t digits = j;
      while (j < path.size() && path[j] >= '0' && path[j] <= '9') ++j;
      if (j > digits && j < path.size() && path[j] == ']') {
        out.append(".").append(path.substr(i + 1, j - i - 1));
        i = j;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

// The physical leaf a command writes: its Internal storage, else its trimmed node address.
std::string LeafKey(const json::Value* command) {
  // Commands naming the same Internal storage, or the same node once trimmed, share one key.
  // Compile uses the key to refuse a leaf guarded twice and to find every command that writes a
  // guarded leaf. An empty result means the command names no leaf.
  const std::string_view internal = json::TextMember(command, "internalId");
  if (!internal.empty()) return std::string("internal:").append(internal);
  return std::string(trimText(json::TextMember(command, "nodeId")));
}

// Only a "write" mode with a "number" payload counts. Guarded targets, guarded commands and
// reference case commands on guarded leaves must all pass this test.
bool NumericWrite(const json::Value* command) {
  return json::TextMember(command, "mode") == "write" &&
         json::TextMember(objectMember(command, "payload"), "type") == "number";
}

const json::Value* Find(const byID& map, std::string_view id) {
  auto it = map.find(id);
  return it != map.end() ? &it->second : nullptr;
}

// The dataTypes a guarded parameter may have; Guarded refuses any other with kLimitScalar.
constexpr std::string_view kLimitTypes[] = {"Byte",   "SByte", "Int16",  "UInt16", "Int32",
                                            "UInt32", "Float", "Double", "Enum"};

}  // namespace

// inProgress_ is emptied for each source, so cycle tracking starts fresh even after an earlier
// walk failed midway. heights_ is kept, which lets later sources reuse references already walked
// when memoise_ is set. Only success or failure is returned; the height is dropped.
base::Status limitSourceCheck::check(const json::Value& source) {
  inProgress_.clear();
  base::Result<int> h = walk(source, 0);
  if (!h) return std::unexpected(h.error());
  return {};
}

// Returns the height of source: 0 when no dependency is an indexed reference, else one more than
// the highest valueSource among that reference's cases. Each nesting adds one to depth, which may
// not exceed kMaxLimitDepth. Example: a source depending on reference r, whose one case takes its
// value from plain parameter q, walks that case at depth 1, gets 0 there and returns height 1.
base::Result<int> limitSourceCheck::walk(const json::Value& source, int depth) {
  if (depth > kMaxLimitDepth) return base::Fail(kLimitDepth);
  base::Result<std::vector<std::string>> dependencies = canonicalLimitDependencies(source);
  if (!dependencies) return std::unexpected(dependencies.error());
  int height = 0;
  for (const std::string& id : *dependencies) {
    // A reference reached again while its own cases are still being walked closes a cycle.
    if (inProgress_.contains(id)) return base::Fail(fillIn(kLimitCycle, {id}));
    const json::Value* reference = Find(references_, id);
    // Every dependency must be backed by a number signal: a reference through its signalId, a
    // plain parameter through the signal "parameter.<id>". Plain parameters are not followed any
    // further.
    const std::string signalID = reference != nullptr
                                     ? std::string(json::TextMember(reference, "signalId"))
                                     : "parameter." + id;
    const json::Value* signal = Find(signals_, signalID);
    if (signal == nullptr || json::TextMember(signal, "kind") != "number") {
      return base::Fail(fillIn(kLimitNumericSource, {id}));
    }
    if (reference == nullptr) continue;
    // A reference checked before passed everything but the depth, which its height tells.
    if (auto done = heights_.find(id); memoise_ && done != heights_.end()) {
      if (depth + done->second > kMaxLimitDepth) return base::Fail(kLimitDepth);
      height = std::max(height, done->second);
      continue;
    }
    inProgress_.insert(id);
    int below = 0;
    for (const json::Value& c : listMember(reference, "cases")) {
      const json::Value* value = objectMember(&c, "valueSource");
      if (value == nullptr) continue;
      if (json::TextMember(value, "mode") == "constant") {
        // Constant case values must be numbers; any other case value is walked as a limit source
        // of its own.
        if (!numeric(json::MemberOf(value, "value"))) return base::Fail(kLimitListCases);
        continue;
      }
      base::Result<int> h = walk(*value, depth + 1);
      if (!h) return h;
      below = std::max(below, 1 + *h);
    }
    inProgress_.erase(id);
    heights_[id] = below;
    height = std::max(height, below);
  }
  return height;
}

// Lists the ids a source reads: none for a constant, its parameterId for a parameter, and for an
// expression the ids machineexpr::Analyze finds while requiring a number result. Any other mode,
// or a non-object, fails with kInvalidLimitSource.
base::Result<std::vector<std::string>> canonicalLimitDependencies(const json::Value& source) {
  const std::string_view mode = json::TextMember(&source, "mode");
  if (!source.IsObject()) return base::Fail(kInvalidLimitSource);
  if (mode == "constant") return std::vector<std::string>{};
  if (mode == "parameter") {
    return std::vector<std::string>{std::string(json::TextMember(&source, "parameterId"))};
  }
  if (mode == "expression") {
    machineexpr::Analysis a =
        machineexpr::Analyze(json::TextMember(&source, "expression"), "number");
    if (!a.ok()) return std::unexpected(*a.Error);
    return std::move(a.IDs);
  }
  return base::Fail(kInvalidLimitSource);
}

// Names the parameter a reference case physically writes, or returns empty. A case with a
// valueSource has none, and a case's own parameterId wins. A reference with listSelection has
// none. Otherwise the name joins the reference's parameterId, the case index (0 when absent) and
// the memberPath with its indexes dotted. Example: parameterId "line", index 1 and memberPath
// "limits[2]" give "line.1.limits.2".
std::string limitPhysicalParameter(const json::Value& reference, const json::Value& entry) {
  if (json::NonNullMember(&entry, "valueSource") != nullptr) return {};
  if (std::string_view own = json::TextMember(&entry, "parameterId"); !own.empty()) {
    return std::string(own);
  }
  if (json::NonNullMember(&reference, "listSelection") != nullptr) return {};
  char index[32];
  const auto written = std::to_chars(index, index + sizeof index,
                                     numeric(json::MemberOf(&entry, "index")).value_or(0));
  std::string out = std::string(json::TextMember(&reference, "parameterId"))
                        .append(".")
                        .append(index, written.ptr);
  if (std::string_view member = json::TextMember(&reference, "memberPath"); !member.empty()) {
    out.append(".").append(DottedIndexes(member));
  }
  return out;
}

// Serialises a target with its identifying keys removed, so aliases of one parameter compare equal
// when they differ only in labels, ids, feedback, units, decimals or the guard mark. Non-object
// parts count as empty objects, the copies keep the target unchanged, and a failed write gives an
// empty string.
std::string canonicalLimitTargetContract(const canonicalLimitTarget& target) {
  json::Value command =
      target.command.IsObject() ? deepCopy(target.command) : json::Value::NewObject();
  for (const char* key : {"label", "id", "feedbackSignalId"}) command.Obj().Erase(key);
  json::Value signal =
      target.signal.IsObject() ? deepCopy(target.signal) : json::Value::NewObject();
  for (const char* key : {"label", "id", "unit", "decimals", "guardedTarget"}) {
    signal.Obj().Erase(key);
  }
  json::Value shape = json::Value::NewObject(2);
  shape.Obj().Set("command", std::move(command));
  shape.Obj().Set("signal", std::move(signal));
  base::Result<std::string> text = json::Write(shape);
  return text ? *std::move(text) : std::string();
}

namespace {

// The compilation of one document.
class limitCompiler {
 public:
  // Holds the document by reference, so the document must outlive the compiler. run fills cases_
  // and the maps without resetting them, so each compiler serves a single run.
  explicit limitCompiler(json::Value& document) : document_(document) {}

  // Index must run first, because it fills the maps that Targets, Guarded and Origins read. When
  // configuration is not an object the document is left as it is, and a missing runtime or
  // reference list counts as empty. Parameters are judged in sorted id order with one shared
  // limitSourceCheck, so reference heights are reused, and the first failure ends the run. Origins
  // runs even when nothing is guarded, so a stray dynamic bound still fails.
  base::Status run() {
    json::Value* options = editMember(&document_, "options");
    const json::Value* configuration = objectMember(options, "configuration");
    if (configuration == nullptr) return {};
    configuration_ = *configuration;
    const json::Value* runtime = objectMember(options, "runtime");
    runtime_ = runtime != nullptr ? *runtime : json::Value::NewObject();
    const json::Value* list =
        json::MemberOf(objectMember(&runtime_, "indexedReferences"), "references");
    referenceList_ = list != nullptr && list->IsArray() ? *list : json::Value::NewArray();
    Index();
    std::map<std::string, std::vector<canonicalLimitTarget>> targets = Targets();
    std::vector<guardedLimit> guarded;
    limitSourceCheck sources(referencesByID_, signals_);
    for (auto& [id, group] : targets) {
      base::Result<std::optional<guardedLimit>> g = Guarded(id, std::move(group), sources);
      if (!g) return std::unexpected(g.error());
      if (*g) guarded.push_back(std::move(**g));
    }
    if (auto s = Origins(guarded); !s) return s;
    if (guarded.empty()) {
      ClearCatalogs();
      return {};
    }
    return Compile(guarded);
  }

 private:
  void Index() {
    std::vector<std::string> physical;
    // A repeated id replaces the earlier entry in every map.
    for (const json::Value& r : referenceList_.Arr()) {
      referencesByID_[std::string(json::TextMember(&r, "id"))] = r;
      for (const json::Value& c : listMember(&r, "cases")) {
        ++cases_;
        std::string p = limitPhysicalParameter(r, c);
        if (!p.empty()) physical.push_back(std::move(p));
      }
    }
    // The physical names of reference cases are passed in so that elements and members such as
    // "line.1.speed" appear in expanded_ as parameters of their own, which Guarded and Compile
    // look up.
    expanded_ = expandedParametersWithMetadataIdentity(configuration_, true, physical);
    for (const json::Value& p : listOf(&expanded_))
      parameters_[std::string(json::TextMember(&p, "id"))] = p;
    for (const json::Value& s : listMember(&document_, "signals")) {
      signals_[std::string(json::TextMember(&s, "id"))] = s;
    }
    for (const json::Value& c : listMember(&document_, "commands")) {
      commands_[std::string(json::TextMember(&c, "id"))] = c;
    }
  }

  bool IsReference(std::string_view id) const { return referencesByID_.contains(id); }

  // Direct targets are scalar parameters that are not references and have both a "parameter.<id>"
  // signal and a "parameter.<id>.write" command; their entry stays null. Each reference case with
  // a command and a physical parameter adds an alias target that carries the case as its entry,
  // along with the case's signal, which may be null.
  std::map<std::string, std::vector<canonicalLimitTarget>> Targets() const {
    std::map<std::string, std::vector<canonicalLimitTarget>> out;
    for (const json::Value& p : listOf(&expanded_)) {
      const std::string id(json::TextMember(&p, "id"));
      if (isTrue(&p, "structured") || isTrue(&p, "isArray") || IsReference(id)) continue;
      const json::Value* signal = Find(signals_, "parameter." + id);
      const json::Value* command = Find(commands_, "parameter." + id + ".write");
      if (signal != nullptr && command != nullptr) {
        out[id].push_back({id, *signal, *command, json::Value()});
      }
    }
    for (const json::Value& r : referenceList_.Arr()) {
      for (const json::Value& c : listMember(&r, "cases")) {
        const std::string id = limitPhysicalParameter(r, c);
        const json::Value* command = objectMember(&c, "command");
        if (id.empty() || command == nullptr) continue;
        const json::Value* signal = json::MemberOf(&c, "signal");
        out[id].push_back({id, signal != nullptr ? *signal : json::Value(), *command, c});
      }
    }
    return out;
  }

  // Returns no limit when nothing needs a guard. Minimum and maximum are copied; a stepSource is
  // used as given, while a plain step becomes {"mode":"constant","value":step}. Every bound's
  // dependencies are checked first, even for parameters that are then skipped. A guard is needed
  // with a stepSource, or when some bound has dependencies and the parameter is Internal or a
  // dependency is an indexed reference. Example: a minimum taken from plain parameter lo on a
  // non-Internal parameter needs no guard.
  base::Result<std::optional<guardedLimit>> Guarded(const std::string& id,
                                                    std::vector<canonicalLimitTarget> targets,
                                                    limitSourceCheck& sources) const {
    const json::Value* parameter = Find(parameters_, id);
    if (parameter == nullptr) return base::Fail(fillIn(kUnknownLimitTarget, {id}));
    json::Value limits = json::Value::NewObject(3);
    for (const char* key : {"minimum", "maximum"}) {
      if (const json::Value* v = json::MemberOf(parameter, key)) limits.Obj().Set(key, *v);
    }
    const json::Value* stepSource = json::MemberOf(parameter, "stepSource");
    if (stepSource != nullptr) {
      limits.Obj().Set("step", *stepSource);
    } else if (const json::Value* step = json::MemberOf(parameter, "step")) {
      json::Value constant = json::Value::NewObject(2);
      constant.Obj().Set("mode", textValue("constant"));
      constant.Obj().Set("value", *step);
      limits.Obj().Set("step", std::move(constant));
    }
    bool dependent = false, selected = false;
    for (const json::Member& m : limits.Obj()) {
      base::Result<std::vector<std::string>> d = canonicalLimitDependencies(m.value);
      if (!d) return std::unexpected(d.error());
      dependent = dependent || !d->empty();
      for (const std::string& dep : *d) selected = selected || IsReference(dep);
    }
    const bool internal = json::TextMember(parameter, "source") == "internal";
    if (stepSource == nullptr && !(dependent && (internal || selected))) return std::nullopt;
    const std::string_view type = json::TextMember(parameter, "dataType");
    // A guarded parameter must be a read-write number whose dataType is one of kLimitTypes.
    if (json::TextMember(parameter, "kind") != "number" ||
        std::find(std::begin(kLimitTypes), std::end(kLimitTypes), type) == std::end(kLimitTypes) ||
        json::TextMember(parameter, "access") != "read-write") {
      return base::Fail(fillIn(kLimitScalar, {id}));
    }
    for (const json::Member& m : limits.Obj()) {
      if (auto s = sources.check(m.value); !s) return std::unexpected(s.error());
    }
    return guardedLimit{*parameter, std::move(targets), std::move(limits)};
  }

  // Every dynamic bound of a writable variable or member must be one that was compiled.
  base::Status Origins(const std::vector<guardedLimit>& guarded) const {
    // The bound objects of guarded parameters are collected by Identity(), so a bound passes only
    // if it is the very object that was compiled, not an equal one. A stepSource object is always
    // dynamic; a minimum or maximum is dynamic only when it depends on an indexed reference.
    std::unordered_set<const void*> origins;
    for (const guardedLimit& g : guarded) {
      for (const char* key : {"minimum", "maximum", "stepSource"}) {
        const json::Value* v = json::MemberOf(&g.parameter, key);
        if (v != nullptr && v->IsObject()) origins.insert(v->Identity());
      }
    }
    auto check = [&](const json::Value& object, const Segments& path) -> base::Status {
      for (const char* key : {"minimum", "maximum", "stepSource"}) {
        const json::Value* v = json::MemberOf(&object, key);
        if (v == nullptr || !v->IsObject()) continue;
        bool dynamic = std::string_view(key) == "stepSource";
        if (!dynamic) {
          base::Result<std::vector<std::string>> d = canonicalLimitDependencies(*v);
          if (!d) return std::unexpected(d.error());
          for (const std::string& dep : *d) dynamic = dynamic || IsReference(dep);
        }
        if (dynamic && !origins.contains(v->Identity())) {
          Segments at = path;
          at.emplace_back(std::string(key));
          return Fail(std::move(at), kLimitOrigin);
        }
      }
      return {};
    };
    // Each read-write variable that is not a reference is checked, along with the memberMetadata
    // of every member its type does not mark writable false. A failure reports the bound's path,
    // which ends in the variable index, then memberMetadata and the member key when a member
    // failed, then the bound name.
    const json::Array& variables = listMember(&configuration_, "parameters");
    for (size_t i = 0; i < variables.size(); ++i) {
      const json::Value& variable = variables[i];
      if (json::TextMember(&variable, "access") != "read-write" ||
          IsReference(json::TextMember(&variable, "id"))) {
        continue;
      }
      const Segments path = {"options", "configuration", "parameters", static_cast<int64_t>(i)};
      if (auto s = check(variable, path); !s) return s;
      const json::Value* type = firstWithID(json::MemberOf(&configuration_, "variableTypes"),
                                            json::TextMember(&variable, "typeId"));
      const json::Value* metadata = objectMember(&variable, "memberMetadata");
      if (metadata == nullptr) continue;
      for (const json::Member& m : metadata->Obj()) {
        std::string_view member = m.Key();
        // A key such as "[1].speed" drops its leading index, so the member is looked up in the
        // type as "speed".
        if (const size_t at = member.find("]."); member.starts_with('[') && at != member.npos) {
          member = member.substr(at + 2);
        }
        if (isFalse(findIndexedMember(type, member), "writable")) continue;
        Segments at = path;
        at.emplace_back(std::string("memberMetadata"));
        at.emplace_back(std::string(m.Key()));
        if (auto s = check(m.value, at); !s) return s;
      }
    }
    return {};
  }

  // Nothing happens when neither catalog exists. Otherwise both catalogs and the write-limits
  // feature are removed, and guardedTarget is erased from each signal object.
  void ClearCatalogs() {
    if (runtime_.Find("commandLimits") == nullptr && runtime_.Find("guardedCommands") == nullptr) {
      return;
    }
    runtime_.Obj().Erase("commandLimits");
    runtime_.Obj().Erase("guardedCommands");
    if (json::Value* features = runtime_.Find("requiredFeatures");
        features != nullptr && features->IsArray()) {
      json::Value kept = json::Value::NewArray();
      for (const json::Value& f : features->Arr()) {
        if (!(f.IsString() && f.Str() == kWriteLimitsFeature)) kept.Arr().push_back(f);
      }
      *features = std::move(kept);
    }
    for (json::Value s : listMember(&document_, "signals")) {
      if (s.IsObject()) s.Obj().Erase("guardedTarget");
    }
  }

  // Budgets are checked before any output is built. For each guarded parameter, targets are
  // ordered direct first and then by command id, so first is the direct target whenever there is
  // one; every other target must share first's contract shape.
  base::Status Compile(std::vector<guardedLimit>& guarded) {
    if (referenceList_.Arr().size() > kMaxReferenceTable || cases_ > kMaxCases ||
        guarded.size() > kMaxGuarded) {
      return base::Fail(kLimitBudgets);
    }
    std::unordered_set<std::string> taken;
    json::Value entries = json::Value::NewArray();
    const json::Array& panel =
        listMember(objectMember(objectMember(&document_, "options"), "hmi"), "parameters");
    for (guardedLimit& g : guarded) {
      const std::string_view id = json::TextMember(&g.parameter, "id");
      std::stable_sort(g.targets.begin(), g.targets.end(),
                       [](const canonicalLimitTarget& a, const canonicalLimitTarget& b) {
                         const bool directA = a.entry.IsNull(), directB = b.entry.IsNull();
                         if (directA != directB) return directA;
                         return json::TextMember(&a.command, "id") <
                                json::TextMember(&b.command, "id");
                       });
      const canonicalLimitTarget& first = g.targets.front();
      const std::string shape = g.targets.size() > 1 ? canonicalLimitTargetContract(first) : "";
      for (size_t t = 1; t < g.targets.size(); ++t) {
        if (canonicalLimitTargetContract(g.targets[t]) != shape) {
          return base::Fail(fillIn(kLimitAliases, {id}));
        }
      }
      const std::string leaf = LeafKey(&first.command);
      const std::string_view dataType = json::TextMember(&first.command, "dataType");
      // First must be a numeric write to a named leaf, and its command dataType must match both
      // the parameter's dataType and the binding dataType of a number signal.
      if (!NumericWrite(&first.command) || leaf.empty() ||
          dataType != json::TextMember(&g.parameter, "dataType") ||
          json::TextMember(&first.signal, "kind") != "number" ||
          json::TextMember(objectMember(&first.signal, "binding"), "dataType") != dataType) {
        return base::Fail(fillIn(kLimitGuardedTarget, {id}));
      }
      // Each leaf may be guarded by one parameter only; taken then marks the guarded leaves for
      // the passes below.
      if (!taken.insert(leaf).second) return base::Fail(kLimitOneDeclaration);
      json::Value entry = deepCopy(g.limits);
      entry.Obj().Set("commandId", textValue(json::TextMember(&first.command, "id")));
      entry.Obj().Set("signalId", textValue(json::TextMember(&first.signal, "id")));
      entries.Arr().push_back(std::move(entry));
      // The first panel entry with this id loses its static bounds, so the compiled limits govern
      // it.
      for (json::Value p : panel) {
        if (json::TextMember(&p, "id") != id) continue;
        if (p.IsObject()) {
          p.Obj().Erase("minimum");
          p.Obj().Erase("maximum");
        }
        break;
      }
      if (!first.entry.IsNull()) {
        json::Value command = first.command;
        command.Obj().Set("feedbackSignalId", textValue(json::TextMember(&first.signal, "id")));
      }
    }
    // Reference cases: no static bounds beside the compiled ones, feedback on guarded leaves.
    for (const json::Value& r : referenceList_.Arr()) {
      for (json::Value c : listMember(&r, "cases")) {
        // Case metadata gets the expanded parameter's own minimum and maximum, copied in or erased
        // when absent, and loses its stepSource.
        const json::Value* parameter = Find(parameters_, limitPhysicalParameter(r, c));
        if (json::Value* metadata = c.Find("metadata");
            metadata != nullptr && metadata->IsObject() && parameter != nullptr) {
          metadata->Obj().Erase("stepSource");
          for (const char* key : {"minimum", "maximum"}) {
            if (const json::Value* v = json::MemberOf(parameter, key)) {
              metadata->Obj().Set(key, deepCopy(*v));
            } else {
              metadata->Obj().Erase(key);
            }
          }
        }
        json::Value* command = c.Find("command");
        if (command != nullptr && command->IsObject() && taken.contains(LeafKey(command))) {
          command->Obj().Set("feedbackSignalId",
                             textValue(json::TextMember(objectMember(&c, "signal"), "id")));
        }
      }
    }
    // Every command that writes a guarded leaf, directly or through a reference whose cases write
    // one, must be a numeric write whose feedbackSignalId names a known signal; otherwise
    // kLimitOperationalAlias names the command. Each such command yields one commandId and
    // signalId pair.
    json::Value guardedCommands = json::Value::NewArray();
    for (json::Value command : listMember(&document_, "commands")) {
      bool guards = taken.contains(LeafKey(&command));
      if (!guards) {
        const json::Value* reference =
            Find(referencesByID_, json::TextMember(&command, "indexedReferenceId"));
        for (const json::Value& c : listMember(reference, "cases")) {
          guards = guards || taken.contains(LeafKey(objectMember(&c, "command")));
        }
      }
      if (!guards) continue;
      const std::string_view feedback = json::TextMember(&command, "feedbackSignalId");
      const json::Value* signal = Find(signals_, feedback);
      if (!NumericWrite(&command) || feedback.empty() || signal == nullptr) {
        return base::Fail(fillIn(kLimitOperationalAlias, {json::TextMember(&command, "id")}));
      }
      json::Value marked = *signal;
      if (marked.IsObject()) marked.Obj().Set("guardedTarget", json::Value::Bool(true));
      json::Value entry = json::Value::NewObject(2);
      entry.Obj().Set("commandId", textValue(json::TextMember(&command, "id")));
      entry.Obj().Set("signalId", textValue(feedback));
      guardedCommands.Arr().push_back(std::move(entry));
    }
    // Case commands that write a guarded leaf must also be numeric writes.
    for (const json::Value& r : referenceList_.Arr()) {
      for (const json::Value& c : listMember(&r, "cases")) {
        const json::Value* command = objectMember(&c, "command");
        if (command != nullptr && taken.contains(LeafKey(command)) && !NumericWrite(command)) {
          return base::Fail(kLimitPrivateAlias);
        }
      }
    }
    // Both lists are sorted stably by commandId, so the output does not depend on map order or
    // document order.
    auto byCommand = [](const json::Value& a, const json::Value& b) {
      return json::TextMember(&a, "commandId") < json::TextMember(&b, "commandId");
    };
    std::stable_sort(entries.Arr().begin(), entries.Arr().end(), byCommand);
    std::stable_sort(guardedCommands.Arr().begin(), guardedCommands.Arr().end(), byCommand);
    // Each catalog is {"commands": list, "version": 1} passed through Parse under its schema name;
    // a refusal is returned before anything is stored.
    auto catalog = [](json::Value commands) {
      json::Value out = json::Value::NewObject(2);
      out.Obj().Set("commands", std::move(commands));
      out.Obj().Set("version", json::Value::Int(1));
      return out;
    };
    base::Result<json::Value> limits = Parse("compiledCommandLimitsSchema", catalog(entries));
    if (!limits) return std::unexpected(limits.error());
    base::Result<json::Value> commands = Parse("guardedCommandsSchema", catalog(guardedCommands));
    if (!commands) return std::unexpected(commands.error());
    runtime_.Obj().Set("commandLimits", std::move(*limits));
    runtime_.Obj().Set("guardedCommands", std::move(*commands));
    // The write-limits feature is merged with the existing string features, then sorted and
    // deduplicated, so a second compile adds no duplicate; non-string entries are dropped.
    std::vector<std::string> features{kWriteLimitsFeature};
    for (const json::Value& f : listMember(&runtime_, "requiredFeatures")) {
      if (f.IsString()) features.emplace_back(f.Str());
    }
    std::sort(features.begin(), features.end());
    features.erase(std::unique(features.begin(), features.end()), features.end());
    json::Value list = json::Value::NewArray(features.size());
    for (const std::string& f : features) list.Arr().push_back(textValue(f));
    runtime_.Obj().Set("requiredFeatures", std::move(list));
    // The runtime object is stored under options only as the last step, after all checks and both
    // parses have passed.
    editMember(&document_, "options")->Obj().Set("runtime", runtime_);
    return {};
  }

  // Caps on the reference table size, on the cases summed over all references and on the number of
  // guarded parameters; exceeding any of them fails with kLimitBudgets.
  static constexpr size_t kMaxReferenceTable = 256;
  static constexpr size_t kMaxCases = 16384;
  static constexpr size_t kMaxGuarded = 4096;

  json::Value& document_;
  json::Value configuration_;
  json::Value runtime_;
  json::Value referenceList_;
  // Counted in Index over every reference's cases.
  size_t cases_ = 0;
  json::Value expanded_;
  // Each map is keyed by id; referencesByID_ also decides which ids count as indexed references.
  byID referencesByID_, parameters_, signals_, commands_;
};

}  // namespace

// A fresh compiler per call keeps indices and memoised heights from carrying over between
// documents.
base::Status compileCanonicalWriteLimits(json::Value& document) {
  return limitCompiler(document).run();
}

}  // namespace authoring
