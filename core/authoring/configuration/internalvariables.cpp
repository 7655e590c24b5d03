/*
 * Reads Internal variables (parameters whose "source" is "internal") from the configuration's JSON
 * into typed records, hands them to internalstate::Leaves for their leaves, and turns those leaves
 * into per-leaf parameters and runtime shape records. readVariableTypes and ReadParameter convert
 * the JSON, naming the record and key of any member of the wrong JSON type;
 * internalParameterLeaves joins the two. expandedInternalParameters derives one scalar parameter
 * per leaf, with its id, label, access and "internal" record. internalConfigurationShapes checks
 * storage identities and budgets across all Internal variables and records the shapes of
 * structured or array ones; compileInternalShapes writes that table and its required feature into
 * options.runtime on a deep copy.
 */
#include "core/authoring/configuration/internalvariables.h"

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/authoring/configuration/membermetadata.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/texthash.h"
#include "core/internalstate/value.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The record and key are appended to this text, e.g. "...wrong JSON type at internal.retentive".
constexpr char kWrongType[] = "Internal variable record has a value of the wrong JSON type at ";
constexpr char kDuplicateRoot[] = "Duplicate Internal root storage identity";
constexpr char kValueBudget[] = "Internal machine value budget exceeded";
constexpr char kDuplicateLeaf[] = "Duplicate internal leaf storage identity";
constexpr char kRootOverlap[] = "Internal root storage identity overlaps a scalar leaf";
constexpr char kShapeBudget[] = "Internal composite shape and initial-value budget exceeded";
// Listed in runtime.requiredFeatures whenever a shape table is written and dropped from it when a
// stale table is removed.
constexpr char kCompositeFeature[] = "runtime-internal-composites-v1";

// Most leaves of all Internal variables of a configuration, and most bytes of their initial
// values (and of those with the shape records), as compact JSON.
constexpr size_t kMaxConfigurationLeaves = 4096;
// The byte budget is shared: initial values alone are held to it, and once any shape exists, the
// compact shapes array plus the values are held to it as well.
constexpr size_t kMaxValueBytes = 1048576;

using Status = base::Status;

// The readers of typed records: a member holding null or absent keeps the default; one of
// another JSON type is an error that names it.
Status WrongType(std::string_view record, std::string_view key = {}) {
  // With an empty key only the record is named, e.g. "parameter" when the parameter itself is not
  // an object.
  std::string at(record);
  if (!key.empty()) at.append(".").append(key);
  return base::Fail(kWrongType + at);
}

Status ReadText(const json::Value& object, std::string_view record, std::string_view key,
                std::string& out) {
  // ReadOptionalText reports false only for a member that is present with a value it cannot take
  // as text; then the error names `record.key`.
  if (json::ReadOptionalText(object.Find(key), out)) return {};
  return WrongType(record, key);
}

Status ReadBool(const json::Value& object, std::string_view record, std::string_view key,
                bool& out) {
  // NonNullMember treats null like absence, so `out` keeps whatever the caller had set.
  const json::Value* v = json::NonNullMember(&object, key);
  if (v == nullptr) return {};
  if (!v->IsBool()) return WrongType(record, key);
  out = v->AsBool();
  return {};
}

// The list at `key` (absent or null: none); another JSON type is an error.
base::Result<const json::Array*> ReadList(const json::Value& object, std::string_view record,
                                          std::string_view key) {
  const json::Value* v = json::NonNullMember(&object, key);
  if (v == nullptr) return nullptr;
  // nullptr (the line above) tells "no list" apart from an empty list; a present non-array becomes
  // the error, moved out of the Status.
  if (!v->IsArray()) return std::unexpected(WrongType(record, key).error());
  return &v->Arr();
}

