/*
 * Serves the credential list, creation and deletion over the vault held by CredentialRoutes, and
 * turns the vault's refusals into API errors. credentialRoute claims every path equal to
 * kCredentialsPath or under it with a slash, so a method it does not handle there gets a method
 * refusal instead of falling through to other routes. A POST is checked for shape and for a user
 * credential type before the vault's put sees it. A DELETE must name an identifier and carry
 * confirmed=true. Vault failures go through CredentialError with a per-operation table, and a
 * failure with no matching row is sent unchanged.
 */
#include "app/credentials/credentials.h"

#include <set>
#include <span>
#include <utility>

#include "app/services/api/reply.h"
#include "core/base/forms.h"
#include "core/http/query.h"
#include "core/json/member.h"
#include "core/vault/vault.h"

namespace app {
namespace {

// The API answer of a vault refusal of one kind.
struct VaultAnswer {
  // The error kind this row matches.
  base::Code kind;
  const char* error;  // the vault's text, or nullptr for any of this kind
  // The HTTP status, API code and message sent when the row matches.
  int status;
  const char* code;
  const char* message;
};
// Rows are tried in order, so the kConflict row that names vault::kErrVaultTooLarge must stay
// above the kConflict row with a null error. Swapped, a store at its size limit would be answered
// with the full-store message.
constexpr VaultAnswer kPutAnswers[] = {
    {base::Code::kInvalid, nullptr, 400, kCodeInvalidCredential, kMsgInvalidCredential},
    {base::Code::kLimit, nullptr, 400, kCodeInvalidCredential, kMsgCredentialTooLarge},
    {base::Code::kConflict, vault::kErrVaultTooLarge, 409, kCodeCredentialLimit,
     kMsgCredentialStoreTooLarge},
    {base::Code::kConflict, nullptr, 409, kCodeCredentialLimit, kMsgCredentialLimit}};
// Only a missing record has an answer on removal. A vault whose folder is gone fails with another
// kind and reaches the client as a 500, as the tests expect.
constexpr VaultAnswer kRemoveAnswers[] = {
    {base::Code::kNotFound, nullptr, 404, kCodeCredentialNotFound, kMsgCredentialNotFound}};

// The API error of a vault failure whose kind has an answer; any other failure stays as it is (a
// 500 for the client).
base::Error CredentialError(base::Error e, std::span<const VaultAnswer> answers) {
  // The first match wins. A row with a null error matches on kind alone; otherwise the vault's
  // message must equal the row's text exactly.
  for (const VaultAnswer& a : answers) {
    if (e.code == a.kind && (a.error == nullptr || e.message == a.error)) {
      return APIFailure(a.status, a.code, a.message);
    }
  }
  return e;
}

}  // namespace

bool CredentialRoutes::credentialRoute(http::ResponseWriter& w, http::Request& r) {
  // With the slash, a path such as "/api/credentialsX" is not claimed and falls through to the
  // other routes.
  const std::string prefix = std::string(kCredentialsPath) + "/";
  if (r.path != kCredentialsPath && !r.path.starts_with(prefix)) return false;

  if (r.path == kCredentialsPath && r.method == "GET") {
    std::string text;
    json::Writer out(text, json::WriteOptions{.escape_html = true});
    out.BeginObject();
    out.Key("credentials");
    out.BeginArray();
    // Each entry writes itself; the tests check that no stored secret value appears in this
    // output.
    for (const vault::CredentialInfo& c : vault_->list()) c.Write(out);
    out.EndArray();
    out.EndObject();
    SendWritten(w, 200, out, text);
    return true;
  }
  if (r.path == kCredentialsPath && r.method == "POST") {
    // An oversized or ill-formed body is answered here, before any field is read; a 2 MiB value
    // gets 413 in the tests.
    auto body = decodeRequest(r, kCredentialBodyLimit);
    if (!body) {
      sendError(w, body.error());
      return true;
    }
    std::string name, type;
    const json::Value* value = body->Find("value");
    // A value that is present must be null or an object, so a text value such as "pw" is invalid
    // JSON. An absent value passes this check and is refused later by the vault as
    // invalid_credential.
    if (!(body->IsObject() || body->IsNull()) ||
        !json::ReadOptionalText(body->Find("name"), name) ||
        !json::ReadOptionalText(body->Find("type"), type) ||
        (value != nullptr && !value->IsNull() && !value->IsObject())) {
      sendError(w, InvalidJSON());
      return true;
    }
    // Refuses with 400, before the vault is touched, any type IsUserCredentialType rejects:
    // "signing", and also an empty type when the body has no "type".
    if (!vault::IsUserCredentialType(type)) {
      Refuse(w, 400, kCodeInvalidCredentialType, kMsgInvalidCredentialType);
      return true;
    }
    // An absent value is passed as a default json::Value; the tests expect the vault to answer 400
    // invalid_credential for it.
    auto stored = vault_->put(name, type, value != nullptr ? *value : json::Value());
    if (!stored) {
      sendError(w, CredentialError(std::move(stored.error()), kPutAnswers));
      return true;
    }
    std::string text;
    json::Writer out(text, json::WriteOptions{.escape_html = true});
    out.BeginObject();
    out.Key("credential");
    stored->Write(out);
    out.EndObject();
    // The tests expect exactly four keys in the stored record: id, name, type and createdAt.
    SendWritten(w, 201, out, text);
    return true;
  }
  // min() keeps substr in range when the path is exactly kCredentialsPath. That path has 16
  // characters against a prefix of 17, which gives an empty id.
  std::string_view id = std::string_view(r.path).substr(std::min(r.path.size(), prefix.size()));
  // Everything that is not a DELETE of one identifier ends here with 405: a GET of one credential,
  // a PUT, a nested "a/b", an empty id or a DELETE of the list.
  if (r.method != "DELETE" || !r.path.starts_with(prefix) || !base::IsIdentifier(id)) {
    RefuseMethod(w);
    return true;
  }
  // Only the first "confirmed" is read, so "confirmed=false&confirmed=true" is still refused, as
  // the tests check.
  if (http::QueryValue(r.raw_query, "confirmed") != "true") {
    Refuse(w, 409, kCodeConfirmationRequired, kMsgConfirmationRequired);
    return true;
  }
  // A record of an internal type, such as "rec" in the tests, is reported as not found here.
  if (auto s = vault_->remove(id); !s) {
    sendError(w, CredentialError(std::move(s.error()), kRemoveAnswers));
    return true;
  }
  // 204 with an empty body.
  w.WriteHeader(204);
  return true;
}

}  // namespace app
