/*
 * Exercises the engineering routes end to end against a live server whose only Connector is a fake
 * that records every call and answers by operation. A table test checks how `opcuaArguments`
 * normalises or refuses each operation's arguments. The `Engineering` fixture saves a project and
 * vault credentials before each test, then checks the relayed and prepared "opcua-read" requests
 * and the refusals that stop before any relay. The `PreviewRelay` fixtures configure a preview
 * login and a live preview job, then check login and cookie reuse, early refusals, how runtime
 * answers map to errors, and the refusal when no login is configured.
 */
#include "app/engineering/engineering_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/devices/jobs.h"
#include "app/services/devices/runtime_credentials.h"
#include "app/services/projects/project_source.h"
#include "app/testing/access.h"
#include "app/testing/fixture.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/base/base64.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/vault/vault.h"
#include "tests/support/httpclient.h"

namespace app {
namespace {

using testing::At;
using testing::LiveOstrel;
using testing::Parse;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;

// The text of `v`, or "" for another value.
std::string Str(const json::Value& v) { return std::string(json::TextOf(&v)); }

// Serialises `v` compactly; "?" when writing fails, so that a comparison fails with a readable
// value.
std::string Compact(const json::Value& v) {
  auto text = jsonBytes(v);
  return text ? *text : "?";
}

// The error code of an answer, or "" when the body is not JSON or has no `error.code` text, which
// is what success cases expect.
std::string CodeOf(const HttpAnswer& a) {
  auto v = json::Parse(a.body);
  return v ? std::string(Str(At(*v, {"error", "code"}))) : "";
}
// Same as `CodeOf`, for `error.message`.
std::string MessageOf(const HttpAnswer& a) {
  auto v = json::Parse(a.body);
  return v ? std::string(Str(At(*v, {"error", "message"}))) : "";
}

// Each row gives an operation, its raw arguments (after the machine id), whether they are valid,
// and the compact normalised form. The rows show that missing trailing arguments are filled with
// `kUserVariables` or null, strings are trimmed, whitespace-only and 201-character strings are
// refused, and search ids must be full UUIDs. Index lists must be non-empty integers (2147483648,
// one past the 32-bit maximum, is refused). Detail entries keep only `nodeId` and `displayName`
// and must have both. An operation outside the set, such as `writeOpcua`, is invalid.
TEST(OpcuaArguments, Table) {
  const std::string long201(201, 's'), uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string operation, args;
    bool valid;
    std::string normalised;  // when valid
  } cases[] = {
      {"browseOpcua", "[]", true, R"(["__user_variables__","__user_variables__"])"},
      {"browseOpcua", R"([" ns=2;s=A "])", true, R"(["ns=2;s=A","__user_variables__"])"},
      {"browseOpcua", R"(["a","b","c"])", false, ""},
      {"browseOpcua", R"(["  "])", false, ""},
      {"inspectOpcuaNode", R"(["  ns=2;i=5\t"])", true, R"(["ns=2;i=5"])"},
      {"inspectOpcuaNode", "[]", false, ""},
      {"inspectOpcuaNode", "[5]", false, ""},
      {"searchOpcua", R"(["pump"])", true, R"(["pump",null,"__user_variables__"])"},
      {"searchOpcua", R"(["pump",")" + uuid + R"(","root"])", true,
       R"(["pump",")" + uuid + R"(","root"])"},
      {"searchOpcua", R"([")" + long201 + R"("])", false, ""},
      {"searchOpcua", R"(["pump","not-a-uuid"])", false, ""},
      {"cancelOpcuaSearch", R"([")" + uuid + R"("])", true, R"([")" + uuid + R"("])"},
      {"cancelOpcuaSearch", R"([")" + uuid.substr(1) + R"("])", false, ""},
      {"listOpcuaTypes", "[]", true, "[]"},
      {"listOpcuaTypes", "[null]", false, ""},
      {"importOpcuaType", R"(["T"])", true, R"(["T"])"},
      {"importOpcuaVariable", R"(["v"])", true, R"(["v"])"},
      {"importOpcuaVariable", R"(["v",[0,-1,2.0]])", true, R"(["v",[0,-1,2.0]])"},
      {"importOpcuaVariable", R"(["v",[0,2147483648]])", false, ""},
      {"importOpcuaVariable", R"(["v",[]])", false, ""},
      {"importOpcuaVariable", R"(["v",["1"]])", false, ""},
      {"opcuaNodeDetails", R"(["n"])", true, R"(["n","__user_variables__",null])"},
      {"opcuaNodeDetails", R"(["n",null,[{"nodeId":" a ","displayName":"A","x":1}]])", true,
       R"(["n","__user_variables__",[{"displayName":"A","nodeId":"a"}]])"},
      {"opcuaNodeDetails", R"(["n",null,[{"nodeId":"a"}]])", false, ""},
      {"writeOpcua", R"(["n"])", false, ""},
  };
  // SCOPED_TRACE names the failing row, since every row runs in one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.args);
    auto args = json::Parse(c.args);
    ASSERT_TRUE(args.has_value());
    auto [out, valid] = opcuaArguments(c.operation, *args);
    EXPECT_EQ(valid, c.valid);
    // Output is compared only for valid rows; the table leaves the normalised value of a refused
    // argument list unspecified.
    if (c.valid) {
      EXPECT_EQ(Compact(out), c.normalised);
    }
  }
}

