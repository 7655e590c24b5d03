/*
 * Tests that drive the connector hub through a live server. They cover session creation over HTTP
 * and its checks, presence ids, the 64-session table and its purge of old unlinked sessions, and
 * the connectors list each request may see. They also cover agent link authentication, the
 * operation allow-list, call results, waits for a relink, error mapping, deadlines, link
 * replacement and heartbeats, and malformed messages. Helpers wrap the HTTP calls and read the
 * JSON log line by line; LinkEnds picks out the "link ended" records of one session. Several tests
 * wait with Eventually because the server makes a new link current only after the handshake.
 */
#include "app/services/connector/connector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/services/api/reply.h"
#include "app/testing/live_ostrel.h"
#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"
#include "tests/support/matchers.h"

namespace app {
namespace {

using testing::LiveOstrel;
using testsupport::Eventually;
using testsupport::FakeConnector;
using Behaviour = testsupport::FakeConnector::Behaviour;
using testsupport::FailsWith;
using testsupport::FakeConnectorOptions;
using testsupport::HasAPIError;
using testsupport::Http;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using testsupport::IsOk;

// 64 lower-case characters, the access-token shape sessions accept; the same length in upper case,
// or one character short, is refused below.
const std::string kAccess(64, 'a');

// Each of these helpers sets one option and leaves the rest at their defaults.
FakeConnectorOptions Named(std::string name) {
  FakeConnectorOptions o;
  o.name = std::move(name);
  return o;
}
FakeConnectorOptions Presence(std::string presence) {
  FakeConnectorOptions o;
  o.presenceId = std::move(presence);
  return o;
}
FakeConnectorOptions Unlinked() {
  FakeConnectorOptions o;
  o.link = false;
  return o;
}
FakeConnectorOptions Deflating() {
  FakeConnectorOptions o;
  o.deflate = true;
  return o;
}

// Posts the body as JSON to the session endpoint and returns the raw answer, so tests can check
// both status and body.
HttpAnswer CreateSession(const std::string& address, const std::string& body) {
  HttpCall call;
  call.method = "POST";
  call.target = "/api/local-connector/session";
  call.headers = {{"Content-Type", "application/json"}};
  call.body = body;
  return Http(address, call);
}

json::Value Body(const HttpAnswer& a) {
  // On unparsable JSON this records a failure showing the body and returns null, so callers can go
  // on.
  auto v = json::Parse(a.body);
  EXPECT_THAT(v, IsOk()) << a.body;
  return v ? *v : json::Value();
}

std::string Text(const json::Value& v, std::string_view key) {
  return std::string(json::TextMember(v, key));
}

std::string ErrorCode(const HttpAnswer& a) {
  json::Value b = Body(a);
  // Gives an empty string when the body has no "error" member.
  return b.Find("error") ? Text(*b.Find("error"), "code") : "";
}

std::string ErrorMessage(const HttpAnswer& a) {
  json::Value b = Body(a);
  return b.Find("error") ? Text(*b.Find("error"), "message") : "";
}

// Quoted exactly as the server writes strings, for building expected bodies.
std::string Quote(std::string_view s) { return *json::Write(json::Value::String(s)); }

// The connectors a browser with these headers sees.
std::string Connectors(const std::string& address,
                       std::vector<std::pair<std::string, std::string>> headers) {
  // Always expects 200: a request that may see no session gets an empty list, not an error status.
  HttpCall call;
  call.target = "/api/connectors";
  call.headers = std::move(headers);
  HttpAnswer a = Http(address, call);
  EXPECT_EQ(a.status, 200);
  return a.body;
}

// The log records of the ends of session `id`'s links, in order. A line still being written is
// left for a later look.
std::vector<json::Value> LinkEnds(const LiveOstrel& o, const std::string& id) {
  std::vector<json::Value> ends;
  const std::string log = o.Log();
  size_t at = 0;
  // Only lines ending in a newline are parsed; lines that are not JSON objects, or belong to other
  // sessions or messages, are skipped.
  for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    auto record = json::Parse(std::string_view(log).substr(at, end - at));
    if (record && record->IsObject() && Text(*record, "msg") == "Connector link ended" &&
        Text(*record, "session") == id) {
      ends.push_back(std::move(*record));
    }
  }
  return ends;
}

TEST(ConnectorSession, CreationChecksTokenAndName) {
  LiveOstrel o;
  struct Case {
    std::string body;
    int status;
    std::string code, message, name;  // name: the stored display name on success
  };
  const std::string long_name(200, 'n');
  // The name is trimmed, and a blank or missing name becomes the default. Keys match in any letter
  // case. 200 characters are allowed and 201 are refused; newlines and NUL are refused. A name
  // that is not a string, or a body that is not an object, is invalid JSON.
  Case cases[] = {
      {R"({"accessToken":")" + kAccess + R"(","name":"Banco 1"})", 200, "", "", "Banco 1"},
      {R"({"accessToken":")" + kAccess + R"(","name":"  Banco 2\n"})", 200, "", "", "Banco 2"},
      {R"({"accessToken":")" + kAccess + R"(","name":" \t "})", 200, "", "", "Connector locale"},
      {R"({"accessToken":")" + kAccess + R"("})", 200, "", "", "Connector locale"},
      {R"({"ACCESSTOKEN":")" + kAccess + R"(","Name":"Case"})", 200, "", "", "Case"},
      {R"({"accessToken":")" + kAccess + R"(","name":")" + long_name + R"("})", 200, "", "",
       long_name},
      {R"({"accessToken":")" + kAccess + R"(","name":")" + long_name + R"(n"})", 400,
       kCodeInvalidLocalSession, kMsgInvalidConnectorName, ""},
      {R"({"accessToken":")" + kAccess + R"(","name":"a\nb"})", 400, kCodeInvalidLocalSession,
       kMsgInvalidConnectorName, ""},
      {R"({"accessToken":")" + kAccess + R"(","name":"a\u0000b"})", 400, kCodeInvalidLocalSession,
       kMsgInvalidConnectorName, ""},
      {R"({"accessToken":")" + std::string(64, 'A') + R"("})", 400, kCodeInvalidLocalSession,
       kMsgInvalidLocalSession, ""},
      {R"({"accessToken":")" + std::string(63, 'a') + R"("})", 400, kCodeInvalidLocalSession,
       kMsgInvalidLocalSession, ""},
      {R"({"accessToken":")" + kAccess + R"(","name":7})", 400, kCodeInvalidJSON, kMsgInvalidJSON,
       ""},
      {R"([1])", 400, kCodeInvalidJSON, kMsgInvalidJSON, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpAnswer a = CreateSession(o.address(), c.body);
    ASSERT_EQ(a.status, c.status) << a.body;
    if (c.status != 200) {
      EXPECT_EQ(ErrorCode(a), c.code);
      EXPECT_EQ(ErrorMessage(a), c.message);
      continue;
    }
    json::Value b = Body(a);
    // The new id is a canonical UUID and the token a digest.
    EXPECT_TRUE(base::IsCanonicalUUID(Text(b, "id"), true));
    EXPECT_TRUE(base::IsDigest(Text(b, "token")));
    // The body's tail is fixed: protocol version 1, the token, then transport "rpc", in that key
    // order and ending in a newline.
    EXPECT_EQ(a.body.substr(a.body.find("\"protocolVersion\"")),
              R"("protocolVersion":1,"token":")" + Text(b, "token") +
                  R"(","transport":"rpc"})"
                  "\n");
    // The session's own headers show it with its stored name, offline because no agent has linked.
    std::string list = Connectors(
        o.address(), {{kHeaderConnector, Text(b, "id")}, {kHeaderConnectorSession, kAccess}});
    EXPECT_EQ(list, R"({"connectors":[{"id":")" + Text(b, "id") + R"(","name":)" + Quote(c.name) +
                        R"(,"online":false}]})"
                        "\n");
  }
}

