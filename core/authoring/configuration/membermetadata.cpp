/*
 * Works out the effective member metadata of structured and array variables, checks a
 * configuration's "memberMetadata" entries, and in drafts prunes entries that only fail for a
 * missing member. Effective gathers the keys that a member or element takes from its variable,
 * lays the member entry over them and then the element entry, and turns the result into an object.
 * configurationCheck::memberMetadata uses it to check each entry's shape, its keys for the leaf's
 * data type, its bounds and its limit sources. memberParameter merges a variable, its effective
 * metadata and extra fields into one sorted parameter. pruneDraftPresentationMetadata removes
 * diagnostics and erases entries, using hasDraftMemberReference to spare entries that other
 * diagnostics still name.
 */
#include "core/authoring/configuration/membermetadata.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/authoring/configuration/configurationcheck.h"
#include "core/authoring/configuration/parametermemo.h"
#include "core/authoring/engine/jsonops.h"
#include "core/authoring/engine/paths.h"
#include "core/authoring/engine/validators.h"
#include "core/authoring/module/numericpresentation.h"
#include "core/authoring/module/referencechecks.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// Reported when a key names no typed scalar member, puts an element index on a non-array, has a
// non-canonical index, or gives a member path on a scalar array.
constexpr char kMemberShape[] =
    "Member metadata requires a known scalar member path and valid array index";
// Raised by LeafKeys on an Int64/UInt64 leaf for any key other than "label", "format" and
// "numericFormat".
constexpr char kWideScaling[] =
    "Int64/UInt64: scalatura e arrotondamento non disponibili senza perdita di precisione";
// Raised for the first non-label key of a leaf that is neither a 64-bit integer nor a type that
// inherits every key, such as "String".
constexpr char kNumericLeaf[] = "Numeric member metadata requires a numeric leaf";
// Raised when a parameter-mode bound names an expanded leaf that is not a scalar with kind
// "number".
constexpr char kLimitLeaf[] = "Member limit requires a numeric catalog leaf";

// The keys of an entry that only change what a draft shows.
constexpr std::string_view kPresentationOnly[] = {"unit", "label", "format", "decimals",
                                                  "numericFormat"};

template <size_t N>
bool In(const std::string_view (&keys)[N], std::string_view key) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// deepCopy of `v`; texts, Booleans and null are immutable and shared as they are.
json::Value Copy(const json::Value& v) {
  return v.IsString() || v.IsBool() || v.IsNull() ? v : deepCopy(v);
}

// Data types whose members take every inherited key: the numbers that are not 64-bit integers,
// and no data type at all.
bool InheritsAll(std::string_view dataType) {
  // The empty entry lets a member with no data type inherit everything; "Int64" and "UInt64" are
  // left out, so they return false.
  for (std::string_view numeric :
       {"Byte", "Enum", "SByte", "Int16", "UInt16", "Int32", "UInt32", "Float", "Double", ""}) {
    if (dataType == numeric) return true;
  }
  return false;
}

// The effective metadata under construction: the value of each of its twelve keys (nullptr:
// absent), in byte order of the keys, all of them the variable's own values.
class Effective {
 public:
  // The order of the enumerators must match kKeys, so that a Key indexes both kKeys and values_.
  enum Key {
    kDecimals,
    kFormat,
    kLabel,
    kMaximum,
    kMinimum,
    kNumericFormat,
    kNumericTransform,
    kRoundingMode,
    kScalingFormula,
    kStep,
    kStepSource,
    kUnit,
    kKeyCount
  };
  // Kept in byte order, so object() emits its members already sorted by key.
  static constexpr std::array<std::string_view, kKeyCount> kKeys = {"decimals",
                                                                    "format",
                                                                    "label",
                                                                    "maximum",
                                                                    "minimum",
                                                                    "numericFormat",
                                                                    "numericTransform",
                                                                    "roundingMode",
                                                                    "scalingFormula",
                                                                    "step",
                                                                    "stepSource",
                                                                    "unit"};
  // The keys of presentationValues, as Keys.
  static constexpr std::array<Key, 7> kPresentation = {
      kDecimals, kFormat, kNumericFormat, kNumericTransform, kRoundingMode, kScalingFormula, kUnit};

