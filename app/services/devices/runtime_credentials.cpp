/*
 * Collects the credential references that one device profile of a project needs, then reads them
 * from the vault. runtimeCredentialRefs narrows the project step by step: first the lines the
 * profile covers, then the machines on those lines that the profile covers, then those machines'
 * connections. Each connection's credentialRef is recorded as "opcua" and, when asked, each
 * covered machine's external recipe storage reference as "mysql". runtimeCredentials then reads
 * every reference from the vault through vaultCredential, which turns a missing record into a 400.
 * A reference requested with two different types fails the whole look-up.
 */
#include "app/services/devices/runtime_credentials.h"

#include <set>
#include <utility>

#include "app/services/api/reply.h"
#include "core/json/member.h"
#include "core/vault/vault.h"

namespace app {
namespace {

// Record types stored in the reference map and passed to the vault read, which matches a record
// against them.
constexpr std::string_view kOPCUA = "opcua";
constexpr std::string_view kMySQL = "mysql";

// The array member, or nullptr.
const json::Array* List(const json::Value& v, std::string_view key) {
  // A member that is present but not an array counts as missing.
  const json::Value* m = v.Find(key);
  return m != nullptr && m->IsArray() ? &m->Arr() : nullptr;
}

// The IDs of `candidates` that a profile covers through its flag `all_key` and list `list_key`:
// all of them when the flag is true, or when it is not a boolean and the list is missing or
// empty; otherwise those the list names.
std::set<std::string> Covered(const json::Value& profile, std::string_view all_key,
                              std::string_view list_key, const std::set<std::string>& candidates) {
  // Examples: "allLines" absent or a non-boolean with "lines" missing or [] gives every candidate.
  // "allLines" false with "lines" [] gives none, because the loop below has nothing to name.
  const json::Value* all = profile.Find(all_key);
  const json::Array* named = List(profile, list_key);
  if ((all != nullptr && all->IsBool() && all->AsBool()) ||
      ((all == nullptr || !all->IsBool()) && (named == nullptr || named->empty()))) {
    return candidates;
  }
  std::set<std::string> out;
  // The flag is false and there is no list, so nothing is covered.
  if (named == nullptr) return out;
  for (const json::Value& id : *named) {
    // Non-string entries and IDs that are not candidates are dropped, so a list cannot add a
    // machine from an uncovered line.
    if (id.IsString() && candidates.contains(std::string(id.Str()))) out.emplace(id.Str());
  }
  return out;
}

}  // namespace

base::Result<json::Value> vaultCredential(vault::ostrelVault& vault, std::string_view ref,
                                          std::string_view type) {
  auto value = vault.get(ref, type);
  // Only a not-found result becomes the API 400; any other vault failure is returned unchanged.
  if (!value && value.error().code == base::Code::kNotFound) {
    return std::unexpected(APIFailure(400, kCodeCredentialNotFound, kMsgCredentialUnavailable));
  }
  return value;
}

base::Result<std::map<std::string, std::string>> runtimeCredentialRefs(const json::Value& project,
                                                                       std::string_view profile_id,
                                                                       bool with_recipe_storage) {
  const json::Value* profile = json::FirstWithID(project.Find("profiles"), profile_id);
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
      // Machines on uncovered lines are filtered out before Covered runs, so naming them in the
      // profile's "machines" list has no effect.
      if (!lines.contains(std::string(json::TextMember(m, "lineId")))) continue;
      machine_ids.emplace(json::TextMember(m, "id"));
      // A set, so machine entries with a repeated ID all add their connections.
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
  // A repeated reference with the same type is merged into one entry. Reusing one reference for a
  // connection and for MySQL storage fails with kErrMixedCredential.
  auto need = [&refs](std::string_view ref, std::string_view type) -> base::Status {
    auto [it, added] = refs.emplace(std::string(ref), std::string(type));
    if (!added && it->second != type) return base::Fail(kErrMixedCredential);
    return {};
  };
  if (const json::Array* connections = List(project, "connections")) {
    for (const json::Value& c : *connections) {
      std::string_view ref = json::TextMember(c, "credentialRef");
      // Empty references and connections of uncovered machines need no credential.
      if (ref.empty() || !connection_ids.contains(std::string(json::TextMember(c, "id")))) continue;
      if (auto s = need(ref, kOPCUA); !s) return std::unexpected(s.error());
    }
  }
  const json::Value* storage = project.Find("recipeStorage");
  // Storage entries are keyed by machine ID; only the modes "external" and "externalMysql" use a
  // credential.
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

base::Result<std::vector<managerwire::RuntimeCredential>> runtimeCredentials(
    vault::ostrelVault* vault, const json::Value& project, std::string_view profile_id) {
  auto refs = runtimeCredentialRefs(project, profile_id, true);
  if (!refs) return std::unexpected(std::move(refs.error()));
  // The vault is checked after the references, so profile and mixed-type errors are reported even
  // when the vault is closed.
  if (vault == nullptr) return base::Fail(vault::kErrVaultClosed);
  std::vector<managerwire::RuntimeCredential> out;
  // The map iterates in reference order, which keeps the result sorted by reference.
  for (const auto& [ref, type] : *refs) {
    auto value = vaultCredential(*vault, ref, type);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back({ref, type, std::string(json::TextMember(*value, "username")),
                   std::string(json::TextMember(*value, "password")),
                   std::string(json::TextMember(*value, "ca"))});
  }
  return out;
}

}  // namespace app
