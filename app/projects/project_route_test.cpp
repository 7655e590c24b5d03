/*
 * Exercises the project routes end to end against a live server (LiveOstrel) and a FakeConnector
 * agent whose operations can be scripted with Behaviours and whose received calls can be
 * inspected. The Local fixture binds one agent with a one-compiler catalog. Its Call sends JSON
 * requests with that agent's session headers, while Create and Stored go through the create route
 * and through the agent's stored files. Most tests check both the HTTP answer and what reached the
 * agent: which operations ran, the payloads sent, the committed metadata, and whether the stored
 * version or revision moved. The later tests check Connector faults, time limits, disconnection,
 * disabled writes, and the project lock table directly.
 */
#include "app/projects/project_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/front.h"
#include "app/projects/project_archive.h"
#include "app/projects/project_save.h"
#include "app/services/api/reply.h"
#include "app/services/history/history_media.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/new_project.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "app/testing/compilers.h"
#include "app/testing/fixture.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "bench/support/generated_project.h"
#include "core/archive/gzip.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"

namespace app {
namespace {

using testing::At;
using testing::Catalog;
using testing::Compiler;
using testing::LiveOstrel;
using testing::Parse;
using testing::Text;
using testsupport::FakeConnector;
using testsupport::FakeProject;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using Behaviour = testsupport::FakeConnector::Behaviour;

// The text is parsed on every call and the parse result dereferenced, so `text` must be valid
// JSON.
Behaviour Answering(std::string text) {
  return Behaviour::Answer(
      [text](const json::Value&) { return base::Result<json::Value>(*json::Parse(text)); });
}

// The live server, one agent, and the browser requests of the agent's session.
class Local : public testing::AppTest {
 protected:
  // `limits` lets Timeouts shorten the call time limit; the agent is bound before any test body
  // runs.
  explicit Local(ConnectorLimits limits = testing::FastLimits()) : o_(limits) {
    agent_ = o_.Agent();
    agent_->SetToolchains(Catalog({Compiler()}));
  }

  // Every request carries the content type application/json and the agent's session. `extra` adds
  // headers such as Accept-Encoding.
  HttpAnswer Call(std::string method, std::string target, std::string body = "",
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    return o_.ProjectCall(*agent_, std::move(method), std::move(target), std::move(body),
                          "application/json", std::move(extra));
  }

  // Creates a project through the route; its id.
  std::string Create(std::string name = "Linea 1") {
    // The directory is given so that creation does not ask "projects.browse"; any status other
    // than 201 fails the calling test.
    HttpAnswer a =
        Call("POST", "/api/projects", R"({"name":")" + name + R"(","directory":"C:/Progetti/x"})");
    EXPECT_EQ(a.status, 201) << a.body;
    json::Value id = At(Parse(a.body), {"project", "id"});
    return std::string(json::TextOf(&id));
  }
  // The stored document of project `id` in the agent's folder.
  json::Value Stored(const std::string& id) {
    // Reads the agent's "project.json" directly, not through a route, and returns null when the
    // project is absent.
    auto p = agent_->Project(id);
    EXPECT_TRUE(p.has_value());
    return p ? Parse(*p->metadata.at("project.json")) : json::Value();
  }

  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
};

// The "code" of an error reply, or "" for another body.
std::string CodeOf(const HttpAnswer& a) {
  // Gives "" for the empty body of a 204 or any other non-JSON body, so cases can expect an empty
  // code.
  auto v = json::Parse(a.body);
  if (!v) return "";
  json::Value code = At(*v, {"error", "code"});
  return std::string(json::TextOf(&code));
}
std::string MessageOf(const HttpAnswer& a) {
  auto v = json::Parse(a.body);
  if (!v) return "";
  json::Value message = At(*v, {"error", "message"});
  return std::string(json::TextOf(&message));
}

// Echoes the operation's payload: {"echo": payload}.
Behaviour Echo() {
  // Lets a case compare the exact payload the route forwarded, with the reply text fixed as
  // {"echo": payload} plus sendJSON's newline.
  return Behaviour::Answer([](const json::Value& payload) {
    json::Value v = json::Value::NewObject();
    v.Obj().Set("echo", payload);
    return base::Result<json::Value>(v);
  });
}

TEST_F(Local, RouteTable) {
  const std::string id = Create();
  // A project with only an id in its document, planted so that forget has something to remove.
  FakeProject gone;
  gone.metadata["project.json"] = R"({"id":"gone"})";
  agent_->PutProject("gone", gone);
  // Every folder operation and presence are echoed, so the replies below show their payloads.
  for (const char* op :
       {"projects.browse", "projects.locations", "projects.complete", "projects.manageFolder",
        "projects.connectNetwork", "projects.openNetwork", "projects.presence"}) {
    agent_->On(op, Echo());
  }
  struct Case {
    std::string method, target, body;
    int status;
    std::string code, message;  // of an error reply
    // An empty `reply` leaves the body unchecked; the initialiser lets most cases omit it.
    std::string reply = "";     // of a JSON reply, without its final newline; "" not checked
  };
  const std::string p = "/api/projects/" + id;
  // Several cases pin edge rules. "/api/project-foldersx" still gets the folder 404, while a bare
  // DELETE "/api/projects" gets the invalid-id 400. An empty PATCH or forget body is invalid JSON,
  // but "{}" forgets. A presence id of "x" is replaced by the real id and the session's
  // PresenceID. GET on "forget" and a path under "export" fall through to the front's 501.
  const Case cases[] = {
      {"GET", "/api/project-folders", "", 200, "", "", R"({"echo":{}})"},
      {"GET", "/api/project-folders/locations", "", 200, "", "", R"({"echo":{}})"},
      {"POST", "/api/project-folders/complete", R"({"q":"C:"})", 200, "", "",
       R"({"echo":{"q":"C:"}})"},
      {"PUT", "/api/project-folders/manage", R"({"op":"mkdir"})", 200, "", "",
       R"({"echo":{"op":"mkdir"}})"},
      {"POST", "/api/project-folders/network", R"({"path":"//nas","user":"u"})", 200, "", "",
       R"({"echo":{"path":"//nas"}})"},
      {"POST", "/api/project-folders/network/login", R"({"path":"//nas","password":"x"})", 200, "",
       "", R"({"echo":{"path":"//nas"}})"},
      {"GET", "/api/project-folders/other", "", 404, kCodeNotFound, kMsgFolderNotFound},
      {"GET", "/api/project-foldersx", "", 404, kCodeNotFound, kMsgFolderNotFound},
      {"GET", "/api/projects", "", 200, "", ""},
      {"POST", "/api/projects/open", R"({"path":"C:/Progetti/x"})", 200, "", ""},
      {"POST", "/api/projects/open", R"({"path":"C:/none"})", 409, kCodeConnectorFileError,
       "File progetto sul Connector: no project at C:/none"},
      {"DELETE", "/api/projects", "", 400, kCodeInvalidProjectID, kMsgInvalidProjectID},
      {"GET", "/api/projects/", "", 400, kCodeInvalidProjectID, kMsgInvalidProjectID},
      {"GET", "/api/projects/.p", "", 400, kCodeInvalidProjectID, kMsgInvalidProjectID},
      {"GET", "/api/projects/" + std::string(121, 'p'), "", 400, kCodeInvalidProjectID,
       kMsgInvalidProjectID},
      {"GET", p, "", 200, "", ""},
      {"DELETE", p, "", 409, kCodeDeleteForbidden, kMsgDeleteForbidden},
      {"DELETE", "/api/projects/none", "", 409, kCodeConnectorFileError,
       "File progetto sul Connector: project none not found"},
      {"POST", p, "{}", 405, kCodeMethodNotAllowed, kMsgMethodNotAllowed},
      {"PATCH", p, "", 400, kCodeInvalidJSON, kMsgInvalidJSON},
      {"POST", p + "/presence", R"({"id":"x","state":"editing"})", 200, "", "",
       R"({"echo":{"id":")" + id + R"(","session":")" + o_.Session(*agent_).PresenceID +
           R"(","state":"editing"}})"},
      {"POST", p + "/presence", "null", 400, kCodeInvalidJSON, kMsgInvalidJSON},
      {"POST", "/api/projects/gone/forget", "", 400, kCodeInvalidJSON, kMsgInvalidJSON},
      {"POST", "/api/projects/gone/forget", "{}", 204, "", "", ""},
      {"POST", "/api/projects/import", "{}", 400, kCodeInvalidArchive, kMsgInvalidArchive},
      {"POST", p + "/export", "{}", 405, kCodeMethodNotAllowed, kMsgMethodNotAllowed},
      {"GET", p + "/toolchain", "", 405, kCodeMethodNotAllowed, kMsgMethodNotAllowed},
      {"PUT", p + "/save-as", "{}", 405, kCodeMethodNotAllowed, kMsgMethodNotAllowed},
      {"GET", "/api/projects/none/export", "", 409, kCodeConnectorFileError,
       "File progetto sul Connector: project none not found"},
      {"POST", p + "/history", "{}", 405, kCodeMethodNotAllowed, kMsgHistoryReadOnly},
      // Served by the sub-routes that are not there yet: the front answers.
      {"GET", p + "/forget", "", 501, kCodeRoutePending, kMsgRoutePending},
      {"GET", p + "/export/x", "", 501, kCodeRoutePending, kMsgRoutePending},
  };
  // An error case checks the whole error body, a 204 checks an empty body, and a JSON case checks
  // the reply plus the final newline that sendJSON adds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    HttpAnswer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.code.empty()) {
      EXPECT_EQ(a.body, ErrorBody(c.code, c.message));
    } else if (c.status == 204) {
      EXPECT_EQ(a.body, "");
    } else if (!c.reply.empty()) {
      EXPECT_EQ(a.body, c.reply + "\n");
    }
  }
  // The forget case above removed the planted project from the agent.
  EXPECT_FALSE(agent_->Project("gone"));
  // A relayed list, and a project reply of the opened folder.
  HttpAnswer list = Call("GET", "/api/projects");
  // The list is relayed from the agent, whose entry for the created project carries the directory
  // given at creation.
  EXPECT_THAT(list.body, ::testing::HasSubstr(R"({"id":")" + id + R"(","path":"C:/Progetti/x"})"));
  HttpAnswer opened = Call("POST", "/api/projects/open", R"({"path":"C:/Progetti/x"})");
  // Open returns a project reply whose id and location come from the opened folder.
  EXPECT_EQ(Text(At(Parse(opened.body), {"project", "id"})), "\"" + id + "\"");
  EXPECT_EQ(Text(At(Parse(opened.body), {"project", "location", "path"})), R"("C:/Progetti/x")");
}

