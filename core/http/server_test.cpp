/*
 * Runs the HTTP server end to end over loopback sockets. Each test starts a server with a handler
 * lambda through Running, writes raw request bytes with the test Client and checks the responses
 * it parses. Most handlers echo request fields back in the body, so the parsing of target, query,
 * host and remote address can be checked from the client side. Where a request body is larger than
 * the socket buffers, a sender thread writes while the main thread reads the answer, so neither
 * side waits for the other.
 */
#include "core/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "core/http/testing/testclient.h"
#include "tests/support/matchers.h"

namespace http {
namespace {

using testclient::Client;
using testclient::Get;
using testclient::Response;
using testclient::Running;
using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::FailsWithErrno;
using testsupport::IsOk;

// Builds a POST with Host: test; each field must end in CRLF, the added CRLF closes the header
// block, and the body is appended with no framing of its own, so any bytes the server does not
// frame as a body would be read as the next request.
std::string Post(std::string_view fields, std::string_view body) {
  return "POST / HTTP/1.1\r\nHost: test\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

TEST(Server, KeepAliveServesSeveralRequestsOnOneConnection) {
  Running srv([](ResponseWriter& w, Request& r) {
    w.header().Set("Content-Type", "text/plain");
    (void)w.Write(r.method + " " + r.path + " q=" + r.raw_query + " host=" + r.host +
                  " from127=" + (r.remote_addr.starts_with("127.0.0.1:") ? "yes" : "no"));
  });
  Client c(srv.addr());
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send(Get("/a%20b?x=" + std::to_string(i))));
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    // The path comes back unescaped while the query stays raw; for i = 1 this is "GET /a b q=x=1
    // host=test from127=yes".
    EXPECT_EQ(r.body, "GET /a b q=x=" + std::to_string(i) + " host=test from127=yes");
    EXPECT_EQ(r.header.Get("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header.Get("Content-Type"), "text/plain");
    // An HTTP/1.1 request is kept alive without asking, so the server adds no Connection field.
    EXPECT_FALSE(r.header.Has("Connection"));
  }
  // Pipelined: both requests in one send, answered in order.
  ASSERT_TRUE(c.Send(Get("/p1") + Get("/p2", "Connection: close\r\n")));
  Response r1 = c.Read();
  Response r2 = c.Read();
  EXPECT_EQ(r1.body, "GET /p1 q= host=test from127=yes");
  EXPECT_EQ(r2.body, "GET /p2 q= host=test from127=yes");
  EXPECT_EQ(r2.header.Get("Connection"), "close");
  EXPECT_TRUE(c.ReadToEOF());
}

// An absolute target names the request's host itself: a Host field beside it does not count.
TEST(Server, AbsoluteTargetGivesPathAndHost) {
  Running srv([](ResponseWriter& w, Request& r) {
    (void)w.Write(r.path + " q=" + r.raw_query + " host=" + r.host);
  });
  struct Case {
    const char* target;
    const char* want;
  };
  // The Host field sent by Get says "test", yet absolute targets report their own authority with
  // case kept. A target with no path gets "/", and a scheme in capitals is accepted.
  const Case cases[] = {
      {"/a?x=1", "/a q=x=1 host=test"},
      {"http://Evil.example:8/a%20b?x=1", "/a b q=x=1 host=Evil.example:8"},
      {"http://[::1]:9?x=1", "/ q=x=1 host=[::1]:9"},
      {"HTTPS://127.0.0.1", "/ q= host=127.0.0.1"},
  };
  Client c(srv.addr());
  ASSERT_TRUE(c.connected());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    ASSERT_TRUE(c.Send(Get(tc.target)));
    EXPECT_EQ(c.Read().body, tc.want);
  }
}

// The body is larger than the socket buffers, so the handler reads while the client still sends.
TEST(Server, StreamsRequestBodies) {
  // 8 << 20 is 8388608 bytes.
  constexpr size_t kSize = 8 << 20;
  Running srv([](ResponseWriter& w, Request& r) {
    std::string buf(65536, '\0');
    uint64_t n = 0, sum = 0;
    for (;;) {
      auto got = r.body->Read(buf.data(), buf.size());
      if (!got) {
        w.WriteHeader(400);
        (void)w.Write(got.error().message);
        return;
      }
      // A read of 0 bytes marks the end of the body; an error is sent back as a 400 carrying its
      // message.
      if (*got == 0) break;
      for (size_t i = 0; i < *got; ++i) sum += static_cast<unsigned char>(buf[i]);
      n += *got;
    }
    (void)w.Write(std::to_string(r.content_length) + " " + std::to_string(n) + " " +
                  std::to_string(sum));
  });
  std::string body(kSize, '\0');
  uint64_t sum = 0;
  for (size_t i = 0; i < kSize; ++i) {
    // i * 7 truncated to a byte gives a varying pattern, so a lost or repeated piece changes the
    // count or the sum the handler reports.
    body[i] = static_cast<char>(i * 7);
    sum += static_cast<unsigned char>(body[i]);
  }
  struct Case {
    const char* name;
    bool chunked;
  };
  for (const Case& tc : {Case{"content-length", false}, Case{"chunked", true}}) {
    SCOPED_TRACE(tc.name);
    Client c(srv.addr());
    // Runs in its own thread because the main thread must read the answer while the body is still
    // being sent.
    std::thread sender([&] {
      if (!tc.chunked) {
        c.Send("POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(kSize) +
               "\r\n\r\n");
        c.Send(body);
        return;
      }
      c.Send("POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n");
      // 8388608 bytes in pieces of 300000 make 28 chunks, the last 288608 bytes long, since substr
      // stops at the end.
      for (size_t off = 0; off < kSize; off += 300000) {
        std::string_view part = std::string_view(body).substr(off, 300000);
        char size[32];
        // The chunk size line is hexadecimal: 300000 becomes "493e0\r\n".
        snprintf(size, sizeof size, "%zx\r\n", part.size());
        c.Send(size);
        c.Send(part);
        c.Send("\r\n");
      }
      // The zero-size chunk and the empty trailer end the body.
      c.Send("0\r\n\r\n");
    });
    Response r = c.Read();
    sender.join();
    EXPECT_EQ(r.status, 200);
    // A chunked request reports content_length as -1, since its length is not announced.
    std::string announced = tc.chunked ? "-1" : std::to_string(kSize);
    EXPECT_EQ(r.body, announced + " " + std::to_string(kSize) + " " + std::to_string(sum));
    // The connection is still good for another request.
    ASSERT_TRUE(c.Send(Get("/next", "Content-Length: 0\r\n")));
    EXPECT_EQ(c.Read().status, 200);
  }
}

// An aborted response ends with the connection: a chunked body never gets its final chunk and a
// declared length is never reached, so the client cannot take the body for complete.
TEST(Server, AbortedResponseCutsTheConnection) {
  Running srv([](ResponseWriter& w, Request& r) {
    // Only /declared fixes a length; /chunked leaves the framing to the server.
    if (r.path == "/declared") w.header().Set("Content-Length", "100000");
    (void)w.Write(std::string(20000, 'a'));
    w.Abort();
    // After Abort every further Write fails.
    EXPECT_FALSE(w.Write("more").has_value());
  });
  for (std::string path : {"/chunked", "/declared"}) {
    SCOPED_TRACE(path);
    Client c(srv.addr());
    ASSERT_TRUE(c.Send(Get(path)));
    Response r = c.Read();
    // The body stops short of its framing, so the client cannot read a complete response.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(c.ReadToEOF());
  }
}

// A route reads at most limit+1 bytes: a longer body is refused, a short one served, and the
// connection stays usable when the rest was small enough to drop.
TEST(Server, HandlerEnforcesItsBodyLimit) {
  constexpr size_t kLimit = 1024;
  Running srv([](ResponseWriter& w, Request& r) {
    // Room for kLimit + 1 = 1025 bytes: reading just past the limit shows the body is too long
    // without reading all of it.
    std::string buf(kLimit + 1, '\0');
    size_t n = 0;
    while (n < buf.size()) {
      auto got = r.body->Read(buf.data() + n, buf.size() - n);
      if (!got || *got == 0) break;
      n += *got;
    }
    if (n > kLimit) {
      w.WriteHeader(413);
      (void)w.Write("too large");
      return;
    }
    (void)w.Write("got " + std::to_string(n));
  });
  struct Case {
    size_t size;
    int status;
    bool kept;  // the connection serves another request afterwards
  };
  // 100 bytes is served; 20000 is refused, but its unread rest is dropped and the connection kept;
  // 4 MiB is refused, and the connection is closed instead of dropping the rest.
  for (const Case& tc : {Case{100, 200, true}, Case{20000, 413, true}, Case{4 << 20, 413, false}}) {
    SCOPED_TRACE(tc.size);
    Client c(srv.addr());
    std::thread sender([&] {
      c.Send("POST /x HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(tc.size) +
             "\r\n\r\n" + std::string(tc.size, 'b'));
    });
    Response r = c.Read();
    EXPECT_EQ(r.status, tc.status);
    if (tc.kept) {
      // The whole body must be sent before the next request goes on the same connection.
      sender.join();
      EXPECT_FALSE(r.header.Has("Connection"));
      ASSERT_TRUE(c.Send(Get("/again")));
      EXPECT_EQ(c.Read().status, 200);
    } else {
      EXPECT_EQ(r.header.Get("Connection"), "close");
      EXPECT_TRUE(c.ReadToEOF());
      // Joined only after EOF, since the sender may still be writing the body until the server
      // closes.
      sender.join();
    }
  }
}

TEST(Server, RefusesMalformedRequestsAndOversizedHeaders) {
  // Counts handler runs; only the two cases expecting 200 should reach it, which also shows no
  // smuggled request was handled.
  std::atomic<int> handled = 0;
  ServerOptions options;
  // A 9000-byte field is over this limit (431), a 7000-byte one under it (200).
  options.max_header_bytes = 8192;
  Running srv(
      [&](ResponseWriter& w, Request&) {
        ++handled;
        (void)w.Write("ok");
      },
      options);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: test\r\n\r\n", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400},
      // A coding list the parser would not frame as a body: what follows must not become a
      // request of its own (the handler would run for it).
      {"unknown coding", Post("Transfer-Encoding: gzip\r\n", Get("/smuggled")), 501},
      {"chunked then gzip", Post("Transfer-Encoding: chunked, gzip\r\n", Get("/smuggled")), 501},
      {"gzip then chunked", Post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501},
      {"coding in two fields",
       Post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 501},
      {"coding and length",
       Post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), 400},
      // HTTP/1.0 knows no codings: its framing cannot be trusted.
      {"chunked over HTTP/1.0",
       "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Get("/smuggled"), 400},
      {"absolute target with a user name",
       "GET http://test@evil.example/ HTTP/1.1\r\nHost: test\r\n\r\n", 400},
      {"absolute target without a host", "GET http:///a HTTP/1.1\r\nHost: test\r\n\r\n", 400},
      {"chunked in capitals", Post("Transfer-Encoding: CHUNKED\r\n", "0\r\n\r\n"), 200},
      {"headers too large", Get("/", "X-Big: " + std::string(9000, 'h') + "\r\n"), 431},
      {"headers just fit", Get("/", "X-Big: " + std::string(7000, 'h') + "\r\n"), 200},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client c(srv.addr());
    ASSERT_TRUE(c.Send(tc.request));
    Response r = c.Read();
    EXPECT_EQ(r.status, tc.status);
    if (tc.status != 200) {
      EXPECT_EQ(r.header.Get("Connection"), "close");
      // The answer runs to the end of the connection: nothing else follows it.
      EXPECT_EQ(r.body, std::to_string(tc.status) + " " + std::string(StatusText(tc.status)));
      EXPECT_TRUE(c.ReadToEOF());
    }
  }
  // Counts only the two accepted cases: chunked in capitals and headers that just fit.
  EXPECT_EQ(handled.load(), 2);
}

TEST(Server, MalformedChunkedBodyFailsTheRead) {
  Running srv([](ResponseWriter& w, Request& r) {
    char buf[64];
    auto got = r.body->Read(buf, sizeof buf);
    w.WriteHeader(400);
    (void)w.Write(got ? "read" : got.error().message);
  });
  Client c(srv.addr());
  ASSERT_TRUE(
      c.Send("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"));
  Response r = c.Read();
  EXPECT_EQ(r.body, kErrBodyMalformed);
  // A body that cannot be framed leaves nowhere for the next request to start, so the connection
  // closes.
  EXPECT_EQ(r.header.Get("Connection"), "close");
  EXPECT_TRUE(c.ReadToEOF());
}

TEST(Server, ResponseFraming) {
  Running srv([](ResponseWriter& w, Request& r) {
    if (r.path == "/small") {
      (void)w.Write("hello");
    } else if (r.path == "/large") {
      // 100 writes of 1000 bytes; the expected framing below is chunked for this case and length
      // for /small.
      for (int i = 0; i < 100; ++i) (void)w.Write(std::string(1000, 'a' + i % 26));
    } else if (r.path == "/declared") {
      // A length the handler sets itself is kept, and the body is sent under it.
      w.header().Set("Content-Length", "100000");
      for (int i = 0; i < 100; ++i) (void)w.Write(std::string(1000, 'a' + i % 26));
    } else if (r.path == "/flushed") {
      (void)w.Write("part1");
      (void)w.Flush();
      (void)w.Write("part2");
    } else if (r.path == "/empty") {
      // A 204 answer carries neither Content-Length nor Transfer-Encoding.
      w.WriteHeader(204);
    } else if (r.path == "/overrun") {
      w.header().Set("Content-Length", "3");
      // "abcd" is past the declared 3 bytes, so this Write fails; the expected body "abc" shows
      // none of its bytes went out, and "no error" is never written.
      auto st = w.Write("abcd");
      (void)w.Write(st ? "no error" : "");
      (void)w.Write("abc");
    }
  });
  std::string large;
  for (int i = 0; i < 100; ++i) large += std::string(1000, 'a' + i % 26);
  struct Case {
    const char* target;
    std::string body;
    const char* framing;  // "length" or "chunked" or "none"
  };
  // /flushed is chunked because its headers are sent before the full body is known; /nothing, with
  // no Write at all, still gets a Content-Length and an empty body.
  const Case cases[] = {
      {"/small", "hello", "length"},  {"/large", large, "chunked"},
      {"/declared", large, "length"}, {"/flushed", "part1part2", "chunked"},
      {"/empty", "", "none"},         {"/overrun", "abc", "length"},
      {"/nothing", "", "length"},
  };
  Client c(srv.addr());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    ASSERT_TRUE(c.Send(Get(tc.target)));
    Response r = c.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, tc.body);
    // Content-Length wins over Transfer-Encoding; with neither field the framing counts as "none".
    std::string framing = r.header.Has("Content-Length")                   ? "length"
                          : r.header.Get("Transfer-Encoding") == "chunked" ? "chunked"
                                                                           : "none";
    EXPECT_EQ(framing, tc.framing);
  }
}

