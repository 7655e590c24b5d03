#include "app/credentials/credentials.h"

#include <set>
#include <span>
#include <utility>

#include "app/services/reply.h"
#include "core/base/forms.h"
#include "core/http/query.h"
#include "core/json/member.h"
#include "core/vault/vault.h"

namespace app {
namespace {

constexpr std::string_view kOPCUA = "opcua";
constexpr std::string_view kMySQL = "mysql";

// The array member, or nullptr.
const json::Array* List(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->IsArray() ? &m->Arr() : nullptr;
}

// The IDs of `candidates` that a profile covers through its flag `all_key` and list `list_key`:
// all of them when the flag is true, or when it is not a boolean and the list is missing or
// empty; otherwise those the list names.
std::set<std::string> Covered(const json::Value& profile, std::string_view all_key,
                              std::string_view list_key, const std::set<std::string>& candidates) {
  const json::Value* all = profile.Find(all_key);
  const json::Array* named = List(profile, list_key);
  if ((all != nullptr && all->IsBool() && all->AsBool()) ||
      ((all == nullptr || !all->IsBool()) && (named == nullptr || named->empty()))) {
    return candidates;
  }
  std::set<std::string> out;
  if (named == nullptr) return out;
  for (const json::Value& id : *named) {
    if (id.IsString() && candidates.contains(std::string(id.Str()))) out.emplace(id.Str());
  }
  return out;
}

// The API answer of a vault refusal of one kind.
struct VaultAnswer {
  base::Code kind;
  int status;
  const char* code;
  const char* message;
};
constexpr VaultAnswer kGetAnswers[] = {
    {base::Code::kNotFound, 400, kCodeCredentialNotFound, kMsgCredentialUnavailable}};
constexpr VaultAnswer kPutAnswers[] = {
    {base::Code::kInvalid, 400, kCodeInvalidCredential, kMsgInvalidCredential},
    {base::Code::kLimit, 400, kCodeInvalidCredential, kMsgCredentialTooLarge},
    {base::Code::kConflict, 409, kCodeCredentialLimit, kMsgCredentialLimit}};
constexpr VaultAnswer kRemoveAnswers[] = {
    {base::Code::kNotFound, 404, kCodeCredentialNotFound, kMsgCredentialNotFound}};

// The API error of a vault failure whose kind has an answer; any other failure stays as it is (a
// 500 for the client).
base::Error CredentialError(base::Error e, std::span<const VaultAnswer> answers) {
  for (const VaultAnswer& a : answers) {
    if (e.code == a.kind) return APIFailure(a.status, a.code, a.message);
  }
  return e;
}

}  // namespace

base::Result<std::map<std::string, std::string>> runtimeCredentialRefs(const json::Value& project,
                                                                       std::string_view profile_id,
                                                                       bool with_recipe_storage) {
  const json::Value* profile = nullptr;
  if (const json::Array* profiles = List(project, "profiles")) {
    for (const json::Value& p : *profiles) {
      if (p.IsObject() && p.Find("id") && p.Find("id")->IsString() &&
          p.Find("id")->Str() == profile_id) {
        profile = &p;
        break;
      }
    }
  }
  if (profile == nullptr) return base::Fail(kErrProfileNotFound);

  std::set<std::string> line_ids;
  if (const json::Array* lines = List(project, "lines")) {
    for (const json::Value& l : *lines) line_ids.emplace(json::TextMember(l, "id"));
  }
  std::set<std::string> lines = Covered(*profile, "allLines", "lines", line_ids);

  std::set<std::string> machine_ids;
  std::map<std::string, std::set<std::string>> connections_of;  // machine → connection IDs
  if (const json::Array* machines = List(project, "machines")) {
    for (const json::Value& m : *machines) {
      if (!lines.contains(std::string(json::TextMember(m, "lineId")))) continue;
      machine_ids.emplace(json::TextMember(m, "id"));
      connections_of[std::string(json::TextMember(m, "id"))].emplace(
          json::TextMember(m, "connectionId"));
    }
  }
  std::set<std::string> machines = Covered(*profile, "allMachines", "machines", machine_ids);
  std::set<std::string> connection_ids;
  for (const std::string& m : machines) {
    connection_ids.insert(connections_of[m].begin(), connections_of[m].end());
  }

  std::map<std::string, std::string> refs;
  auto need = [&refs](std::string_view ref, std::string_view type) -> base::Status {
    auto [it, added] = refs.emplace(std::string(ref), std::string(type));
    if (!added && it->second != type) return base::Fail(kErrMixedCredential);
    return {};
  };
  if (const json::Array* connections = List(project, "connections")) {
    for (const json::Value& c : *connections) {
      std::string_view ref = json::TextMember(c, "credentialRef");
      if (ref.empty() || !connection_ids.contains(std::string(json::TextMember(c, "id")))) continue;
      if (auto s = need(ref, kOPCUA); !s) return std::unexpected(s.error());
    }
  }
  const json::Value* storage = project.Find("recipeStorage");
  if (with_recipe_storage && storage != nullptr && storage->IsObject()) {
    for (const json::Member& entry : storage->Obj()) {
      std::string_view mode = json::TextMember(entry.value, "mode");
      std::string_view ref = json::TextMember(entry.value, "credentialRef");
      if (!machines.contains(std::string(entry.Key())) || ref.empty() ||
          (mode != "external" && mode != "externalMysql")) {
        continue;
      }
      if (auto s = need(ref, kMySQL); !s) return std::unexpected(s.error());
    }
  }
  return refs;
}

base::Result<std::vector<managerwire::RuntimeCredential>> CredentialRoutes::runtimeCredentials(
    const json::Value& project, std::string_view profile_id) {
  auto refs = runtimeCredentialRefs(project, profile_id, true);
  if (!refs) return std::unexpected(std::move(refs.error()));
  if (!vault_) return base::Fail(vault::kErrVaultClosed);
  std::vector<managerwire::RuntimeCredential> out;
  for (const auto& [ref, type] : *refs) {
    auto value = vault_->get(ref, type);
    if (!value) return std::unexpected(CredentialError(std::move(value.error()), kGetAnswers));
    out.push_back({ref, type, std::string(json::TextMember(*value, "username")),
                   std::string(json::TextMember(*value, "password")),
                   std::string(json::TextMember(*value, "ca"))});
  }
  return out;
}

bool CredentialRoutes::credentialRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string prefix = std::string(kCredentialsPath) + "/";
  if (r.path != kCredentialsPath && !r.path.starts_with(prefix)) return false;

