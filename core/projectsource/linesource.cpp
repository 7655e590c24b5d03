/*
 * Checks a line configuration JSON tree and returns the first fault as a status at a path under
 * `path`, or an empty status. `validateLineSource` checks, in order: the object itself, an
 * optional `schemaVersion`, an optional `localization` (passed to `validateLocalizationSource`),
 * and then the `synoptics` list. Each view goes through `Synoptic`, and each of its markers
 * through `Marker`. Because checking stops at the first fault, the order of these steps decides
 * which message the caller sees. The `Seen` sets of view ids (one per line) and machine ids (one
 * per view) hold views into strings of the input, so `value` must outlive the call.
 */
#include "core/projectsource/internal/linesource.h"

#include <string_view>
#include <unordered_set>

#include "core/projectsource/internal/fields.h"
#include "core/projectsource/internal/localization.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/patterns.h"
#include "core/projectsource/reading.h"

namespace projectsource {

namespace {

using enum SourceKind;

// Members outside the table pass; normalisation keeps these and "width", "height", "markers".
constexpr NamedField kSynopticFields[] = {
    {"id", {.kind = kString, .required = true}},
    {"label", {.kind = kString, .maximum = 160, .trim = true, .required = true, .nonempty = true}},
    {"src", {.kind = kString, .maximum = 2048, .trim = true, .nonempty = true}},
    {"thumbnailSrc", {.kind = kString, .maximum = 2048, .trim = true, .nonempty = true}},
    {"backgroundColor", {.kind = kString}},
};

// A marker needs only a UUID `machineId` from the field table; its `x` and `y` are range-checked
// apart in `Marker`, and the tests expect other members such as `label` to pass.
constexpr NamedField kMarkerFields[] = {
    {"machineId", {.kind = kUUID, .required = true}},
};

// List lengths are inclusive caps: 50 views and 200 markers pass, while 51 or 201 fail the whole
// list at the list's own path.
constexpr size_t kMaxSynoptics = 50;
constexpr size_t kMaxMarkers = 200;
// Inclusive bounds: sizes run from 1 to 20000 and coordinates from 0 to 100, so 0 and 100.0 pass
// and 100.0001 fails.
constexpr int64_t kMaxDimension = 20000;
constexpr double kMaxCoordinate = 100;
// The sizes and the coordinates, in the order they are checked.
constexpr std::string_view kDimensions[] = {"width", "height"};
constexpr std::string_view kCoordinates[] = {"x", "y"};

// These texts are the exact messages the tests compare, so any change to them must be matched
// there.
constexpr char kLineConfigRequired[] = "Configurazione linea richiesta";
constexpr char kInvalidSchemaVersion[] = "Versione configurazione linea non valida";
constexpr char kInvalidSynoptics[] = "Elenco sinottici non valido";
constexpr char kInvalidSynopticId[] = "Identificatore sinottico non valido o duplicato";
constexpr char kInvalidDimension[] = "Dimensione sinottico non valida";
constexpr char kInvalidColour[] = "Colore non valido";
constexpr char kInvalidMarkers[] = "Elenco marcatori non valido";
constexpr char kDuplicateMarker[] = "Marcatore macchina duplicato";
constexpr char kInvalidCoordinate[] = "Coordinata non valida";

using Seen = std::unordered_set<std::string_view>;

// Runs after the field table has passed, so `machineId` exists and is a string before
// `Find()->Str()`. The duplicate check comes before the coordinates, so a repeated machine with a
// bad `x` reports the duplicate.
base::Status Marker(const json::Value& marker, const SourcePath& path, Seen& machines) {
  if (base::Status s = CheckFields(marker, path, kMarkerFields, false); !s) return s;
  // `insert` returns false for a machine id this view already holds, which fails the second marker
  // with that id, not the first.
  if (!machines.insert(marker.Find("machineId")->Str()).second) {
    return FailAt(path / "machineId", kDuplicateMarker);
  }
  for (std::string_view name : kCoordinates) {
    // `OrNull` turns an absent member into null, so an absent coordinate, a text such as "5", or a
    // literal beyond double range such as 1e400 all come out not finite and fail.
    FiniteNumber v = finiteSourceNumber(OrNull(marker.Find(name)));
    if (!v.finite || v.value < 0 || v.value > kMaxCoordinate) {
      return FailAt(path / name, kInvalidCoordinate);
    }
  }
  return {};
}

// Steps run in a fixed order: field table, id, width then height, colour, markers. The first
// failing step is reported, e.g. a capital id masks a zero width.
base::Status Synoptic(const json::Value& view, const SourcePath& path, Seen& ids) {
  if (base::Status s = CheckFields(view, path, kSynopticFields, false); !s) return s;
  std::string_view id = view.Find("id")->Str();
  // A malformed id and an id already used by an earlier view of the same line share one message;
  // the pattern check runs first, so a malformed id never enters `ids`.
  if (!Matches(SharedPatterns().resource_key, id) || !ids.insert(id).second) {
    return FailAt(path / "id", kInvalidSynopticId);
  }
  for (std::string_view name : kDimensions) {
    // Only whole numbers are exact: 1e3 passes, while 1.5, the text "800" or an absent member
    // fail.
    WholeNumber n = NumberOf(view.Find(name));
    if (!n.exact || n.value < 1 || n.value > kMaxDimension) {
      return FailAt(path / name, kInvalidDimension);
    }
  }
  // Checked only when present; null is already rejected by the field table as a non-string.
  // "transparent" is compared case-sensitively, so "Transparent" must match the colour pattern and
  // fails.
  if (const json::Value* colour = view.Find("backgroundColor");
      colour && colour->Str() != "transparent" &&
      !Matches(SharedPatterns().colour, colour->Str())) {
    return FailAt(path / "backgroundColor", kInvalidColour);
  }
  // A fresh set for each view, so one machine may have a marker in several views but only one per
  // view.
  Seen machines;
  // `machines` is captured by reference so that every marker of this view adds to and checks the
  // same set.
  return CheckEachListed(view, path, "markers", kMaxMarkers, kInvalidMarkers,
                         [&](const json::Value& marker, const SourcePath& at) {
                           return Marker(marker, at, machines);
                         });
}

}  // namespace

base::Status validateLineSource(const json::Value& value, const SourcePath& path) {
  // Anything but an object, including null or a list, fails at `path` itself.
  if (!value.IsObject()) return FailAt(path, kLineConfigRequired);
  if (const json::Value* version = value.Find("schemaVersion")) {
    // The version is optional, but when present it must be exactly the whole number 1 in any
    // written form (1, 1.0, 1e0); 2, 1.5, the text "1" and null fail.
    if (WholeNumber n = number(*version); !n.exact || n.value != 1) {
      return FailAt(path / "schemaVersion", kInvalidSchemaVersion);
    }
  }
  // Faults inside the record come back with paths under "localization", and they are reported
  // before any view is looked at.
  if (const json::Value* localization = value.Find("localization")) {
    if (base::Status s = validateLocalizationSource(*localization, path / "localization"); !s) {
      return s;
    }
  }
  // Shared by all views of the line, so an id used twice across views fails at the later view.
  Seen ids;
  return CheckEachListed(
      value, path, "synoptics", kMaxSynoptics, kInvalidSynoptics,
      [&](const json::Value& view, const SourcePath& at) { return Synoptic(view, at, ids); });
}

}  // namespace projectsource