TEST(Server, HeadSendsNoBody) {
  Running srv([](ResponseWriter& w, Request& r) {
    (void)w.Write(r.path == "/big" ? std::string(10000, 'x') : std::string("hello world"));
  });
  Client c(srv.addr());
  ASSERT_TRUE(c.Send("HEAD /small HTTP/1.1\r\nHost: t\r\n\r\n"));
  Response r = c.Read(true);
  EXPECT_EQ(r.status, 200);
  // HEAD reports the length of "hello world", 11, without sending the body.
  EXPECT_EQ(r.header.Get("Content-Length"), "11");
  ASSERT_TRUE(c.Send("HEAD /big HTTP/1.1\r\nHost: t\r\n\r\n"));
  r = c.Read(true);
  EXPECT_EQ(r.status, 200);
  // The larger answer is not announced as chunked either.
  EXPECT_FALSE(r.header.Has("Transfer-Encoding"));
  // Had any body byte been sent, this answer would not parse.
  ASSERT_TRUE(c.Send(Get("/small")));
  r = c.Read();
  EXPECT_EQ(r.body, "hello world");
}

TEST(Server, Http10ClosesUnlessKeptAlive) {
  Running srv([](ResponseWriter& w, Request&) { (void)w.Write("hi"); });
  Client keep(srv.addr());
  // HTTP/1.0 needs no Host field; keep-alive has to be asked for and is echoed back.
  ASSERT_TRUE(keep.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  Response r = keep.Read();
  EXPECT_EQ(r.header.Get("Connection"), "keep-alive");
  // Without keep-alive, the HTTP/1.0 request ends the connection after its answer.
  ASSERT_TRUE(keep.Send("GET / HTTP/1.0\r\n\r\n"));
  r = keep.Read();
  EXPECT_EQ(r.body, "hi");
  EXPECT_EQ(r.header.Get("Connection"), "close");
  EXPECT_TRUE(keep.ReadToEOF());
}

TEST(Server, AnswersExpectContinue) {
  Running srv([](ResponseWriter& w, Request& r) {
    char buf[16];
    // The server writes the interim 100 when the handler first reads the body, so this read waits
    // until the client has sent "data".
    auto got = r.body->Read(buf, sizeof buf);
    (void)w.Write(got ? std::string(buf, *got) : got.error().message);
  });
  Client c(srv.addr());
  ASSERT_TRUE(
      c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  Response interim = c.Read();
  EXPECT_EQ(interim.status, 100);
  // The body is sent only after the interim answer has been read.
  ASSERT_TRUE(c.Send("data"));
  EXPECT_EQ(c.Read().body, "data");
}

TEST(Server, ListenChecksTheAddress) {
  Running srv([](ResponseWriter&, Request&) {});
  auto again = Server::Listen(srv.addr(), [](ResponseWriter&, Request&) {});
  // Binding the server's own address again fails in bind, and the error keeps its errno.
  EXPECT_THAT(again, FailsWith(StartsWith("listen tcp " + srv.addr() + ": bind: ")));
  EXPECT_THAT(again, FailsWithErrno(EADDRINUSE));

  struct Case {
    const char* addr;
    const char* error;  // "" when it binds
  };
  // A port is required, host names are not resolved, brackets and colons are checked, and a port
  // over 65535 is refused; port 0 binds to a free port.
  const Case cases[] = {
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"localhost:0", "listen tcp localhost:0: host is not a literal IP address"},
      {"[::1:0", "address [::1:0: missing ']' in address"},
      {"::1:0", "address ::1:0: too many colons in address"},
      {"127.0.0.1:70000", "listen tcp 127.0.0.1:70000: invalid port"},
      {"127.0.0.1:0", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.addr);
    auto s = Server::Listen(tc.addr, [](ResponseWriter&, Request&) {});
    if (*tc.error == '\0') {
      ASSERT_THAT(s, IsOk());
      EXPECT_TRUE((*s)->Addr().starts_with("127.0.0.1:"));
      // The address reported is the one bound, not the ":0" that was asked for.
      EXPECT_NE((*s)->Addr(), "127.0.0.1:0");
    } else {
      EXPECT_THAT(s, FailsWith(tc.error));
    }
  }
  // IPv6 loopback, where the machine has it.
  if (auto v6 = Server::Listen("[::1]:0", [](ResponseWriter&, Request&) {})) {
    EXPECT_TRUE((*v6)->Addr().starts_with("[::1]:"));
  }
}

}  // namespace
}  // namespace http