  // The Key of a member name, or kKeyCount for any other name.
  static Key Of(std::string_view name) {
    // Dispatches on the first character and then compares the whole name. An empty name maps to
    // '\0' and falls to default; "maxi" reaches 'm', matches neither "maximum" nor "minimum", and
    // gives kKeyCount.
    auto is = [&](Key k) { return name == kKeys[k]; };
    switch (name.empty() ? '\0' : name[0]) {
      case 'd':
        return is(kDecimals) ? kDecimals : kKeyCount;
      case 'f':
        return is(kFormat) ? kFormat : kKeyCount;
      case 'l':
        return is(kLabel) ? kLabel : kKeyCount;
      case 'm':
        return is(kMaximum) ? kMaximum : is(kMinimum) ? kMinimum : kKeyCount;
      case 'n':
        return is(kNumericFormat)      ? kNumericFormat
               : is(kNumericTransform) ? kNumericTransform
                                       : kKeyCount;
      case 'r':
        return is(kRoundingMode) ? kRoundingMode : kKeyCount;
      case 's':
        return is(kScalingFormula) ? kScalingFormula
               : is(kStep)         ? kStep
               : is(kStepSource)   ? kStepSource
                                   : kKeyCount;
      case 'u':
        return is(kUnit) ? kUnit : kKeyCount;
      default:
        return kKeyCount;
    }
  }

  // Lays one metadata entry (nullptr when absent) over the metadata.
  void apply(const json::Value* entry) {
    // The extra slot at kKeyCount collects every unknown key, so Of needs no range check. A key
    // whose value is JSON null still gets a pointer here.
    std::array<const json::Value*, kKeyCount + 1> own{};
    if (asObject(entry) != nullptr) {
      for (const json::Member& m : entry->Obj()) own[Of(m.Key())] = &m.value;
    }
    // Treats a JSON null as absent.
    auto present = [](const json::Value* v) { return v != nullptr && !v->IsNull() ? v : nullptr; };
    // A non-null step in the entry drops the step source held so far, and a non-null step source
    // drops the held step. Example: a variable stepSource of 2 with an entry step of 1 ends as
    // step 1 alone.
    if (present(own[kStep]) != nullptr) values_[kStepSource] = nullptr;
    if (present(own[kStepSource]) != nullptr) values_[kStep] = nullptr;
    // held is the metadata so far and layer is this entry, with nulls passed as absent; the merge
    // leaves its result in held, which then replaces all seven presentation values. A null "unit"
    // therefore ends absent.
    presentationValues held, layer;
    for (size_t k = 0; k < kPresentation.size(); ++k) {
      held[k] = present(values_[kPresentation[k]]);
      layer[k] = present(own[kPresentation[k]]);
    }
    mergePresentationValues(held, layer);
    for (size_t k = 0; k < kPresentation.size(); ++k) values_[kPresentation[k]] = held[k];
    // The label and limits are taken as they stand whenever the key exists, so a null minimum
    // replaces the inherited bound and stays in the output as null.
    for (Key k : {kLabel, kMinimum, kMaximum, kStep, kStepSource}) {
      if (own[k] != nullptr) values_[k] = own[k];
    }
  }

  // The effective metadata of one member or element of `variable`.
  static Effective of(const json::Value& variable, std::string_view memberPath,
                      std::string_view index, std::string_view dataType) {
    // Static, so values_ can point at them after of() returns; index 0 holds 0 and index 1 holds
    // 3, the only two results of defaultDecimals.
    static const json::Value kDefaultDecimals[] = {json::Value::Double(0), json::Value::Double(3)};
    Effective m;
    // The default goes in first, so a decimals value from the variable or from an entry overwrites
    // it.
    if (std::optional<int> decimals = defaultDecimals(dataType)) {
      m.values_[kDecimals] = &kDefaultDecimals[*decimals == 0 ? 0 : 1];
    }
    // Numeric non-64-bit and untyped members take every recognised key of the variable except
    // "label"; a member's label comes only from entries.
    if (InheritsAll(dataType)) {
      if (variable.IsObject()) {
        for (const json::Member& v : variable.Obj()) {
          if (Key k = Of(v.Key()); k != kLabel && k != kKeyCount) m.values_[k] = &v.value;
        }
      }
    } else if (wideInteger(dataType)) {
      if (const json::Value* format = variable.Find("format"); integerFormat(format)) {
        m.values_[kFormat] = format;
      }
    }
    const json::Value* metadata = objectMember(&variable, "memberMetadata");
    // The member entry is applied first and the element entry after it, so the element wins.
    // Example: index "2" with member "speed" looks up "[2].speed"; index "3" with no member looks
    // up "[3]".
    m.apply(json::MemberOf(metadata, memberPath));
    if (!index.empty()) {
      std::string key(1, '[');
      key.append(index).append("]");
      if (!memberPath.empty()) key.append(".").append(memberPath);
      m.apply(json::MemberOf(metadata, key));
    }
    return m;
  }

