// The server as a user meets it: started with options, talked to over HTTP, stopped by closing
// its standard input.
#include "tests/blackbox/server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"
#include "tests/support/matchers.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "vo/version.h"

namespace {

using blackbox::kToken;
using blackbox::Server;
using testing::HasSubstr;
using testsupport::FailsWith;
using testsupport::Http;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using testsupport::IsOk;

// Each case starts a fresh process in its own temporary folder and expects exit status 1, exactly
// the one given line on standard error, and nothing on standard output. The cases are a
// non-loopback listener with neither token nor --trusted-lan, a token under 32 bytes, one address
// for both listeners, a host list ending in an empty entry, and signer migration without
// --compiler-distribution.
TEST(ServerStartTest, RefusalsEndWithOneLineAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"--listen", "0.0.0.0:0"},
       {},
       "network Ostrel requires VORN_OSTREL_TOKEN or explicit --trusted-lan\n"},
      {{"--listen", "127.0.0.1:0"},
       {"VORN_OSTREL_TOKEN=short-token"},
       "Ostrel token must contain at least 32 bytes\n"},
      {{"--listen", "127.0.0.1:0", "--api-listen", "127.0.0.1:0"},
       {},
       "API and UI listeners must use different addresses\n"},
      {{"--listen", "127.0.0.1:0", "--hosts", "panel.local,"}, {}, "invalid exact Ostrel host\n"},
      {{"--listen", "127.0.0.1:0", "--compiler-signer-from-vault", "--project-writes"},
       {},
       "signer migration requires --project-writes and --compiler-distribution\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    testsupport::TempDir dir;
    std::vector<std::string> args = c.args;
    // These runs use a bare Process, not Server: Server would add --parent-stdin and poll the log
    // for listening addresses for up to 60 seconds, while here only the exit status matters.
    args.insert(args.begin(), {"--data-root", dir.Join("state")});
    testsupport::Process p(VORN_OSTREL_BINARY, args, c.env, dir.Join("out"), dir.Join("err"));
    // The error text is compared whole, trailing newline included, so any extra line also fails
    // the case.
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.Err(), c.err);
    EXPECT_EQ(p.Out(), "");
  }
}

