/*
 * checkSourceFields validates one JSON object against a list of named rules and fails with a
 * content error at the offending member. It first requires every required name, then visits
 * members in order: unknown names fail only when strict, a null passes when the rule allows null,
 * communication members go to validateConnectionCommunication, and the rest go to Accepts by kind.
 * CheckFields keeps only the status, and CheckCatalogFields applies the rules to each entry of a
 * top-level list, at path [key, i].
 */
#include "core/projectsource/internal/fields.h"

#include <optional>

#include "core/base/random.h"
#include "core/base/text.h"
#include "core/json/number.h"
#include "core/opcua/communication.h"
#include "core/projectsource/internal/members.h"
#include "core/projectsource/internal/patterns.h"
#include "core/projectsource/reading.h"

namespace projectsource {

namespace {

// Choices are separated by '|' and must match exactly. For example, "a|bc" with "bc" skips "a",
// removes it with its bar, and then matches "bc". The last piece is tested when no bar remains.
bool IsChoice(std::string_view choices, std::string_view text) {
  while (true) {
    size_t bar = choices.find('|');
    if (choices.substr(0, bar) == text) return true;
    if (bar == std::string_view::npos) return false;
    choices.remove_prefix(bar + 1);
  }
}

// Requires a leading '/' and no control byte below 0x20 or DEL. Bytes from 0x80 up are allowed.
bool IsPathText(std::string_view text) {
  if (!text.starts_with('/')) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsIdentifier(std::string_view text) { return Matches(SharedPatterns().identifier, text); }

// When rule.trim is set, the trimmed text is used for every later test, including the length, the
// emptiness and the choices. A maximum of 0 means no limit. The kind test runs before the choices.
bool AcceptsText(const sourceField& rule, const json::Value& value) {
  if (!value.IsString()) return false;
  std::string_view text = rule.trim ? trimSourceText(value.Str()) : value.Str();
  if (rule.maximum > 0 && !AtMostUnits(text, static_cast<size_t>(rule.maximum))) return false;
  if (rule.nonempty && text.empty()) return false;
  switch (rule.kind) {
    case SourceKind::kId:
      if (!IsIdentifier(text)) return false;
      break;
    case SourceKind::kUUID:
      if (!base::IsCanonicalUUID(text, false)) return false;
      break;
    case SourceKind::kPath:
      if (!IsPathText(text)) return false;
      break;
    default:
      break;
  }
  return rule.choices.empty() || IsChoice(rule.choices, text);
}

bool Accepts(const sourceField& rule, const json::Value& value) {
  switch (rule.kind) {
    case SourceKind::kString:
    case SourceKind::kId:
    case SourceKind::kUUID:
    case SourceKind::kPath:
      return AcceptsText(rule, value);
    // An empty list is accepted; each element must be a string matching the identifier pattern.
    case SourceKind::kIds: {
      if (!value.IsArray()) return false;
      for (const json::Value& e : value.Arr()) {
        if (!e.IsString() || !IsIdentifier(e.Str())) return false;
      }
      return true;
    }
    case SourceKind::kBool:
      return value.IsBool();
    case SourceKind::kPort: {
      // Must be exact and in the range 1 to 65535, so 0, 65536 and 80.5 all fail.
      WholeNumber n = number(value);
      return n.exact && n.value >= 1 && n.value <= 65535;
    }
    case SourceKind::kPosition: {
      WholeNumber n = number(value);
      return n.exact && n.value >= 0;
    }
    case SourceKind::kCommunication:
      break;  // checked by the caller, whose failures have their own messages
  }
  return false;
}

// Linear scan in which the first rule with the name wins; nullptr means the member has no rule.
const sourceField* RuleFor(SourceFields rules, std::string_view name) {
  for (const NamedField& f : rules) {
    if (f.name == name) return &f.rule;
  }
  return nullptr;
}

// A setting as the strict decoding reads it: a number written in integer notation within the
// 64-bit range (a double counts when it would be written so: whole and within the range).
std::optional<int64_t> StrictWhole(const json::Value& v) {
  if (!v.IsNumber()) return std::nullopt;
  if (v.Form() == json::NumberForm::kText) return json::ParseInt64(v.NumberTextView());
  WholeNumber n = number(v);
  if (!n.exact) return std::nullopt;
  return n.value;
}

// Returns the Communication member that a key writes to, or nullptr when the key is not in
// kCommunicationFields.
std::optional<int64_t> opcua::Communication::*SettingFor(std::string_view key) {
  for (const opcua::CommunicationField& f : opcua::kCommunicationFields) {
    if (f.key == key) return f.field;
  }
  return nullptr;
}

}  // namespace

base::Result<const json::Value*> checkSourceFields(const json::Value& value, const SourcePath& path,
                                                   SourceFields rules, bool strict) {
  // A non-object fails at the path itself, before any member is looked at.
  if (!value.IsObject()) return FailAt(path, kObjectRequired);
  const json::Object& object = value.Obj();
  for (const NamedField& f : rules) {
    // Required names are checked before any member value, so a missing field is reported ahead of
    // an invalid one.
    if (f.rule.required && !object.Contains(f.name)) return FailAt(path / f.name, kFieldRequired);
  }
  for (const json::Member& m : object) {
    const sourceField* rule = RuleFor(rules, m.Key());
    if (!rule) {
      if (strict) return FailAt(path / m.Key(), kFieldUnsupported);
      continue;
    }
    // A null with a nullable rule skips every other check; without one, it goes through the kind
    // check like any value.
    if (m.value.IsNull() && rule->nullable) continue;
    if (rule->kind == SourceKind::kCommunication) {
      // The communication check's failure is returned as it is, keeping its own path and message.
      if (base::Status s = validateConnectionCommunication(m.value, path / m.Key()); !s) {
        return std::unexpected(std::move(s.error()));
      }
      continue;
    }
    // Failures are reported at the member's own path, path/key.
    if (!Accepts(*rule, m.value)) return FailAt(path / m.Key(), kInvalidValue);
  }
  // Success returns the same value it was given, so callers can go on reading it.
  return &value;
}

base::Status CheckFields(const json::Value& value, const SourcePath& path, SourceFields rules,
                         bool strict) {
  if (auto r = checkSourceFields(value, path, rules, strict); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return {};
}

base::Status CheckCatalogFields(const json::Value& document, std::string_view key,
                                SourceFields rules, bool strict) {
  std::span<const json::Value> entries = ListOf(document.Find(key));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each entry's path is [key, i], so a failure names the catalog and the entry's index.
    if (base::Status s = CheckFields(entries[i], SourcePath{key, i}, rules, strict); !s) return s;
  }
  return {};
}

// Runs in two passes. The first fails on any null member at that member's path. The second needs
// each key to be a known setting holding a strict whole number, and any failure there is reported
// at the object's own path. The filled Communication is then validated as a whole.
base::Status validateConnectionCommunication(const json::Value& value, const SourcePath& path) {
  if (!value.IsObject()) return FailAt(path, kCommunicationObjectRequired);
  for (const json::Member& m : value.Obj()) {
    if (m.value.IsNull()) return FailAt(path / m.Key(), kInvalidValue);
  }
  // Only the keys present in the object are written into this fresh Communication.
  opcua::Connection connection{opcua::Communication{}};
  for (const json::Member& m : value.Obj()) {
    auto setting = SettingFor(m.Key());
    std::optional<int64_t> whole = StrictWhole(m.value);
    if (!setting || !whole) return FailAt(path, kCommunicationInvalid);
    (*connection.communication).*setting = *whole;
  }
  if (base::Status s = connection.ValidateCommunication(); !s)
    return FailAt(path, s.error().What());
  return {};
}

}  // namespace projectsource