// The live server with one agent holding a project of one machine on one saved connection that
// names a vault credential.
class Engineering : public testing::AppTest {
 protected:
  // Two vault entries are stored: an "opcua" credential that C1 references, and a "mysql" one that
  // C3 references, which lets `Refusals` show that a credential of the wrong kind is refused. M1
  // carries its browse root in private options, and M2 uses C2, whose endpoint embeds user info
  // and is refused as invalid. C1's empty name is relayed as the default "OPC UA".
  Engineering() {
    agent_ = o_.Agent();
    auto cred = json::Parse(R"({"username":"plc-user","password":"s3cret-pw"})");
    auto info = testing::Access::Vault(o_.app())->put("PLC", "opcua", *cred);
    EXPECT_TRUE(info.has_value());
    // An empty id when `put` failed; the expectation above has already recorded the failure.
    ref_ = info ? info->id : "";
    auto mysql = testing::Access::Vault(o_.app())->put("DB", "mysql", *cred);
    mysql_ = mysql ? mysql->id : "";
    Save(R"({"id":"p1","machines":[
        {"id":"M1","connectionId":"C1",
         "config":{"privateOptions":{"configurationBuilder":{"opcuaBrowseRootNodeId":"ns=2;s=R"}}}},
        {"id":"M2","connectionId":"C2"}],
      "connections":[
        {"id":"C1","name":"","endpointUrl":"opc.tcp://plc:4840","credentialRef":")" +
         ref_ + R"("},
        {"id":"C2","name":"Linea","endpointUrl":"opc.tcp://u@plc:4840"},
        {"id":"C3","endpointUrl":"opc.tcp://plc:4840","credentialRef":")" +
         mysql_ + R"("}]})");
  }

  // The saved project is the agent's "project.json" for p1, which the server fetches through
  // "projects.read".
  void Save(const std::string& document) {
    testsupport::FakeProject p;
    p.metadata = {{"project.json", document}};
    agent_->PutProject("p1", std::move(p));
  }
  // Every call goes through the project route on this agent, so the server relays to this fake
  // Connector.
  HttpAnswer Post(const std::string& target, const std::string& body) {
    return o_.ProjectCall(*agent_, "POST", "/api/projects/p1/" + target, body);
  }

  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
  std::string ref_, mysql_;
};

