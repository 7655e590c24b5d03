// The credential routes under "/api/credentials".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/api/routes.h"
#include "app/services/devices/runtime_credentials.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/managerwire/credential.h"

namespace vault {
// Only declared here; the routes hold a pointer to it.
class ostrelVault;
}

namespace app {

// Also the prefix, with a trailing slash, of single-credential paths.
inline constexpr char kCredentialsPath[] = "/api/credentials";
// 2 MiB; a request body above it is answered 413 request_too_large.
inline constexpr int64_t kCredentialBodyLimit = 2 << 20;

// Sent with 400 when the type is not a user credential type.
inline constexpr char kCodeInvalidCredentialType[] = "invalid_credential_type";
inline constexpr char kMsgInvalidCredentialType[] = "Le chiavi interne sono gestite da Ostrel";
// Sent with 409 when a DELETE lacks confirmed=true.
inline constexpr char kCodeConfirmationRequired[] = "credential_confirmation_required";
inline constexpr char kMsgConfirmationRequired[] =
    "Confermare: i progetti che usano queste credenziali dovranno essere riassociati. Nessun "
    "file progetto verra modificato.";

// Codes and messages of the vault's refusals (credential_not_found is shared with the runtime
// credentials).
inline constexpr char kMsgCredentialNotFound[] = "Credenziali non trovate";
// invalid_credential goes with kMsgInvalidCredential for a kInvalid refusal and with
// kMsgCredentialTooLarge for a kLimit refusal.
inline constexpr char kCodeInvalidCredential[] = "invalid_credential";
inline constexpr char kMsgInvalidCredential[] = "Credenziali non valide";
inline constexpr char kMsgCredentialTooLarge[] = "Credenziali non valide o troppo grandi";
// credential_limit goes with kMsgCredentialStoreTooLarge when the vault's text is
// vault::kErrVaultTooLarge, and with kMsgCredentialLimit for any other conflict.
inline constexpr char kCodeCredentialLimit[] = "credential_limit";
inline constexpr char kMsgCredentialLimit[] = "Archivio credenziali pieno";
inline constexpr char kMsgCredentialStoreTooLarge[] =
    "Archivio credenziali al limite di dimensione: eliminare credenziali non usate prima di "
    "aggiungerne altre";

// The credential vault's routes.
class CredentialRoutes : public Routes {
 public:
  explicit CredentialRoutes(vault::ostrelVault* vault) : vault_(vault) {}

  // Returns false only for paths outside kCredentialsPath and the paths under it; every other
  // request is answered.
  bool Serve(http::ResponseWriter& w, http::Request& r) override { return credentialRoute(w, r); }
  bool credentialRoute(http::ResponseWriter& w, http::Request& r);

 private:
  vault::ostrelVault* vault_;  // the application's; null once it is gone
};

}  // namespace app
