/*
 * Drives Client::Do against a local server whose Serve handler answers by path, and against a TLS
 * server for the https checks. Each test builds a ClientRequest, calls Do, checks the status,
 * final url and headers, and then drains the body through ReadAll. Failures are matched against
 * the "<Method> \"<url>\": <reason>" text that the client builds.
 */
#include "core/http/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/http/testing/testclient.h"
#include "tests/support/matchers.h"
#include "tests/support/tlsserver.h"

namespace http {
namespace {

using testclient::Running;
using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

// Reads the whole body.
base::Result<std::string> ReadAll(ClientResponse& r) {
  std::string out;
  // Reads stop at the first failure or at the first 0, which Read returns at the end of the body;
  // this buffer takes hundreds of reads for the 3 MiB body.
  char buf[7000];
  while (true) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

std::string BigBody() {
  // 3 << 20 is 3145728 bytes, twelve times the 256 KiB the client buffers before it pauses the
  // transfer.
  std::string body(3 << 20, '\0');
  // Letters cycle a to z, so a chunk that is lost, repeated or misplaced makes the comparison
  // fail.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

void Serve(ResponseWriter& w, Request& r) {
  if (r.path == "/big") {
    // Built once and shared by every request for /big.
    static const std::string big = BigBody();
    w.header().Set("Content-Length", std::to_string(big.size()));
    (void)w.Write(big);
  } else if (r.path == "/redirect") {
    w.header().Set("Location", "/final?x=1");
    w.WriteHeader(302);
  } else if (r.path == "/choices" || r.path == "/not-modified" || r.path == "/proxy") {
    // Statuses that carry a Location but are answers of their own.
    int status = r.path == "/choices" ? 300 : (r.path == "/proxy" ? 305 : 304);
    w.header().Set("Location", "/final");
    w.WriteHeader(status);
    // A 304 answer has no body, so nothing is written for it.
    if (status != 304) (void)w.Write("pick one");
  } else if (r.path == "/see-other" || r.path == "/temporary") {
    w.header().Set("Location", "/final?x=2");
    w.WriteHeader(r.path == "/see-other" ? 303 : 307);
  } else if (r.path == "/loop") {
    w.header().Set("Location", "/loop");
    w.WriteHeader(301);
  } else if (r.path == "/same-host" || r.path == "/other-host") {
    // Keeps ":port" from the Host field, so the other-host redirect reaches the same server under
    // the name localhost; the test expects that name to count as a different host.
    std::string port = r.host.substr(r.host.rfind(':'));
    w.header().Set("Location",
                   r.path == "/same-host" ? "/auth" : "http://localhost" + port + "/auth");
    w.WriteHeader(302);
  } else if (r.path == "/auth") {
    (void)w.Write("[" + std::string(r.header.Get("Authorization")) + "]");
  } else if (r.path == "/final") {
    // Echoes the request's Cache-Control, so the test can tell whether the field survived the
    // redirect.
    w.header().Set("X-Seen", std::string(r.header.Get("Cache-Control")));
    (void)w.Write(r.method + " final " + r.raw_query);
  } else if (r.path == "/slow") {
    // Sleeps until the request's context ends, which happens when the client gives up.
    r.context.SleepFor(std::chrono::seconds(60));  // ends when the client leaves
  } else {
    w.WriteHeader(404);
    (void)w.Write("missing");
  }
}

TEST(ClientTest, StatusHeadersAndStreamedBody) {
  Running srv(Serve);
  Client client;
  ClientRequest req;
  req.url = "http://" + srv.addr() + "/big";
  auto r = client.Do(base::Context::Background(), req);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ((*r)->status, 200);
  // The Content-Length the handler set reaches the client unchanged.
  EXPECT_EQ((*r)->header.Get("Content-Length"), std::to_string(BigBody().size()));
  auto body = ReadAll(**r);
  EXPECT_THAT(body, HasValue(BigBody()));

  req.url = "http://" + srv.addr() + "/nothing";
  r = client.Do(base::Context::Background(), req);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ((*r)->status, 404);
  body = ReadAll(**r);
  EXPECT_THAT(body, HasValue("missing"));
  (*r)->Close();
  char c;
  // After Close, Read fails with the closed-body error instead of returning 0.
  EXPECT_FALSE((*r)->Read(&c, 1));
}

TEST(ClientTest, RedirectsFollowedOrRefused) {
  Running srv(Serve);
  ClientRequest req;
  req.url = "http://" + srv.addr() + "/redirect";
  req.header.Set("Cache-Control", "no-cache");
  Client follow;
  auto r = follow.Do(base::Context::Background(), req);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ((*r)->status, 200);
  // url is the effective address after the redirect, query included.
  EXPECT_EQ((*r)->url, "http://" + srv.addr() + "/final?x=1");
  // Cache-Control is not one of the credential fields, so it goes on to the next exchange.
  EXPECT_EQ((*r)->header.Get("X-Seen"), "no-cache");
  EXPECT_EQ(*ReadAll(**r), "GET final x=1");

  Client refuse;
  std::string asked;
  refuse.CheckRedirect = [&](std::string_view next) -> base::Status {
    asked = std::string(next);
    return base::Fail("no redirects here");
  };
  r = refuse.Do(base::Context::Background(), req);
  // The failure names the address that answered with the redirect, because the check runs before
  // the target moves on.
  EXPECT_THAT(r, FailsWith("Get \"" + req.url + "\": no redirects here"));
  // The checker receives the absolute address, not the raw Location.
  EXPECT_EQ(asked, "http://" + srv.addr() + "/final?x=1");
}

TEST(ClientTest, OnlyRedirectStatusesAreFollowed) {
  Running srv(Serve);
  int asked = 0;
  Client client;
  client.CheckRedirect = [&](std::string_view) -> base::Status {
    ++asked;
    return {};
  };
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/choices", 300, "pick one"},
      {"/not-modified", 304, ""},
      {"/proxy", 305, "pick one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClientRequest req;
    req.url = "http://" + srv.addr() + c.path;
    auto r = client.Do(base::Context::Background(), req);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ((*r)->status, c.status);
    EXPECT_EQ((*r)->header.Get("Location"), "/final");
    // A status that is not followed leaves url as the address that was asked.
    EXPECT_EQ((*r)->url, req.url);
    EXPECT_EQ(*ReadAll(**r), c.body);
  }
  // None of the three statuses reached the checker.
  EXPECT_EQ(asked, 0);
}

// 301, 302 and 303 go on as GET, 307 and 308 keep the method; credentials go to their own host
// only; at most 10 redirects are followed.
TEST(ClientTest, WhatARedirectCarriesOn) {
  Running srv(Serve);
  struct Case {
    std::string method, path, body;
  } cases[] = {
      {"POST", "/see-other", "GET final x=2"},
      {"POST", "/temporary", "POST final x=2"},
      {"GET", "/same-host", "[Bearer t]"},
      {"GET", "/other-host", "[]"},
  };
  ClientRequest req;
  // The same Authorization goes with every case; only the same-host redirect keeps it.
  req.header.Set("Authorization", "Bearer t");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    req.method = c.method;
    req.url = "http://" + srv.addr() + c.path;
    auto r = Client().Do(base::Context::Background(), req);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*ReadAll(**r), c.body);
  }
  int asked = 0;
  Client counting;
  counting.CheckRedirect = [&](std::string_view) -> base::Status {
    ++asked;
    return {};
  };
  req.method = "GET";
  req.url = "http://" + srv.addr() + "/loop";
  auto r = counting.Do(base::Context::Background(), req);
  EXPECT_THAT(r, FailsWith("Get \"" + req.url + "\": " + kErrTooManyRedirects));
  // The check runs before the hop limit, so with redirects at hops 0 through 10 it is asked 11
  // times; at hops 10 the limit then refuses.
  EXPECT_EQ(asked, 11);
}

// An answer over TLS may send the client on to another https address, never to plain http.
TEST(ClientTest, RedirectFromHttpsToHttpIsRefused) {
  Running plain(Serve);
  std::string plain_target = "http://" + plain.addr() + "/final";
  // The handler needs the server's own address, which exists only once tls is constructed, so it
  // is set before the first request.
  testsupport::TLSServer* self = nullptr;
  int requests = 0;
  testsupport::TLSServer tls([&](const std::string& head) {
    ++requests;
    // Skips the 4 characters of "GET " in the request line; it holds only for GET requests.
    std::string path = head.substr(4, head.find(' ', 4) - 4);
    std::string location = path == "/down" ? plain_target : "https://" + self->address() + "/ok";
    if (path == "/ok") {
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    }
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  self = &tls;
  Client client;
  client.RootCAs = tls.certificate();
  ClientRequest req;
  req.url = "https://" + tls.address() + "/down";
  auto r = client.Do(base::Context::Background(), req);
  EXPECT_THAT(r, FailsWith("Get \"" + req.url + "\": " + kErrInsecureRedirect));
  // The refusal comes before any second exchange, so the TLS server answered once.
  EXPECT_EQ(requests, 1);

  req.url = "https://" + tls.address() + "/up";
  r = client.Do(base::Context::Background(), req);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ((*r)->status, 200);
  // A redirect from https to another https address is followed.
  EXPECT_EQ((*r)->url, "https://" + tls.address() + "/ok");
  EXPECT_EQ(*ReadAll(**r), "ok");
}

TEST(ClientTest, ContextEndsTheWait) {
  Running srv(Serve);
  ClientRequest req;
  req.url = "http://" + srv.addr() + "/slow";
  base::Context ctx = base::Context::Background().WithCancel();
  // The copy of ctx cancels the same context after 100 ms, while Do is still waiting for the slow
  // handler's headers.
  std::thread cancel([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = Client().Do(ctx, req);
  cancel.join();
  ASSERT_THAT(r, FailsWith("Get \"" + req.url + "\": context canceled"));
  // Wrapping keeps the context's error type, so it can still be recognised as a ContextEnd.
  EXPECT_NE(r.error().As<base::ContextEnd>(), nullptr);
  // Far sooner than the handler's minute: the wait ended with the context.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // The deadline also bounds each poll, since Wait shortens its slice to the time left plus 1 ms.
  auto deadline = base::Context::Background().WithTimeout(std::chrono::milliseconds(100));
  r = Client().Do(deadline, req);
  EXPECT_THAT(r, FailsWith("Get \"" + req.url + "\": context deadline exceeded"));
}

TEST(ClientTest, TransportFailuresNameTheRequest) {
  ClientRequest req;
  req.method = "POST";
  // Port 1 is expected to refuse the connection; the method appears as "Post".
  req.url = "http://127.0.0.1:1/x";
  auto r = Client().Do(base::Context::Background(), req);
  EXPECT_THAT(r, FailsWith(StartsWith("Post \"http://127.0.0.1:1/x\": ")));
  req.url = "ftp://127.0.0.1/x";
  // ftp is outside the "http,https" protocols the client allows, so Do fails.
  EXPECT_FALSE(Client().Do(base::Context::Background(), req));
}

}  // namespace
}  // namespace http
