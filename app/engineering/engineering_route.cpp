/*
 * Checks and assembles OPC UA requests for a project's engineering routes. engineeringRoute
 * matches POST paths of the form /api/projects/{project}/{kind}/{operation}, loads the project
 * source, decodes the body and reads the saved project document. prepareOpcua then resolves the
 * connection, scope, browse root and arguments, normalising the arguments through kArgumentRules
 * via opcuaArguments, and fetches a vault credential when the connection names one. The result
 * goes back to the browser with its password cleared (engineering-prepare), or is written as the
 * whole "opcua-read" payload to the source, whose reply is passed on unchanged.
 */
#include "app/engineering/engineering_route.h"

#include <limits>
#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/devices/runtime_credentials.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/json/member.h"

namespace app {
namespace {

constexpr std::string_view kProjectsSlash = "/api/projects/";
// Includes the machine id in first place, so at most 7 values reach opcuaArguments.
constexpr size_t kMaxArgs = 8;
constexpr size_t kMachineIDBytes = 200;
constexpr size_t kNodeBytes = 1024;
constexpr size_t kSearchBytes = 200;
constexpr size_t kDisplayNameBytes = 256;
constexpr size_t kMaxNodeList = 64;
constexpr size_t kMaxNumbers = 1000;
constexpr size_t kEndpointBytes = 4096;
constexpr size_t kUUIDChars = 36;

// Copies the views into strings for APIFailure.
base::Error Refusal(int status, std::string_view code, std::string_view message) {
  return APIFailure(status, std::string(code), std::string(message));
}

// `v` trimmed in place when it is a text of `min` to `max` bytes once trimmed.
bool TextArg(json::Value& v, size_t min, size_t max) {
  if (!v.IsString()) return false;
  const std::string_view t = base::TrimSpace(v.Str());
  // A whitespace-only text trims to 0 bytes and fails any `min` of 1; "  abc " passes as "abc".
  if (t.size() < min || t.size() > max) return false;
  v = json::Value::String(std::string(t));
  return true;
}

// A null `v` becomes the user-variables marker; then a node text.
bool NodeOrMarker(json::Value& v) {
  // The marker then faces the same 1..kNodeBytes check as any node text.
  if (v.IsNull()) v = json::Value::String(kUserVariables);
  return TextArg(v, 1, kNodeBytes);
}

bool UUIDText(const json::Value& v) {
  // Both the 36-character length and ParseUUID must agree; a 36-character text that does not parse
  // fails.
  return v.IsString() && v.Str().size() == kUUIDChars && base::ParseUUID(v.Str()).has_value();
}

// A list of at most kMaxNodeList {nodeId, displayName} objects, each rebuilt with only those two.
bool NodeList(json::Value& v) {
  // Size is checked before any item is read, so an oversized list is refused without work.
  if (!v.IsArray() || v.Arr().size() > kMaxNodeList) return false;
  json::Value out = json::Value::NewArray(v.Arr().size());
  for (const json::Value& item : v.Arr()) {
    if (!item.IsObject()) return false;
    // A missing key becomes a default value, which TextArg refuses as not a string; keys other
    // than these two are dropped.
    json::Value id = item.Find("nodeId") ? *item.Find("nodeId") : json::Value();
    json::Value name = item.Find("displayName") ? *item.Find("displayName") : json::Value();
    if (!TextArg(id, 1, kNodeBytes) || !TextArg(name, 1, kDisplayNameBytes)) return false;
    json::Value o = json::Value::NewObject(2);
    o.Obj().Set("nodeId", std::move(id));
    o.Obj().Set("displayName", std::move(name));
    out.Arr().push_back(std::move(o));
  }
  // `v` is replaced only once every item has passed; on failure it is left as given.
  v = std::move(out);
  return true;
}

// A list of 1 to kMaxNumbers whole numbers within 32 bits, kept as given.
bool NumberList(const json::Value& v) {
  if (!v.IsArray() || v.Arr().empty() || v.Arr().size() > kMaxNumbers) return false;
  for (const json::Value& n : v.Arr()) {
    if (!n.IsNumber()) return false;
    const projectsource::WholeNumber w = number(n);
    // 1.5 fails on exactness; 2147483648 is one past the int32 maximum and fails; -2147483648
    // passes.
    if (!w.exact || w.value < std::numeric_limits<int32_t>::min() ||
        w.value > std::numeric_limits<int32_t>::max()) {
      return false;
    }
  }
  return true;
}

// One operation's argument rule: the count range, the count it is padded to (0: none) and the
// check of the padded values.
struct ArgumentRule {
  std::string_view operation;
  size_t min, max, pad;
  bool (*check)(std::vector<json::Value>& a);
};

// Example: browseOpcua with no values pads to [null, null], and both become the user-variables
// marker; searchOpcua with ["x"] pads to ["x", null, null], so its UUID slot stays null and its
// third slot becomes the marker.
constexpr ArgumentRule kArgumentRules[] = {
    {"browseOpcua", 0, 2, 2,
     [](std::vector<json::Value>& a) { return NodeOrMarker(a[0]) && NodeOrMarker(a[1]); }},
    {"opcuaNodeDetails", 1, 3, 3,
     [](std::vector<json::Value>& a) {
       return TextArg(a[0], 1, kNodeBytes) && NodeOrMarker(a[1]) &&
              (a[2].IsNull() || NodeList(a[2]));
     }},
    {"searchOpcua", 1, 3, 3,
     [](std::vector<json::Value>& a) {
       return TextArg(a[0], 1, kSearchBytes) && (a[1].IsNull() || UUIDText(a[1])) &&
              NodeOrMarker(a[2]);
     }},
    {"cancelOpcuaSearch", 1, 1, 0, [](std::vector<json::Value>& a) { return UUIDText(a[0]); }},
    {"inspectOpcuaNode", 1, 1, 0,
     [](std::vector<json::Value>& a) { return TextArg(a[0], 1, kNodeBytes); }},
    {"listOpcuaTypes", 0, 0, 0, [](std::vector<json::Value>&) { return true; }},
    {"importOpcuaType", 1, 1, 0,
     [](std::vector<json::Value>& a) { return TextArg(a[0], 1, kNodeBytes); }},
    {"importOpcuaVariable", 1, 2, 0,
     [](std::vector<json::Value>& a) {
       return TextArg(a[0], 1, kNodeBytes) && (a.size() < 2 || NumberList(a[1]));
     }},
};

// The first entry of the document's list `list` whose "id" is `id`, or nullptr.
const json::Value* EntryOf(const json::Value& document, std::string_view list,
                           std::string_view id) {
  // The list is looked up by name on the document, and the first entry with a matching id wins.
  return json::FirstWithID(document.Find(list), id);
}

// An endpoint with a scheme and a host and without user information.
bool ValidEndpoint(std::string_view endpoint) {
  if (endpoint.size() > kEndpointBytes) return false;
  auto parts = base::SplitURL(endpoint);
  return parts && !parts->opaque && !parts->scheme.empty() && !parts->host.empty() &&
         !parts->has_user;
}

}  // namespace

const std::set<std::string, std::less<>>& engineeringOperations() {
  // Built once from the table; kTestConnection is not in it, so prepareOpcua admits it separately.
  static const std::set<std::string, std::less<>> operations = [] {
    std::set<std::string, std::less<>> s;
    for (const ArgumentRule& r : kArgumentRules) s.emplace(r.operation);
    return s;
  }();
  return operations;
}

const std::set<std::string, std::less<>>& opcuaSecurityPolicies() {
  static const std::set<std::string, std::less<>> policies = {
      "None",           "Basic128Rsa15",         "Basic256",
      "Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"};
  return policies;
}

// On any failure the result is an empty array with false; `args` itself is never modified, as each
// value is cloned first.
std::pair<json::Value, bool> opcuaArguments(std::string_view operation, const json::Value& args) {
  json::Value out = json::Value::NewArray();
  const ArgumentRule* rule = nullptr;
  for (const ArgumentRule& r : kArgumentRules) {
    if (r.operation == operation) rule = &r;
  }
  if (rule == nullptr || !args.IsArray()) return {out, false};
  std::vector<json::Value> values;
  // Clones, because the checks trim and rewrite values in place.
  for (const json::Value& v : args.Arr()) values.push_back(v.Clone());
  if (values.size() < rule->min || values.size() > rule->max) return {out, false};
  while (values.size() < rule->pad) values.emplace_back();
  if (!rule->check(values)) return {out, false};
  for (json::Value& v : values) out.Arr().push_back(std::move(v));
  return {out, true};
}

// The field order here is the record order of both the prepare reply and the "opcua-read" payload,
// and the password is written whenever it is set.
void preparedOpcua::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("operation", Operation);
  w.Key("connection");
  w.BeginObject();
  w.Field("id", Connection.id);
  w.Field("name", Connection.name);
  w.Field("endpointUrl", Connection.endpointUrl);
  w.Field("securityMode", Connection.securityMode);
  w.Field("securityPolicy", Connection.securityPolicy);
  w.Field("username", Connection.username);
  w.Field("password", Connection.password);
  w.EndObject();
  w.Field("scopeId", ScopeID);
  w.Field("browseRootNodeId", Root);
  w.Field("args", Args);
  w.EndObject();
}