TEST(ConnectorSession, PresenceIsSaltedOrTheSessionID) {
  LiveOstrel o;
  const std::string presence(64, 'b');
  // Two agents with the same lower-case presence value get the same digest, which is not the plain
  // SHA-256 of the value. An upper-case value is not taken, and the presence falls back to the
  // session's own id.
  auto a = o.Agent(Presence(presence));
  auto b = o.Agent(Presence(presence));
  auto upper = o.Agent(Presence(std::string(64, 'B')));
  ASSERT_TRUE(a && b && upper);
  connectorSession sa = o.Session(*a), sb = o.Session(*b), su = o.Session(*upper);
  EXPECT_EQ(sa.PresenceID, sb.PresenceID);
  EXPECT_TRUE(base::IsDigest(sa.PresenceID));
  EXPECT_NE(sa.PresenceID, base::Sha256Hex(presence));  // never the browser's own value
  EXPECT_EQ(su.PresenceID, su.ID);
}

TEST(ConnectorSession, TableHoldsSixtyFourAndPurgesOnlyOldUnlinkedSessions) {
  LiveOstrel o;
  auto linked = o.Agent();
  ASSERT_TRUE(linked);
  std::vector<std::string> ids;
  // The linked agent's session counts too, so 63 more fill the 64-session table and the next
  // creation is refused with 429.
  for (int i = 1; i < 64; ++i) {
    HttpAnswer a = CreateSession(o.address(), R"({"accessToken":")" + kAccess + R"("})");
    ASSERT_EQ(a.status, 200) << i;
  }
  HttpAnswer full = CreateSession(o.address(), R"({"accessToken":")" + kAccess + R"("})");
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(ErrorCode(full), kCodeLocalSessionLimit);
  EXPECT_EQ(ErrorMessage(full), kMsgLocalSessionLimit);

  // With the 120 s unseen bound, 119 s is not enough for a purge; after 121 s an old unlinked
  // session is purged and creation succeeds again.
  o.Advance(std::chrono::seconds(119));
  EXPECT_EQ(CreateSession(o.address(), R"({"accessToken":")" + kAccess + R"("})").status, 429);
  o.Advance(std::chrono::seconds(2));
  EXPECT_EQ(CreateSession(o.address(), R"({"accessToken":")" + kAccess + R"("})").status, 200);
  // The linked session stayed, whatever its age.
  EXPECT_NE(Connectors(o.address(), linked->SessionHeaders()).find("\"online\":true"),
            std::string::npos);
}

