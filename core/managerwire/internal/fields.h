// What the records of this package share: refusals, the writers of fields that are left out when
// empty, and the printing of records with their secrets masked.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/write.h"

namespace managerwire {

struct RuntimeCredential;
// The rules of ValidateRuntimeCredentials for each entry, whatever their number (the install rule
// bounds the count with its own message).
base::Status CheckCredentialEntries(const std::vector<RuntimeCredential>& credentials);
// Masks the password of each credential (Mask below).
void MaskPasswords(std::vector<RuntimeCredential>& credentials);

// The refusal of a record check: one fixed sentence.
inline std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// True when `name` is exactly `prefix`, `middle` and `suffix` joined.
inline bool IsJoined(std::string_view name, std::string_view prefix, std::string_view middle,
                     std::string_view suffix) {
  return name.size() == prefix.size() + middle.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix) && name.substr(prefix.size(), middle.size()) == middle;
}

inline void TextUnlessEmpty(json::Writer& w, std::string_view key, std::string_view s) {
  if (!s.empty()) w.Field(key, s);
}
inline void TrueOnly(json::Writer& w, std::string_view key, bool b) {
  if (b) w.FieldBool(key, true);
}
template <class T>
void RecordUnlessAbsent(json::Writer& w, std::string_view key, const std::optional<T>& r) {
  if (!r) return;
  w.Key(key);
  r->Write(w);
}
template <class T>
void ListUnlessEmpty(json::Writer& w, std::string_view key, const std::vector<T>& list) {
  if (list.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const T& item : list) item.Write(w);
  w.EndArray();
}

// What stands in the printed form of a secret that is set.
inline constexpr char kMasked[] = "<redacted>";
inline void Mask(std::string& secret) {
  if (!secret.empty()) secret = kMasked;
}
// The JSON form of a record whose secrets the caller has masked.
template <class T>
void PrintJSON(const T& record, std::ostream* os) {
  std::string out;
  json::Writer w(out);
  record.Write(w);
  (void)w.Finish();  // no doubles in these records: writing cannot fail
  *os << out;
}

}  // namespace managerwire
