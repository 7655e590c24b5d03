// The OPC UA engineering routes (EngineeringRoutes::engineeringRoute): browse, search, inspect
// and import from a PLC's address space, and test a connection. The server speaks no OPC UA: it
// prepares each request (connection from the saved project or the editor's unsaved state,
// credentials from the vault) and relays it to the caller's own Connector as "opcua-read".
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/services/connector.h"
#include "app/services/options.h"
#include "app/services/routes.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace vault {
class ostrelVault;
}

namespace app {

inline constexpr int64_t kEngineeringBodyLimit = 2097152;
// The argument that stands for the user's own variables.
inline constexpr char kUserVariables[] = "__user_variables__";
inline constexpr char kTestConnection[] = "testConnection";

inline constexpr char kCodeEngineeringForbidden[] = "engineering_operation_forbidden";
inline constexpr char kMsgConnectionOperationForbidden[] = "Operazione non consentita";
inline constexpr char kMsgEngineeringForbidden[] = "Operazione OPC UA non consentita";
inline constexpr char kCodeInvalidOpcuaArgs[] = "invalid_opcua_args";
inline constexpr char kMsgInvalidMachineArg[] = "Identificatore macchina non valido";
inline constexpr char kMsgInvalidOpcuaArgs[] = "Argomenti browser OPC UA non validi";
inline constexpr char kCodeMachineNotFound[] = "machine_not_found";
inline constexpr char kMsgMachineNotFound[] = "Macchina non trovata";
inline constexpr char kCodeInvalidOpcuaConnection[] = "invalid_opcua_connection";
inline constexpr char kMsgInvalidOpcuaRoot[] = "Radice OPC UA non valida";
inline constexpr char kMsgInvalidOpcuaConnection[] =
    "Verificare endpoint, modalita di sicurezza, policy e radice OPC UA";
inline constexpr char kCodeConnectionNotConfigured[] = "connection_not_configured";
inline constexpr char kMsgConnectionNotConfigured[] =
    "Associare una connessione OPC UA alla macchina";
inline constexpr char kMsgVaultNotConfigured[] = "Archivio credenziali non configurato";
inline constexpr char kMsgCredentialUnsaved[] =
    "Salvare il progetto prima di usare questa credenziale";

// The engineering operations that may be relayed.
const std::set<std::string, std::less<>>& engineeringOperations();
// The OPC UA security policy names a connection may use.
const std::set<std::string, std::less<>>& opcuaSecurityPolicies();

// The arguments of `operation` after the machine id, normalised (padded, trimmed, markers
// filled in), and whether they are valid.
std::pair<json::Value, bool> opcuaArguments(std::string_view operation, const json::Value& args);

// The engineering routes.
class EngineeringRoutes : public Routes {
 public:
  EngineeringRoutes(const Options& options, std::shared_ptr<connectorHub>& hub,
                    vault::ostrelVault* vault)
      : options_(options), hub_(hub), vault_(vault) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return engineeringRoute(w, r); }
  bool engineeringRoute(http::ResponseWriter& w, http::Request& r);

  // The prepared "opcua-read" request of `operation` for the saved project `document` and the
  // request `body`; its connection carries the vault password.
  base::Result<json::Value> prepareOpcua(const json::Value& document, std::string_view operation,
                                         const json::Value& body);

 private:
  const Options& options_;
  std::shared_ptr<connectorHub>& hub_;
  vault::ostrelVault* vault_;
};

}  // namespace app