TEST(ConnectorSession, ListShowsOnlyTheRequestsOwnSession) {
  LiveOstrel o;
  auto mine = o.Agent(Named("Mio"));
  auto other = o.Agent(Named("Altro"));
  ASSERT_TRUE(mine && other);
  const std::string empty = "{\"connectors\":[]}\n";
  // No headers, another session's token, or a token with an extra character each see an empty
  // list; only the session's own pair lists it.
  EXPECT_EQ(Connectors(o.address(), {}), empty);
  EXPECT_EQ(Connectors(o.address(), {{kHeaderConnector, mine->id()},
                                     {kHeaderConnectorSession, other->accessToken()}}),
            empty);
  EXPECT_EQ(Connectors(o.address(), {{kHeaderConnector, mine->id()},
                                     {kHeaderConnectorSession, mine->accessToken() + "0"}}),
            empty);
  EXPECT_EQ(Connectors(o.address(), mine->SessionHeaders()),
            R"({"connectors":[{"id":")" + mine->id() +
                R"(","name":"Mio","online":true}]})"
                "\n");

  auto r = http::test::NewRequest("GET", "/api/projects");
  r.req.header.Add(kHeaderConnector, mine->id());
  r.req.header.Add(kHeaderConnectorSession, other->accessToken());
  // The same mismatched pair is refused directly by the hub with 403.
  auto refused = o.hub().session(r.req);
  ASSERT_THAT(refused, HasAPIError(403, kCodeSessionRequired));
  const apiError* e = AsAPIError(refused.error());
  EXPECT_EQ(e->Message, kMsgSessionRequired);
}

