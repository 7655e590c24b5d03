/*
 * Checks localization records, returning the first fault as a status at a path under the caller's
 * `path`. `validateLocalizationSource` checks the common record: an optional `sourceLocale` and an
 * optional `translations` object of per-locale catalogs that map keys to texts.
 * `validateContentLocalization` runs that check first, then checks `groups`: an object keyed by
 * scope, each holding a list of groups with a head, keys and translations. Locale codes and
 * catalog keys are compared after `trimSourceText`, and uniqueness is judged on the trimmed form.
 * Group keys and group translation locales are taken as written. The `Seen` sets hold views into
 * the input tree.
 */
#include "core/projectsource/internal/localization.h"

#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/base/random.h"
#include "core/projectdoc/value.h"
#include "core/projectsource/internal/fields.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/patterns.h"
#include "core/projectsource/reading.h"

namespace projectsource {

namespace {

// Text lengths are counted in UTF-16 code units by `AtMostUnits`, so a character outside the Basic
// Multilingual Plane counts twice: 256 of them make 512 units.
constexpr size_t kMaxKeyUnits = 512;
constexpr size_t kMaxTextUnits = 4000;
constexpr size_t kMaxSourceUnits = 10000;
constexpr size_t kMaxGroups = 20000;
constexpr size_t kMaxGroupKeys = 20000;

constexpr char kInvalidLocale[] = "Codice lingua non valido";
constexpr char kDuplicateLocale[] = "Codice lingua duplicato dopo la rimozione degli spazi";
constexpr char kInvalidTranslation[] = "Traduzione non valida";
constexpr char kDuplicateKey[] = "Chiave traduzione duplicata dopo la rimozione degli spazi";
constexpr char kInvalidGroups[] = "Gruppi traduzione non validi";
constexpr char kInvalidScope[] = "Ambito traduzione non valido";
constexpr char kInvalidGroup[] = "Gruppo traduzione non valido";
constexpr char kInvalidOrDuplicateGroup[] = "Gruppo traduzione non valido o duplicato";
constexpr char kInvalidMembers[] = "Membri traduzione non validi";
constexpr char kInvalidMember[] = "Membro traduzione non valido o duplicato";

using Seen = std::unordered_set<std::string_view>;

bool IsLocale(std::string_view text) { return Matches(SharedPatterns().locale, text); }

// A translation key after any trim: 1 to 512 UTF-16 code units and not a reserved name.
bool IsKey(std::string_view key) {
  // The caller trims first, so a key made only of blanks arrives empty and fails. The tests expect
  // `ForbiddenSegment` to reject names such as "__proto__", "constructor" and "prototype", even
  // when they are surrounded by blanks.
  return !key.empty() && AtMostUnits(key, kMaxKeyUnits) && !projectdoc::ForbiddenSegment(key);
}

// A translated text, counted as written.
bool IsTranslatedText(const json::Value& v) {
  // No trim: leading or trailing blanks count toward the 4000 units, and an empty text passes.
  return v.IsString() && AtMostUnits(v.Str(), kMaxTextUnits);
}

// "project", "runtime", or "line:" or "machine:" followed by at least one character.
bool IsScope(std::string_view scope) {
  // The first colon splits the kind, so "machine:a:b" and "line: " pass, while "line:", "line",
  // "project:x" and "Line:L1" fail.
  if (scope == "project" || scope == "runtime") return true;
  size_t colon = scope.find(':');
  if (colon == std::string_view::npos || colon + 1 == scope.size()) return false;
  std::string_view kind = scope.substr(0, colon);
  return kind == "line" || kind == "machine";
}

// One catalog of `translations`, at `path`: keys unique after the trim.
base::Status Catalog(const json::Value& catalog, const SourcePath& path) {
  // A catalog must be an object; a list or a text fails at the catalog's own path.
  if (!catalog.IsObject()) return FailAt(path, kCatalogRequired);
  Seen keys;
  keys.reserve(catalog.Obj().size());
  for (const json::Member& m : catalog.Obj()) {
    // The trimmed key is checked and remembered, but the error path uses the key as written. Of
    // two keys that trim alike, the one met second fails as a duplicate.
    std::string_view key = trimSourceText(m.Key());
    if (!IsKey(key) || !IsTranslatedText(m.value)) {
      return FailAt(path / m.Key(), kInvalidTranslation);
    }
    // `keys` is local to this catalog, so one key may appear in several catalogs.
    if (!keys.insert(key).second) return FailAt(path / m.Key(), kDuplicateKey);
  }
  return {};
}

// The ids and the keys that the groups of one scope have used.
struct ScopeSeen {
  // `Groups` makes a fresh pair for each scope, so the same id or key may be used again in another
  // scope.
  Seen ids;
  Seen keys;
};

// Every head rule yields the same single fault. The id must pass `base::IsUUID` and be new in the
// scope, compared as written, so one UUID in two spellings counts as two ids. The `sourceLocale`
// is not trimmed, and the `source` must be non-empty (a lone blank passes) and at most 10000
// units.
bool IsGroupHead(const json::Value& group, const Seen& ids) {
  const json::Value* id = group.Find("id");
  const json::Value* locale = group.Find("sourceLocale");
  const json::Value* source = group.Find("source");
  return id && id->IsString() && base::IsUUID(id->Str()) && !ids.contains(id->Str()) && locale &&
         locale->IsString() && IsLocale(locale->Str()) && source && source->IsString() &&
         !source->Str().empty() && AtMostUnits(source->Str(), kMaxSourceUnits);
}

// `keys` has already been checked to be a non-empty array. Each key must be text that the trim
// leaves unchanged, a valid key, and new in the scope; the first failure ends the loop.
bool AreGroupKeys(const json::Value* keys, Seen& seen) {
  for (const json::Value& key : ListOf(keys)) {
    // Group keys are stored as written, so they must be trimmed already.
    bool valid = key.IsString() && trimSourceText(key.Str()).size() == key.Str().size() &&
                 IsKey(key.Str()) && seen.insert(key.Str()).second;
    if (!valid) return false;
  }
  return true;
}

// Locale codes are checked as written, so " en" fails. An empty object passes, and the caller has
// already checked that `translations` is an object.
bool AreGroupTranslations(const json::Value& translations) {
  for (const json::Member& m : translations.Obj()) {
    if (!IsLocale(m.Key()) || !IsTranslatedText(m.value)) return false;
  }
  return true;
}

// What is wrong with a group: the message, and the member its path ends at ("" for the group).
struct GroupFault {
  // When `member` is empty the fault's path ends at the group index; otherwise it ends at that
  // member.
  const char* message;
  std::string_view member = {};
};

// The first fault of `group`, if any; its id and keys join those the scope has seen.
std::optional<GroupFault> FaultOf(const json::Value& group, ScopeSeen& seen) {
  // Checks run head, keys, translations; the first fault is returned and the later parts are not
  // examined.
  if (!group.IsObject()) return GroupFault{kInvalidGroup};
  if (!IsGroupHead(group, seen.ids)) return GroupFault{kInvalidOrDuplicateGroup};
  // The id is recorded only after the head passes, so a later group of this scope reusing it fails
  // its head.
  seen.ids.insert(group.Find("id")->Str());
  const json::Value* keys = group.Find("keys");
  // A group needs 1 to 20000 keys; an absent member, a non-list or an empty list all give the same
  // fault at "keys".
  if (!keys || !keys->IsArray() || keys->Arr().empty() || keys->Arr().size() > kMaxGroupKeys) {
    return GroupFault{kInvalidMembers, "keys"};
  }
  if (!AreGroupKeys(keys, seen.keys)) return GroupFault{kInvalidMember, "keys"};
  const json::Value* translations = group.Find("translations");
  if (!translations || !translations->IsObject()) {
    return GroupFault{kCatalogRequired, "translations"};
  }
  if (!AreGroupTranslations(*translations)) return GroupFault{kInvalidTranslation, "translations"};
  return std::nullopt;
}

base::Status Groups(const json::Value& groups, const SourcePath& path) {
  // `groups` must be an object of scopes; a list fails at the "groups" path itself.
  if (!groups.IsObject()) return FailAt(path, kInvalidGroups);
  for (const json::Member& m : groups.Obj()) {
    if (!IsScope(m.Key())) return FailAt(path / m.Key(), kInvalidScope);
    // A scope's list longer than 20000 fails at the scope's path before any group in it is looked
    // at.
    if (!m.value.IsArray() || m.value.Arr().size() > kMaxGroups) {
      return FailAt(path / m.Key(), kInvalidGroups);
    }
    std::span<const json::Value> list = ListOf(&m.value);
    ScopeSeen seen;
    for (size_t i = 0; i < list.size(); ++i) {
      std::optional<GroupFault> fault = FaultOf(list[i], seen);
      if (!fault) continue;
      const SourcePath group = path / m.Key() / i;
      // Example: a bad key in the second group of "project" is reported at path / "project" / 1 /
      // "keys".
      return FailAt(fault->member.empty() ? group : group / fault->member, fault->message);
    }
  }
  return {};
}

}  // namespace

base::Status validateLocalizationSource(const json::Value& value, const SourcePath& path) {
  // Null and lists fail at `path` itself.
  if (!value.IsObject()) return FailAt(path, kObjectRequired);
  if (const json::Value* locale = value.Find("sourceLocale");
      locale && !(locale->IsString() && IsLocale(trimSourceText(locale->Str())))) {
    return FailAt(path / "sourceLocale", kInvalidLocale);
  }
  const json::Value* translations = value.Find("translations");
  // An absent catalog set passes; the record may hold only `sourceLocale`, or nothing at all.
  if (!translations) return {};
  const SourcePath catalogs = path / "translations";
  if (!translations->IsObject()) return FailAt(catalogs, kCatalogRequired);
  Seen locales;
  for (const json::Member& m : translations->Obj()) {
    // The trimmed code is checked and kept in `locales`, while error paths use the member name as
    // written.
    std::string_view locale = trimSourceText(m.Key());
    if (!IsLocale(locale)) return FailAt(catalogs / m.Key(), kInvalidLocale);
    if (!locales.insert(locale).second) return FailAt(catalogs / m.Key(), kDuplicateLocale);
    if (base::Status s = Catalog(m.value, catalogs / m.Key()); !s) return s;
  }
  return {};
}

base::Status validateContentLocalization(const json::Value& value, const SourcePath& path) {
  // Faults in the common record are reported before any group is looked at, even when `groups` is
  // malformed too.
  if (base::Status s = validateLocalizationSource(value, path); !s) return s;
  const json::Value* groups = value.Find("groups");
  // `groups` is optional; when absent the record passes on the common checks alone.
  return groups ? Groups(*groups, path / "groups") : base::Status();
}

}  // namespace projectsource