// Reads only the keys the leaf builder needs; other keys of the parameter are ignored.
base::Result<internalstate::Parameter> ReadParameter(const json::Value& p) {
  if (!p.IsObject()) return std::unexpected(WrongType("parameter").error());
  internalstate::Parameter out;
  // Every read runs while the initializer list is built, left to right, and the loop then returns
  // the first failure in that order, so a bad "id" is reported before a bad "isArray".
  for (Status s :
       {ReadText(p, "parameter", "id", out.ID), ReadText(p, "parameter", "dataType", out.DataType),
        ReadText(p, "parameter", "typeId", out.TypeID),
        ReadBool(p, "parameter", "structured", out.Structured),
        ReadBool(p, "parameter", "isArray", out.IsArray)}) {
    if (!s) return std::unexpected(std::move(s.error()));
  }
  const json::Value* internal = json::NonNullMember(&p, "internal");
  // Without an "internal" object, out.Internal stays empty and the leaf builder decides what that
  // means.
  if (internal == nullptr) return out;
  if (!internal->IsObject()) return std::unexpected(WrongType("parameter", "internal").error());
  internalstate::Variable& v = out.Internal.emplace();
  for (Status s : {ReadText(*internal, "internal", "id", v.ID),
                   ReadBool(*internal, "internal", "retentive", v.Retentive),
                   ReadText(*internal, "internal", "rootId", v.RootID),
                   ReadText(*internal, "internal", "path", v.Path)}) {
    if (!s) return std::unexpected(std::move(s.error()));
  }
  // The initial value's JSON type is not checked here; the leaf builder rejects one that does not
  // fit, e.g. "internal array initial value must be an array".
  if (const json::Value* initial = internal->Find("initialValue")) v.InitialValue = *initial;
  return out;
}

// Whether a member of `type` that covers the leaf's member path (the path itself, or an array
// member and its elements) is not writable.
bool ReadOnlyLeaf(const json::Value* type, std::string_view member) {
  for (const json::Value& m : listMember(type, "members")) {
    std::string_view path = json::TextMember(&m, "path");
    // An array member covers its elements: path "limits" with isArray covers "limits[0]", since
    // '[' follows the prefix, but not "limitsX"; other members must match exactly.
    const bool covers = path == member || (isTrue(&m, "isArray") && member.size() > path.size() &&
                                           member.starts_with(path) && member[path.size()] == '[');
    // Only an explicit false marks the leaf read-only; the first covering member with writable
    // false decides.
    if (covers && isFalse(&m, "writable")) return true;
  }
  return false;
}

}  // namespace

// Null or absent gives an empty list; each type and each member must be an object, and a type
// whose "members" is null or absent gets none. Keys such as "writable" or "label" are not read
// here; ReadOnlyLeaf reads them from the JSON.
base::Result<std::vector<internalstate::Type>> readVariableTypes(const json::Value* variableTypes) {
  std::vector<internalstate::Type> out;
  if (variableTypes == nullptr || variableTypes->IsNull()) return out;
  if (!variableTypes->IsArray())
    return std::unexpected(WrongType("configuration", "variableTypes").error());
  out.reserve(variableTypes->Arr().size());
  for (const json::Value& t : variableTypes->Arr()) {
    if (!t.IsObject()) return std::unexpected(WrongType("variableType").error());
    internalstate::Type& type = out.emplace_back();
    if (Status s = ReadText(t, "variableType", "id", type.ID); !s) {
      return std::unexpected(std::move(s.error()));
    }
    base::Result<const json::Array*> members = ReadList(t, "variableType", "members");
    if (!members) return std::unexpected(std::move(members.error()));
    // A type without members is kept with its id and an empty member list.
    if (*members == nullptr) continue;
    type.Members.reserve((*members)->size());
    for (const json::Value& m : **members) {
      if (!m.IsObject()) return std::unexpected(WrongType("variableType", "members").error());
      internalstate::Member& member = type.Members.emplace_back();
      // As in ReadParameter, all three reads run first and the first failure in list order is
      // returned.
      for (Status s : {ReadText(m, "member", "path", member.Path),
                       ReadText(m, "member", "dataType", member.DataType),
                       ReadBool(m, "member", "isArray", member.IsArray)}) {
        if (!s) return std::unexpected(std::move(s.error()));
      }
    }
  }
  return out;
}

// This overload takes types read once, so internalConfigurationShapes does not re-read
// "variableTypes" for each parameter.
base::Result<std::vector<internalstate::Leaf>> internalParameterLeaves(
    const json::Value& parameter, const std::vector<internalstate::Type>& types) {
  base::Result<internalstate::Parameter> p = ReadParameter(parameter);
  if (!p) return std::unexpected(std::move(p.error()));
  return internalstate::Leaves(*p, types);
}