TEST(ConnectorAgentLink, RefusalsAndTheBareToken) {
  LiveOstrel o;
  auto agent = o.Agent(Unlinked());
  ASSERT_TRUE(agent);
  const std::string path = "/api/connector-agent/preview";
  struct Case {
    std::string name, method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string message;
  };
  const std::string bearer = "Bearer " + agent->agentToken();
  // Only a GET without an Origin reaches authentication; a POST or an Origin header gets 403. An
  // unknown token, the browser's access token, or a lower-case "bearer" prefix each get 401.
  Case cases[] = {
      {"post", "POST", {{"Authorization", bearer}}, 403, kMsgNativeChannel},
      {"origin",
       "GET",
       {{"Authorization", bearer}, {"Origin", "http://" + o.address()}},
       403,
       kMsgNativeChannel},
      {"unknown token",
       "GET",
       {{"Authorization", "Bearer " + std::string(64, 'f')}},
       401,
       kMsgConnectorUnauthorized},
      {"access token",
       "GET",
       {{"Authorization", "Bearer " + agent->accessToken()}},
       401,
       kMsgConnectorUnauthorized},
      {"lower-case bearer",
       "GET",
       {{"Authorization", "bearer " + agent->agentToken()}},
       401,
       kMsgConnectorUnauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall call;
    call.method = c.method;
    call.target = path;
    call.headers = c.headers;
    HttpAnswer a = Http(o.address(), call);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(ErrorCode(a), kCodeConnectorAuth);
    EXPECT_EQ(ErrorMessage(a), c.message);
  }
  // A valid token on a request that is no upgrade: the WebSocket layer's own answer.
  HttpCall plain;
  plain.target = path;
  plain.headers = {{"Authorization", bearer}};
  // With a valid token but no upgrade request, the WebSocket layer's own answer is 400.
  EXPECT_EQ(Http(o.address(), plain).status, 400);
  // The token alone, without "Bearer ", links too.
  auto bare =
      http::WebSocket::Dial(o.address(), path, {}, {{"Authorization", agent->agentToken()}});
  ASSERT_THAT(bare, IsOk());
  // The server makes the link current just after the handshake.
  EXPECT_TRUE(Eventually([&] { return o.Session(*agent).Peer != nullptr; }));
}

TEST(ConnectorCall, DefaultBounds) {
  // The default limits; tests that need speed start from testing::FastLimits and change individual
  // values.
  ConnectorLimits l;
  EXPECT_EQ(l.sessions, 64u);
  EXPECT_EQ(l.unseen, std::chrono::seconds(120));
  EXPECT_EQ(l.link_wait, std::chrono::seconds(10));
  EXPECT_EQ(l.call_timeout, std::chrono::seconds(120));
  EXPECT_EQ(l.preview_timeout, std::chrono::seconds(1500));
  EXPECT_EQ(l.slow_call, std::chrono::seconds(5));
}

TEST(ConnectorCall, AllowListRefusesBeforeSending) {
  LiveOstrel o;
  auto agent = o.Agent();
  ASSERT_TRUE(agent);
  connectorSession s = o.Session(*agent);
  struct Case {
    std::string operation;
    bool allowed;
  };
  // The projects., compiler. and manager. families pass, along with the named operations listed.
  // Some names within those families, the heartbeat, a bare prefix, and the empty name are
  // refused.
  Case cases[] = {
      {"projects.read", true},
      {"projects.anything", true},
      {"opcua-read", true},
      {"preview.http", true},
      {"manager.inspect", true},
      {"compiler.toolchains", true},
      {"compiler.jobs.create", true},
      {"manager.jobs.remove", true},
      {"compiler.preview.draft", true},
      {"connector.heartbeat", false},
      {"projects", false},
      {"compiler.jobs.purge", false},
      {"manager.update", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(ConnectorOperationAllowed(c.operation), c.allowed);
    if (c.allowed) continue;
    // Refused operations fail with a plain error, not an API error.
    auto r = o.hub().call(base::Context::Background(), s, c.operation, json::Value::NewObject());
    ASSERT_THAT(r, FailsWith(kErrOperationNotPermitted));
    EXPECT_EQ(AsAPIError(r.error()), nullptr);
  }
  // No call reached the agent: refused ones stop before sending, and allowed ones are only
  // checked, never sent.
  EXPECT_TRUE(agent->Calls().empty());
}

TEST(ConnectorCall, ResultsComeBackAndRelinkingAgentsAreWaitedFor) {
  ConnectorLimits limits = testing::FastLimits();
  // The offline answer waits it out; a relink on the busiest machine comes far sooner.
  limits.link_wait = std::chrono::seconds(10);
  LiveOstrel o(limits);
  auto agent = o.Agent();
  ASSERT_TRUE(agent);
  connectorSession s = o.Session(*agent);
  agent->On("projects.list", Behaviour::Answer([](const json::Value& payload) {
              json::Value v = json::Value::NewObject();
              v.Obj().Set("echo", payload);
              v.Obj().Set("n", json::Value::Int(3));
              return base::Result<json::Value>(v);
            }));
  json::Value payload = json::Value::NewObject();
  payload.Obj().Set("folder", json::Value::String("<a&b>"));
  auto r = o.hub().call(base::Context::Background(), s, "projects.list", payload);
  ASSERT_THAT(r, IsOk());
  // The result travels as the agent wrote it, "<a&b>" included without escaping.
  EXPECT_EQ(*json::Write(*r), R"({"echo":{"folder":"<a&b>"},"n":3})");
  agent->On("projects.forget", Behaviour::Answer([](const json::Value&) {
              return base::Result<json::Value>(json::Value());
            }));
  auto none = o.hub().call(base::Context::Background(), s, "projects.forget", payload);
  ASSERT_THAT(none, IsOk());
  // A null result comes back as null, not as an error.
  EXPECT_TRUE(none->IsNull());

  // Offline longer than the wait: 409. Back within it: the call goes through.
  agent->Disconnect();
  ASSERT_TRUE(Eventually([&] { return !o.Session(*agent).Peer; }));
  // This call waits the whole 10 s link wait before answering 409.
  auto offline = o.hub().call(base::Context::Background(), s, "projects.list", payload);
  ASSERT_THAT(offline, HasAPIError(409, kCodeConnectorOffline));
  const apiError* e = AsAPIError(offline.error());
  EXPECT_EQ(e->Message, kMsgConnectorOffline);

  auto later = std::async(std::launch::async, [&] {
    return o.hub().call(base::Context::Background(), s, "projects.list", payload);
  });
  // The link comes back 150 ms into the call's wait, well within it, so the call goes through.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_THAT(agent->Link(), IsOk());
  auto relinked = later.get();
  EXPECT_THAT(relinked, IsOk());

  // A request that ends while the link is awaited gets its own error, unmapped.
  agent->Disconnect();
  ASSERT_TRUE(Eventually([&] { return !o.Session(*agent).Peer; }));
  // A context already cancelled ends the wait with its own error, not an API error.
  base::Context gone = base::Context::Background().WithCancel();
  gone.Cancel();
  auto cancelled = o.hub().call(gone, s, "projects.list", payload);
  ASSERT_THAT(cancelled, FailsWith(base::kContextCanceled));
  EXPECT_EQ(AsAPIError(cancelled.error()), nullptr);
}

// A waiting call goes on as soon as its agent links again, and a closing hub ends the wait with
// the offline answer: neither waits out the link wait.
TEST(ConnectorCall, WaitersWakeOnLinkAndOnClose) {
  ConnectorLimits limits = testing::FastLimits();
  // Both bounds are 60 s, so a wait that ended on neither relink nor close would miss the 20 s
  // check.
  limits.link_wait = limits.call_timeout = std::chrono::seconds(60);
  LiveOstrel o(limits);
  auto agent = o.Agent();
  ASSERT_TRUE(agent);
  connectorSession s = o.Session(*agent);
  agent->On("projects.list", Behaviour::Answer([](const json::Value&) {
              return base::Result<json::Value>(json::Value());
            }));
  auto call = [&] {
    return o.hub().call(base::Context::Background(), s, "projects.list", json::Value());
  };
  // Far below the link wait, far above any scheduling delay.
  constexpr auto kPrompt = std::chrono::seconds(20);

  agent->Disconnect();
  ASSERT_TRUE(Eventually([&] { return !o.Session(*agent).Peer; }));
  auto relinked = std::async(std::launch::async, call);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_THAT(agent->Link(), IsOk());
  ASSERT_EQ(relinked.wait_for(kPrompt), std::future_status::ready);
  auto answered = relinked.get();
  EXPECT_THAT(answered, IsOk());

  agent->Disconnect();
  ASSERT_TRUE(Eventually([&] { return !o.Session(*agent).Peer; }));
  auto closing = std::async(std::launch::async, call);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Closing the hub wakes the waiting call, which answers 409 offline.
  o.hub().close();
  ASSERT_EQ(closing.wait_for(kPrompt), std::future_status::ready);
  auto offline = closing.get();
  ASSERT_THAT(offline, HasAPIError(409, kCodeConnectorOffline));
}

TEST(ConnectorCall, FailuresMapToAPIErrors) {
  LiveOstrel o;
  auto agent = o.Agent(Named("Banco"));
  ASSERT_TRUE(agent);
  connectorSession s = o.Session(*agent);
  struct Case {
    std::string operation, code;
    int status;
    std::string want_code, want_message;
  };
  // projects.* and compiler.jobs failures get the file-error prefix, and an agent code of
  // "project_source_changed" maps to its own code only for projects. OPC UA failures are 422 with
  // the agent's message unchanged, and manager operations get their own codes and prefixes.
  Case cases[] = {
      {"projects.read", "project_source_changed", 409, kCodeProjectSourceChanged,
       "File progetto sul Connector: boom"},
      {"projects.read", "other", 409, kCodeConnectorFileError, "File progetto sul Connector: boom"},
      {"projects.commit", "", 409, kCodeConnectorFileError, "File progetto sul Connector: boom"},
      {"opcua-read", "project_source_changed", 422, kCodeOPCUAFailed, "boom"},
      {"manager.inspect", "", 409, kCodeManagerInspection,
       "Verifica Manager tramite Connector: boom"},
      {"manager.jobs.get", "project_source_changed", 409, kCodeManagerOperation,
       "Operazione Manager tramite Connector: boom"},
      {"compiler.jobs.get", "", 409, kCodeConnectorFileError, "File progetto sul Connector: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + "/" + c.code);
    agent->On(c.operation, Behaviour::Fail(c.code, "boom"));
    auto r = o.hub().call(base::Context::Background(), s, c.operation, json::Value::NewObject());
    ASSERT_THAT(r, HasAPIError(c.status, c.want_code));
    const apiError* e = AsAPIError(r.error());
    EXPECT_EQ(e->Message, c.want_message);
    // None of the mapped errors carries details.
    EXPECT_TRUE(e->Details.IsNull());
  }
  // A link that drops during the call.
  agent->On("projects.read", Behaviour::Drop());
  auto dropped = o.hub().call(base::Context::Background(), s, "projects.read", json::Value());
  // A drop mid-call is a plain error with the same prefix.
  ASSERT_THAT(dropped, FailsWith("File progetto sul Connector: RPC disconnected"));
  // Failed calls are logged with the session's name.
  std::string log = o.Log();
  // Failed calls are logged with the session's display name.
  EXPECT_NE(log.find(R"("msg":"Connector operation delayed or failed","operation":"opcua-read",)"
                     R"("connector":"Banco")"),
            std::string::npos)
      << log;
}

TEST(ConnectorCall, DeadlinesAnswer504AndPreviewCompilesWaitLonger) {
  ConnectorLimits limits = testing::FastLimits();
  // The agent answers long after the call limit and long before the preview limit.
  limits.call_timeout = std::chrono::milliseconds(200);
  limits.preview_timeout = std::chrono::seconds(60);
  limits.slow_call = std::chrono::milliseconds(100);
  LiveOstrel o(limits);
  auto agent = o.Agent(Named("Banco"));
  ASSERT_TRUE(agent);
  connectorSession s = o.Session(*agent);
  // Every operation takes 2 s to answer: far beyond the 200 ms call limit, far within the 60 s
  // preview limit.
  for (const char* op : {"compiler.jobs.create", "compiler.jobs.list", "projects.read",
                         "projects.commit", "compiler.toolchains", "projects.history"}) {
    Behaviour slow = Behaviour::Delay(std::chrono::seconds(2));
    slow.respond = [](const json::Value&) { return base::Result<json::Value>(json::Value()); };
    agent->On(op, slow);
  }
  struct Case {
    std::string operation, payload, activity;  // activity empty: the call succeeds
  };
  const std::string compile = "l'avvio della compilazione o della prova";
  // Only compiler.jobs.create with an object payload whose "kind" is the string "preview" gets the
  // preview limit; other kinds, shapes and operations time out at the call limit with 504. The
  // message names the connector and the activity, and the details carry the name and operation.
  Case cases[] = {
      {"compiler.jobs.create", R"({"kind":"preview","target":"x"})", ""},
      {"compiler.jobs.create", R"({"kind":"build"})", compile},
      {"compiler.jobs.create", R"(["preview"])", compile},
      {"compiler.jobs.create", R"({"kind":["preview"]})", compile},
      {"compiler.jobs.list", R"({"kind":"preview"})",
       "l'operazione richiesta (compiler.jobs.list)"},
      {"projects.read", "{}", "la lettura del progetto locale"},
      {"projects.commit", "{}", "il salvataggio del progetto locale"},
      {"compiler.toolchains", "{}", "il controllo dei compilatori locali"},
      {"projects.history", "{}", "l'operazione richiesta (projects.history)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.payload);
    auto r = o.hub().call(base::Context::Background(), s, c.operation, *json::Parse(c.payload));
    if (c.activity.empty()) {
      EXPECT_THAT(r, IsOk());
      continue;
    }
    ASSERT_THAT(r, HasAPIError(504, kCodeConnectorTimeout));
    const apiError* e = AsAPIError(r.error());
    EXPECT_EQ(e->Message, "Vorn Connector Banco: tempo di risposta scaduto durante " + c.activity +
                              ". Nessun nuovo tentativo automatico; verificare lo stato prima di "
                              "riprovare.");
    EXPECT_EQ(*json::Write(e->Details),
              R"({"connectorName":"Banco","operation":")" + c.operation + "\"}");
  }
  // The slow preview was logged although it succeeded.
  std::string log = o.Log();
  // With slow_call at 100 ms, the 2 s preview is logged even though it succeeded, with a null
  // error.
  size_t at = log.find(R"("operation":"compiler.jobs.create","connector":"Banco","elapsed":")");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(R"("error":null})"), std::string::npos)
      << log;
}

TEST(ConnectorAgentLink, ANewLinkReplacesTheOldAndHeartbeatsNeedTheCurrentOne) {
  LiveOstrel o;
  auto agent = o.Agent();
  ASSERT_TRUE(agent);
  connectorSession s = o.Session(*agent);
  // A heartbeat on the current link answers {"connected":true}.
  auto beat = agent->Heartbeat();
  ASSERT_THAT(beat, IsOk());
  EXPECT_EQ(*json::Write(*beat), R"({"connected":true})");
  agent->On("projects.list", Behaviour::Answer([](const json::Value&) {
              return base::Result<json::Value>(json::Value::Int(2));
            }));

  rpc::Peer* first = o.Session(*agent).Peer.get();
  // Linking again replaces the server's current peer, and the next call goes through the new one.
  ASSERT_THAT(agent->Link(), IsOk());  // the fake's current link is the new one
  auto r = o.hub().call(base::Context::Background(), s, "projects.list", json::Value());
  ASSERT_THAT(r, IsOk());
  EXPECT_NE(o.Session(*agent).Peer.get(), first);
  EXPECT_EQ(agent->Calls().size(), 1u);

  // A heartbeat of the replaced link neither answers nor keeps the session alive.
  EXPECT_FALSE(o.hub().Heartbeat(s.ID, first));
  agent->Disconnect();
  ASSERT_TRUE(Eventually([&] { return !o.Session(*agent).Peer; }));
  // After 121 s unlinked, past the unseen bound, creating another session purges this one, and its
  // own headers then list nothing.
  o.Advance(std::chrono::seconds(121));
  ASSERT_EQ(CreateSession(o.address(), R"({"accessToken":")" + kAccess + R"("})").status, 200);
  EXPECT_EQ(Connectors(o.address(), agent->SessionHeaders()), "{\"connectors\":[]}\n");
}

TEST(ConnectorAgentLink, ServerRefusesOtherAgentOperations) {
  LiveOstrel o;
  auto agent = o.Agent();
  ASSERT_TRUE(agent);
  // A raw link lets the test send frames the fake would not.
  auto raw = agent->DialRaw();  // replaces the fake's link
  ASSERT_THAT(raw, IsOk());
  auto send = [&](std::string_view text) {
    return (*raw)->WriteFragmented(std::string(text), 1024, std::chrono::seconds(5),
                                   base::Clock::now() + std::chrono::seconds(5));
  };
  ASSERT_THAT(send(R"({"id":"1","operation":"projects.read","payload":{}})"), IsOk());
  auto got = (*raw)->Read(base::Context::Background().WithTimeout(std::chrono::seconds(10)));
  ASSERT_THAT(got, IsOk());
  // The server refuses file operations started by the agent with an error reply but keeps the
  // link; each reply is one line ending in a newline.
  EXPECT_EQ(got->data,
            R"({"id":"1","reply":true,"error":{"message":"Connector cannot initiate Ostrel file )"
            R"(operations"}})"
            "\n");
  ASSERT_THAT(send(R"({"id":"2","operation":"connector.heartbeat"})"), IsOk());
  got = (*raw)->Read(base::Context::Background().WithTimeout(std::chrono::seconds(10)));
  ASSERT_THAT(got, IsOk());
  // A heartbeat on the same link is still answered.
  EXPECT_EQ(got->data, "{\"id\":\"2\",\"reply\":true,\"result\":{\"connected\":true}}\n");
}