  // The metadata as an object of the values themselves, or (`copy`) of deep copies of them.
  json::Value object(bool copy) const {
    // Counts the present keys first, so the object is created at its exact size.
    size_t n = 0;
    for (const json::Value* v : values_) n += v != nullptr;
    json::Value out = json::Value::NewObject(n);
    for (size_t k = 0; k < kKeys.size(); ++k) {
      if (values_[k] == nullptr) continue;
      out.Obj().Append(json::Value::String(kKeys[k]), copy ? Copy(*values_[k]) : *values_[k]);
    }
    return out;
  }

 private:
  // Points into the variable, its entries or kDefaultDecimals, so an Effective must not outlive
  // the variable it was built from.
  std::array<const json::Value*, kKeyCount> values_{};
};

// A metadata key split into its element index (empty for none) and the member path after it.
struct splitKey {
  std::string_view index, member;
};

// Examples: "[2].speed" gives index "2" and member "speed"; "[3]" gives "3" and ""; "speed", "[2"
// and "[2]x" give no index and the whole key as the member; "limits[1]" does not start with '['
// and stays whole.
splitKey SplitKey(std::string_view key) {
  if (!key.starts_with('[')) return {{}, key};
  const size_t close = key.find(']');
  if (close == std::string_view::npos) return {{}, key};
  std::string_view rest = key.substr(close + 1);
  if (!rest.empty() && rest[0] != '.') return {{}, key};
  if (!rest.empty()) rest.remove_prefix(1);
  return {key.substr(1, close - 1), rest};
}