base::Result<std::vector<internalstate::Leaf>> internalParameterLeaves(
    const json::Value& parameter, const json::Value* variableTypes) {
  // Types are read before the parameter, so a malformed "variableTypes" fails even for a parameter
  // that needs no type.
  base::Result<std::vector<internalstate::Type>> types = readVariableTypes(variableTypes);
  if (!types) return std::unexpected(std::move(types.error()));
  return internalParameterLeaves(parameter, *types);
}

base::Status validateInternalParameterShape(const json::Value& parameter,
                                            const json::Value* variableTypes,
                                            const pathView& path) {
  // Variables of any other source pass, whatever their "internal" member holds.
  if (json::TextMember(&parameter, "source") != "internal") return {};
  if (auto leaves = internalParameterLeaves(parameter, variableTypes); !leaves) {
    // The leaf builder's message is reported at `path` + "internal", e.g. "authoring [parameters 3
    // internal]: ...".
    return failAt(path, {"internal"}, leaves.error().message);
  }
  return {};
}

base::Result<json::Value> expandedInternalParameters(const json::Value& parameter,
                                                     const json::Value& configuration,
                                                     bool identity) {
  // A null or absent "variableTypes" reads as no types.
  const json::Value* variableTypes = json::NonNullMember(&configuration, "variableTypes");
  base::Result<std::vector<internalstate::Leaf>> leaves =
      internalParameterLeaves(parameter, variableTypes);
  if (!leaves) return std::unexpected(std::move(leaves.error()));

  const std::string_view id = json::TextMember(&parameter, "id");
  const std::string_view label = json::TextMember(&parameter, "label");
  const json::Value* internal = objectMember(&parameter, "internal");
  const json::Value* type = nullptr;
  // The first type whose id equals the variable's "typeId"; `type` stays nullptr when none
  // matches, e.g. for a plain array such as "levels".
  for (const json::Value& t : listOf(variableTypes)) {
    if (json::TextMember(&t, "id") == json::TextMember(&parameter, "typeId")) {
      type = &t;
      break;
    }
  }
  // The variable itself comes first, then one entry per leaf in the order the leaf builder returns
  // them.
  json::Value out = json::Value::NewArray(leaves->size() + 1);
  out.Arr().push_back(parameter);
  for (internalstate::Leaf& leaf : *leaves) {
    std::string_view index, member = leaf.Path;
    // Splits an element prefix from the leaf path: "[1].limits[0]" gives index "1" and member
    // "limits[0]"; "[2]" gives index "2" and an empty member; "speed" keeps an empty index.
    if (member.starts_with('[')) {
      const size_t close = member.find(']');
      index = member.substr(1, close - 1);
      member.remove_prefix(close + 1);
      if (member.starts_with('.')) member.remove_prefix(1);
    }
    // With `identity`, the overlay keeps metadata values as the variable's own objects; otherwise
    // effectiveMemberMetadata builds them.
    const json::Value metadata =
        identity ? effectiveMemberMetadataOverlay(parameter, member, index, leaf.DataType)
                 : effectiveMemberMetadata(parameter, member, index, leaf.DataType);
    std::string leafID(id);
    leafID += '.';
    // Brackets become dots: "limits[0]" turns "motor" into "motor.limits.0".
    for (char c : leaf.Path) {
      if (c != ']') leafID += c == '[' ? '.' : c;
    }
    // A path starting with '[' leaves a doubled dot ("axes..0.on"); erasing the character after
    // "axes." gives "axes.0.on".
    if (leaf.Path.starts_with('[')) leafID.erase(id.size() + 1, 1);
    // The keys are appended in sorted order; the leaf's value is moved out, since `leaves` is not
    // used again.
    json::Value record = json::Value::NewObject(5);
    json::Object& r = record.Obj();
    r.Append(json::Value::String("id"), json::Value::String(leaf.StorageID));
    r.Append(json::Value::String("initialValue"), std::move(leaf.Value));
    r.Append(json::Value::String("path"), json::Value::String(leaf.Path));
    r.Append(json::Value::String("retentive"), json::Value::Bool(isTrue(internal, "retentive")));
    r.Append(json::Value::String("rootId"), json::Value::String(json::TextMember(internal, "id")));
    // Eight slots: six always set, then at most a label and an access. Each leaf is a scalar, so
    // "structured" and "isArray" are false, and "kind" follows from the leaf's data type.
    json::Member fields[8] = {field("id", json::Value::String(leafID)),
                              field("structured", json::Value::Bool(false)),
                              field("isArray", json::Value::Bool(false)),
                              field("dataType", json::Value::String(leaf.DataType)),
                              field("kind", json::Value::String(memberKind(leaf.DataType))),
                              field("internal", std::move(record))};
    size_t n = 6;
    // A label from metadata wins; otherwise the variable's label and the path are joined, "Motor"
    // + ".on", while an element path gets no dot: "Levels[0]".
    if (!metadata.Obj().Contains("label")) {
      std::string text(label);
      if (!leaf.Path.starts_with('[')) text += '.';
      text += leaf.Path;
      fields[n++] = field("label", json::Value::String(text));
    }
    // Read-only members of the type force "read"; otherwise access comes from the variable, as
    // "read-write" for motor.speed shows.
    if (ReadOnlyLeaf(type, member)) fields[n++] = field("access", json::Value::String("read"));
    json::Value entry =
        memberParameter(parameter, metadata, std::span(fields, n), {"typeId", "internal"});
    out.Arr().push_back(std::move(entry));
  }
  return out;
}