TEST(ConnectorAgentLink, MalformedMessagesEndTheLinkAndFailWaitingCalls) {
  LiveOstrel o;
  auto agent = o.Agent();
  ASSERT_TRUE(agent);
  connectorSession s = o.Session(*agent);
  // Each case sends one malformed frame: text that is not JSON, or an object with an id but
  // neither reply nor operation.
  for (std::string bad : {std::string("{not json"), std::string(R"({"id":"x"})")}) {
    SCOPED_TRACE(bad);
    rpc::Peer* before = o.Session(*agent).Peer.get();
    auto raw = agent->DialRaw();
    ASSERT_THAT(raw, IsOk());
    // The server makes the new link current just after the handshake.
    ASSERT_TRUE(Eventually([&] { return o.Session(*agent).Peer.get() != before; }));
    auto pending = std::async(std::launch::async, [&] {
      return o.hub().call(base::Context::Background(), s, "projects.read", json::Value());
    });
    // The call's request reaches the raw agent, which answers garbage instead.
    auto request = (*raw)->Read(base::Context::Background().WithTimeout(std::chrono::seconds(10)));
    ASSERT_THAT(request, IsOk());
    ASSERT_TRUE((*raw)->WriteFragmented(bad, 1024, std::chrono::seconds(5),
                                        base::Clock::now() + std::chrono::seconds(5)));
    // The malformed answer ends the link, and the call waiting on it fails as disconnected.
    auto r = pending.get();
    ASSERT_THAT(r, FailsWith("File progetto sul Connector: RPC disconnected"));
  }
  // The session serves again once its agent links anew.
  ASSERT_THAT(agent->Link(), IsOk());
  agent->On("projects.read", Behaviour::Answer([](const json::Value&) {
              return base::Result<json::Value>(json::Value::Bool(true));
            }));
  auto r = o.hub().call(base::Context::Background(), s, "projects.read", json::Value());
  EXPECT_THAT(r, IsOk());
}