base::Result<preparedOpcua> EngineeringRoutes::prepareOpcua(const json::Value& document,
                                                            std::string_view operation,
                                                            const json::Value& body) {
  if (operation != kTestConnection && !engineeringOperations().contains(operation)) {
    return std::unexpected(Refusal(400, kCodeEngineeringForbidden, kMsgEngineeringForbidden));
  }
  const std::string project(json::TextMember(document, "id"));
  const json::Value* connection = nullptr;
  std::string scope, root;
  json::Value args = json::Value::NewArray();
  // A connection test takes the connection straight from the body, with scope
  // "<project>:connection", an empty root and no arguments.
  if (operation == kTestConnection) {
    connection = json::MemberOf(&body, "connection");
    scope = project + ":connection";
  } else {
    const json::Value* given = json::MemberOf(&body, "args");
    // The first argument is the machine id, a non-empty text of at most kMachineIDBytes.
    if (given == nullptr || !given->IsArray() || given->Arr().empty() ||
        given->Arr().size() > kMaxArgs || !given->Arr()[0].IsString() ||
        given->Arr()[0].Str().empty() || given->Arr()[0].Str().size() > kMachineIDBytes) {
      return std::unexpected(Refusal(400, kCodeInvalidOpcuaArgs, kMsgInvalidMachineArg));
    }
    const std::string machine_id(given->Arr()[0].Str());
    const json::Value* context = json::MemberOf(&body, "context");
    if (context != nullptr && !context->IsObject()) context = nullptr;
    const json::Value* machine = EntryOf(document, "machines", machine_id);
    // A machine absent from the saved document is still accepted when the context names the same
    // machineId, but then its connection can only come from the context.
    if (machine == nullptr && json::TextMember(context, "machineId") != machine_id) {
      return std::unexpected(Refusal(400, kCodeMachineNotFound, kMsgMachineNotFound));
    }
    connection = json::MemberOf(context, "connection");
    // A context connection that is not an object falls back to the saved machine's connectionId
    // entry.
    if (connection == nullptr || !connection->IsObject()) {
      connection =
          machine ? EntryOf(document, "connections", json::TextMember(*machine, "connectionId"))
                  : nullptr;
    }
    const json::Value* context_root = json::MemberOf(context, "browseRootNodeId");
    // An explicit context root wins; a null or absent one defers to the saved machine's
    // configuration.
    if (context_root != nullptr && !context_root->IsNull()) {
      if (!context_root->IsString()) {
        return std::unexpected(Refusal(400, kCodeInvalidOpcuaConnection, kMsgInvalidOpcuaRoot));
      }
      root = context_root->Str();
    } else {
      const json::Value* at = machine;
      for (std::string_view key :
           {"config", "privateOptions", "configurationBuilder", "opcuaBrowseRootNodeId"}) {
        at = json::MemberOf(at, key);
      }
      // Any missing step on that nested path leaves the root empty.
      if (at != nullptr && at->IsString()) root = at->Str();
    }
    // E.g. project "p1" and machine "m7" give scope "p1:m7".
    scope = project + ":" + machine_id;
    json::Value rest = json::Value::NewArray();
    // The machine id is dropped, so the operation's rule sees only its own arguments.
    for (size_t i = 1; i < given->Arr().size(); ++i) rest.Arr().push_back(given->Arr()[i]);
    auto [normalised, valid] = opcuaArguments(operation, rest);
    if (!valid) return std::unexpected(Refusal(400, kCodeInvalidOpcuaArgs, kMsgInvalidOpcuaArgs));
    args = std::move(normalised);
  }
  if (connection == nullptr || !connection->IsObject()) {
    return std::unexpected(Refusal(400, kCodeConnectionNotConfigured, kMsgConnectionNotConfigured));
  }

  const std::string_view endpoint = json::TextMember(*connection, "endpointUrl");
  std::string_view mode = json::TextMember(*connection, "securityMode");
  // Missing or empty mode and policy both default to "None".
  if (mode.empty()) mode = "None";
  std::string_view policy = json::TextMember(*connection, "securityPolicy");
  if (policy.empty()) policy = "None";
  // Checking the root length here covers both context and saved roots.
  if (!ValidEndpoint(endpoint) || (mode != "None" && mode != "Sign" && mode != "SignAndEncrypt") ||
      !opcuaSecurityPolicies().contains(policy) || root.size() > kNodeBytes) {
    return std::unexpected(Refusal(400, kCodeInvalidOpcuaConnection, kMsgInvalidOpcuaConnection));
  }

  std::string username(json::TextMember(*connection, "username"));
  std::string password;
  if (std::string_view ref = json::TextMember(*connection, "credentialRef"); !ref.empty()) {
    // A credential is handed out only for a connection saved with it: unsaved state from the
    // browser cannot point a vault secret at an endpoint of its choosing.
    const json::Value* saved =
        EntryOf(document, "connections", json::TextMember(*connection, "id"));
    if (saved == nullptr || json::TextMember(*saved, "credentialRef") != ref) {
      return std::unexpected(Refusal(400, kCodeCredentialNotFound, kMsgCredentialUnsaved));
    }
    if (vault_ == nullptr) {
      return std::unexpected(Refusal(400, kCodeCredentialNotFound, kMsgVaultNotConfigured));
    }
    // Vault errors are returned unchanged as the refusal.
    auto record = vaultCredential(*vault_, ref, "opcua");
    if (!record) return std::unexpected(std::move(record.error()));
    // The vault's username overrides the connection's only when it is a string; without a
    // credentialRef the password stays empty.
    if (const json::Value* u = record->Find("username"); u != nullptr && u->IsString()) {
      username = u->Str();
    }
    password = json::TextMember(*record, "password");
  }

  std::string_view name = json::TextMember(*connection, "name");
  preparedOpcua prepared;
  prepared.Operation = operation;
  // Every prepared request gets a fresh UUID as its connection id instead of the saved id; an
  // unnamed connection is called "OPC UA".
  prepared.Connection = {.id = base::NewUUID(),
                         .name = std::string(name.empty() ? "OPC UA" : name),
                         .endpointUrl = std::string(endpoint),
                         .securityMode = std::string(mode),
                         .securityPolicy = std::string(policy),
                         .username = std::move(username),
                         .password = std::move(password)};
  prepared.ScopeID = std::move(scope);
  prepared.Root = std::move(root);
  prepared.Args = std::move(args);
  return prepared;
}