// A body that is JSON but not an object is refused before anything happens, on every route that
// reads a JSON body; null stays the empty body it always was.
TEST_F(Local, BodiesThatAreNotObjectsAreRefusedFirst) {
  const std::string id = Create();
  const std::string p = "/api/projects/" + id;
  // The list includes paths outside these routes (credentials, local connector session), so the
  // same refusal is checked across the application.
  const std::pair<std::string, std::string> routes[] = {
      {"POST", "/api/project-folders"},
      {"POST", "/api/project-folders/locations"},
      {"POST", "/api/project-folders/complete"},
      {"PUT", "/api/project-folders/manage"},
      {"POST", "/api/project-folders/network"},
      {"POST", "/api/project-folders/network/login"},
      {"POST", "/api/projects/open"},
      {"POST", "/api/projects"},
      {"PATCH", p},
      {"PUT", p},
      {"POST", p + "/forget"},
      {"POST", p + "/presence"},
      {"POST", p + "/toolchain"},
      {"POST", p + "/save-as"},
      {"POST", p + "/media/edit"},
      {"POST", "/api/credentials"},
      {"POST", "/api/local-connector/session"},
  };
  // Kept to prove below that no refused request changed the stored document.
  const json::Value before = Stored(id);
  // Cleared so that Operations lists only what the refused requests reached.
  agent_->ClearCalls();
  for (const auto& [method, target] : routes) {
    // Arrays, strings, numbers and booleans, each valid JSON but not an object; null is left out
    // on purpose.
    for (const char* body : {"[1]", R"("x")", "7", "true", "[]", "false"}) {
      SCOPED_TRACE(method + " " + target + " " + body);
      HttpAnswer a = Call(method, target, body);
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.body, ErrorBody(kCodeInvalidJSON, kMsgInvalidJSON));
    }
  }
  // No operation at all reached the agent, so the refusal came before any Connector call.
  EXPECT_THAT(agent_->Operations(), ::testing::IsEmpty());
  EXPECT_TRUE(projectdoc::Same(Stored(id), before));
  // A null body reads as one without members.
  HttpAnswer forgotten = Call("POST", p + "/forget", "null");
  EXPECT_EQ(forgotten.status, 204) << forgotten.body;
  EXPECT_FALSE(agent_->Project(id));
}

// Without the storage header or the session, 403 comes first, whatever else is wrong.
TEST_F(Local, SessionAndStorageFirst) {
  struct Headers {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  };
  // The second header of this pair is replaced for "wrong token", with 64 'f' characters.
  auto session = agent_->SessionHeaders();
  auto wrong_token = session;
  wrong_token[1].second = std::string(64, 'f');
  // Variant 0 sends the session without the storage header. Variant 1 adds it with the value
  // "Connector". Variants 2 and 3 add the expected storage value, but with no session or a wrong
  // token.
  const Headers variants[] = {
      {"no storage", session, kMsgProjectStorageRequired},
      {"storage in capitals", session, kMsgProjectStorageRequired},
      {"no session", {}, kMsgSessionRequired},
      {"wrong token", wrong_token, kMsgSessionRequired},
  };
  // Each path would fail differently once past the session check (404, invalid id, invalid JSON,
  // invalid archive, history), so a 403 shows that check runs first.
  const std::pair<std::string, std::string> paths[] = {
      {"GET", "/api/project-folders/other"}, {"GET", "/api/projects/.bad"},
      {"PATCH", "/api/projects/p1"},         {"POST", "/api/projects/import"},
      {"GET", "/api/projects/p1/history"},
  };
  for (size_t i = 0; i < std::size(variants); ++i) {
    for (const auto& [method, target] : paths) {
      SCOPED_TRACE(variants[i].name + ": " + method + " " + target);
      HttpCall call;
      call.method = method;
      call.target = target;
      call.headers = variants[i].headers;
      // Header values are applied per variant index, matching the order of `variants`.
      if (i == 1) call.headers.emplace_back(kHeaderProjectStorage, "Connector");
      if (i >= 2) call.headers.emplace_back(kHeaderProjectStorage, kProjectStorageConnector);
      // A PATCH gets a non-JSON body, which a body check running first would answer with 400.
      call.body = method == "PATCH" ? "not json" : "";
      // testsupport::Http is used directly rather than Call, so the headers are exactly the
      // variant's and nothing else.
      HttpAnswer a = testsupport::Http(o_.address(), call);
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.body, ErrorBody(kCodeSessionRequired, variants[i].message));
    }
  }
  // Nothing reached the agent for any variant.
  EXPECT_TRUE(agent_->Calls().empty());
}