TEST(ConnectorAgentLink, CloseEndsEveryLinkAndKeepsTheSessions) {
  LiveOstrel o;
  // The second agent uses a deflating link, so both plain and compressed links are covered.
  auto a = o.Agent(), b = o.Agent(Deflating());
  ASSERT_TRUE(a && b);
  o.hub().close();
  for (auto* agent : {a.get(), b.get()}) {
    EXPECT_TRUE(Eventually([&] { return !agent->Ended().empty(); }));
    // After the close, the session is still found under the agent's id.
    EXPECT_EQ(o.Session(*agent).ID, agent->id());
    // A close the server meant is no failure.
    ASSERT_TRUE(Eventually([&] { return !LinkEnds(o, agent->id()).empty(); })) << o.Log();
    json::Value end = LinkEnds(o, agent->id()).front();
    EXPECT_EQ(Text(end, "level"), "INFO");
    // A close made by the server is logged at INFO level with the reason "server closing".
    EXPECT_EQ(Text(end, "reason"), "server closing");
  }
}

// Every way a link ends leaves one line naming the session and why, a warning only when
// something failed, and nothing of what the link carried, nor the request's query, nor either
// token.
TEST(ConnectorAgentLink, EachLinkEndIsLoggedOnceWithItsReason) {
  LiveOstrel o;
  using Raw = std::unique_ptr<http::WebSocket>;
  // This helper returns void so that ASSERT_THAT can be used inside it.
  const auto send = [](Raw& raw, std::string text) {
    ASSERT_THAT(raw->WriteFragmented(std::move(text), 1024, std::chrono::seconds(5),
                                     base::Clock::now() + std::chrono::seconds(5)),
                IsOk());
  };
  // The close result is ignored; only the logged end matters.
  const auto close = [](Raw& raw, uint16_t code) {
    (void)raw->Close(code, "secret close reason", base::Clock::now() + std::chrono::seconds(20));
  };
  struct Case {
    std::string name;
    // Ends `link`; a newer link it makes goes to `newer`.
    std::function<void(Raw& link, Raw& newer, const std::function<Raw()>& dial)> end;
    std::string level, reason;  // reason: a prefix of the logged one
  };
  // Expected level and reason for each end. Statuses 1000 and "replaced" are INFO, while a fault
  // status, a vanished peer, invalid JSON, or a frame that is neither reply nor operation are
  // WARN. Secret payloads, ids and close reasons are planted to check they stay out of the log.
  Case cases[] = {
      {"the agent closes", [&](Raw& link, auto&, auto&) { close(link, 1000); }, "INFO",
       "closed by the agent (status 1000)"},
      {"the agent closes on a fault", [&](Raw& link, auto&, auto&) { close(link, 1011); }, "WARN",
       "closed by the agent (status 1011)"},
      {"the agent goes away", [](Raw& link, auto&, auto&) { link.reset(); }, "WARN",
       "connection ended without a close frame"},
      {"a malformed message",
       [&](Raw& link, auto&, auto&) {
         send(link, R"({"id":"1","operation":"x","payload":"secret payload)");
       },
       "WARN", std::string(rpc::kErrBadMessage) + ": invalid JSON: "},
      {"neither reply nor operation",
       [&](Raw& link, auto&, auto&) {
         send(link, R"({"id":"secret id","payload":{"k":"secret payload"}})");
       },
       "WARN", rpc::kErrInvalidFrame},
      {"a newer link", [](Raw&, Raw& newer, const auto& dial) { newer = dial(); }, "INFO",
       "replaced by a newer link"},
  };
  // The end of a later link, closed with this status, follows the case's own.
  const std::string later = "closed by the agent (status 4000)";
  std::vector<std::unique_ptr<testsupport::FakeConnector>> agents;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own unlinked agent with its own name, so LinkEnds isolates that case's
    // records.
    auto agent = o.Agent([&] {
      FakeConnectorOptions opt = Unlinked();
      opt.name = "Banco " + c.name;
      return opt;
    }());
    ASSERT_TRUE(agent);
    const std::function<Raw()> dial = [&]() -> Raw {
      // A query of the link's request stays out of the log as well.
      auto raw = http::WebSocket::Dial(o.address(), std::string(kConnectorAgentPath) + "?secret=1",
                                       {}, {{"Authorization", "Bearer " + agent->agentToken()}});
      EXPECT_THAT(raw, IsOk());
      return raw ? std::move(*raw) : nullptr;
    };
    Raw link = dial(), newer;
    ASSERT_TRUE(link);
    // The server makes the link current just after the handshake.
    ASSERT_TRUE(Eventually([&] { return o.Session(*agent).Peer != nullptr; }));
    c.end(link, newer, dial);
    ASSERT_TRUE(Eventually([&] { return !LinkEnds(o, agent->id()).empty(); })) << o.Log();
    // A new link is dialed only if the case did not make one already.
    if (!newer) newer = dial();
    ASSERT_TRUE(newer);
    close(newer, 4000);
    ASSERT_TRUE(Eventually([&] {
      auto ends = LinkEnds(o, agent->id());
      return std::ranges::any_of(ends, [&](const auto& e) { return Text(e, "reason") == later; });
    })) << o.Log();
    std::vector<json::Value> ends = LinkEnds(o, agent->id());
    ASSERT_EQ(ends.size(), 2u) << o.Log();
    EXPECT_EQ(Text(ends[0], "level"), c.level);
    EXPECT_TRUE(Text(ends[0], "reason").starts_with(c.reason)) << Text(ends[0], "reason");
    EXPECT_EQ(Text(ends[0], "connector"), "Banco " + c.name);
    EXPECT_EQ(Text(ends[1], "reason"), later);
    agents.push_back(std::move(agent));
  }
  const std::string log = o.Log();
  // No planted secret, query, close reason, or either token appears anywhere in the log.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  for (const auto& agent : agents) {
    EXPECT_EQ(log.find(agent->agentToken()), std::string::npos);
    EXPECT_EQ(log.find(agent->accessToken()), std::string::npos);
  }
}