// Returns true once a response has been written and false to let other routes try the path.
bool EngineeringRoutes::engineeringRoute(http::ResponseWriter& w, http::Request& r) {
  if (previewEngineeringRoute(w, r)) return true;
  const std::string_view path = r.path;
  if (!options_.ProjectWrites || !path.starts_with(kProjectsSlash)) return false;
  const std::vector<std::string_view> segments =
      base::Split(path.substr(kProjectsSlash.size()), '/');
  // E.g. "/api/projects/p1/engineering/browseOpcua" splits into ["p1", "engineering",
  // "browseOpcua"]; any other count is not this route.
  if (segments.size() != 3) return false;
  const std::string_view project = segments[0], kind = segments[1];
  std::string operation(segments[2]);
  // An unknown operation under "engineering" falls through, whereas "engineering-prepare" and
  // "connections" match any operation and refuse it further on.
  if (kind != "engineering-prepare" && kind != "connections" &&
      !(kind == "engineering" && engineeringOperations().contains(operation))) {
    return false;
  }
  // A matched route with the wrong method or a malformed project id is answered here rather than
  // passed on.
  if (r.method != "POST" || !base::IsIdentifier(project)) {
    RefuseMethod(w);
    return true;
  }
  auto source = projectSource(hub_, r);
  if (!source) {
    sendError(w, source.error());
    return true;
  }
  auto body = decodeRequest(r, kEngineeringBodyLimit);
  // A body that decodes but is not an object gets InvalidJSON instead of a decode error.
  if (!body || !body->IsObject()) {
    sendError(w, body ? InvalidJSON() : body.error());
    return true;
  }
  // The saved document is what machine, connection and credential lookups trust, not browser
  // state.
  auto document = savedProjectDocument(r.context, *source, project);
  if (!document) {
    sendError(w, document.error());
    return true;
  }
  if (kind == "connections") {
    if (operation != "test") {
      Refuse(w, 400, kCodeEngineeringForbidden, kMsgConnectionOperationForbidden);
      return true;
    }
    // Only "test" is accepted under "connections", and it becomes the connection-test operation
    // prepareOpcua expects.
    operation = kTestConnection;
  }
  auto prepared = prepareOpcua(*document, operation, *body);
  if (!prepared) {
    sendError(w, prepared.error());
    return true;
  }
  if (kind == "engineering-prepare") {
    // The browser gets the request without the vault's password; only its own Connector sees it.
    prepared->Connection.password.clear();
    SendRecord(w, 200, [&](json::Writer& out) { prepared->Write(out); });
    return true;
  }
  // The prepared request is the whole payload, a record in the order of its fields.
  auto reply =
      source->call(r.context, "opcua-read", [&](json::Writer& out) { prepared->Write(out); });
  if (!reply) {
    sendError(w, reply.error());
    return true;
  }
  // The source's reply is forwarded as JSON with status 200.
  sendJSON(w, 200, *reply);
  return true;
}

}  // namespace app
