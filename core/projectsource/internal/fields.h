// Field rules: one rule per member of a small object of the project document (a device profile,
// a connection, a line, a machine...), the interpreter that checks an object against a table of
// them, and the check of a connection's communication settings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectsource/error.h"

namespace projectsource {

// What a member's value must be.
enum class SourceKind : uint8_t {
  kString,         // text that passes the text checks
  kId,             // text whose checked text matches the identifier pattern
  kUUID,           // text whose checked text is 8-4-4-4-12 hexadecimal digits, either case
  kPath,           // text whose checked text begins with "/" and holds no control character
  kIds,            // a list of texts that match the identifier pattern (no text checks)
  kBool,           // true or false
  kPort,           // a whole number from 1 to 65535
  kPosition,       // a whole number from 0
  kCommunication,  // communication settings that validateConnectionCommunication accepts
};

// One rule for one member. The text checks (text kinds only) run in this order: trim, maximum,
// nonempty, the kind's own check, choices.
struct sourceField {
  SourceKind kind = SourceKind::kString;
  std::string_view choices = {};  // "" or the allowed texts joined by "|", compared exactly
  int64_t maximum = 0;            // greatest length in UTF-16 code units; 0 for none
  bool nullable = false;          // null is accepted and not checked further
  bool trim = false;              // the checks see the text without the project trim set
  bool required = false;          // the member must be present (null counts as present)
  bool nonempty = false;          // the checked text must not be empty
};

// A rule table: member names and their rules.
struct NamedField {
  std::string_view name;
  sourceField rule;
};
using SourceFields = std::span<const NamedField>;

// `value` itself when it is an object whose members pass `rules`, else the first violation as a
// content error: "Oggetto richiesto" at `path`; "Campo richiesto" for a required member that is
// absent (all of them before any value); then, members in key order, "Campo non supportato" for
// one without a rule when `strict`, "Valore non valido" for a value its kind refuses, and the
// communication check's own failures as they are.
base::Result<const json::Value*> checkSourceFields(const json::Value& value, const SourcePath& path,
                                                   SourceFields rules, bool strict);

// checkSourceFields without the object: no error, or its first violation.
base::Status CheckFields(const json::Value& value, const SourcePath& path, SourceFields rules,
                         bool strict);

// CheckFields of each element i of the top-level list `key` of `document` at (key, i), in order;
// a member that is absent or not a list has none.
base::Status CheckCatalogFields(const json::Value& document, std::string_view key,
                                SourceFields rules, bool strict);

// No error when `value` is an object of the eight communication settings, each a whole 64-bit
// number in integer notation within its range; else "Oggetto impostazioni comunicazione
// richiesto", "Valore non valido" at the first null member, "Impostazioni comunicazione non
// valide", or the range message of the first setting outside its range.
base::Status validateConnectionCommunication(const json::Value& value, const SourcePath& path);

inline constexpr char kObjectRequired[] = "Oggetto richiesto";
inline constexpr char kFieldRequired[] = "Campo richiesto";
inline constexpr char kFieldUnsupported[] = "Campo non supportato";
inline constexpr char kInvalidValue[] = "Valore non valido";
inline constexpr char kCatalogRequired[] = "Catalogo richiesto";
inline constexpr char kCommunicationObjectRequired[] =
    "Oggetto impostazioni comunicazione richiesto";
inline constexpr char kCommunicationInvalid[] = "Impostazioni comunicazione non valide";

}  // namespace projectsource