// Only the machine id is given, so both browse arguments are padded with the user-variables
// marker.
TEST_F(Engineering, RelaysThePreparedRequest) {
  HttpAnswer a = Post("engineering/browseOpcua", R"({"args":["M1"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The answer carries the operation under "read", so the request reached the Connector and its
  // answer came back.
  EXPECT_EQ(Str(At(Parse(a.body), {"read"})), "browseOpcua");
  auto calls = agent_->Calls();
  ASSERT_EQ(calls.back().operation, "opcua-read");
  const json::Value& p = calls.back().payload;
  EXPECT_EQ(Compact(At(p, {"args"})), R"(["__user_variables__","__user_variables__"])");
  // The scope is the project id and the machine id joined by ':'.
  EXPECT_EQ(Str(At(p, {"scopeId"})), "p1:M1");
  EXPECT_EQ(Str(At(p, {"browseRootNodeId"})), "ns=2;s=R");
  EXPECT_EQ(Str(At(p, {"connection", "name"})), "OPC UA");
  EXPECT_EQ(Str(At(p, {"connection", "securityMode"})), "None");
  EXPECT_EQ(Str(At(p, {"connection", "securityPolicy"})), "None");
  EXPECT_EQ(Str(At(p, {"connection", "username"})), "plc-user");
  // Only the caller's own Connector receives the vault's password.
  EXPECT_EQ(Str(At(p, {"connection", "password"})), "s3cret-pw");
  // The prepared request and its connection keep the keys in the order of their fields.
  EXPECT_EQ(calls.back().text,
            R"({"operation":"browseOpcua","connection":{"id":")" +
                Str(At(p, {"connection", "id"})) +
                R"(","name":"OPC UA","endpointUrl":"opc.tcp://plc:4840","securityMode":"None",)"
                R"("securityPolicy":"None","username":"plc-user","password":"s3cret-pw"},)"
                R"("scopeId":"p1:M1","browseRootNodeId":"ns=2;s=R",)"
                R"("args":["__user_variables__","__user_variables__"]})");

  // The prepared request shown to the browser keeps the key but not the secret, and every
  // preparation has its own connection id.
  a = Post("engineering-prepare/browseOpcua", R"({"args":["M1"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The prepare route writes the same request for the browser but blanks the password: the key
  // stays as an empty string.
  EXPECT_EQ(a.body.find("s3cret-pw"), std::string::npos);
  json::Value shown = Parse(a.body);
  EXPECT_TRUE(At(shown, {"connection", "password"}).IsString());
  EXPECT_EQ(Str(At(shown, {"connection", "password"})), "");
  // Each preparation draws its own connection id, so the two requests differ here.
  EXPECT_NE(Str(At(shown, {"connection", "id"})), Str(At(p, {"connection", "id"})));
  // The whole body is compared to pin the key order; the route ends it with a newline.
  EXPECT_EQ(a.body, R"({"operation":"browseOpcua","connection":{"id":")" +
                        Str(At(shown, {"connection", "id"})) +
                        R"(","name":"OPC UA","endpointUrl":"opc.tcp://plc:4840",)"
                        R"("securityMode":"None","securityPolicy":"None","username":"plc-user",)"
                        R"("password":""},"scopeId":"p1:M1","browseRootNodeId":"ns=2;s=R",)"
                        R"("args":["__user_variables__","__user_variables__"]})"
                        "\n");

  // A connection test has no machine, so its scope is "p1:connection", its root is empty and its
  // arguments are an empty list.
  a = Post("engineering-prepare/testConnection", R"({"connection":{"endpointUrl":"opc.tcp://h"}})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(At(Parse(a.body), {"scopeId"})), "p1:connection");
  EXPECT_EQ(Str(At(Parse(a.body), {"browseRootNodeId"})), "");
  EXPECT_EQ(Compact(At(Parse(a.body), {"args"})), "[]");

  // The connections route relays the same prepared request with operation "testConnection".
  a = Post("connections/test", R"({"connection":{"endpointUrl":"opc.tcp://h"}})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(At(agent_->Calls().back().payload, {"operation"})), "testConnection");

  // A machine that exists only in the editor, with its unsaved connection and root.
  a = Post("engineering/inspectOpcuaNode",
           R"({"args":["M9"," ns=1;i=2 "],"context":{"machineId":"M9","browseRootNodeId":"r",
              "connection":{"endpointUrl":"opc.tcp://h","securityMode":"Sign",
                            "securityPolicy":"Basic256Sha256","username":"u"}}})");
  // Machine M9 is not saved, so its connection and root come from the editor context. The node id
  // is trimmed, and with no credential reference the password is empty.
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value q = agent_->Calls().back().payload;
  EXPECT_EQ(Compact(At(q, {"args"})), R"(["ns=1;i=2"])");
  EXPECT_EQ(Str(At(q, {"browseRootNodeId"})), "r");
  EXPECT_EQ(Str(At(q, {"connection", "password"})), "");

  // A failure the Connector reports.
  agent_->On("opcua-read", FakeConnector::Behaviour::Fail("", "timeout"));
  // A Connector failure maps to 422 with `kCodeOPCUAFailed`, and the vault password never reaches
  // the server log.
  a = Post("engineering/listOpcuaTypes", R"({"args":["M1"]})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(CodeOf(a), kCodeOPCUAFailed);
  EXPECT_EQ(o_.Log().find("s3cret-pw"), std::string::npos);
}

