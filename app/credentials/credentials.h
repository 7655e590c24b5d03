// The credential routes under "/api/credentials", and the runtime credentials that a device
// profile of a project needs on its panel.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/routes.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/managerwire/credential.h"

namespace vault {
class ostrelVault;
}

namespace app {

inline constexpr char kCredentialsPath[] = "/api/credentials";
inline constexpr int64_t kCredentialBodyLimit = 2 << 20;

inline constexpr char kCodeInvalidCredentialType[] = "invalid_credential_type";
inline constexpr char kMsgInvalidCredentialType[] = "Le chiavi interne sono gestite da Ostrel";
inline constexpr char kCodeConfirmationRequired[] = "credential_confirmation_required";
inline constexpr char kMsgConfirmationRequired[] =
    "Confermare: i progetti che usano queste credenziali dovranno essere riassociati. Nessun "
    "file progetto verra modificato.";

// Codes and messages of the vault's refusals.
inline constexpr char kCodeCredentialNotFound[] = "credential_not_found";
inline constexpr char kMsgCredentialUnavailable[] =
    "Credenziale non disponibile su questa installazione Ostrel";
inline constexpr char kMsgCredentialNotFound[] = "Credenziali non trovate";
inline constexpr char kCodeInvalidCredential[] = "invalid_credential";
inline constexpr char kMsgInvalidCredential[] = "Credenziali non valide";
inline constexpr char kMsgCredentialTooLarge[] = "Credenziali non valide o troppo grandi";
inline constexpr char kCodeCredentialLimit[] = "credential_limit";
inline constexpr char kMsgCredentialLimit[] = "Archivio credenziali pieno";

inline constexpr char kErrProfileNotFound[] = "Dispositivo della prova o pubblicazione non trovato";
inline constexpr char kErrMixedCredential[] =
    "Lo stesso riferimento non puo contenere credenziali OPC UA e MySQL";

// The credential references that the profile `profile_id` of `project` needs, each with the
// record type it must have ("opcua" for connections, "mysql" for external recipe storage, the
// latter only `with_recipe_storage`).
base::Result<std::map<std::string, std::string>> runtimeCredentialRefs(const json::Value& project,
                                                                       std::string_view profile_id,
                                                                       bool with_recipe_storage);

// The credential vault's routes.
class CredentialRoutes : public Routes {
 public:
  explicit CredentialRoutes(vault::ostrelVault* vault) : vault_(vault) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return credentialRoute(w, r); }
  bool credentialRoute(http::ResponseWriter& w, http::Request& r);

  // The runtime credentials of a device profile of `project`, read from the vault.
  base::Result<std::vector<managerwire::RuntimeCredential>> runtimeCredentials(
      const json::Value& project, std::string_view profile_id);

 private:
  vault::ostrelVault* vault_;  // the application's; null once it is gone
};

}  // namespace app