TEST_F(Local, FolderPayloads) {
  agent_->On("projects.locations", Echo());
  agent_->On("projects.openNetwork", Echo());
  agent_->On("projects.connectNetwork", Echo());
  struct Case {
    std::string method, target, body, sent;
  };
  // The cases pin several rules. A repeated query takes its first, URL-decoded value ("C%3A%2Fa"
  // gives "C:/a"). An empty value is dropped. DELETE ignores the query and sends {}. A POST body,
  // null included, is forwarded whole. The two network operations keep only "path", and null
  // stands for a missing one.
  const Case cases[] = {
      {"GET", "/api/project-folders/locations?path=C%3A%2Fa&path=b", "", R"({"path":"C:/a"})"},
      {"GET", "/api/project-folders/locations?path=", "", "{}"},
      {"GET", "/api/project-folders/locations", "", "{}"},
      {"DELETE", "/api/project-folders/locations?path=C:", "", "{}"},
      {"POST", "/api/project-folders/locations", R"({"path":"x","n":1})", R"({"n":1,"path":"x"})"},
      {"POST", "/api/project-folders/locations", "null", "null"},
      {"POST", "/api/project-folders/network/login", R"({"path":"//a","password":"p"})",
       R"({"path":"//a"})"},
      {"PATCH", "/api/project-folders/network", "{}", R"({"path":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    agent_->ClearCalls();
    HttpAnswer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 200) << a.body;
    auto calls = agent_->Calls();
    // Exactly one operation per request; no extra read or browse is made for folder paths.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Text(calls[0].payload), c.sent);
  }
}

// A relayed reply with a non-null "project" goes through the project writer: compressed from
// exactly 16384 bytes when the client takes gzip.
TEST_F(Local, CompressionAtTheThreshold) {
  struct Case {
    size_t body_bytes;
    std::string accept;
    bool gzip;
  };
  // One byte below the threshold stays plain. At the threshold, gzip is taken whatever its case or
  // q of 0.5, but not when refused with q=0 or when no encoding is offered.
  const Case cases[] = {
      {kProjectGzipThreshold - 1, "gzip", false},
      {kProjectGzipThreshold, "gzip", true},
      {kProjectGzipThreshold, "GZIP;q=0.5, br", true},
      {kProjectGzipThreshold, "gzip;q=0", false},
      {kProjectGzipThreshold, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body_bytes) + " " + c.accept);
    // {"project":"aaa…"} is 14 bytes around the text.
    std::string reply = R"({"project":")" + std::string(c.body_bytes - 14, 'a') + R"("})";
    agent_->On("projects.browse", Answering(reply));
    HttpAnswer a = Call("GET", "/api/project-folders", "", {{"Accept-Encoding", c.accept}});
    ASSERT_EQ(a.status, 200);
    // The project writer sends Vary on compressed and uncompressed replies alike.
    EXPECT_EQ(a.Header("Vary"), "Accept-Encoding");
    // The length is that of the bytes sent, so it is the compressed size when gzip is used.
    EXPECT_EQ(a.Header("Content-Length"), std::to_string(a.body.size()));
    EXPECT_EQ(a.Header("Content-Type"), kJSONContentType);
    if (c.gzip) {
      EXPECT_EQ(a.Header("Content-Encoding"), "gzip");
      // Limited to 1 MiB (1 << 20), well above the reply size.
      auto plain = archive::Gunzip(a.body, 1 << 20);
      ASSERT_TRUE(plain.has_value());
      EXPECT_EQ(*plain, reply);
    } else {
      EXPECT_EQ(a.Header("Content-Encoding"), "");
      // Unlike sendJSON, the project writer adds no final newline: the plain body equals the reply
      // exactly.
      EXPECT_EQ(a.body, reply);
    }
  }
  // A null "project" is plain JSON, with its final newline.
  agent_->On("projects.browse", Answering(R"({"project":null})"));
  HttpAnswer plain = Call("GET", "/api/project-folders", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(plain.body, "{\"project\":null}\n");
  // sendJSON sets no Vary header.
  EXPECT_EQ(plain.Header("Vary"), "");
}

// A PATCH body on `revision` and `version` with `changes`.
std::string PatchBody(std::string_view revision, std::string_view version,
                      std::string_view changes) {
  // `revision` and `changes` are inserted raw, so a case can pass a text ("\"0\""), a fraction or
  // an object; `version` is quoted.
  return R"({"revision":)" + std::string(revision) + R"(,"sourceVersion":")" +
         std::string(version) + R"(","changes":)" + std::string(changes) + "}";
}

TEST_F(Local, PatchRefusalsLeaveTheProjectAlone) {
  const std::string id = Create();
  const std::string v = agent_->Project(id)->version;
  // Used to show that the source version is compared case-sensitively.
  std::string upper = v;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A valid change of the stored name to "B", reused as the first change of the "second change
  // stale" case.
  const std::string name = R"({"path":["name"],"beforeExists":true,"before":"Linea 1",)"
                           R"("afterExists":true,"after":"B"})";
  struct Case {
    std::string name, body;
    int status;
    std::string code, message;
  };
  // The revision must be the stored number 0 itself; "0", 1 and 0.5 are stale. A missing source
  // version is stale. changes must be a list of records. Changes to revision or id, an empty path,
  // a null change and a wrong before or existence are stale values. The second change's before "B"
  // is judged stale although the first change writes "B". insert(1, …) puts "historyRestores"
  // right after the opening brace.
  const Case cases[] = {
      {"revision as text", PatchBody(R"("0")", v, "[]"), 409, kCodeProjectPatchStale,
       kMsgStaleBase},
      {"older revision", PatchBody("1", v, "[]"), 409, kCodeProjectPatchStale, kMsgStaleBase},
      {"revision 0.5", PatchBody("0.5", v, "[]"), 409, kCodeProjectPatchStale, kMsgStaleBase},
      {"version in capitals", PatchBody("0", upper, "[]"), 409, kCodeProjectPatchStale,
       kMsgStaleBase},
      {"no version", R"({"revision":0,"changes":[]})", 409, kCodeProjectPatchStale, kMsgStaleBase},
      {"changes not a list", PatchBody("0", v, "{}"), 400, kCodeInvalidProjectPatch,
       kMsgInvalidProjectPatch},
      {"a change not a record", PatchBody("0", v, "[1]"), 400, kCodeInvalidProjectPatch,
       kMsgInvalidProjectPatch},
      {"revision change",
       PatchBody("0", v,
                 R"([{"path":["revision"],"beforeExists":true,"before":0,"afterExists":true,)"
                 R"("after":5}])"),
       409, kCodeProjectPatchStale, kMsgStaleValue},
      {"id change",
       PatchBody("0", v,
                 R"([{"path":["id"],"beforeExists":true,"before":")" + id +
                     R"(","afterExists":true,"after":"x"}])"),
       409, kCodeProjectPatchStale, kMsgStaleValue},
      {"empty path", PatchBody("0", v, R"([{"path":[],"afterExists":false}])"), 409,
       kCodeProjectPatchStale, kMsgStaleValue},
      {"null change", PatchBody("0", v, "[null]"), 409, kCodeProjectPatchStale, kMsgStaleValue},
      {"before differs",
       PatchBody("0", v,
                 R"([{"path":["name"],"beforeExists":true,"before":"A","afterExists":true,)"
                 R"("after":"B"}])"),
       409, kCodeProjectPatchStale, kMsgStaleValue},
      {"exists, said absent",
       PatchBody("0", v, R"([{"path":["name"],"beforeExists":false,"afterExists":false}])"), 409,
       kCodeProjectPatchStale, kMsgStaleValue},
      {"absent, said present",
       PatchBody("0", v,
                 R"([{"path":["appearance"],"beforeExists":true,"before":{},)"
                 R"("afterExists":false}])"),
       409, kCodeProjectPatchStale, kMsgStaleValue},
      {"second change stale",
       PatchBody("0", v,
                 "[" + name +
                     R"(,{"path":["name"],"beforeExists":true,"before":"B","afterExists":false}])"),
       409, kCodeProjectPatchStale, kMsgStaleValue},
      {"strict apply: path through a text",
       PatchBody("0", v,
                 R"([{"path":["name","x"],"beforeExists":false,"afterExists":true,"after":1}])"),
       400, kCodeInvalidProjectPatch, "modified object no longer available"},
      {"strict apply: element gone",
       PatchBody("0", v,
                 R"([{"path":["lines","@l9","name"],"beforeExists":false,"afterExists":true,)"
                 R"("after":"x"}])"),
       400, kCodeInvalidProjectPatch,
       "save the object added by another collaborator before editing it"},
      {"history restore without images",
       PatchBody("0", v, "[]").insert(1, R"("historyRestores":[{}],)"), 400,
       kCodeInvalidHistoryMedia, kMsgHistoryMediaGroup},
      {"invalid result",
       PatchBody("0", v,
                 R"([{"path":["name"],"beforeExists":true,"before":"Linea 1","afterExists":true,)"
                 R"("after":7}])"),
       400, "invalid_project", "Identita o nome progetto non validi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->ClearCalls();
    HttpAnswer a = Call("PATCH", "/api/projects/" + id, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_EQ(MessageOf(a), c.message);
    // Every refusal comes after the read and before any "projects.begin" or commit.
    EXPECT_EQ(agent_->Operations(), std::vector<std::string>{"projects.read"});
  }
  // No refusal changed what the agent stores.
  EXPECT_EQ(agent_->Project(id)->version, v);
}

