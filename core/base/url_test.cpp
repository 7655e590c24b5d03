/*
 * Checks SplitURL on a URL using every part, on an IPv6 host, an empty port, an opaque URL and
 * malformed inputs, and checks path escaping, unescaping and their round trip.
 */
#include "core/base/url.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/matchers.h"

namespace base {
namespace {

using testsupport::HasValue;
using testsupport::IsOk;

TEST(URLTest, Split) {
  // The scheme is lower-cased but the host keeps its case, and the ':' in "user:pw" is dropped
  // together with the user part.
  auto p = SplitURL("HTTPS://user:pw@Example.com:0443/a%20b/?#frag");
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->scheme, "https");
  EXPECT_FALSE(p->opaque);
  EXPECT_TRUE(p->has_user);
  EXPECT_EQ(p->host, "Example.com");
  EXPECT_TRUE(p->has_port);
  EXPECT_EQ(p->port, "0443");
  EXPECT_EQ(p->path, "/a%20b/");
  EXPECT_TRUE(p->has_query);
  EXPECT_EQ(p->query, "");
  EXPECT_TRUE(p->has_fragment);
  EXPECT_EQ(p->fragment, "frag");

  p = SplitURL("http://[::1]:80");
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->host, "[::1]");
  EXPECT_EQ(p->port, "80");
  EXPECT_EQ(p->path, "");

  p = SplitURL("http://host:");
  ASSERT_THAT(p, IsOk());
  EXPECT_TRUE(p->has_port);
  EXPECT_EQ(p->port, "");

  p = SplitURL("mailto:someone");
  ASSERT_THAT(p, IsOk());
  EXPECT_TRUE(p->opaque);
  EXPECT_EQ(p->path, "someone");

  for (std::string_view bad : {"", "//host/x", "1http://x", "ht tp://x", "http://x:8a",
                               "http://[::1/x", "http://[::1]x", "http://a\nb"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SplitURL(bad));
  }
}

TEST(URLTest, PathEscapes) {
  // '%' becomes "%25", and '?' and '#' are escaped too, since SplitURL would otherwise cut the
  // path at them.
  EXPECT_EQ(EscapePath("/a b/\xc3\xa8!$&+,:;=@~%?#"), "/a%20b/%C3%A8%21$&+,:;=@~%25%3F%23");
  // One segment keeps nothing that would split it or start parameters, and reads back whole.
  const std::string segment = "/a b/\xc3\xa8!$&+,:;=@~%?#..";
  EXPECT_EQ(EscapePathSegment(segment), "%2Fa%20b%2F%C3%A8%21$&+%2C:%3B=@~%25%3F%23..");
  // A segment escaped and then unescaped gives back exactly its original bytes.
  EXPECT_THAT(UnescapePath(EscapePathSegment(segment)), HasValue(segment));
  auto u = UnescapePath("/a%20b%2F%c3%a8");
  EXPECT_THAT(u, HasValue("/a b/\xc3\xa8"));
  for (std::string_view bad : {"%", "%2", "%zz", "a%2g"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UnescapePath(bad));
  }
}

}  // namespace
}  // namespace base
