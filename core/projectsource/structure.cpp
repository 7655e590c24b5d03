/*
 * Checks the structure of a project source document, returning the first failure together with its
 * path. validateProjectStructure follows a fixed order: the two timestamps, the toolchain, each
 * line, the machine catalog, and then the localizations, permissions and commissioning, each of
 * these last four only where present. Tables of fields go through CheckFields. Permission codes
 * and alarm identifiers are also matched against the shared patterns. Alarm index and type are
 * bounded whole numbers, checked with WholeWithin.
 */
#include "core/projectsource/internal/structure.h"

#include <span>
#include <string_view>
#include <unordered_set>

#include "core/projectsource/internal/fields.h"
#include "core/projectsource/internal/linesource.h"
#include "core/projectsource/internal/localization.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/patterns.h"
#include "core/projectsource/reading.h"

namespace projectsource {

namespace {

using enum SourceKind;

// Members outside these tables pass here. Normalisation keeps only the members of the toolchain,
// line and machine tables, and a line's or a machine's "config".
constexpr NamedField kToolchainFields[] = {
    {"id", {.kind = kString}},
    {"version", {.kind = kString}},
    {"target", {.kind = kString, .choices = "web-linux-amd64"}},
};

// A line's name is trimmed before the nonempty rule, so a name made only of blanks fails.
constexpr NamedField kLineFields[] = {
    {"id", {.kind = kId, .required = true}},
    {"name", {.kind = kString, .trim = true, .required = true, .nonempty = true}},
    {"code", {.kind = kString}},
    {"description", {.kind = kString}},
};

// position must be a whole number of at least zero: 2.0 passes, while -1 and 1.5 fail.
constexpr NamedField kMachineFields[] = {
    {"id", {.kind = kId, .required = true}},
    {"lineId", {.kind = kId, .required = true}},
    {"name", {.kind = kString, .trim = true, .required = true, .nonempty = true}},
    {"position", {.kind = kPosition, .required = true}},
    {"moduleType", {.kind = kString}},
    {"moduleVersion", {.kind = kString}},
    {"enabled", {.kind = kBool}},
    {"connectionId", {.kind = kId, .nullable = true}},
};

// Both lengths count UTF-16 code units after the trim. The code has no nonempty rule, so an empty
// code only fails later, at the pattern and prefix check.
constexpr NamedField kPermissionFields[] = {
    {"code", {.kind = kString, .maximum = 64, .trim = true, .required = true}},
    {"name", {.kind = kString, .maximum = 64, .trim = true, .required = true, .nonempty = true}},
};

constexpr NamedField kAlarmFields[] = {
    {"id", {.kind = kString, .required = true}},
    {"groupId", {.kind = kString}},
};

// type is not in this table; AlarmState checks it after these flags, as a bounded whole number.
constexpr NamedField kAlarmStateFields[] = {
    {"autoReset", {.kind = kBool, .required = true}},
    {"lamp", {.kind = kBool, .required = true}},
    {"horn", {.kind = kBool, .required = true}},
};

// Inclusive: a list of 256 entries passes and 257 fails.
constexpr size_t kMaxPermissions = 256;
constexpr std::string_view kCustomPrefix = "custom.";
constexpr int64_t kMaxAlarmIndex = 2147483647;
constexpr int64_t kMaxAlarmType = 3;
// The two timestamps, in the order they are checked.
constexpr std::string_view kTimestamps[] = {"createdAt", "updatedAt"};
// The identifiers of an alarm definition, in the order they are checked.
constexpr std::string_view kAlarmIdentifiers[] = {"id", "groupId"};

constexpr char kTextRequired[] = "Testo richiesto";
constexpr char kInvalidPermissionList[] = "Elenco permessi non valido";
constexpr char kCustomPermissionRequired[] =
    "I permessi personalizzati devono iniziare con custom.";
constexpr char kDuplicatePermission[] = "Codice permesso duplicato";
constexpr char kListRequired[] = "Elenco richiesto";
constexpr char kInvalidIdentifier[] = "Identificatore non valido";
constexpr char kInvalidAlarmIndex[] = "Indice allarme non valido";
constexpr char kInvalidAlarmType[] = "Tipo allarme non valido";

// Only an exact whole number from 0 to highest passes. An absent member, text and 1.5 all fail,
// while 2.0 passes.
bool WholeWithin(const json::Value* v, int64_t highest) {
  WholeNumber n = NumberOf(v);
  return n.exact && n.value >= 0 && n.value <= highest;
}

// Each line is finished, table first and then config, before the next one is read. So a bad config
// on the first line is reported before a blank name on the second.
base::Status Lines(const json::Value& document) {
  std::span<const json::Value> lines = ListOf(document.Find("lines"));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (base::Status s = CheckFields(lines[i], SourcePath{"lines", i}, kLineFields, false); !s) {
      return s;
    }
    const SourcePath config{"lines", i, "config"};
    // An absent config is passed on as null, so the line source reports it as required.
    if (base::Status s = validateLineSource(OrNull(lines[i].Find("config")), config); !s) return s;
  }
  return {};
}

// An alarm state: its three flags, then its type.
base::Status AlarmState(const json::Value& state, const SourcePath& path) {
  // The flags are checked first, so a state without horn fails on horn even if its type is also
  // out of range.
  if (base::Status s = CheckFields(state, path, kAlarmStateFields, false); !s) return s;
  if (!WholeWithin(state.Find("type"), kMaxAlarmType))
    return FailAt(path / "type", kInvalidAlarmType);
  return {};
}

// The order is: the field table, then id and groupId against the resource key pattern, then index,
// then values, which is required. Last comes expected, which is optional, but once present, null
// included, it must be a valid state.
base::Status AlarmDefinition(const json::Value& alarm, const SourcePath& path) {
  if (base::Status s = CheckFields(alarm, path, kAlarmFields, false); !s) return s;
  for (std::string_view name : kAlarmIdentifiers) {
    const json::Value* id = alarm.Find(name);
    // Str() is reached only after CheckFields has accepted the member; an absent groupId is
    // skipped.
    if (id && !Matches(SharedPatterns().resource_key, id->Str())) {
      return FailAt(path / name, kInvalidIdentifier);
    }
  }
  if (!WholeWithin(alarm.Find("index"), kMaxAlarmIndex)) {
    return FailAt(path / "index", kInvalidAlarmIndex);
  }
  if (base::Status s = AlarmState(OrNull(alarm.Find("values")), path / "values"); !s) return s;
  if (const json::Value* expected = alarm.Find("expected")) {
    return AlarmState(*expected, path / "expected");
  }
  return {};
}

}  // namespace