// A data root that is a link is refused before anything is made where it points.
TEST(ServerStartTest, ALinkedDataRootIsRefused) {
  testsupport::TempDir dir;
  // mkdir's mode is masked by the umask, so the chmod sets exactly 0755; the final check can then
  // show the server changed neither the contents nor the permissions of the link's target.
  ASSERT_EQ(::mkdir(dir.Join("real").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.Join("real").c_str(), 0755), 0);
  // The data root handed to the server is the link named state, which points at real.
  ASSERT_EQ(::symlink(dir.Join("real").c_str(), dir.Join("state").c_str()), 0);
  testsupport::Process p(VORN_OSTREL_BINARY,
                         {"--data-root", dir.Join("state"), "--listen", "127.0.0.1:0"}, {},
                         dir.Join("out"), dir.Join("err"));
  EXPECT_EQ(p.Wait(), 1);
  // The message names the link path as given, not the folder it points to.
  EXPECT_EQ(p.Err(), "application data directory cannot be a link: " + dir.Join("state") + "\n");
  // An empty target shows nothing was created through the link.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Join("real")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("real").c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type bits, so any chmod of the target shows up here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(ServerTest, AnswersAndStopsWhenItsInputCloses) {
  testsupport::TempDir dir;
  // A minimal editor build: index.html must answer client routes such as /projects/42/editor, and
  // files under assets are served as they are, as the cases below check.
  std::filesystem::create_directories(dir.Join("ui/assets"));
  dir.WriteFile("ui/index.html", "<!doctype html><title>editor</title>");
  dir.WriteFile("ui/assets/app.js", "console.log(1)");
  // Server adds --parent-stdin, so closing input at the end is the stop request; 4242 comes back
  // as ownerProcessId in the health record.
  Server server(dir, {"--ui-dist", dir.Join("ui"), "--desktop-owner-pid", "4242"});
  // Without a logged address there is nothing to call, so the server's standard error is printed
  // to show why.
  ASSERT_EQ(server.listeners(), 1u) << server.process().Err();

  HttpAnswer health = server.Get("/health");
  ASSERT_EQ(health.status, 200) << health.error;
  // Health answers are JSON, marked nosniff and never cached.
  EXPECT_EQ(health.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(health.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(health.Header("Cache-Control"), "no-store");
  auto record = json::Parse(health.body);
  ASSERT_TRUE(record) << health.body;
  // The Find results are dereferenced unchecked; the ASSERT above only ensures the body parsed.
  EXPECT_EQ(record->Find("status")->Str(), "ok");
  EXPECT_EQ(record->Find("application")->Str(), "Vorn Ostrel API");
  EXPECT_EQ(record->Find("engine")->Str(), "quenn");
  EXPECT_EQ(record->Find("version")->Str(), vo::kVersion);
  // The pid is compared as the number's text, not as a parsed value.
  EXPECT_EQ(record->Find("ownerProcessId")->NumberTextView(), "4242");
  // The body is one JSON value followed by a newline.
  EXPECT_TRUE(health.body.ends_with("}\n"));

  using Headers = std::vector<std::pair<std::string, std::string>>;
  // One request per case, checking the status, a piece of the body that must appear, and nosniff
  // on every answer, refusals and 404 included.
  struct Case {
    std::string name, method, target, host;
    Headers headers;
    int status;
    std::string contains;
  } cases[] = {
      {"foreign host", "GET", "/health", "evil.example", {}, 403, "host_not_allowed"},
      // An absolute target names the host; the Host field beside it does not count.
      {"foreign host in the target",
       "GET",
       "http://evil.example/health",
       "",
       {{"Origin", "http://evil.example"}},
       403,
       "host_not_allowed"},
      {"own host in the target",
       "GET",
       "http://" + server.address() + "/health",
       "evil.example",
       {{"Origin", "http://" + server.address()}},
       200,
       "ok"},
      {"foreign origin",
       "GET",
       "/health",
       "",
       {{"Origin", "http://evil.example"}},
       403,
       "origin_not_allowed"},
      {"own origin", "GET", "/health", "", {{"Origin", "http://" + server.address()}}, 200, "ok"},
      {"preflight", "OPTIONS", "/api/projects", "", {}, 204, ""},
      {"pending API route", "GET", "/api/projects", "", {}, 501, "ostrel_quenn_route_pending"},
      {"preview path", "GET", "/preview/x", "", {}, 501, "ostrel_quenn_route_pending"},
      {"status", "GET", "/api/ostrel/status", "", {}, 200, "\"migrationState\":\"source-unit\""},
      {"shared catalog", "GET", "/api/shared-projects", "", {}, 200, "\"ostrelId\":\"\""},
      {"editor file", "GET", "/assets/app.js", "", {}, 200, "console.log(1)"},
      {"editor route", "GET", "/projects/42/editor", "", {}, 200, "<title>editor</title>"},
      {"missing asset", "GET", "/assets/missing.js", "", {}, 404, "404 page not found\n"},
      {"unknown progress",
       "GET",
       "/api/operations/0b6f3c6e-4b57-4a1c-9d4e-2f0f6f5a1c11",
       "",
       {},
       404,
       "\"error\""},
  };
  // An empty contains, as for the preflight, always matches, because find of an empty string
  // returns 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall call;
    call.method = c.method;
    call.target = c.target;
    call.host = c.host;
    call.headers = c.headers;
    // The connection always goes to server.address(), so the request reaches this server even when
    // the case's Host field or absolute target names another.
    HttpAnswer a = Http(server.address(), call);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_NE(a.body.find(c.contains), std::string::npos) << a.body;
    EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff");
  }

  // Under --parent-stdin closing input is the stop request; a clean stop exits 0 and writes
  // nothing to standard error.
  server.process().CloseInput();
  EXPECT_EQ(server.process().Wait(), 0) << server.process().Err();
  EXPECT_EQ(server.process().Err(), "");
}

// Two listeners on different loopback addresses; passing 2 makes Server wait until both addresses
// appear in the log, and --hosts names the second address.
TEST(ServerTest, TokenAndTwoListeners) {
  testsupport::TempDir dir;
  Server server(dir,
                {"--listen", "127.0.0.1:0", "--api-listen", "127.0.0.2:0", "--hosts", "127.0.0.2"},
                {"VORN_OSTREL_TOKEN=" + kToken}, 2);
  ASSERT_EQ(server.listeners(), 2u) << server.process().Err();
  // On both listeners: no token and a lowercase scheme are both 401, only the exact Bearer form
  // gets 200, and /health answers without any token.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(server.address(i));
    HttpCall status;
    status.target = "/api/ostrel/status";
    EXPECT_EQ(Http(server.address(i), status).status, 401);
    status.headers = {{"Authorization", "bearer " + kToken}};
    EXPECT_EQ(Http(server.address(i), status).status, 401);
    status.headers = {{"Authorization", "Bearer " + kToken}};
    EXPECT_EQ(Http(server.address(i), status).status, 200);
    HttpCall health;
    health.target = "/health";
    EXPECT_EQ(Http(server.address(i), health).status, 200);
  }
  // SIGTERM, like closed input, ends the run with status 0.
  server.process().Signal(SIGTERM);
  EXPECT_EQ(server.process().Wait(), 0) << server.process().Err();
}

