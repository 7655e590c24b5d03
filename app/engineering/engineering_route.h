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
#include <vector>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "app/services/connector/connector.h"
#include "app/services/connector/connector_source.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace vault {
class ostrelVault;
}

namespace app {

class JobTable;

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

// The preview relay.
inline constexpr int64_t kPreviewBodyLimit = 4096;
inline constexpr size_t kPreviewAnswerBytes = 16777216;
inline constexpr char kPreviewLoginPath[] = "/api/auth/login";
inline constexpr char kPreviewStatePath[] = "/api/runtime/engineering-state";
inline constexpr char kCodeInvalidEngineeringArgs[] = "invalid_engineering_args";
inline constexpr char kCodeInvalidPreviewID[] = "invalid_preview_id";
inline constexpr char kMsgInvalidPreviewID[] = "Selezionare una prova attiva";
inline constexpr char kMsgPreviewNotLiveHere[] =
    "Prova non disponibile per questo progetto e Connector";
inline constexpr char kCodePreviewAuthFailed[] = "preview_authentication_failed";
inline constexpr char kMsgPreviewLoginFailed[] = "Accesso alla prova non riuscito";
inline constexpr char kMsgPreviewNoSession[] = "Sessione della prova non disponibile";
inline constexpr char kCodePreviewResponseInvalid[] = "preview_response_invalid";
inline constexpr char kMsgPreviewResponseInvalid[] = "Risposta della prova non valida";
inline constexpr char kCodePreviewReadFailed[] = "preview_read_failed";
inline constexpr char kMsgPreviewReadFailed[] = "Stato della prova non disponibile";

// The engineering operations that may be relayed.
const std::set<std::string, std::less<>>& engineeringOperations();
// The OPC UA security policy names a connection may use.
const std::set<std::string, std::less<>>& opcuaSecurityPolicies();

// The arguments of `operation` after the machine id, normalised (padded, trimmed, markers
// filled in), and whether they are valid.
std::pair<json::Value, bool> opcuaArguments(std::string_view operation, const json::Value& args);

// The runtime path of the live alarms of `machine`, which stays one path segment.
std::string previewAlarmsPath(std::string_view machine);

// The connection of a prepared request.
struct opcuaConnection {
  std::string id;  // new for every preparation
  std::string name;
  std::string endpointUrl;
  std::string securityMode;
  std::string securityPolicy;
  std::string username;
  std::string password;
};

// The prepared "opcua-read" request, written with its keys in the order of its fields.
struct preparedOpcua {
  std::string Operation;  // "operation"
  opcuaConnection Connection;
  std::string ScopeID;  // "scopeId"
  std::string Root;     // "browseRootNodeId"
  json::Value Args;     // "args": the normalised arguments, a list
  void Write(json::Writer& w) const;
};

// The engineering routes, and the relay to the runtime of a running preview.
class EngineeringRoutes : public Routes {
 public:
  // `jobs` holds the relay's preview sessions under the job table's mutex.
  EngineeringRoutes(const Options& options, std::shared_ptr<connectorHub>& hub,
                    vault::ostrelVault* vault, JobTable& jobs)
      : options_(options), hub_(hub), vault_(vault), jobs_(jobs) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return engineeringRoute(w, r); }
  bool engineeringRoute(http::ResponseWriter& w, http::Request& r);

  // The prepared "opcua-read" request of `operation` for the saved project `document` and the
  // request `body`; its connection carries the vault password.
  base::Result<preparedOpcua> prepareOpcua(const json::Value& document, std::string_view operation,
                                           const json::Value& body);

  // GET ".../engineering/state" and POST ".../engineering/machineAlarmSnapshot": reads from the
  // runtime of a live preview of the project (preview_relay.cpp).
  bool previewEngineeringRoute(http::ResponseWriter& w, http::Request& r);
  // The JSON object the runtime of preview `job` answers to GET `path`, relayed through the
  // caller's Connector, logging in with the preview login when the relay holds no session.
  base::Result<json::Value> previewRead(const base::Context& ctx, connectorSource& source,
                                        std::string_view job, std::string_view path);

 private:
  // One "preview.http" exchange: the runtime's status, its set-cookie lines and its answer.
  struct RuntimeAnswer {
    int64_t status = 0;
    std::vector<std::string> cookies;
    json::Value answer;  // the whole reply object
  };
  base::Result<RuntimeAnswer> relay(const base::Context& ctx, connectorSource& source,
                                    std::string_view job, std::string_view method,
                                    std::string_view path, std::string_view cookie,
                                    const std::string* body);
  // Logs into the runtime and stores the session's cookie header, which it returns.
  base::Result<std::string> previewLogin(const base::Context& ctx, connectorSource& source,
                                         std::string_view job, const std::string& key);

  const Options& options_;
  std::shared_ptr<connectorHub>& hub_;
  vault::ostrelVault* vault_;
  JobTable& jobs_;
};

}  // namespace app