TEST_F(Local, PatchSaves) {
  const std::string id = Create();
  // An empty list on a current base still makes a revision.
  std::string v = agent_->Project(id)->version;
  // null stands for an empty change list, and it still makes revision 1 from 0.
  HttpAnswer empty = Call("PATCH", "/api/projects/" + id, PatchBody("0", v, "null"));
  ASSERT_EQ(empty.status, 200) << empty.body;
  json::Value reply = Parse(empty.body);
  EXPECT_EQ(Text(At(reply, {"metadata", "revision"})), "1");
  EXPECT_EQ(Text(At(reply, {"changes"})), "[]");
  EXPECT_EQ(At(reply, {"metadata", "mediaAssets"}).IsNull(), true);
  // The reply carries the version the agent gave the new save.
  EXPECT_EQ(Text(At(reply, {"metadata", "location", "version"})),
            "\"" + agent_->Project(id)->version + "\"");
  json::Value stored = Stored(id);
  EXPECT_EQ(Text(At(stored, {"revision"})), "1");
  // The reply's time stamps are the ones committed, not ones made separately.
  EXPECT_EQ(Text(At(stored, {"createdAt"})), Text(At(reply, {"metadata", "createdAt"})));
  EXPECT_EQ(Text(At(stored, {"updatedAt"})), Text(At(reply, {"metadata", "updatedAt"})));

  // "before" 22.0 is the stored 22; the number written is kept.
  v = agent_->Project(id)->version;
  // The base is now revision 1. A before of 22.0 matches the stored 22, and the written 2222 and
  // "<x>" are kept as sent.
  HttpAnswer port = Call("PATCH", "/api/projects/" + id,
                         PatchBody("1", v,
                                   R"([{"path":["profiles","@device-1","sshPort"],)"
                                   R"("beforeExists":true,"before":22.0,"afterExists":true,)"
                                   R"("after":2222},{"path":["description"],"beforeExists":true,)"
                                   R"("before":"","afterExists":true,"after":"<x>"}])"));
  ASSERT_EQ(port.status, 200) << port.body;
  stored = Stored(id);
  EXPECT_EQ(Text(At(stored, {"revision"})), "2");
  EXPECT_EQ(Text(At(stored, {"description"})), R"("<x>")");
  EXPECT_THAT(Text(stored), ::testing::HasSubstr(R"("sshPort":2222)"));
  auto commit = agent_->LastCommit();
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->author, "Test Connector");
}

// A Connector that gives the document back in its own layout: the reply reads it again.
TEST_F(Local, SaveOfAConnectorThatReformats) {
  const std::string id = Create();
  // Each metadata text comes back with a leading space, still valid JSON but not the bytes the
  // route wrote; a null text stays null.
  agent_->On("projects.read", Behaviour::Answer([&](const json::Value&) {
               FakeProject p = *agent_->Project(id);
               json::Value metadata = json::Value::NewObject();
               for (const auto& [name, text] : p.metadata) {
                 metadata.Obj().Set(name, text ? json::Value::String(" " + *text) : json::Value());
               }
               json::Value s = json::Value::NewObject();
               s.Obj().Set("path", json::Value::String(p.path));
               s.Obj().Set("version", json::Value::String(p.version));
               s.Obj().Set("metadata", std::move(metadata));
               return base::Result<json::Value>(s);
             }));
  HttpAnswer a =
      Call("PATCH", "/api/projects/" + id, PatchBody("0", agent_->Project(id)->version, "[]"));
  ASSERT_EQ(a.status, 200) << a.body;
  // The reply's revision and compiler lock are read from the reformatted texts, so the save did
  // not depend on byte-identical files.
  EXPECT_EQ(Text(At(Parse(a.body), {"metadata", "revision"})), "1");
  EXPECT_EQ(Text(At(Parse(a.body), {"metadata", "toolchainLock", "formatVersion"})), "1");
}

// PUT bodies: the stored document with `edit` applied to a copy.
json::Value Edited(const json::Value& doc, std::string_view key, json::Value value) {
  // A clone, so the document passed in stays usable as a base or as the start of other edits.
  json::Value copy = doc.Clone();
  copy.Obj().Set(key, std::move(value));
  return copy;
}
// The body {"project": …, "base": …}, with "base" only when one is given.
std::string PutBody(const json::Value& project, const json::Value* base = nullptr) {
  json::Value body = json::Value::NewObject();
  body.Obj().Set("project", project);
  if (base) body.Obj().Set("base", *base);
  return Text(body);
}

TEST_F(Local, PutSaves) {
  const std::string id = Create();
  const std::string target = "/api/projects/" + id;
  const json::Value rev0 = Stored(id);

  // On the current revision: saved as sent, the reply members the editor sends ignored.
  json::Value sent = Edited(rev0, "name", json::Value::String("Linea 2"));
  // Location and editor are members of a reply; the save ignores them, and the stored location
  // stays C:/Progetti/x.
  sent.Obj().Set("location", Parse(R"({"path":"elsewhere"})"));
  sent.Obj().Set("editor", Parse("{}"));
  HttpAnswer first = Call("PUT", target, PutBody(sent));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(Text(At(Parse(first.body), {"project", "location", "path"})), R"("C:/Progetti/x")");
  EXPECT_EQ(Text(At(Parse(first.body), {"project", "revision"})), "1");
  EXPECT_TRUE(At(Stored(id), {"editor"}).IsNull());
  // The reply is the project as a later read answers it.
  EXPECT_EQ(Text(At(Parse(first.body), {"project"})),
            Text(At(Parse(Call("GET", target).body), {"project"})));

  // From revision 0 with its base: merged with the stored name change.
  json::Value described = Edited(rev0, "description", json::Value::String("nuova"));
  HttpAnswer merged = Call("PUT", target, PutBody(described, &rev0));
  ASSERT_EQ(merged.status, 200) << merged.body;
  json::Value stored = Stored(id);
  EXPECT_EQ(Text(At(stored, {"name"})), R"("Linea 2")");
  EXPECT_EQ(Text(At(stored, {"description"})), R"("nuova")");
  EXPECT_EQ(Text(At(stored, {"revision"})), "2");

  // The body itself as the document, without "runtimeProjectId" (the id stands for it).
  json::Value whole = stored.Clone();
  whole.Obj().Erase("runtimeProjectId");
  HttpAnswer bare = Call("PUT", target, Text(whole));
  ASSERT_EQ(bare.status, 200) << bare.body;
  EXPECT_EQ(Text(At(Stored(id), {"revision"})), "3");
}

