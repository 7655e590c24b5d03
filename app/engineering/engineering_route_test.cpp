#include "app/engineering/engineering_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/project_source.h"
#include "app/services/reply.h"
#include "app/services/runtime_credentials.h"
#include "app/testing/access.h"
#include "app/testing/fixture.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/vault/vault.h"
#include "tests/support/httpclient.h"

namespace app {
namespace {

using testing::LiveOstrel;
using testing::Parse;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;

// The text of `v`, or "" for another value.
std::string Str(const json::Value& v) { return std::string(json::TextOf(&v)); }

json::Value Get(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (std::string_view k : keys) {
    at = json::MemberOf(at, k);
    if (!at) return json::Value();
  }
  return *at;
}

std::string Compact(const json::Value& v) {
  auto text = jsonBytes(v);
  return text ? *text : "?";
}

std::string CodeOf(const HttpAnswer& a) {
  auto v = json::Parse(a.body);
  return v ? std::string(Str(Get(*v, {"error", "code"}))) : "";
}
std::string MessageOf(const HttpAnswer& a) {
  auto v = json::Parse(a.body);
  return v ? std::string(Str(Get(*v, {"error", "message"}))) : "";
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.args);
    auto args = json::Parse(c.args);
    ASSERT_TRUE(args.has_value());
    auto [out, valid] = opcuaArguments(c.operation, *args);
    EXPECT_EQ(valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(Compact(out), c.normalised);
    }
  }
}

// The live server with one agent holding a project of one machine on one saved connection that
// names a vault credential.
class Engineering : public testing::AppTest {
 protected:
  Engineering() {
    agent_ = o_.Agent();
    auto cred = json::Parse(R"({"username":"plc-user","password":"s3cret-pw"})");
    auto info = testing::Access::Vault(o_.app())->put("PLC", "opcua", *cred);
    EXPECT_TRUE(info.has_value());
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

  void Save(const std::string& document) {
    testsupport::FakeProject p;
    p.metadata = {{"project.json", document}};
    agent_->PutProject("p1", std::move(p));
  }
  HttpAnswer Post(const std::string& target, const std::string& body) {
    return o_.ProjectCall(*agent_, "POST", "/api/projects/p1/" + target, body);
  }

  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
  std::string ref_, mysql_;
};

TEST_F(Engineering, RelaysThePreparedRequest) {
  HttpAnswer a = Post("engineering/browseOpcua", R"({"args":["M1"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(Get(Parse(a.body), {"read"})), "browseOpcua");
  auto calls = agent_->Calls();
  ASSERT_EQ(calls.back().operation, "opcua-read");
  const json::Value& p = calls.back().payload;
  EXPECT_EQ(Compact(Get(p, {"args"})), R"(["__user_variables__","__user_variables__"])");
  EXPECT_EQ(Str(Get(p, {"scopeId"})), "p1:M1");
  EXPECT_EQ(Str(Get(p, {"browseRootNodeId"})), "ns=2;s=R");
  EXPECT_EQ(Str(Get(p, {"connection", "name"})), "OPC UA");
  EXPECT_EQ(Str(Get(p, {"connection", "securityMode"})), "None");
  EXPECT_EQ(Str(Get(p, {"connection", "securityPolicy"})), "None");
  EXPECT_EQ(Str(Get(p, {"connection", "username"})), "plc-user");
  // Only the caller's own Connector receives the vault's password.
  EXPECT_EQ(Str(Get(p, {"connection", "password"})), "s3cret-pw");

  // The prepared request shown to the browser keeps the key but not the secret, and every
  // preparation has its own connection id.
  a = Post("engineering-prepare/browseOpcua", R"({"args":["M1"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.find("s3cret-pw"), std::string::npos);
  json::Value shown = Parse(a.body);
  EXPECT_TRUE(Get(shown, {"connection", "password"}).IsString());
  EXPECT_EQ(Str(Get(shown, {"connection", "password"})), "");
  EXPECT_NE(Str(Get(shown, {"connection", "id"})), Str(Get(p, {"connection", "id"})));

  a = Post("engineering-prepare/testConnection", R"({"connection":{"endpointUrl":"opc.tcp://h"}})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(Get(Parse(a.body), {"scopeId"})), "p1:connection");
  EXPECT_EQ(Str(Get(Parse(a.body), {"browseRootNodeId"})), "");
  EXPECT_EQ(Compact(Get(Parse(a.body), {"args"})), "[]");

  a = Post("connections/test", R"({"connection":{"endpointUrl":"opc.tcp://h"}})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Str(Get(agent_->Calls().back().payload, {"operation"})), "testConnection");

  // A machine that exists only in the editor, with its unsaved connection and root.
  a = Post("engineering/inspectOpcuaNode",
           R"({"args":["M9"," ns=1;i=2 "],"context":{"machineId":"M9","browseRootNodeId":"r",
              "connection":{"endpointUrl":"opc.tcp://h","securityMode":"Sign",
                            "securityPolicy":"Basic256Sha256","username":"u"}}})");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value q = agent_->Calls().back().payload;
  EXPECT_EQ(Compact(Get(q, {"args"})), R"(["ns=1;i=2"])");
  EXPECT_EQ(Str(Get(q, {"browseRootNodeId"})), "r");
  EXPECT_EQ(Str(Get(q, {"connection", "password"})), "");

  // A failure the Connector reports.
  agent_->On("opcua-read", FakeConnector::Behaviour::Fail("", "timeout"));
  a = Post("engineering/listOpcuaTypes", R"({"args":["M1"]})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(CodeOf(a), kCodeOPCUAFailed);
  EXPECT_EQ(o_.Log().find("s3cret-pw"), std::string::npos);
}

TEST_F(Engineering, Refusals) {
  const std::string unsaved =
      R"({"endpointUrl":"opc.tcp://attacker:4840","id":"C2","credentialRef":")" + ref_ + "\"}";
  const std::string unsaved_id =
      R"({"endpointUrl":"opc.tcp://attacker:4840","id":"C9","credentialRef":")" + ref_ + "\"}";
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
  for (const std::string& op : agent_->Operations()) EXPECT_EQ(op, "projects.read");

  // Other methods and malformed project ids are 405; other shapes are not served here.
  EXPECT_EQ(o_.ProjectCall(*agent_, "GET", "/api/projects/p1/engineering/searchOpcua").status, 405);
  EXPECT_EQ(Post("engineering/searchOpcua", "{}").status, 400);
  EXPECT_EQ(o_.ProjectCall(*agent_, "POST", "/api/projects/.p/engineering-prepare/x", "{}").status,
            405);
  agent_->ClearCalls();
  EXPECT_NE(Post("engineering/writeOpcua", "{}").status, 200);
  EXPECT_NE(Post("engineering/browseOpcua/x", "{}").status, 200);
  EXPECT_TRUE(agent_->Operations().empty() ||
              agent_->Operations() == std::vector<std::string>{"projects.read"});
}

}  // namespace
}  // namespace app