base::Result<json::Value> internalConfigurationShapes(const json::Value& configuration,
                                                      const pathView& path) {
  json::Value shapes = json::Value::NewArray();
  const json::Array& parameters = listMember(&configuration, "parameters");
  // The quick scan means a configuration with no Internal variable never reads "variableTypes", so
  // a malformed one does not fail here.
  bool internal = false;
  for (const json::Value& p : parameters)
    internal = internal || json::TextMember(&p, "source") == "internal";
  if (!internal) return shapes;
  base::Result<std::vector<internalstate::Type>> types =
      readVariableTypes(json::NonNullMember(&configuration, "variableTypes"));

  std::unordered_set<std::string, TextHash, std::equal_to<>> roots, leafIDs;
  size_t leafCount = 0, valueBytes = 0;
  for (size_t j = 0; j < parameters.size(); ++j) {
    const json::Value& p = parameters[j];
    if (json::TextMember(&p, "source") != "internal") continue;
    base::Result<std::vector<internalstate::Leaf>> leaves =
        types ? internalParameterLeaves(p, *types)
              : base::Result<std::vector<internalstate::Leaf>>(std::unexpected(types.error()));
    if (!leaves) {
      return failAt(path, {"parameters", static_cast<int64_t>(j), "internal"},
                    leaves.error().message);
    }
    const json::Value* record = objectMember(&p, "internal");
    // Root ids must be unique across all Internal variables, scalars included.
    if (!roots.emplace(json::TextMember(record, "id")).second) {
      return failAt(path, {"parameters"}, kDuplicateRoot);
    }
    // Both budgets are cumulative over the variables seen so far and checked after each one;
    // sixteen arrays of 256 leaves reach exactly 4096 and pass, and one more leaf fails.
    leafCount += leaves->size();
    for (const internalstate::Leaf& leaf : *leaves)
      valueBytes += internalstate::JSON(leaf.Value).size();
    if (leafCount > kMaxConfigurationLeaves || valueBytes > kMaxValueBytes) {
      return failAt(path, {"parameters"}, kValueBudget);
    }
    for (const internalstate::Leaf& leaf : *leaves) {
      // As the tests show, a scalar's one leaf carries its root id as storage id, so a scalar
      // whose root equals another variable's leaf id fails here.
      if (!leafIDs.insert(leaf.StorageID).second)
        return failAt(path, {"parameters"}, kDuplicateLeaf);
    }
    // Scalars count toward identities and budgets but get no shape record.
    if (!isTrue(&p, "structured") && !isTrue(&p, "isArray")) continue;
    json::Value shape = json::Value::NewObject(7);
    json::Object& s = shape.Obj();
    s.Set("id", json::Value::String(json::TextMember(record, "id")));
    s.Set("variableId", json::Value::String(json::TextMember(&p, "id")));
    s.Set("retentive", json::Value::Bool(isTrue(record, "retentive")));
    s.Set("dataType", json::Value::String(json::TextMember(&p, "dataType")));
    s.Set("isArray", json::Value::Bool(isTrue(&p, "isArray")));
    json::Value list = json::Value::NewArray(leaves->size());
    for (const internalstate::Leaf& leaf : *leaves) {
      json::Value l = json::Value::NewObject(3);
      l.Obj().Set("path", json::Value::String(leaf.Path));
      l.Obj().Set("dataType", json::Value::String(leaf.DataType));
      l.Obj().Set("storageId", json::Value::String(leaf.StorageID));
      list.Arr().push_back(std::move(l));
    }
    s.Set("leaves", std::move(list));
    // Only a non-null "typeId" is copied, so "levels" has none.
    if (const json::Value* typeID = json::NonNullMember(&p, "typeId")) s.Set("typeId", *typeID);
    shapes.Arr().push_back(std::move(shape));
  }
  // Runs after the loop so that leaves of later variables are checked against earlier roots too.
  for (const json::Value& shape : shapes.Arr()) {
    if (leafIDs.contains(json::TextMember(&shape, "id"))) {
      return failAt(path, {"parameters"}, kRootOverlap);
    }
  }
  // Only when a shape exists is the compact shapes array added to the value bytes; filling to
  // exactly 1048576 passes, one more byte fails.
  if (!shapes.Arr().empty() && internalstate::JSON(shapes).size() + valueBytes > kMaxValueBytes) {
    return failAt(path, {"parameters"}, kShapeBudget);
  }
  return shapes;
}