TEST_F(Engineering, Refusals) {
  // C2 exists in the saved project without a credential. An edited C2 that names the vault entry
  // is refused until the project is saved, and so is C9, which is not saved at all.
  const std::string unsaved =
      R"({"endpointUrl":"opc.tcp://attacker:4840","id":"C2","credentialRef":")" + ref_ + "\"}";
  const std::string unsaved_id =
      R"({"endpointUrl":"opc.tcp://attacker:4840","id":"C9","credentialRef":")" + ref_ + "\"}";
  // Rows: the operation is outside the set; the machine id is missing, empty, or followed by too
  // many arguments; the machine is unknown; the context names a machine but no connection; the
  // root is not a string; `listOpcuaTypes` gets an extra argument; the endpoint embeds user info;
  // the policy or mode is unknown; the vault entry is unsaved or of another kind; the body is not
  // an object.
  struct Case {
    std::string target, body;
    int status;
    std::string code, message;
  } cases[] = {
      {"connections/verify", "{}", 400, kCodeEngineeringForbidden,
       kMsgConnectionOperationForbidden},
      {"engineering-prepare/writeOpcua", R"({"args":["M1"]})", 400, kCodeEngineeringForbidden,
       kMsgEngineeringForbidden},
      {"engineering/browseOpcua", "{}", 400, kCodeInvalidOpcuaArgs, kMsgInvalidMachineArg},
      {"engineering/browseOpcua", R"({"args":[""]})", 400, kCodeInvalidOpcuaArgs,
       kMsgInvalidMachineArg},
      {"engineering/browseOpcua", R"({"args":["M1",1,2,3,4,5,6,7,8]})", 400, kCodeInvalidOpcuaArgs,
       kMsgInvalidMachineArg},
      {"engineering/browseOpcua", R"({"args":["M9"]})", 400, kCodeMachineNotFound,
       kMsgMachineNotFound},
      {"engineering/browseOpcua", R"({"args":["M9"],"context":{"machineId":"M9"}})", 400,
       kCodeConnectionNotConfigured, kMsgConnectionNotConfigured},
      {"engineering/browseOpcua", R"({"args":["M1"],"context":{"browseRootNodeId":5}})", 400,
       kCodeInvalidOpcuaConnection, kMsgInvalidOpcuaRoot},
      {"engineering/listOpcuaTypes", R"({"args":["M1","x"]})", 400, kCodeInvalidOpcuaArgs,
       kMsgInvalidOpcuaArgs},
      {"engineering/browseOpcua", R"({"args":["M2"]})", 400, kCodeInvalidOpcuaConnection,
       kMsgInvalidOpcuaConnection},
      {"engineering/browseOpcua",
       R"({"args":["M1"],"context":{"connection":{"endpointUrl":"opc.tcp://h","securityPolicy":"Basic512"}}})",
       400, kCodeInvalidOpcuaConnection, kMsgInvalidOpcuaConnection},
      {"engineering/browseOpcua",
       R"({"args":["M1"],"context":{"connection":{"endpointUrl":"opc.tcp://h","securityMode":"Encrypt"}}})",
       400, kCodeInvalidOpcuaConnection, kMsgInvalidOpcuaConnection},
      {"engineering/browseOpcua", R"({"args":["M1"],"context":{"connection":)" + unsaved + "}}",
       400, kCodeCredentialNotFound, kMsgCredentialUnsaved},
      {"connections/test", R"({"connection":)" + unsaved_id + "}", 400, kCodeCredentialNotFound,
       kMsgCredentialUnsaved},
      {"connections/test",
       R"({"connection":{"id":"C3","endpointUrl":"opc.tcp://plc:4840","credentialRef":")" + mysql_ +
           "\"}}",
       400, kCodeCredentialNotFound, kMsgCredentialUnavailable},
      {"connections/test", "[]", 400, kCodeInvalidJSON, kMsgInvalidJSON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    HttpAnswer a = Post(c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_EQ(MessageOf(a), c.message);
  }
  // None of the refused requests was relayed: the only Connector calls were the project reads.
  for (const std::string& op : agent_->Operations()) EXPECT_EQ(op, "projects.read");

  // Other methods and malformed project ids are 405; other shapes are not served here.
  EXPECT_EQ(o_.ProjectCall(*agent_, "GET", "/api/projects/p1/engineering/searchOpcua").status, 405);
  // A POST of the right shape without a machine is a 400, not a 405, which shows the route serves
  // it.
  EXPECT_EQ(Post("engineering/searchOpcua", "{}").status, 400);
  // A project id starting with '.' is refused before the route runs.
  EXPECT_EQ(o_.ProjectCall(*agent_, "POST", "/api/projects/.p/engineering-prepare/x", "{}").status,
            405);
  // Cleared so that the check below sees only the calls of these two requests.
  agent_->ClearCalls();
  EXPECT_NE(Post("engineering/writeOpcua", "{}").status, 200);
  EXPECT_NE(Post("engineering/browseOpcua/x", "{}").status, 200);
  // An unknown operation or an extra path segment may at most read the project; nothing is
  // relayed.
  EXPECT_TRUE(agent_->Operations().empty() ||
              agent_->Operations() == std::vector<std::string>{"projects.read"});
}

// A live server with a preview login, and an agent whose runtime takes it, running preview kLive
// of project p1.
constexpr char kLive[] = "6b1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
// The same login is given to the server's options and to the fake runtime, so a login succeeds
// only when the server sends it.
constexpr char kPreviewUser[] = "anteprima";
constexpr char kPreviewPassword[] = "pv-s3cret";

// A job record with the fields the relay checks. `RefusalsBeforeTheRuntime` varies one field at a
// time (project, kind, status, stopped) to show that each one alone rules out a live preview.
json::Value PreviewJob(std::string_view id, std::string_view project, std::string_view kind,
                       std::string_view status, bool stopped) {
  json::Value job = Parse(R"({"preview":{}})");
  job.Obj().Set("id", json::Value::String(id));
  job.Obj().Set("projectId", json::Value::String(project));
  job.Obj().Set("kind", json::Value::String(kind));
  job.Obj().Set("status", json::Value::String(status));
  job.Obj().Find("preview")->Obj().Set("stopped", json::Value::Bool(stopped));
  return job;
}

class PreviewRelay : public ::testing::Test {
 protected:
  // With `login` false the server's options keep no preview login, while the fake runtime still
  // accepts one.
  explicit PreviewRelay(bool login = true)
      : o_(testing::FastLimits(), [login](Options& o, const testsupport::TempDir&) {
          if (login) {
            o.PreviewUser = kPreviewUser;
            o.PreviewPassword = kPreviewPassword;
          }
        }) {
    agent_ = o_.Agent();
    agent_->SetPreviewLogin(kPreviewUser, kPreviewPassword);
    // The live preview: project p1, kind "preview", status "succeeded", not stopped.
    agent_->PutJob(PreviewJob(kLive, "p1", "preview", "succeeded", false));
  }
  // The preview id travels in the query string of a GET.
  HttpAnswer State(std::string_view job = kLive) {
    return o_.ProjectCall(*agent_, "GET",
                          "/api/projects/p1/engineering/state?previewId=" + std::string(job));
  }
  HttpAnswer Alarms(const std::string& body) {
    return o_.ProjectCall(*agent_, "POST", "/api/projects/p1/engineering/machineAlarmSnapshot",
                          body);
  }
  // The "preview.http" payloads sent so far.
  std::vector<json::Value> Relayed() const {
    std::vector<json::Value> out;
    for (const auto& c : agent_->Calls()) {
      if (c.operation == "preview.http") out.push_back(c.payload);
    }
    return out;
  }
  // The relay keeps its preview sessions in the job table, so tests can count or erase them there.
  JobTable& Jobs() { return testing::Access::Jobs(o_.app()); }

  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
};

class PreviewRelayWithoutLogin : public PreviewRelay {
 protected:
  PreviewRelayWithoutLogin() : PreviewRelay(false) {}
};

// Slash, space, ';', ',' and '?' are percent-encoded, so any machine id stays a single path
// segment.
TEST(PreviewAlarmsPath, OneSegmentWhateverTheMachineID) {
  EXPECT_EQ(previewAlarmsPath("M1"), "/api/admin/machines/M1/alarms/live");
  EXPECT_EQ(previewAlarmsPath("a/b c;d,e?"),
            "/api/admin/machines/a%2Fb%20c%3Bd%2Ce%3F/alarms/live");
}

TEST_F(PreviewRelay, LogsInOnceAndReusesTheCookie) {
  HttpAnswer a = State();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(At(Parse(a.body), {"job"})), kLive);
  a = Alarms(std::string(R"({"previewId":")") + kLive + R"(","args":["Linea 1/A"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(At(Parse(a.body), {"machine"})), "Linea 1/A");
  // Two reads cost one login, and one session is stored for this agent and preview.
  EXPECT_EQ(agent_->PreviewLogins(), 1);
  EXPECT_EQ(Jobs().PreviewSessionCount(), 1u);

  const std::vector<json::Value> sent = Relayed();
  // One login exchange and two reads: three exchanges in all.
  ASSERT_EQ(sent.size(), 3u);
  // The login: POST with an empty cookie and the configured login as base64 JSON.
  EXPECT_EQ(Str(At(sent[0], {"path"})), kPreviewLoginPath);
  EXPECT_EQ(Str(At(sent[0], {"method"})), "POST");
  // The login carries an empty Cookie header and the configured credentials as base64-encoded
  // JSON.
  EXPECT_EQ(Str(At(sent[0], {"headers", "Cookie"})), "");
  EXPECT_EQ(Str(At(sent[0], {"headers", "Content-Type"})), "application/json");
  auto login = base::Base64Decode(Str(At(sent[0], {"body"})));
  ASSERT_TRUE(login.has_value());
  const json::Value credentials = Parse(*login);
  EXPECT_TRUE(Str(At(credentials, {"username"})) == kPreviewUser &&
              Str(At(credentials, {"password"})) == kPreviewPassword);
  // The reads: GET, no body, every cookie by name and value only, the machine id one segment.
  for (const json::Value& read : {sent[1], sent[2]}) {
    EXPECT_EQ(Str(At(read, {"method"})), "GET");
    EXPECT_TRUE(At(read, {"body"}).IsNull());
    EXPECT_EQ(Str(At(read, {"id"})), kLive);
    const std::string cookie = Str(At(read, {"headers", "Cookie"}));
    // The fake runtime sets two cookies; the relay sends them back joined by "; ", the session
    // first, and keeps the quoted value with its space.
    EXPECT_TRUE(cookie.starts_with("vo_session=")) << cookie;
    EXPECT_TRUE(cookie.ends_with("; vo_theme=\"a b\"")) << cookie;
  }
  EXPECT_EQ(Str(At(sent[1], {"path"})), kPreviewStatePath);
  EXPECT_EQ(Str(At(sent[2], {"path"})), "/api/admin/machines/Linea%201%2FA/alarms/live");

  // A runtime that forgot the session gets one new login, then the read.
  agent_->ExpirePreviewSessions();
  // After the runtime forgets its sessions, a read is answered 401, the relay logs in once more
  // and repeats the read: three more exchanges, six in all.
  a = State();
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(agent_->PreviewLogins(), 2);
  EXPECT_EQ(Relayed().size(), 6u);
  // The preview password is sent to the runtime but never written to the log.
  EXPECT_EQ(o_.Log().find(kPreviewPassword), std::string::npos);
}

TEST_F(PreviewRelay, RefusalsBeforeTheRuntime) {
  agent_->PutJob(
      PreviewJob("7b1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "p2", "preview", "succeeded", false));
  agent_->PutJob(
      PreviewJob("8b1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "p1", "build", "succeeded", false));
  agent_->PutJob(
      PreviewJob("9b1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "p1", "preview", "running", false));
  agent_->PutJob(
      PreviewJob("ab1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "p1", "preview", "succeeded", true));
  // The padding pushes the body past `kPreviewBodyLimit` (5000 pad bytes against 4096), so the
  // request is refused with 413 before any parsing.
  const std::string big = R"(,"pad":")" + std::string(5000, 'x') + "\"}";
  struct Case {
    std::string method, target, body;
    int status;
    std::string code, message;
  } cases[] = {
      {"POST", "state?previewId=" + std::string(kLive), "{}", 405, kCodeMethodNotAllowed, ""},
      {"GET", "machineAlarmSnapshot", "", 405, kCodeMethodNotAllowed, ""},
      {"GET", "state", "", 400, kCodeInvalidPreviewID, kMsgInvalidPreviewID},
      {"GET", "state?previewId=job-1", "", 400, kCodeInvalidPreviewID, kMsgInvalidPreviewID},
      {"POST", "machineAlarmSnapshot", R"({"previewId":"x","args":[]})", 400,
       kCodeInvalidEngineeringArgs, kMsgInvalidMachineArg},
      {"POST", "machineAlarmSnapshot", R"({"previewId":"x","args":["a","b"]})", 400,
       kCodeInvalidEngineeringArgs, kMsgInvalidMachineArg},
      {"POST", "machineAlarmSnapshot", R"({"previewId":"x","args":[""]})", 400,
       kCodeInvalidEngineeringArgs, kMsgInvalidMachineArg},
      {"POST", "machineAlarmSnapshot", R"({"previewId":"x","args":[".."]})", 400,
       kCodeInvalidEngineeringArgs, kMsgInvalidMachineArg},
      {"POST", "machineAlarmSnapshot",
       R"({"previewId":"x","args":[")" + std::string(201, 'm') + "\"]}", 400,
       kCodeInvalidEngineeringArgs, kMsgInvalidMachineArg},
      {"POST", "machineAlarmSnapshot", R"({"previewId":"x","args":["M1"]})", 400,
       kCodeInvalidPreviewID, kMsgInvalidPreviewID},
      {"POST", "machineAlarmSnapshot", R"({"args":["M1"])" + big, 413, kCodeTooLarge, kMsgTooLarge},
      {"POST", "machineAlarmSnapshot", "[1]", 400, kCodeInvalidJSON, kMsgInvalidJSON},
      // The body's id replaces the query's, and an empty one reads nothing.
      {"POST", "machineAlarmSnapshot?previewId=" + std::string(kLive),
       R"({"previewId":"","args":["M1"]})", 200, "", ""},
      {"GET", "state?previewId=7b1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "", 409, kCodePreviewNotLive,
       kMsgPreviewNotLiveHere},
      {"GET", "state?previewId=8b1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "", 409, kCodePreviewNotLive,
       kMsgPreviewNotLiveHere},
      {"GET", "state?previewId=9b1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "", 409, kCodePreviewNotLive,
       kMsgPreviewNotLiveHere},
      {"GET", "state?previewId=ab1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "", 409, kCodePreviewNotLive,
       kMsgPreviewNotLiveHere},
      // The Connector knows no such job: its failure passes through.
      {"GET", "state?previewId=bb1f0a2e-3c4d-4e5f-8a9b-0c1d2e3f4a5b", "", 409,
       "connector_project_file_error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpAnswer a =
        o_.ProjectCall(*agent_, c.method, "/api/projects/p1/engineering/" + c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    // The message is compared only where the row gives one: 405s and passed-through Connector
    // failures leave it open.
    if (!c.message.empty()) {
      EXPECT_EQ(MessageOf(a), c.message);
    }
    if (c.status == 200) {
      // An empty preview id reads nothing, and the route answers a JSON null.
      EXPECT_EQ(a.body, "null\n");
    }
  }
  EXPECT_EQ(o_.ProjectCall(*agent_, "GET", "/api/projects/.p1/engineering/state").status, 405);
  // Every refusal happened before the runtime: the only Connector calls were job lookups.
  EXPECT_TRUE(Relayed().empty());
  for (const std::string& op : agent_->Operations()) EXPECT_EQ(op, "compiler.jobs.get");
}

TEST_F(PreviewRelay, RuntimeAnswers) {
  // The runtime's answers: the login's status and set-cookie line ("" for none), and the read's
  // status and body as the Connector sends it.
  auto b64 = [](std::string_view s) { return base::Base64Encode(s); };
  // A runtime error object whose message the relay should pass through.
  const std::string expired = b64(R"({"error":{"message":"Sessione scaduta"}})");
  struct Case {
    std::string name;
    int login_status;
    std::string cookie;
    int read_status;
    std::string read_body;
    int status;
    std::string code, message;
    int logins;
  } cases[] = {
      {"login refused", 403, "s=1", 200, b64("{}"), 409, kCodePreviewAuthFailed,
       kMsgPreviewLoginFailed, 1},
      {"no cookie", 200, "", 200, b64("{}"), 409, kCodePreviewAuthFailed, kMsgPreviewNoSession, 1},
      {"no usable cookie", 200, "novalue", 200, b64("{}"), 409, kCodePreviewAuthFailed,
       kMsgPreviewNoSession, 1},
      {"401 twice", 200, "s=1", 401, expired, 422, kCodePreviewReadFailed, "Sessione scaduta", 2},
      {"401 twice without object", 200, "s=1", 401, b64("[]"), 502, kCodePreviewResponseInvalid,
       kMsgPreviewResponseInvalid, 2},
      {"500 without message", 200, "s=1", 500, b64(R"({"error":{"message":""}})"), 422,
       kCodePreviewReadFailed, kMsgPreviewReadFailed, 1},
      {"not base64", 200, "s=1", 200, "e30", 502, kCodePreviewResponseInvalid,
       kMsgPreviewResponseInvalid, 1},
      {"a list", 200, "s=1", 200, b64("[1]"), 502, kCodePreviewResponseInvalid,
       kMsgPreviewResponseInvalid, 1},
      {"two values", 200, "s=1", 200, b64("{} {}"), 502, kCodePreviewResponseInvalid,
       kMsgPreviewResponseInvalid, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored cookie is erased so that every row starts with a login; sessions are keyed by
    // agent id and preview id joined by ':'.
    Jobs().ErasePreviewCookie(agent_->id() + ":" + kLive);
    int logins = 0;
    // The fake tells the login from a read by path. It sets a set-cookie line only on the login
    // and only when the row gives one, and the login body is always an empty object.
    agent_->On("preview.http", FakeConnector::Behaviour::Answer([&](const json::Value& p) {
                 const bool login = json::TextMember(p, "path") == kPreviewLoginPath;
                 logins += login ? 1 : 0;
                 json::Value answer = json::Value::NewObject();
                 answer.Obj().Set("status",
                                  json::Value::Int(login ? c.login_status : c.read_status));
                 json::Value headers = json::Value::NewObject();
                 if (login && !c.cookie.empty()) {
                   json::Value lines = json::Value::NewArray();
                   lines.Arr().push_back(json::Value::String(c.cookie));
                   headers.Obj().Set("set-cookie", std::move(lines));
                 }
                 answer.Obj().Set("headers", std::move(headers));
                 answer.Obj().Set("body", json::Value::String(login ? b64("{}") : c.read_body));
                 return base::Result<json::Value>(std::move(answer));
               }));
    HttpAnswer a = State();
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_EQ(MessageOf(a), c.message);
    // `logins` counts login exchanges, showing whether a 401 led to exactly one new login.
    EXPECT_EQ(logins, c.logins);
  }
  // A Connector failure of the relay passes through.
  agent_->On("preview.http", FakeConnector::Behaviour::Fail("", "runtime down"));
  EXPECT_EQ(CodeOf(State()), "connector_project_file_error");
  EXPECT_EQ(o_.Log().find(kPreviewPassword), std::string::npos);
}

// Without a configured preview login the relay refuses with 409 before sending anything, and the
// runtime sees no login attempt.
TEST_F(PreviewRelayWithoutLogin, FailsClosed) {
  HttpAnswer a = State();
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_EQ(CodeOf(a), kCodePreviewAuthFailed);
  EXPECT_EQ(MessageOf(a), kMsgPreviewLoginFailed);
  EXPECT_TRUE(Relayed().empty());
  EXPECT_EQ(agent_->PreviewLogins(), 0);
}

}  // namespace
}  // namespace app