  if (r.path == kCredentialsPath && r.method == "GET") {
    std::string text;
    json::Writer out(text, json::WriteOptions{.escape_html = true});
    out.BeginObject();
    out.Key("credentials");
    out.BeginArray();
    for (const vault::CredentialInfo& c : vault_->list()) c.Write(out);
    out.EndArray();
    out.EndObject();
    SendWritten(w, 200, out, text);
    return true;
  }
  if (r.path == kCredentialsPath && r.method == "POST") {
    auto body = decodeRequest(r, kCredentialBodyLimit);
    if (!body) {
      sendError(w, body.error());
      return true;
    }
    std::string name, type;
    const json::Value* value = body->Find("value");
    if (!(body->IsObject() || body->IsNull()) ||
        !json::ReadOptionalText(body->Find("name"), name) ||
        !json::ReadOptionalText(body->Find("type"), type) ||
        (value != nullptr && !value->IsNull() && !value->IsObject())) {
      sendError(w, InvalidJSON());
      return true;
    }
    if (!vault::IsUserCredentialType(type)) {
      Refuse(w, 400, kCodeInvalidCredentialType, kMsgInvalidCredentialType);
      return true;
    }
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
    SendWritten(w, 201, out, text);
    return true;
  }
  std::string_view id = std::string_view(r.path).substr(std::min(r.path.size(), prefix.size()));
  if (r.method != "DELETE" || !r.path.starts_with(prefix) || !base::IsIdentifier(id)) {
    RefuseMethod(w);
    return true;
  }
  if (http::QueryValue(r.raw_query, "confirmed") != "true") {
    Refuse(w, 409, kCodeConfirmationRequired, kMsgConfirmationRequired);
    return true;
  }
  if (auto s = vault_->remove(id); !s) {
    sendError(w, CredentialError(std::move(s.error()), kRemoveAnswers));
    return true;
  }
  w.WriteHeader(204);
  return true;
}

}  // namespace app