TEST(ServerTest, StopLetsARequestInFlightFinish) {
  testsupport::TempDir dir;
  Server server(dir, {});
  ASSERT_EQ(server.listeners(), 1u);
  // A raw socket lets the body be sent in two parts with the stop request between them.
  int fd = testsupport::Dial(server.address());
  ASSERT_GE(fd, 0);
  // Content-Length 10 counts the 5 body bytes sent now ({"a": ) plus the 5 sent after the stop
  // (1234}).
  std::string head = "POST /api/anything HTTP/1.1\r\nHost: " + server.address() +
                     "\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\":";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The answer comes before the body is complete; the stop request arrives while the rest of
  // the body is still on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The stop arrives while the request is still incomplete; the process must still answer this
  // connection before exiting.
  server.process().CloseInput();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string rest = "1234}";
  // The result is left unchecked, since the answer may already have been sent before these bytes
  // arrive.
  send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // Reading until recv returns 0 or an error also shows the server closes the connection after
  // answering.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<size_t>(n));
  close(fd);
  // The route is not served, so 501; what matters is that a whole answer arrived after the stop
  // request.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 501 ")) << answer;
  EXPECT_EQ(server.process().Wait(), 0) << server.process().Err();
}

// A second process asked to listen on the first one's address must exit with status 1 and leave
// the first untouched.
TEST(ServerTest, APortInUseEndsTheRun) {
  testsupport::TempDir first_dir, second_dir;
  Server first(first_dir, {});
  ASSERT_EQ(first.listeners(), 1u);
  // The exact address the first run already holds, port included, so the second run's listen
  // fails.
  testsupport::Process second(
      VORN_OSTREL_BINARY, {"--data-root", second_dir.Join("state"), "--listen", first.address()},
      {}, second_dir.Join("out"), second_dir.Join("err"));
  EXPECT_EQ(second.Wait(), 1);
  // Only that some reason is printed; its wording is not pinned.
  EXPECT_NE(second.Err(), "");
  EXPECT_EQ(first.Get("/health").status, 200);  // the first one goes on
}

// With project writes and a token: the browser's session route needs the token, the agent's link
// carries its own, and the server stops cleanly with a linked agent.
TEST(ServerTest, ConnectorSessionsLinkAndEndWithTheServer) {
  testsupport::TempDir dir;
  Server server(dir, {"--project-writes"}, {"VORN_OSTREL_TOKEN=" + kToken});
  ASSERT_EQ(server.listeners(), 1u) << server.process().Err();

  testsupport::FakeConnectorOptions anonymous;
  // With a token set, an agent that connects without Authorization is refused with 401.
  auto refused = testsupport::FakeConnector::Start(server.address(), anonymous);
  EXPECT_THAT(refused, FailsWith(HasSubstr("401")));

  testsupport::FakeConnectorOptions o;
  o.headers = {{"Authorization", "Bearer " + kToken}};
  o.deflate = true;
  auto agent = testsupport::FakeConnector::Start(server.address(), o);
  ASSERT_THAT(agent, IsOk());
  // The session headers tie the listing request to the agent's link, and the bearer token is added
  // because this server has one.
  auto headers = (*agent)->SessionHeaders();
  headers.emplace_back("Authorization", "Bearer " + kToken);
  HttpAnswer list = server.Get("/api/connectors", headers);
  // Exact body: one connector with the agent's id, the fake's name and online true, then a
  // newline.
  EXPECT_EQ(list.body, R"({"connectors":[{"id":")" + (*agent)->id() +
                           R"(","name":"Test Connector","online":true}]})"
                           "\n");

  server.process().CloseInput();
  EXPECT_EQ(server.process().Wait(), 0) << server.process().Err();
  // Eventually polls, since the agent may see its link end only after the process has exited.
  EXPECT_TRUE(testsupport::Eventually([&] { return !(*agent)->Ended().empty(); }));
}

}  // namespace

