/*
 * Checks and serializes typed runtime credentials. ValidEntry bounds each record,
 * CheckCredentialEntries refuses the list when any entry fails or two share a reference, and
 * ValidateRuntimeCredentials puts the count limit in front of both; the print helper masks
 * passwords on a copy before output.
 */
#include "core/managerwire/credential.h"

#include <algorithm>
#include <string_view>

#include "core/base/forms.h"
#include "core/managerwire/internal/fields.h"

namespace managerwire {

namespace {

constexpr size_t kMaxUsername = 4096;
constexpr size_t kMaxPassword = 8192;
constexpr size_t kMaxCA = 65536;

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Types compare exactly, so "MySQL" fails; limits are byte counts, and a CA is allowed only on a
// mysql entry.
bool ValidEntry(const RuntimeCredential& c) {
  const bool mysql = c.type == "mysql";
  return base::IsManagerIdentifier(c.ref) && (mysql || c.type == "opcua") &&
         c.username.size() <= kMaxUsername && c.password.size() <= kMaxPassword &&
         c.ca.size() <= kMaxCA && !HasNul(c.username) && !HasNul(c.password) && !HasNul(c.ca) &&
         (mysql || c.ca.empty());
}

}  // namespace

void RuntimeCredential::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("ref", ref);
  w.Field("type", type);
  w.Field("username", username);
  w.Field("password", password);
  TextUnlessEmpty(w, "ca", ca);
  w.EndObject();
}

base::Status CheckCredentialEntries(const std::vector<RuntimeCredential>& credentials) {
  if (!std::all_of(credentials.begin(), credentials.end(), ValidEntry)) {
    return Refuse(kErrCredentials);
  }
  // Sorting views of the references puts equal ones next to each other, so adjacent_find sees any
  // duplicate whatever the input order; the views point into the caller's vector for the length of
  // this call.
  std::vector<std::string_view> refs;
  refs.reserve(credentials.size());
  for (const auto& c : credentials) refs.push_back(c.ref);
  std::sort(refs.begin(), refs.end());
  if (std::adjacent_find(refs.begin(), refs.end()) != refs.end()) {
    return Refuse(kErrCredentials);
  }
  return {};
}

base::Status ValidateRuntimeCredentials(const std::vector<RuntimeCredential>& credentials) {
  // The count is checked before the entries, so 129 copies of one reference report the count
  // error, not the duplicate.
  if (credentials.size() > kMaxCredentials) {
    return Refuse(kErrTooManyCredentials);
  }
  return CheckCredentialEntries(credentials);
}

void MaskPasswords(std::vector<RuntimeCredential>& credentials) {
  for (auto& c : credentials) Mask(c.password);
}

void PrintTo(const RuntimeCredential& credential, std::ostream* os) {
  // Masks a copy, so the caller's record keeps its password.
  RuntimeCredential shown = credential;
  Mask(shown.password);
  PrintJSON(shown, os);
}

}  // namespace managerwire