// The bytes of what the routes answer and commit for a generated project that holds every kind of
// content (machines with pages, global pages, lines with synoptic views, recipes, presentations
// and localizations, a compiler lock, a local-copy record and an image catalog), pinned as
// digests: GET, a PATCH of one machine, a PATCH of the description and a PUT. A save's time stamp
// and the version the agent gives it change from run to run: they are replaced by fixed texts
// before the digest is taken.
class Bytes : public Local {
 protected:
  static constexpr char kID[] = "plant-7";

  // A project large enough to be compressed, with a checkout record, an image catalog and its two
  // image files. The generator's arguments are taken as they stand.
  void SetUp() override {
    FakeProject p;
    p.path = "C:/Progetti/Linea 7";
    p.metadata["project.json"] = benchsupport::GeneratedProject(4, 2, 30, 6);
    p.metadata["toolchain.lock"] = R"({"digest":")" + std::string(64, 'a') +
                                   R"(","formatVersion":1,"id":"vorn-web","protocolVersion":"1",)"
                                   R"("target":"web-linux-amd64","version":"1.0.0"})";
    p.metadata["checkout.json"] = R"({"credentialRefs":{"old":"vault:old"},"mode":"collaborative",)"
                                  R"("sharedProjectId":"shared-7"})";
    p.metadata["media/index.json"] =
        R"([{"filename":"pompa.png","height":48,"id":"1b4e28ba-2fa1-4d3b-a3f5-ef19a7e2c2a1",)"
        R"("name":"Pompa <1> & \u00e8","thumbnailFilename":"pompa-thumb.png","width":64}])";
    p.files["media/pompa.png"] = "png bytes";
    p.files["media/pompa-thumb.png"] = "thumbnail bytes";
    agent_->PutProject(kID, std::move(p));
  }

  std::string Target() const { return std::string("/api/projects/") + kID; }
  std::string Version() const { return agent_->Project(kID)->version; }

  // `text` with every `updated_at` and the agent's current version replaced by fixed texts.
  std::string Steady(std::string text, std::string_view updated_at) const {
    auto replace = [&text](std::string_view from, std::string_view to) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    };
    // An empty stamp is skipped, since an empty `from` would match at every position.
    if (!updated_at.empty()) replace(updated_at, "<updatedAt>");
    replace(Version(), "<version>");
    return text;
  }
  // The body of a reply, decompressed when it came compressed (at level 1).
  static std::string Plain(const HttpAnswer& a) {
    // A compressed body must also equal a fresh level-1 compression of its plain text, which pins
    // the compression level. The unpack limit is 64 MiB (64 << 20).
    if (a.Header("Content-Encoding") != "gzip") return a.body;
    auto plain = archive::Gunzip(a.body, 64 << 20);
    EXPECT_TRUE(plain.has_value());
    if (!plain) return "";
    auto again = archive::Gzip(*plain, 1);
    EXPECT_TRUE(again.has_value());
    EXPECT_TRUE(again && *again == a.body) << "not compressed at level 1";
    return *plain;
  }
  // The metadata table of the last commit, as the agent received it.
  std::string CommittedMetadata() const {
    // Only "projects.commit" calls count, and when there are several, the last wins.
    // "metadataGzip" is base64 of gzip. The result is "" when no commit was made.
    std::string text;
    for (const FakeConnector::Received& r : agent_->Calls()) {
      if (r.operation != "projects.commit") continue;
      auto packed = base::Base64Decode(json::TextMember(r.payload, "metadataGzip"));
      EXPECT_TRUE(packed.has_value());
      auto plain = packed ? archive::Gunzip(*packed, 64 << 20) : base::Fail("no commit");
      EXPECT_TRUE(plain.has_value());
      if (plain) text = std::move(*plain);
    }
    return text;
  }
};

TEST_F(Bytes, OfAnswersAndCommits) {
  const std::vector<std::pair<std::string, std::string>> gzip = {{"Accept-Encoding", "gzip"}};
  // What each step answered and committed (no commit for GET), its changing texts made steady.
  struct Bodies {
    std::string reply;
    std::optional<std::string> commit;
  };
  std::vector<std::pair<std::string, Bodies>> got;

  HttpAnswer read = Call("GET", Target(), "", gzip);
  ASSERT_EQ(read.status, 200) << read.body;
  // The generated project is large enough for the GET reply to cross the compression threshold.
  EXPECT_EQ(read.Header("Content-Encoding"), "gzip");
  got.push_back({"GET", {Plain(read), std::nullopt}});

  // PATCH of one machine's page label, then of the description.
  const std::pair<std::string, std::string> patches[] = {
      {"PATCH machine",
       R"([{"path":["machines","@machine-2","config","options","configuration","layoutPages",)"
       R"("@page-0","label"],"beforeExists":true,"before":"Pagina 0","afterExists":true,)"
       R"("after":"Pagina <rinominata> & \u00e8"}])"},
      {"PATCH description",
       R"([{"path":["description"],"beforeExists":true,"before":"","afterExists":true,)"
       R"("after":"Linea di prova \u2028 <b>"}])"},
  };
  // A PATCH must name the stored revision, which starts at 42 for the generated project and grows
  // by one with each save below.
  int revision = 42;
  for (const auto& [name, changes] : patches) {
    SCOPED_TRACE(name);
    agent_->ClearCalls();
    HttpAnswer a =
        Call("PATCH", Target(), PatchBody(std::to_string(revision++), Version(), changes), gzip);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string updated = Text(At(Parse(a.body), {"metadata", "updatedAt"}));
    // The quotes around the time stamp text are stripped so that Steady can find it inside both
    // bodies.
    const std::string stamp = updated.substr(1, updated.size() - 2);
    got.push_back({name, {Steady(Plain(a), stamp), Steady(CommittedMetadata(), stamp)}});
  }

  // PUT of the stored document with its name changed and the members a reply adds.
  json::Value sent = Parse(*agent_->Project(kID)->metadata.at("project.json"));
  sent.Obj().Set("name", json::Value::String("Linea rinominata"));
  sent.Obj().Set("location", Parse(R"({"path":"altrove"})"));
  sent.Obj().Set("mediaAssets", Parse("[]"));
  sent.Obj().Set("toolchainLock", json::Value());
  sent.Obj().Set("editor", Parse(R"({"tab":"pagine"})"));
  agent_->ClearCalls();
  HttpAnswer put = Call("PUT", Target(), PutBody(sent), gzip);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.Header("Content-Encoding"), "gzip");
  const std::string reply = Plain(put);
  const std::string updated = Text(At(Parse(reply), {"project", "updatedAt"}));
  const std::string stamp = updated.substr(1, updated.size() - 2);
  got.push_back({"PUT", {Steady(reply, stamp), Steady(CommittedMetadata(), stamp)}});

  // The PUT reply is what the writer makes of the whole committed document and the reply members.
  connectorSource source(testing::Access::Hub(o_.app()), o_.Session(*agent_));
  auto n =
      source.snapshot(base::Context::Background(), "projects.read", Parse(R"({"id":"plant-7"})"));
  ASSERT_TRUE(n.has_value());
  auto committed = decodeJSON(*n->Metadata.at(kProjectDocument));
  ASSERT_TRUE(committed.has_value());
  auto dto = projectReplyOf(*n, std::move(*committed));
  ASSERT_TRUE(dto.has_value());
  json::Value whole = json::Value::NewObject(1);
  whole.Obj().Set("project", std::move(*dto));
  auto written = jsonBytes(whole);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written == reply) << "the reply differs from the writer's";

  struct Digests {
    std::string reply, commit;
  };
  // An empty commit digest marks a step that commits nothing, which is checked against a missing
  // commit.
  const std::pair<std::string, Digests> want[] = {
      {"GET", {"bdb89d4fba39c55f15fabc909f1e07844044f6ccf3add21d46796ef1d1c58812", ""}},
      {"PATCH machine",
       {"89d405dc5bbb7b1d8e70eb3a6d8c84c6266590f12ccec58926d6bd880dbf3642",
        "5f991ebfd09b563e5034929078c1b5362e83990369ccc7659cd71a0133645dd3"}},
      {"PATCH description",
       {"3089f9f1a3a4dcbecfa8b9d0074b98b6e9f16718df8bd2965674f2546739ffeb",
        "8e2224e52e36b0d3eaa4ad2bfde148adc04142a25dc5d5c743e7758c0894576c"}},
      {"PUT",
       {"1a415a265c9dc39c031b20190d39c35b694f4475c96d7931134477d64cec2dd2",
        "530e9cffe51318377b3313d57a30f2018efaeeaa4343fccd4e62152a6ff938af"}},
  };
  // A body whose digest differs is kept in a file, to be compared with what it was.
  const auto expect_digest = [](const std::string& step, std::string_view what,
                                const std::string& body, const std::string& want) {
    const std::string digest = base::Sha256Hex(body);
    if (digest == want) return;
    std::string name = "Bytes." + step + "." + std::string(what) + ".txt";
    std::ranges::replace(name, ' ', '-');
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    ADD_FAILURE() << what << " of " << step << ": digest " << digest << ", want " << want
                  << "; its bytes are in " << path;
  };
  // `got` must list the steps in the same order and under the same names as `want`.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].first);
    ASSERT_EQ(got[i].first, want[i].first);
    expect_digest(got[i].first, "reply", got[i].second.reply, want[i].second.reply);
    if (got[i].second.commit) {
      expect_digest(got[i].first, "commit", *got[i].second.commit, want[i].second.commit);
    } else {
      EXPECT_EQ(want[i].second.commit, "");
    }
  }
}