// What the log says of ends no test link can be brought to: the agent's close statuses, the
// transport's faults, the link's own bounds, and closes on this side.
TEST(ConnectorAgentLink, LinkEndsAreFailuresUnlessMeant) {
  // Builds a peer-close error with the given status, with secret text in both the message and the
  // close reason; the expected reasons leave that text out.
  const auto close = [](uint16_t code) {
    return base::Error{std::string(http::kErrWebSocketPeerClosed) + " secret", 0,
                       http::WebSocketCloseStatus{code, "secret"}};
  };
  const base::Error closed{http::kErrWebSocketClosed, 0, {}};
  base::Context ended = base::Context::Background().WithCancel();
  ended.Cancel();
  const base::Error cancelled = *ended.Err();
  struct Case {
    std::string name;
    base::Error why;
    bool replaced, closing;
    bool failure;
    std::string reason;
  };
  // Agent statuses 1000, 1001 and 1005 are not failures, but 1002 is, as are transport faults,
  // size and memory bounds, and a full queue. The closed error counts as no failure only when the
  // link was replaced or the server is closing; otherwise it is a failed write. A cancelled
  // context while closing also reads "server closing".
  Case cases[] = {
      {"normal close", close(1000), false, false, false, "closed by the agent (status 1000)"},
      {"going away", close(1001), false, false, false, "closed by the agent (status 1001)"},
      {"no status", close(1005), false, false, false, "closed by the agent (status 1005)"},
      {"protocol error", close(1002), false, false, true, "closed by the agent (status 1002)"},
      {"no close frame", base::Error{http::kErrWebSocketEnded, 0, {}}, false, false, true,
       "connection ended without a close frame"},
      {"reset",
       base::Error{std::string(http::kErrWebSocketLost) + ": Connection reset by peer", 0, {}},
       false, false, true, "websocket: connection failed: Connection reset by peer"},
      {"over the limit", base::Error{http::kErrWebSocketTooBig, 0, {}}, false, false, true,
       http::kErrWebSocketTooBig},
      {"out of memory", base::Error{rpc::kErrOutOfMemory, 0, {}}, false, false, true,
       rpc::kErrOutOfMemory},
      {"busy", rpc::FailureError({rpc::kCodeBusy, rpc::kErrBusyQueueFull}), false, false, true,
       rpc::kErrBusyQueueFull},
      {"replaced", closed, true, false, false, "replaced by a newer link"},
      {"server closing", closed, false, true, false, "server closing"},
      {"application ended", cancelled, false, true, false, "server closing"},
      {"failed write", closed, false, false, true,
       "closed after a write to the agent failed or was cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectorLinkEnd end = DescribeLinkEnd(c.why, c.replaced, c.closing);
    EXPECT_EQ(end.failure, c.failure);
    EXPECT_EQ(end.reason, c.reason);
  }
}

}  // namespace
}  // namespace app