// The data type that a draft's unresolved records expect of the member, when the member is gone;
// a missing reference is recorded for it.
base::Result<std::string> ExpectedDataType(configurationCheck& check, const json::Value& variable,
                                           const splitKey& key, const pathView& path) {
  // Builds the id as root, index and dotted member path, for example "axes.1.limit.min". It looks
  // in the expected records first and then in the expected array references.
  validationContext* context = check.context;
  std::string id(json::TextMember(&variable, "id"));
  id += '.';
  if (!key.index.empty()) id.append(key.index).append(".");
  id += DottedMemberPath(key.member);
  const json::Value* record = nullptr;
  if (auto it = context->expected.find(id); it != context->expected.end()) record = &it->second;
  if (record == nullptr) record = validationContext::expectedArrayReference(context, id);
  std::string dataType;
  // Only a scalar record yields a data type. Its missing reference is recorded at the entry's path
  // before the entry is checked further, so a later range failure still leaves that diagnostic.
  if (record != nullptr && scalarVariable(record)) {
    dataType = json::TextMember(record, "dataType");
    if (base::Status s = validationContext::missing(context, id, path); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  // A record found, or an element key, ends the search here. A member key without an index may
  // still match a member that the draft expects only for some elements, such as "limit.min" of
  // "axes".
  if (!dataType.empty() || !key.index.empty()) return dataType;
  const std::string_view root = json::TextMember(&variable, "id");
  base::Result<std::optional<json::Value>> expected = validationContext::expectedIndexedMember(
      context, check.configuration, root, key.member, path);
  if (!expected) return std::unexpected(std::move(expected.error()));
  // When nothing is expected the data type stays empty, and the caller fails with kMemberShape.
  if (!*expected) return dataType;
  dataType = json::TextMember(&**expected, "dataType");
  if (base::Status s = validationContext::missingIndexedMember(context, root, key.member, path);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  return dataType;
}

// The keys of entry `x` that a leaf of `dataType` refuses.
base::Status LeafKeys(const json::Value* x, std::string_view dataType, const pathView& path) {
  // Untyped and numeric non-64-bit leaves accept every key here; an entry that is not an object
  // has nothing to check.
  if (InheritsAll(dataType) || asObject(x) == nullptr) return {};
  // Both format keys report at the path "format", even when only "numericFormat" is at fault.
  if (wideInteger(dataType)) {
    const json::Value* format = json::NonNullMember(x, "format");
    const json::Value* numericFormat = json::NonNullMember(x, "numericFormat");
    if ((format != nullptr && !integerFormat(format)) ||
        (numericFormat != nullptr && !isTrue(numericFormat, "integer"))) {
      return failAt(path, {"format"}, kWideFormat);
    }
  }
  // Keys in byte order, so the refused key named is always the same.
  for (const json::Member& m : x->Obj()) {
    if (m.Key() == "label") continue;
    // Only a label is allowed on a non-numeric leaf.
    if (!wideInteger(dataType)) return failAt(path, {std::string(m.Key())}, kNumericLeaf);
    // On a 64-bit leaf, format and numericFormat were already checked above; every other key
    // fails. Example: {"unit","roundingMode","decimals","label"} reports "decimals", the first
    // refused key in byte order.
    if (m.Key() != "format" && m.Key() != "numericFormat") {
      return failAt(path, {std::string(m.Key())}, kWideScaling);
    }
  }
  return {};
}

// The limit and step sources of entry `x`, against the expanded parameter list.
base::Status LimitSources(configurationCheck& check, const json::Value* x, const pathView& path) {
  // "step" is not checked here; only these three can name a parameter.
  for (std::string_view name : {"minimum", "maximum", "stepSource"}) {
    const json::Value* source = json::NonNullMember(x, name);
    const Segments at = joinPath(path, {std::string(name)});
    if (base::Status s = NumericSourceIndexed(source, check.expanded(), at, false); !s) return s;
    // Only parameter-mode bounds are resolved any further.
    if (asObject(source) == nullptr || json::TextMember(source, "mode") != "parameter") continue;
    std::string_view id = json::TextMember(source, "parameterId");
    const Segments parameterPath = joinPath(at, {"parameterId"});
    const json::Value* leaf = check.expanded().find(id);
    if (leaf == nullptr) {
      // The name is not in the expanded list, so RequireIndexed decides: the tests expect a draft
      // to record it as missing, and strict mode to fail with an unknown-reference error.
      if (base::Status s = RequireIndexed(check.expanded(), id, parameterPath, true); !s) return s;
    } else if (json::TextMember(leaf, "kind") != "number" || !scalarVariable(leaf)) {
      return Fail(parameterPath, kLimitLeaf);
    }
  }
  return {};
}

}  // namespace

std::optional<int> defaultDecimals(std::string_view dataType) {
  for (std::string_view integer :
       {"Byte", "SByte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64"}) {
    if (dataType == integer) return 0;
  }
  if (dataType == "Float" || dataType == "Double") return 3;
  return std::nullopt;
}

std::string_view memberKind(std::string_view dataType) {
  if (dataType == "Int64" || dataType == "UInt64" || dataType == "String" ||
      dataType == "DateTime") {
    return "text";
  }
  return dataType == "Boolean" ? "boolean" : "number";
}

json::Value memberParameterBase(const json::Value& variable) {
  // No metadata and no fields, so the result holds only the variable's own kept keys, each copied.
  return memberParameter(variable, json::Value::NewObject(), {});
}

json::Value memberParameter(const json::Value& variable, const json::Value& metadata,
                            std::span<json::Member> fields,
                            std::initializer_list<std::string_view> drop) {
  auto before = [](const json::Member& a, const json::Member& b) {
    return json::Value::KeyLess(a.key, b.key);
  };
  // The merge below needs every run sorted by key; the variable's members and the metadata object
  // are taken in their existing order.
  std::sort(fields.begin(), fields.end(), before);
  std::span<const json::Member> own;
  if (variable.IsObject()) own = variable.Obj().members();
  const std::span<const json::Member> presentation = metadata.Obj().members();
  // Drops "memberMetadata", the inherited keys and the caller's drop list from the variable's run
  // only.
  auto kept = [&](const json::Member& m) {
    return m.Key() != "memberMetadata" && !In(kInheritedKeys, m.Key()) &&
           std::find(drop.begin(), drop.end(), m.Key()) == drop.end();
  };
  // Three runs in key order merged into one; of equal keys the later run's member is kept.
  json::Value out = json::Value::NewObject(own.size() + presentation.size() + fields.size());
  json::Object& o = out.Obj();
  std::span<const json::Member> runs[] = {own, presentation, fields};
  size_t at[] = {0, 0, 0};
  while (true) {
    while (at[0] < own.size() && !kept(own[at[0]])) ++at[0];
    int pick = -1;
    for (int r = 0; r < 3; ++r) {
      if (at[r] == runs[r].size()) continue;
      // Picks the smallest current key. On equal keys the later run replaces the pick, so fields
      // beat metadata and metadata beats the variable. Example: variable "unit":"mm" against
      // metadata "unit":"cm" gives "cm".
      if (pick < 0 || !before(runs[pick][at[pick]], runs[r][at[r]])) pick = r;
    }
    if (pick < 0) return out;
    const json::Member& chosen = runs[pick][at[pick]];
    // The variable's values are copied, the metadata values are appended as given, and the fields
    // are moved out of the caller's span.
    json::Value value = pick == 0   ? Copy(chosen.value)
                        : pick == 1 ? chosen.value
                                    : std::move(fields[at[2]].value);
    o.Append(chosen.key, std::move(value));
    // Advances the other runs past an equal key, so a losing duplicate is never emitted later.
    for (int r = 0; r < 3; ++r) {
      if (r != pick && at[r] < runs[r].size() && !before(runs[r][at[r]], chosen) &&
          !before(chosen, runs[r][at[r]])) {
        ++at[r];
      }
    }
    ++at[pick];
  }
}

json::Value effectiveMemberMetadataOverlay(const json::Value& variable, std::string_view memberPath,
                                           std::string_view index, std::string_view dataType) {
  return Effective::of(variable, memberPath, index, dataType).object(false);
}

json::Value effectiveMemberMetadata(const json::Value& variable, std::string_view memberPath,
                                    std::string_view index, std::string_view dataType) {
  return Effective::of(variable, memberPath, index, dataType).object(true);
}

base::Status configurationCheck::memberMetadata(const json::Value* parameter,
                                                const pathView& path) {
  const json::Value* metadata = objectMember(parameter, "memberMetadata");
  // An absent or empty "memberMetadata" needs no checks and no type lookup.
  if (metadata == nullptr || metadata->Obj().empty()) return {};
  const json::Value* type = byID("variableTypes", json::TextMember(parameter, "typeId"));
  const bool structured = isTrue(parameter, "structured"), array = isTrue(parameter, "isArray");
  for (const json::Member& entry : metadata->Obj()) {
    const Segments at = joinPath(path, {"memberMetadata", std::string(entry.Key())});
    const splitKey key = SplitKey(entry.Key());
    std::string dataType;
    bool element = false;
    // A bare "[i]" key on a non-structured array names an element, whose data type is the
    // parameter's own.
    if (array && !structured && !key.index.empty() && key.member.empty()) {
      element = true;
      dataType = json::TextMember(parameter, "dataType");
    }
    bool found = element;
    for (const json::Value& member : listMember(type, "members")) {
      // Array members and members without a data type are skipped, so "limits" and "group" fall
      // through to kMemberShape.
      if (json::TextMember(&member, "path") != key.member || isTrue(&member, "isArray")) continue;
      std::string_view memberType = json::TextMember(&member, "dataType");
      if (memberType.empty()) continue;
      dataType = memberType;
      found = true;
      break;
    }
    // The expected records are searched only when a draft context is present.
    if (!found && context != nullptr) {
      base::Result<std::string> expected = ExpectedDataType(*this, *parameter, key, at);
      if (!expected) return std::unexpected(std::move(expected.error()));
      dataType = std::move(*expected);
    }
    // Example: "[1].speed" on the non-array "motor" fails, and so does "[03]" on an array, since
    // "03" is not a canonical index.
    if (dataType.empty() || !(structured || element) ||
        (!key.index.empty() && (!array || !canonicalMemberIndex(key.index)))) {
      return Fail(at, kMemberShape);
    }
    if (base::Status s = LeafKeys(&entry.value, dataType, at); !s) return s;
    // The bounds are checked on the effective metadata, so a variable minimum of 0 with an entry
    // maximum of -1 fails even though the entry alone is consistent.
    const json::Value effective =
        effectiveMemberMetadataOverlay(*parameter, key.member, key.index, dataType);
    if (base::Status s = constantRange(json::NonNullMember(&effective, "minimum"),
                                       json::NonNullMember(&effective, "maximum"), at, false);
        !s) {
      return s;
    }
    if (base::Status s = LimitSources(*this, &entry.value, at); !s) return s;
  }
  return {};
}

bool validationContext::hasDraftMemberReference(std::string_view leafID) const {
  // Starts from the array-member record expected for leafID, if any.
  const json::Value* removed = expectedArrayReference(this, leafID);
  for (const auto& [key, record] : arrayMembers) {
    const std::string_view root = json::TextMember(&record, "rootId");
    const std::string_view member = json::TextMember(&record, "memberPath");
    // Also matches the unindexed id, so "axes.limit.min" finds the record with rootId "axes" and
    // memberPath "limit.min".
    if (leafID.size() == root.size() + 1 + member.size() && leafID.starts_with(root) &&
        leafID[root.size()] == '.' && leafID.ends_with(member)) {
      removed = &record;
      break;
    }
  }
  std::string removedID;
  if (removed != nullptr) {
    removedID = std::string(json::TextMember(removed, "rootId")) + "." +
                std::string(json::TextMember(removed, "memberPath"));
  }
  // True when a diagnostic names the leaf, the removed member's unindexed id, or another id whose
  // expected record has the same rootId and memberPath, such as "axes.0.limit.min".
  for (const Issue& d : diagnostics) {
    if (d.VariableID == leafID) return true;
    if (removed == nullptr) continue;
    if (d.VariableID == removedID) return true;
    const json::Value* other = expectedArrayReference(this, d.VariableID);
    if (other != nullptr && sameMember(other->Find("rootId"), removed->Find("rootId")) &&
        sameMember(other->Find("memberPath"), removed->Find("memberPath"))) {
      return true;
    }
  }
  return false;
}

void validationContext::pruneDraftPresentationMetadata(json::Value& configuration) {
  json::Value* parameters = configuration.Find("parameters");
  if (parameters == nullptr || !parameters->IsArray()) return;
  const size_t count = parameters->Arr().size();
  struct owner {
    size_t parameter;
    std::string key, leaf;
  };
  std::vector<owner> owners;
  std::vector<Issue> kept;
  kept.reserve(diagnostics.size());
  for (Issue& d : diagnostics) {
    const Segments& p = d.Path;
    // Candidates have exactly six segments: options, configuration, parameters, an in-range index,
    // memberMetadata, the entry key.
    const std::string* key = p.size() == 6 ? std::get_if<std::string>(&p[5]) : nullptr;
    const int64_t* i = p.size() == 6 ? std::get_if<int64_t>(&p[3]) : nullptr;
    bool candidate = d.Code == kMissingVariableCode && key != nullptr && i != nullptr &&
                     p[0] == Segment("options") && p[1] == Segment("configuration") &&
                     p[2] == Segment("parameters") && p[4] == Segment("memberMetadata") &&
                     *i >= 0 && static_cast<size_t>(*i) < count;
    if (candidate) {
      const json::Value* entry = json::MemberOf(
          objectMember(&parameters->Arr()[static_cast<size_t>(*i)], "memberMetadata"), *key);
      // Only entries whose every key is presentation-only qualify; an empty entry qualifies too,
      // because all_of on nothing is true.
      candidate = entry != nullptr && entry->IsObject() &&
                  std::all_of(entry->Obj().begin(), entry->Obj().end(),
                              [](const json::Member& m) { return In(kPresentationOnly, m.Key()); });
    }
    // A candidate's diagnostic is removed even when its entry is later kept.
    if (candidate) {
      owners.push_back({static_cast<size_t>(*i), *key, d.VariableID});
    } else {
      kept.push_back(std::move(d));
    }
  }
  // The diagnostics are replaced before the loop below, so hasDraftMemberReference sees only the
  // ones that remain and the candidates cannot keep each other alive.
  diagnostics = std::move(kept);
  if (owners.empty()) return;
  // The reported ids are rebuilt from the remaining diagnostics when a projection next asks.
  diagnosed_ids.clear();
  diagnosed_count = 0;
  bool changed = false;
  for (const owner& o : owners) {
    // Another remaining diagnostic still names this member, so the entry stays.
    if (hasDraftMemberReference(o.leaf)) continue;
    json::Value& parameter = parameters->Arr()[o.parameter];
    json::Value* metadata = parameter.Find("memberMetadata");
    if (metadata == nullptr || !metadata->IsObject()) continue;
    metadata->Obj().Erase(o.key);
    // A metadata object left empty is removed from the parameter as well. The parameter indexes
    // stay valid, since only members are erased.
    if (metadata->Obj().empty()) parameter.Obj().Erase("memberMetadata");
    changed = true;
  }
  // The run's expanded lists of this configuration hold the metadata as it was.
  if (changed) dropRunParameters();
}

}  // namespace authoring