namespace {

// The import working folders in the cache of the data root `state`.
std::vector<std::string> ImportFolders(const std::string& state) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload makes a missing cache folder yield an empty list instead of throwing,
  // so callers can poll before the folder exists.
  for (const auto& e : std::filesystem::directory_iterator(state + "/cache", ec)) {
    // Only names starting with project-import- count, and they are returned without their path.
    if (e.path().filename().string().starts_with("project-import-")) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

// A server killed while an import streams in leaves its working folder; the next start removes
// it, and what killed writes left in the vault goes too.
TEST(ServerTest, ARestartAfterAKilledImportLeavesNoWorkingFolder) {
  testsupport::TempDir dir;
  const std::string state = dir.Join("state");
  {
    // The block ends the first Server's scope before the second one is made in the same folder.
    Server server(dir, {"--project-writes"});
    ASSERT_EQ(server.listeners(), 1u) << server.process().Err();
    auto agent = testsupport::FakeConnector::Start(server.address());
    ASSERT_THAT(agent, IsOk());
    // The archive arrives slowly: headers, a few bytes, then nothing.
    const int fd = testsupport::Dial(server.address());
    ASSERT_GE(fd, 0);
    // Content-Length 1000000 while only three body bytes follow, so the import stays open with its
    // working folder in place.
    std::string request = "POST /api/projects/import HTTP/1.1\r\nHost: " + server.address() +
                          "\r\nContent-Type: application/gzip\r\nContent-Length: 1000000\r\n"
                          "X-Vorn-Project-Storage: connector\r\n";
    // The import asks for connector storage and carries the agent's session headers.
    for (const auto& [k, v] : (*agent)->SessionHeaders()) request += k + ": " + v + "\r\n";
    request += "\r\n\x1f\x8b\x08";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // Exactly one working folder shows the import began before the kill.
    ASSERT_TRUE(testsupport::Eventually([&] { return ImportFolders(state).size() == 1; }));
    server.process().Signal(SIGKILL);
    // A process killed by a signal reports 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(server.process().Wait(), 128 + SIGKILL);
    ::close(fd);
  }
  // The killed run left its folder behind, so its removal below can only come from the next start.
  ASSERT_EQ(ImportFolders(state).size(), 1u);
  // Written after the kill, so only the restart can remove it.
  std::ofstream(state + "/data/vault/.pending-0b6f3c6e-4b57-4a1c-9d4e-2f0f6f5a1c11") << "sealed";

  // The log of the first run already names an address, so the listeners say nothing of this
  // start: wait for its sweep as long as a loaded machine may need to start the server.
  Server again(dir, {"--project-writes"});
  ASSERT_EQ(again.listeners(), 1u) << again.process().Err();
  constexpr std::chrono::seconds kStart(60);
  EXPECT_TRUE(testsupport::Eventually([&] { return ImportFolders(state).empty(); }, kStart));
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        return !std::filesystem::exists(
            state + "/data/vault/.pending-0b6f3c6e-4b57-4a1c-9d4e-2f0f6f5a1c11");
      },
      kStart));
  again.process().CloseInput();
  EXPECT_EQ(again.process().Wait(), 0) << again.process().Err();
}

}  // namespace

namespace {

// A server killed during a staging leaves its download beside the cache and its unpacked folder
// beside the releases; the next start removes both and keeps the installed releases.
TEST(ServerTest, ARestartAfterAKilledStagingLeavesNoDownloadOrUnpackedFolder) {
  testsupport::TempDir dir;
  const std::string state = dir.Join("state");
  {
    // The first run is killed at once; it only has to leave the data root with its cache folder,
    // into which the download is written below.
    Server server(dir, {});
    ASSERT_EQ(server.listeners(), 1u) << server.process().Err();
    server.process().Signal(SIGKILL);
    EXPECT_EQ(server.process().Wait(), 128 + SIGKILL);
  }
  // A hidden .download- file in the cache and a hidden .new- folder in releases are the leftovers,
  // and a plain release folder sits beside them as the installed one.
  const std::string download = state + "/cache/.download-5f1c2a9b7e3d4c60.zip";
  const std::string unpacked = state + "/releases/.new-0a1b2c3d4e5f6071";
  const std::string installed = state + "/releases/0.9.0-1f2e3d4c5b6a7988";
  // 64 KiB of data, since 1 << 16 = 65536 bytes.
  std::ofstream(download) << std::string(1 << 16, 'z');
  // Both folders get the same files, so only their names tell the leftover from the installed
  // release.
  for (const std::string& folder : {unpacked, installed}) {
    std::filesystem::create_directories(folder + "/Application");
    std::ofstream(folder + "/Application/vorn-ostrel-desktop") << "#!/bin/sh\n";
    std::ofstream(folder + "/release.json") << "{}";
  }

  Server again(dir, {});
  ASSERT_EQ(again.listeners(), 1u) << again.process().Err();
  constexpr std::chrono::seconds kStart(60);
  // Both leftovers must go; the installed release is then read back byte for byte to show it was
  // kept.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return !std::filesystem::exists(download) && !std::filesystem::exists(unpacked); },
      kStart));
  EXPECT_EQ(testsupport::ReadWholeFile(installed + "/Application/vorn-ostrel-desktop"),
            "#!/bin/sh\n");
  EXPECT_EQ(testsupport::ReadWholeFile(installed + "/release.json"), "{}");
  again.process().CloseInput();
  EXPECT_EQ(again.process().Wait(), 0) << again.process().Err();
}

}  // namespace