// A saved machine holds what its panel reads: the compiler's generated records, the panel
// section and no function passwords; a machine that does not compile is refused with nothing
// written.
TEST_F(Local, SavedMachinesAreCompiled) {
  const std::string id = Create();
  const std::string target = "/api/projects/" + id;
  // One parameter "p" and one axis "x" with a speed capability, each bound to nodes, plus a
  // function password that must not be stored.
  const json::Value module =
      Parse(R"({"schemaVersion":1,"title":"Pressa","signals":[],"commands":[],"components":[],)"
            R"("options":{"configuration":{"parameters":[{"id":"p","label":"Pressione",)"
            R"("kind":"number","dataType":"Float","access":"read-write"}],)"
            R"("axes":[{"id":"x","label":"X","capabilities":{"speed":true}}]}},)"
            R"("privateOptions":{"functionPasswords":{"b":"segreto"},"configurationBuilder":{)"
            R"("fieldBindings":{"p":{"read":{"nodeId":"ns=1;s=P"},)"
            R"("write":{"nodeId":"ns=1;s=PW","dataType":"Float"}}},)"
            R"("axisBindings":{"x":{"roles":{"speed":{"read":{"nodeId":"ns=1;s=S",)"
            R"("dataType":"Float"}}}}}}}})");
  json::Value machines = Parse(R"([{"id":"m1","name":"Pressa","lineId":"l1","position":0}])");
  machines.Arr()[0].Obj().Set("config", module);
  // The machine's lineId refers to this line "l1".
  json::Value doc =
      Edited(Stored(id), "lines", Parse(R"([{"id":"l1","name":"Linea","config":{}}])"));
  doc.Obj().Set("machines", machines);
  HttpAnswer a = Call("PUT", target, PutBody(doc));
  ASSERT_EQ(a.status, 200) << a.body;
  // Cloned, so the later refused save cannot alter what is checked.
  const json::Value config = At(Stored(id), {"machines"}).Arr()[0].Find("config")->Clone();
  // The save fills in the signal ids it manages, one for the parameter and one for the axis speed.
  EXPECT_EQ(Text(At(config, {"privateOptions", "configurationBuilder", "managedSignalIds"})),
            R"(["parameter.p","axis.x.speed"])");
  EXPECT_EQ(Text(At(config, {"options", "hmi", "parameters"})),
            R"([{"commandId":"parameter.p.write","decimals":3,"id":"p","kind":"number",)"
            R"("label":"Pressione","signalId":"parameter.p","source":"program"}])");
  EXPECT_EQ(At(config, {"options", "hmi", "manuals"}).Arr().size(), 1u);
  // The function passwords are removed from the stored configuration.
  EXPECT_TRUE(At(config, {"privateOptions", "functionPasswords"}).IsNull());

  // An axis naming a signal nobody makes: refused, the stored revision stays.
  const json::Value before = Stored(id);
  json::Value faulty = machines.Clone();
  // The path follows the module above, so each Find is known to succeed.
  json::Value* axis = &faulty.Arr()[0]
                           .Obj()
                           .Find("config")
                           ->Find("options")
                           ->Find("configuration")
                           ->Find("axes")
                           ->Arr()[0];
  // Naming the signal "zz", which no binding produces, makes the machine fail to compile.
  axis->Obj().Set("signals", Parse(R"({"a":"zz"})"));
  HttpAnswer refused = Call("PUT", target, PutBody(Edited(before, "machines", faulty)));
  EXPECT_EQ(refused.status, 400) << refused.body;
  // A refused save commits nothing, so the revision stays.
  EXPECT_EQ(Text(At(Stored(id), {"revision"})), Text(At(before, {"revision"})));
}

// A revision at the 64-bit maximum has no successor: the save is refused and nothing is written.
TEST_F(Local, RevisionAtItsMaximum) {
  const std::string id = Create();
  const std::string target = "/api/projects/" + id;
  auto project = agent_->Project(id);
  ASSERT_TRUE(project);
  // The largest signed 64-bit value, 2^63 - 1.
  const std::string top = "9223372036854775807";
  // NumberText keeps the digits exactly, so no rounding through a double takes place.
  project->metadata["project.json"] =
      Text(Edited(Stored(id), "revision", json::Value::NumberText(top)));
  agent_->PutProject(id, *project);
  const json::Value stored = Stored(id);
  HttpAnswer a = Call("PUT", target, PutBody(Edited(stored, "name", json::Value::String("B"))));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, ErrorBody(kCodeRevisionExhausted, kMsgRevisionExhausted));
  // Nothing was committed: the stored document and its revision are untouched.
  EXPECT_TRUE(projectdoc::Same(Stored(id), stored));
  EXPECT_EQ(Text(At(Stored(id), {"revision"})), top);
  // One below it still saves, to the maximum.
  project = agent_->Project(id);
  // Revision 9223372036854775806 plus one reaches the maximum exactly and is accepted.
  project->metadata["project.json"] =
      Text(Edited(stored, "revision", json::Value::NumberText("9223372036854775806")));
  agent_->PutProject(id, *project);
  a = Call("PUT", target, PutBody(Edited(Stored(id), "name", json::Value::String("B"))));
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Text(At(Stored(id), {"revision"})), top);
}