base::Result<json::Value> compileInternalShapes(const json::Value& document) {
  const json::Value* options = objectMember(&document, "options");
  const json::Value* configuration = objectMember(options, "configuration");
  // Without an options.configuration object the document comes back as it is.
  if (configuration == nullptr) return document;
  base::Result<json::Value> shapes =
      internalConfigurationShapes(*configuration, {"options", "configuration"});
  if (!shapes) return std::unexpected(std::move(shapes.error()));
  const bool composite = !shapes->Arr().empty();
  // With no shapes and no non-null table to remove, nothing is copied, and any required features
  // stay untouched.
  if (!composite &&
      json::NonNullMember(objectMember(options, "runtime"), "internalShapes") == nullptr) {
    return document;
  }
  // The copy keeps `document` unchanged; `opts` is found since `options` was an object above.
  json::Value copy = deepCopy(document);
  json::Value& opts = *copy.Find("options");
  json::Value* runtime = opts.Find("runtime");
  // A missing or non-object runtime is replaced by a new object.
  if (runtime == nullptr || !runtime->IsObject()) {
    runtime = &opts.Obj().Set("runtime", json::Value::NewObject());
  }
  json::Object& rt = runtime->Obj();
  // The set sorts the feature names and keeps each once.
  std::set<std::string, std::less<>> features;
  if (composite) {
    json::Value table = json::Value::NewObject(2);
    // The version is written as a JSON number.
    table.Obj().Set("version", json::Value::Double(1));
    table.Obj().Set("roots", std::move(*shapes));
    rt.Set("internalShapes", std::move(table));
    features.emplace(kCompositeFeature);
  } else {
    rt.Erase("internalShapes");
  }
  for (const json::Value& feature : listMember(runtime, "requiredFeatures")) {
    // An entry that is not text is read through TextOf; the tests show 7 becoming "". Without a
    // table the composite feature is dropped.
    std::string_view name = json::TextOf(&feature);
    if (composite || name != kCompositeFeature) features.emplace(name);
  }
  json::Value list = json::Value::NewArray(features.size());
  for (const std::string& name : features) list.Arr().push_back(json::Value::String(name));
  // Written even when empty, e.g. {"requiredFeatures":[]} after removing a table from a runtime
  // without features.
  rt.Set("requiredFeatures", std::move(list));
  return copy;
}

}  // namespace authoring