// Returns at the first failure, so a document with several faults reports only the earliest in
// this order.
base::Status validateProjectStructure(const json::Value& document) {
  for (std::string_view name : kTimestamps) {
    const json::Value* v = document.Find(name);
    if (!v || !v->IsString()) return FailAt(SourcePath{name}, kTextRequired);
  }
  // An absent toolchain becomes null and fails as not an object, just like an explicit null.
  if (base::Status s = CheckFields(OrNull(document.Find("toolchain")), SourcePath{"toolchain"},
                                   kToolchainFields, false);
      !s) {
    return s;
  }
  if (base::Status s = Lines(document); !s) return s;
  if (base::Status s = CheckCatalogFields(document, "machines", kMachineFields, false); !s) {
    return s;
  }
  // Each part from here on is checked only where present, but a member that is present and null
  // still fails.
  if (const json::Value* v = document.Find("systemLocalization")) {
    if (base::Status s = validateLocalizationSource(*v, SourcePath{"systemLocalization"}); !s) {
      return s;
    }
  }
  if (const json::Value* v = document.Find("contentLocalization")) {
    if (base::Status s = validateContentLocalization(*v, SourcePath{"contentLocalization"}); !s) {
      return s;
    }
  }
  if (const json::Value* v = document.Find("permissions")) {
    if (base::Status s = validateSourcePermissions(*v, SourcePath{"permissions"}); !s) return s;
  }
  if (const json::Value* v = document.Find("commissioning")) {
    return validateCommissioningSource(*v);
  }
  return {};
}

// A value that is not an array, or that holds more than 256 entries, fails as a whole at the
// list's own path, before any entry is read.
base::Status validateSourcePermissions(const json::Value& value, const SourcePath& path) {
  if (!value.IsArray() || value.Arr().size() > kMaxPermissions) {
    return FailAt(path, kInvalidPermissionList);
  }
  std::span<const json::Value> entries = ListOf(&value);
  std::unordered_set<std::string_view> codes;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SourcePath entry = path / i;
    if (base::Status s = CheckFields(entries[i], entry, kPermissionFields, false); !s) return s;
    // Find cannot return null here, because CheckFields requires code. The pattern, the prefix and
    // the duplicate check all see the trimmed text.
    std::string_view code = trimSourceText(entries[i].Find("code")->Str());
    if (!Matches(SharedPatterns().permission_code, code) || !code.starts_with(kCustomPrefix)) {
      return FailAt(entry / "code", kCustomPermissionRequired);
    }
    // The set holds views of the trimmed codes, so "custom.x" and "custom.x" followed by an
    // ideographic space collide, and the later entry is the one reported.
    if (!codes.insert(code).second) return FailAt(entry / "code", kDuplicatePermission);
  }
  return {};
}

// An absent alarmDefinitions passes. When present, it must be an object in which every member is a
// list, and each alarm in a list is checked under the member's key and its index.
base::Status validateCommissioningSource(const json::Value& value) {
  const SourcePath path{"commissioning"};
  if (!value.IsObject()) return FailAt(path, kObjectRequired);
  const json::Value* definitions = value.Find("alarmDefinitions");
  if (!definitions) return {};
  const SourcePath catalog = path / "alarmDefinitions";
  if (!definitions->IsObject()) return FailAt(catalog, kCatalogRequired);
  // The tests show members visited in key order: a bad list under "a" is reported before a
  // non-list under "b".
  for (const json::Member& m : definitions->Obj()) {
    if (!m.value.IsArray()) return FailAt(catalog / m.Key(), kListRequired);
    std::span<const json::Value> alarms = ListOf(&m.value);
    for (size_t i = 0; i < alarms.size(); ++i) {
      if (base::Status s = AlarmDefinition(alarms[i], catalog / m.Key() / i); !s) return s;
    }
  }
  return {};
}

}  // namespace projectsource