TEST_F(Local, PutRefusals) {
  const std::string id = Create();
  const std::string target = "/api/projects/" + id;
  const json::Value rev0 = Stored(id);
  // Makes revision 1, with the name "Linea 2", as the stored state for every case.
  ASSERT_EQ(
      Call("PUT", target, PutBody(Edited(rev0, "name", json::Value::String("Linea 2")))).status,
      200);
  const json::Value rev1 = Stored(id);
  const std::string version = agent_->Project(id)->version;

  // Bases meant to fail: another id; a revision of 1 under a body of revision 0; and, with a body
  // of revision 5, a revision newer than the stored 1. The conflicting edit changes the name that
  // revision 1 already changed.
  json::Value other_base = Edited(rev0, "id", json::Value::String("other"));
  json::Value moved_base = Edited(rev0, "revision", json::Value::Int(1));
  json::Value newer_base = Edited(rev0, "revision", json::Value::Int(5));
  json::Value conflicting = Edited(rev0, "name", json::Value::String("Linea 3"));
  struct Case {
    std::string name, body;
    int status;
    std::string code, message;
  };
  // A revision that is missing or given as text is invalid. An old revision without a base, or
  // with a base of another id or revision, conflicts. So does a revision newer than the stored
  // one. A text id that differs, an id that is not text, and a different runtime id are identity
  // errors.
  const Case cases[] = {
      {"no revision", PutBody(Edited(rev1, "revision", json::Value())), 400, "invalid_project",
       kMsgRevisionRequired},
      {"revision as text", PutBody(Edited(rev1, "revision", json::Value::String("1"))), 400,
       "invalid_project", kMsgRevisionRequired},
      {"older without base", PutBody(rev0), 409, kCodeRevisionConflict, kMsgRevisionConflict},
      {"base of another project", PutBody(rev0, &other_base), 409, kCodeRevisionConflict,
       kMsgRevisionConflict},
      {"base of another revision", PutBody(rev0, &moved_base), 409, kCodeRevisionConflict,
       kMsgRevisionConflict},
      {"newer than stored", PutBody(Edited(rev0, "revision", json::Value::Int(5)), &newer_base),
       409, kCodeRevisionConflict, kMsgRevisionConflict},
      {"merge conflict", PutBody(conflicting, &rev0), 409, kCodeMergeConflict, kMsgMergeConflict},
      {"another id", PutBody(Edited(rev1, "id", json::Value::String("other"))), 400,
       kCodeIdentityMismatch, kMsgIdentityMismatch},
      {"id not text", PutBody(Edited(rev1, "id", json::Value::Int(1))), 400, kCodeIdentityMismatch,
       kMsgIdentityMismatch},
      {"another runtime id", PutBody(Edited(rev1, "runtimeProjectId", json::Value::String("r-2"))),
       400, kCodeRuntimeIdentityMismatch, kMsgRuntimeIdentityMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->ClearCalls();
    HttpAnswer a = Call("PUT", target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_EQ(MessageOf(a), c.message);
    // Each refusal comes after the read and before any write operation.
    EXPECT_EQ(agent_->Operations(), std::vector<std::string>{"projects.read"});
  }
  EXPECT_EQ(agent_->Project(id)->version, version);

  // The conflict lists its paths and returns the stored document as it is.
  HttpAnswer conflict = Call("PUT", target, PutBody(conflicting, &rev0));
  json::Value details = At(Parse(conflict.body), {"error"});
  EXPECT_EQ(Text(At(details, {"current"})), Text(rev1));
  json::Value conflicts = At(details, {"conflicts"});
  ASSERT_TRUE(conflicts.IsArray());
  ASSERT_EQ(conflicts.Arr().size(), 1u);
  EXPECT_EQ(Text(conflicts.Arr()[0]),
            R"({"base":"Linea 1","key":"[\"name\"]","kind":"value","local":"Linea 3",)"
            R"("path":["name"],"remote":"Linea 2"})");
}

// A local copy's "checkout.json" gets the saved profiles' credential references; other projects
// get none.
TEST_F(Local, CredentialRefs) {
  const std::string id = Create();
  const std::string target = "/api/projects/" + id;
  FakeProject p = *agent_->Project(id);
  // An old reference and a shared project id, to show which parts of the record a save replaces.
  p.metadata["checkout.json"] = R"({"credentialRefs":{"old":"x"},"sharedProjectId":"s1"})";
  agent_->PutProject(id, p);
  json::Value doc = Stored(id);
  json::Value profiles = Parse(R"([{"id":"device-1","name":"A","sshPort":22,"lines":[],)"
                               R"("machines":[],"credentialRef":"ref-1"},)"
                               R"({"id":"device-2","name":"B","sshPort":22,"lines":[],)"
                               R"("machines":[]}])");
  HttpAnswer a = Call("PUT", target, PutBody(Edited(doc, "profiles", profiles)));
  ASSERT_EQ(a.status, 200) << a.body;
  // The references are rebuilt from the saved profiles: "old" goes, a profile without
  // credentialRef maps to null, and sharedProjectId is kept.
  EXPECT_EQ(*agent_->Project(id)->metadata.at("checkout.json"),
            R"({"credentialRefs":{"device-1":"ref-1","device-2":null},"sharedProjectId":"s1"})");
  EXPECT_EQ(Text(At(Parse(a.body), {"project", "location", "checkout", "sharedProjectId"})),
            R"("s1")");

  // A project without a checkout record gets none from the same save.
  const std::string plain = Create("Linea 2");
  HttpAnswer b =
      Call("PUT", "/api/projects/" + plain, PutBody(Edited(Stored(plain), "profiles", profiles)));
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_FALSE(agent_->Project(plain)->metadata.contains("checkout.json"));
}

TEST_F(Local, Create) {
  // The browse answers C:\Progetti\/ (JSON escaped). Its trailing separators are dropped and "/"
  // plus the new id appended, giving C:\Progetti/<id>.
  agent_->On("projects.browse", Answering(R"({"path":"C:\\Progetti\\/"})"));
  // The name is trimmed to "Linea 1", while the description keeps its spaces.
  HttpAnswer a = Call("POST", "/api/projects", R"({"name":"  Linea 1 ","description":" d "})");
  ASSERT_EQ(a.status, 201) << a.body;
  json::Value project = At(Parse(a.body), {"project"});
  const std::string id(json::TextMember(project, "id"));
  EXPECT_EQ(Text(At(project, {"location", "path"})), "\"C:\\\\Progetti/" + id + "\"");
  json::Value stored = Stored(id);
  EXPECT_EQ(Text(At(stored, {"name"})), R"("Linea 1")");
  EXPECT_EQ(Text(At(stored, {"description"})), R"(" d ")");
  EXPECT_EQ(Text(At(stored, {"revision"})), "0");
  // The runtime id starts as the project id, and both time stamps are the same instant.
  EXPECT_EQ(Text(At(stored, {"runtimeProjectId"})), "\"" + id + "\"");
  EXPECT_EQ(Text(At(stored, {"createdAt"})), Text(At(stored, {"updatedAt"})));
  EXPECT_EQ(Text(At(stored, {"toolchain"})),
            R"({"id":"vorn-quenn","target":"web-linux-amd64","version":"1.0.0"})");
  // The lock takes its fields from the catalog entry of testing::Compiler(), with the protocol
  // version kept as the text "3".
  EXPECT_EQ(*agent_->Project(id)->metadata.at("toolchain.lock"),
            R"({"digest":")" + std::string(64, 'a') +
                R"(","formatVersion":1,"id":"vorn-quenn","protocolVersion":"3",)"
                R"("target":"web-linux-amd64","version":"1.0.0"})");
  EXPECT_EQ(Text(At(project, {"toolchainLock", "protocolVersion"})), R"("3")");

  // A folder given is used as it is; browse is not asked.
  agent_->ClearCalls();
  // A given directory is used as is, trailing slash included.
  HttpAnswer b = Call("POST", "/api/projects", R"({"name":"B","directory":"D:/x/"})");
  ASSERT_EQ(b.status, 201) << b.body;
  EXPECT_EQ(Text(At(Parse(b.body), {"project", "location", "path"})), R"("D:/x/")");
  // Creation runs these operations in this order, without "projects.browse".
  EXPECT_EQ(agent_->Operations(),
            (std::vector<std::string>{"compiler.toolchains", "projects.create", "projects.begin",
                                      "projects.commit", "projects.read"}));

  // Refusals before anything is created.
  struct Case {
    std::string name;
    json::Value catalog;
    int status;
    std::string code;
  };
  json::Value numeric_protocol = Compiler();
  // The protocol version as the number 3 instead of text.
  numeric_protocol.Obj().Set("protocolVersion", json::Value::Int(3));
  const Case cases[] = {
      {"no compiler", Catalog({Compiler("vorn-other")}), 409, kCodeCompilerUnavailable},
      {"no list", Parse(R"({"hostPlatform":"linux-amd64"})"), 409, kCodeToolchainCatalogInvalid},
      // Its lock could never be published.
      {"a protocol that is no text", Catalog({numeric_protocol}), 409, kCodeCompilerEntryInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->SetToolchains(c.catalog);
    agent_->ClearCalls();
    HttpAnswer r = Call("POST", "/api/projects", R"({"name":"C"})");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(CodeOf(r), c.code);
    // Each refusal comes after the catalog was read and before anything was created.
    EXPECT_EQ(agent_->Operations(), std::vector<std::string>{"compiler.toolchains"});
  }
}

// Connector faults reach the client with their codes.
using Faults = Local;

// A call the agent answers long after the call's time limit.
class Timeouts : public Local {
 protected:
  // A 300 ms call limit, far shorter than the agent's 3 s delay below.
  static ConnectorLimits Short() {
    ConnectorLimits l = testing::FastLimits();
    l.call_timeout = std::chrono::milliseconds(300);
    return l;
  }
  Timeouts() : Local(Short()) {}
};

TEST_F(Timeouts, ReachTheClient) {
  const std::string id = Create();
  const std::string v = agent_->Project(id)->version;
  agent_->On("projects.read", Behaviour::Delay(std::chrono::seconds(3)));
  HttpAnswer a = Call("GET", "/api/projects/" + id);
  // A call that outlives its limit is answered with 504 and the Connector timeout code.
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_EQ(CodeOf(a), kCodeConnectorTimeout);
  // Removes the delay so that later reads answer normally.
  agent_->Clear("projects.read");
  EXPECT_EQ(agent_->Project(id)->version, v);
  // The project mutex is held while the lock table is read; the timed-out read left no entry
  // behind.
  std::lock_guard lock(testing::Access::ProjectMu(o_.app()));
  EXPECT_TRUE(testing::Access::ProjectLockTable(o_.app()).empty());
}

TEST_F(Faults, ReachTheClient) {
  const std::string id = Create();
  const std::string v = agent_->Project(id)->version;
  FakeProject null_document;
  // A stored document that is the JSON null, which the route cannot decode into a project.
  null_document.metadata["project.json"] = "null";
  agent_->PutProject("nulldoc", null_document);
  struct Case {
    std::string name;
    std::string operation;
    Behaviour behaviour;
    std::string method, target, body;
    int status;
    std::string code;
  };
  // A Connector error code of source-changed is relayed with its own code and 409. An "io" failure
  // becomes the Connector file error. A snapshot without a path, and a null document, are 500
  // operation failures.
  const Case cases[] = {
      {"source changed", "projects.begin", Behaviour::Fail(kCodeProjectSourceChanged, "cambiato"),
       "PATCH", "/api/projects/" + id, PatchBody("0", v, "[]"), 409, kCodeProjectSourceChanged},
      {"file error", "projects.list", Behaviour::Fail("io", "disco pieno"), "GET", "/api/projects",
       "", 409, kCodeConnectorFileError},
      {"bad snapshot", "projects.read", Answering(R"({"version":"x","metadata":{}})"), "GET",
       "/api/projects/" + id, "", 500, kCodeOperationFailed},
      {"document of null", "", {}, "GET", "/api/projects/nulldoc", "", 500, kCodeOperationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the scripted operation is changed, and it is cleared after its case, so the next case
    // meets the agent's default behaviour.
    if (!c.operation.empty()) agent_->On(c.operation, c.behaviour);
    HttpAnswer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    if (!c.operation.empty()) agent_->Clear(c.operation);
  }
  EXPECT_EQ(agent_->Project(id)->version, v);
  // Every lock taken on the way was released.
  std::lock_guard lock(testing::Access::ProjectMu(o_.app()));
  EXPECT_TRUE(testing::Access::ProjectLockTable(o_.app()).empty());
}

// Offline longer than the link wait (which is shorter than the call's own time limit).
TEST_F(Local, Offline) {
  const std::string id = Create();
  agent_->Disconnect();
  // Waits until the server has seen the disconnection, so the request below meets an offline
  // session rather than racing the drop.
  ASSERT_TRUE(testsupport::Eventually([&] { return !o_.Session(*agent_).Peer; }));
  HttpAnswer offline = Call("GET", "/api/projects/" + id);
  // With no peer, the request is refused with 409 and the offline code rather than waiting out the
  // call limit.
  EXPECT_EQ(offline.status, 409) << offline.body;
  EXPECT_EQ(CodeOf(offline), kCodeConnectorOffline);
}

// An application without project writes leaves every project path to the front.
class WithoutWrites : public testing::AppTest {};

TEST_F(WithoutWrites, NothingIsServed) {
  // Built from Base(), where projectRoute declines every path, so the front answers 501 for each
  // one.
  Make(Base());
  for (std::string target : {"/api/projects", "/api/projects/p1", "/api/project-folders"}) {
    SCOPED_TRACE(target);
    auto w = Do("GET", target);
    EXPECT_EQ(w.status, 501);
  }
}

// The entries of the lock table, as "key refs".
std::vector<std::string> LockEntries(App& a) {
  // The table is read under the project mutex. Each entry reads as its key and reference count,
  // for example "s1:p 2".
  std::lock_guard lock(testing::Access::ProjectMu(a));
  std::vector<std::string> out;
  for (const auto& [key, entry] : testing::Access::ProjectLockTable(a)) {
    out.push_back(key + " " + std::to_string(entry.refs));
  }
  return out;
}

TEST(ProjectLocks, OneKeySerialisesOthersGoOn) {
  LiveOstrel o;
  App& a = o.app();
  // Held by this thread until the explicit Unlock below.
  projectUnlock held = lockProject(testing::Access::Locks(a), "s1", "p");
  std::atomic<bool> second{false};
  std::thread waiter([&] {
    projectUnlock u = lockProject(testing::Access::Locks(a), "s1", "p");
    second = true;
  });
  // Two references on one key, "s1:p": the holder and the blocked waiter.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return LockEntries(a) == std::vector<std::string>{"s1:p 2"}; }));
  // Other sessions, and the shared scope, of the same project do not wait.
  std::thread others([&] {
    projectUnlock a1 = lockProject(testing::Access::Locks(a), "s2", "p");
    projectUnlock a2 = lockProject(testing::Access::Locks(a), "shared", "p");
    projectUnlock a3 =
        lockProject(testing::Access::Locks(a), "s1", "p:");  // keys are not split again
  });
  // The join returns while "s1:p" is still held, which shows these keys did not block.
  others.join();
  // The waiter is still blocked behind the held lock.
  EXPECT_FALSE(second);
  held.Unlock();
  held.Unlock();  // once only
  waiter.join();
  EXPECT_TRUE(second);
  // After the waiter's lock leaves scope, no entry remains.
  EXPECT_TRUE(LockEntries(a).empty());

  // Many requests on one key run one at a time, and leave nothing behind.
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> crowd;
  // Eight threads contend on one key, each staying inside for about 2 ms while `most` records the
  // highest number inside at once.
  for (int i = 0; i < 8; ++i) {
    crowd.emplace_back([&] {
      projectUnlock u = lockProject(testing::Access::Locks(a), "s1", "p");
      most = std::max(most.load(), ++inside);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --inside;
    });
  }
  for (auto& t : crowd) t.join();
  // Never more than one thread inside at a time, and the table is emptied once all have left.
  EXPECT_EQ(most, 1);
  EXPECT_TRUE(LockEntries(a).empty());
}

}  // namespace
}  // namespace app
