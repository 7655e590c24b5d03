/*
 * Tests how release member addresses are built and which sources and members are refused with
 * which error. Fetch tests run against a local TLS server that records every request head. They
 * check bounded reads, the no-cache header, status failures, redirects that are refused without
 * being followed, and a client that does not trust the server.
 */
#include "core/distribution/distribution.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/matchers.h"
#include "tests/support/tlsserver.h"

namespace distribution {
namespace {

using testing::StartsWith;
using testsupport::FailsWith;
using testsupport::HasValue;

// Trailing slashes collapse and an upper-case scheme comes out as https. Spaces and non-ASCII
// bytes are escaped, and a bracketed IPv6 host keeps its port.
TEST(DistributionTest, MemberAddresses) {
  struct Case {
    std::string source, member, url;
  } cases[] = {
      {"https://feed.example/alpha", "release.json", "https://feed.example/alpha/release.json"},
      {"https://feed.example/alpha/", "release.json", "https://feed.example/alpha/release.json"},
      {"https://feed.example/alpha///", "a/b.zip", "https://feed.example/alpha/a/b.zip"},
      {"HTTPS://feed.example:8443", "x", "https://feed.example:8443/x"},
      {"https://feed.example/my%20feed", "new build.zip",
       "https://feed.example/my%20feed/new%20build.zip"},
      {"https://[::1]:9/", "\xc3\xa8.json", "https://[::1]:9/%C3%A8.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " + " + c.member);
    auto url = URL(c.source, c.member);
    EXPECT_THAT(url, HasValue(c.url));
  }
}

// A malformed or non-canonical source gives kErrSource, while a well-formed one holding a . or ..
// segment gives kErrAmbiguousSource.
TEST(DistributionTest, RefusedAddresses) {
  struct Case {
    std::string source, member;
    const char* error;
  } cases[] = {
      {"http://feed.example/a", "x", kErrSource},
      {"https://feed.example/a?x=1", "x", kErrSource},
      {"https://feed.example/a?", "x", kErrSource},
      {"https://feed.example/a#top", "x", kErrSource},
      {"https://user@feed.example/a", "x", kErrSource},
      {"https:///a", "x", kErrSource},
      {"https:feed.example", "x", kErrSource},
      {"https://feed.example/a%2Fb", "x", kErrSource},
      {"https://feed.example/%61", "x", kErrSource},
      {"https://feed.example/a%2", "x", kErrSource},
      {"https://feed.example/a\\b", "x", kErrSource},
      {"https://feed.example/a b", "x", kErrSource},
      {"https://feed.example/a/../b", "x", kErrAmbiguousSource},
      {"https://feed.example/./b", "x", kErrAmbiguousSource},
      {"https://feed.example/a/..", "x", kErrAmbiguousSource},
      {"https://feed.example/a", "", kErrMember},
      {"https://feed.example/a", "/x", kErrMember},
      {"https://feed.example/a", "x//y", kErrMember},
      {"https://feed.example/a", "x/", kErrMember},
      {"https://feed.example/a", "../x", kErrMember},
      {"https://feed.example/a", "x/./y", kErrMember},
      {"https://feed.example/a", "x%2Fy", kErrMember},
      {"https://feed.example/a", "x?y", kErrMember},
      {"https://feed.example/a", "x#y", kErrMember},
      {"https://feed.example/a", "x\\y", kErrMember},
      {"https://feed.example/a", "x\ny", kErrMember},
      {"https://feed.example/a", std::string("x\0y", 3), kErrMember},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " + " + c.member);
    auto url = URL(c.source, c.member);
    EXPECT_THAT(url, FailsWith(c.error));
  }
}

// Builds a minimal HTTP/1.1 answer. An exact Content-Length and "Connection: close" tell the
// client where the body ends. `extra` holds further header lines, each ending in CRLF.
std::string Answer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + body;
}

class FetchTest : public ::testing::Test {
 protected:
  FetchTest()
      : server_([this](const std::string& head) {
          heads_.push_back(head);
          // The path lies between "GET " (four characters) and the next space of the request line.
          std::string path = head.substr(4, head.find(' ', 4) - 4);
          if (path == "/feed/ten.json") return Answer(200, "0123456789");
          if (path == "/feed/moved.json") {
            // The redirect points at a member that would succeed, so a failure can only come from
            // refusing the redirect.
            return Answer(302, "", "Location: https://" + server_.address() + "/feed/ten.json\r\n");
          }
          return Answer(404, "missing");
        }) {
    // Trusts the test server's certificate; the default client does not, as the last test shows.
    client_.RootCAs = server_.certificate();
  }
  // The trailing slash shows that a source ending in '/' joins members without doubling it.
  std::string Source() const { return "https://" + server_.address() + "/feed/"; }

  std::vector<std::string> heads_;
  testsupport::TLSServer server_;
  http::Client client_;
};

TEST_F(FetchTest, BoundedReads) {
  auto ctx = base::Context::Background();
  // A body of exactly the limit passes.
  auto body = Read(ctx, &client_, Source(), "ten.json", 10);
  EXPECT_THAT(body, HasValue("0123456789"));
  ASSERT_EQ(heads_.size(), 1u);
  EXPECT_TRUE(heads_[0].starts_with("GET /feed/ten.json HTTP/1.1\r\n")) << heads_[0];
  EXPECT_NE(heads_[0].find("Cache-Control: no-cache\r\n"), std::string::npos) << heads_[0];

  // One byte over the limit fails.
  body = Read(ctx, &client_, Source(), "ten.json", 9);
  EXPECT_THAT(body, FailsWith(kErrTooLarge));

  body = Read(ctx, &client_, Source(), "gone.json", 100);
  EXPECT_THAT(body, FailsWith("release source HTTP 404"));

  // An invalid member fails while the address is built, before any request is sent.
  body = Read(ctx, &client_, Source(), "../x", 100);
  EXPECT_THAT(body, FailsWith(kErrMember));
}

TEST_F(FetchTest, RedirectsAreRefused) {
  // Even a client that follows redirects itself is not allowed to here.
  bool asked = false;
  // This check would allow the redirect, but Get replaces it on its own copy of the client, so it
  // is never called.
  client_.CheckRedirect = [&](std::string_view) -> base::Status {
    asked = true;
    return {};
  };
  auto resp = Open(base::Context::Background(), &client_, Source(), "moved.json");
  // The client wraps the refusal text with its "Get "url": " prefix.
  EXPECT_THAT(resp, FailsWith("Get \"" + Source() + "moved.json\": release redirects prohibited"));
  EXPECT_FALSE(asked);
  // Only the 302 request was sent; the redirect target was never fetched.
  EXPECT_EQ(heads_.size(), 1u);
}

TEST_F(FetchTest, UntrustedCertificateFails) {
  // A null client means the default one, which does not trust the test certificate, so the fetch
  // fails.
  auto body = Read(base::Context::Background(), nullptr, Source(), "ten.json", 100);
  EXPECT_THAT(body, FailsWith(StartsWith("Get \"" + Source() + "ten.json\": ")));
}

}  // namespace
}  // namespace distribution
