/*
 * validateProjectEnvelope checks a project document in a fixed order and returns only the first
 * failure. The order is: top-level member names against a sorted allow-list, a format version of
 * 1, the id and name, and a whole non-negative revision. It then checks the four catalogs, whose
 * ids it collects into per-catalog sets. The machine and profile reference checks read those sets,
 * so they must run after the catalogs. Last come the tree bounds, then the settings and structure
 * checks, whose errors are returned unchanged.
 */
#include "core/projectsource/internal/envelope.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "core/base/text.h"
#include "core/projectdoc/value.h"
#include "core/projectsource/error.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/patterns.h"
#include "core/projectsource/internal/settings.h"
#include "core/projectsource/internal/structure.h"
#include "core/projectsource/reading.h"

namespace projectsource {

namespace {

// The members a project document may hold, in byte order.
constexpr std::array<std::string_view, 23> kTopLevelMembers = {
    "appearance",
    "build",
    "builderComponents",
    "commissioning",
    "connections",
    "contentLocalization",
    "createdAt",
    "description",
    "formatVersion",
    "globalPages",
    "iconLibrary",
    "id",
    "lines",
    "machines",
    "name",
    "permissions",
    "profiles",
    "recipeStorage",
    "revision",
    "runtimeProjectId",
    "systemLocalization",
    "toolchain",
    "updatedAt",
};
// TopLevelMembers finds keys with binary_search, which needs this byte order, so adding a member
// out of order stops compilation instead of silently rejecting valid documents.
static_assert(std::ranges::is_sorted(kTopLevelMembers));

// Counted in UTF-16 units after trimming, so 100 astral characters (two units each) reach the
// limit exactly.
constexpr size_t kMaxNameUnits = 200;

using IdSet = std::unordered_set<std::string_view>;

// The identifiers of the four catalogs, in the order they are checked.
struct Catalogs {
  // Catalog fills these in the order lines, machines, connections, profiles, and the reference
  // checks read them. Each set holds only its own catalog's ids, so the same id may appear in two
  // catalogs.
  IdSet lines, machines, connections, profiles;
};

// False for a null pointer, a non-string, or a string that trims to nothing.
bool TrimmedNonEmpty(const json::Value* v) {
  return v && v->IsString() && !trimSourceText(v->Str()).empty();
}

// A non-object passes here and fails at the format step next, as the tests show for null, numbers,
// texts and lists. The first key not in the list ends the check and is named in the message.
base::Status TopLevelMembers(const json::Value& document) {
  if (!document.IsObject()) return {};
  for (const json::Member& m : document.Obj()) {
    if (!std::ranges::binary_search(kTopLevelMembers, m.Key())) {
      return std::unexpected(EnvelopeError(kUnsupportedMember + std::string(m.Key())));
    }
  }
  return {};
}

// Both members must be present. The id must match the shared identifier pattern. The trimmed name
// must be non-empty and at most 200 UTF-16 units: leading and trailing blanks are not counted, so
// 200 units wrapped in spaces and a tab still pass.
base::Status Identity(const json::Value& document) {
  const json::Value* id = document.Find("id");
  const json::Value* name = document.Find("name");
  bool valid = id && id->IsString() && Matches(SharedPatterns().identifier, id->Str()) && name &&
               name->IsString();
  if (valid) {
    std::string_view trimmed = trimSourceText(name->Str());
    valid = !trimmed.empty() && base::UTF16Length(trimmed) <= kMaxNameUnits;
  }
  if (!valid) return std::unexpected(EnvelopeError(kInvalidIdentity));
  return {};
}

// One catalog: a list of objects with a new valid "id" and a non-empty "name" each.
base::Status Catalog(const json::Value& document, std::string_view key, bool need_one, IdSet& ids) {
  const json::Value* list = document.Find(key);
  if (!list || !list->IsArray() || (need_one && list->Arr().empty())) {
    return std::unexpected(EnvelopeError(kInvalidCatalog + std::string(key)));
  }
  // Every entry adds one id when valid, so this makes room for the whole list up front.
  ids.reserve(list->Arr().size());
  for (const json::Value& entry : list->Arr()) {
    const json::Value* id = entry.Find("id");
    bool valid = id && id->IsString() && Matches(SharedPatterns().identifier, id->Str()) &&
                 TrimmedNonEmpty(entry.Find("name")) && ids.insert(id->Str()).second;
    if (!valid) return std::unexpected(EnvelopeError(kInvalidCatalogEntry + std::string(key)));
  }
  return {};
}

// Runs after Catalog has accepted the machines list. A machine without a lineId fails here, as the
// tests show. A connectionId that reads as empty text skips the connection lookup; per the tests,
// a non-text one does too and is rejected later by the machine's own rules.
base::Status MachineReferences(const json::Value& document, const Catalogs& catalogs) {
  for (const json::Value& machine : ListOf(document.Find("machines"))) {
    std::string_view connection = TextMember(machine, "connectionId");
    if (!catalogs.lines.contains(TextMember(machine, "lineId")) ||
        (!connection.empty() && !catalogs.connections.contains(connection))) {
      return std::unexpected(EnvelopeError(kMissingMachineReference));
    }
  }
  return {};
}

// Every element must be a string found in ids. The tests show a value that is not a list passes
// here and is rejected later by the structure checks.
bool AllKnown(const json::Value* list, const IdSet& ids) {
  for (const json::Value& e : ListOf(list)) {
    if (!e.IsString() || !ids.contains(e.Str())) return false;
  }
  return true;
}

// Profile lines must name ids from the lines catalog and profile machines ids from the machines
// catalog, so a machine id listed under lines fails.
base::Status ProfileReferences(const json::Value& document, const Catalogs& catalogs) {
  for (const json::Value& profile : ListOf(document.Find("profiles"))) {
    if (!AllKnown(profile.Find("lines"), catalogs.lines) ||
        !AllKnown(profile.Find("machines"), catalogs.machines)) {
      return std::unexpected(EnvelopeError(kMissingProfileReference));
    }
  }
  return {};
}

}  // namespace

base::Status validateProjectEnvelope(const json::Value& document) {
  if (base::Status s = TopLevelMembers(document); !s) return s;
  // Only the value is compared, not its exact flag, so 1.0 and 1.5 pass. The value 0, the value 2,
  // text and a missing member all give the 409 format error.
  if (NumberOf(document.Find("formatVersion")).value != 1) return std::unexpected(FormatError());
  if (base::Status s = Identity(document); !s) return s;
  // Must be exact and non-negative: 0 and 2.0 pass, while -1, 2.5, "3" and a missing revision
  // fail.
  if (WholeNumber r = NumberOf(document.Find("revision")); !r.exact || r.value < 0) {
    return std::unexpected(EnvelopeError(kInvalidRevision));
  }
  // Each Catalog call below stops at the first broken catalog, so later catalogs are not examined.
  Catalogs catalogs;
  if (base::Status s = Catalog(document, "lines", false, catalogs.lines); !s) return s;
  if (base::Status s = Catalog(document, "machines", false, catalogs.machines); !s) return s;
  if (base::Status s = Catalog(document, "connections", false, catalogs.connections); !s) {
    return s;
  }
  // Only profiles must hold at least one entry; the other three catalogs may be empty.
  if (base::Status s = Catalog(document, "profiles", true, catalogs.profiles); !s) return s;
  if (base::Status s = MachineReferences(document, catalogs); !s) return s;
  if (base::Status s = ProfileReferences(document, catalogs); !s) return s;
  // The tests show a key such as "constructor" or "prototype" at any depth fails here, as does
  // nesting deeper than 80 object levels.
  if (!projectdoc::validTree(document, 0)) return std::unexpected(EnvelopeError(kUnboundedTree));
  // Settings are checked before structure, and errors from both are passed through unchanged.
  if (base::Status s = validateProjectSettings(document); !s) return s;
  return validateProjectStructure(document);
}

}  // namespace projectsource
