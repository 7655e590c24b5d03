// The runtime credentials that a device profile of a project needs on its panel, read from the
// vault: what job creation, previews and engineering requests hand to the caller's Connector.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/managerwire/credential.h"

namespace vault {
class ostrelVault;
}

namespace app {

inline constexpr char kCodeCredentialNotFound[] = "credential_not_found";
inline constexpr char kMsgCredentialUnavailable[] =
    "Credenziale non disponibile su questa installazione Ostrel";
// Plain errors of the reference look-up.
inline constexpr char kErrProfileNotFound[] = "Dispositivo della prova o pubblicazione non trovato";
inline constexpr char kErrMixedCredential[] =
    "Lo stesso riferimento non puo contenere credenziali OPC UA e MySQL";

// The credential references that the profile `profile_id` of `project` needs, each with the
// record type it must have ("opcua" for connections, "mysql" for external recipe storage, the
// latter only `with_recipe_storage`).
base::Result<std::map<std::string, std::string>> runtimeCredentialRefs(const json::Value& project,
                                                                       std::string_view profile_id,
                                                                       bool with_recipe_storage);

// The vault record `ref` of `type`; 400 "credential_not_found" when there is none.
base::Result<json::Value> vaultCredential(vault::ostrelVault& vault, std::string_view ref,
                                          std::string_view type);

// The runtime credentials of a device profile of `project`, sorted by reference; the first
// failure of the look-up or of a vault read otherwise (a null vault is a closed one).
base::Result<std::vector<managerwire::RuntimeCredential>> runtimeCredentials(
    vault::ostrelVault* vault, const json::Value& project, std::string_view profile_id);

}  // namespace app
