/*
 * Table-driven tests pin down SplitHostPort's split results and exact error messages, and
 * ClassifyIP's three outcomes, across bracket placement, zones, leading zeros and embedded NUL
 * bytes. Each case runs under SCOPED_TRACE so a failure names its input.
 */
#include "core/http/hostport.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/matchers.h"

namespace http {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// Inputs with a reason must fail with exactly that message; the others must split into the given
// host and port.
TEST(SplitHostPort, Cases) {
  struct Case {
    std::string in;
    std::string host, port;
    std::string reason;  // empty: splits
  };
  // The order of the checks shows in cases such as "[foo]bar:baz": a ']' not standing before the
  // last ':' yields a missing port before any bracket check runs.
  const Case cases[] = {
      {"localhost:80", "localhost", "80", ""},
      {"127.0.0.1:18308", "127.0.0.1", "18308", ""},
      {"127.0.0.1:", "127.0.0.1", "", ""},
      {":80", "", "80", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%lo0]:80", "fe80::1%lo0", "80", ""},
      {"[]:80", "", "80", ""},
      {"[localhost]:80", "localhost", "80", ""},
      {"", "", "", kErrMissingPort},
      {"127.0.0.1", "", "", kErrMissingPort},
      {"[::1]", "", "", kErrMissingPort},
      {"[foo:bar]", "", "", kErrMissingPort},
      {"[foo:bar]baz", "", "", kErrMissingPort},
      {"[foo]bar:baz", "", "", kErrMissingPort},
      {"::1", "", "", kErrTooManyColons},
      {"fe80::1%lo0:80", "", "", kErrTooManyColons},
      {"[foo]:[bar]:baz", "", "", kErrTooManyColons},
      {"[::1:80", "", "", kErrMissingBracket},
      {"[foo]:[bar]baz", "", "", kErrUnexpectedOpen},
      {"foo[bar]:baz", "", "", kErrUnexpectedOpen},
      {"foo]bar:baz", "", "", kErrUnexpectedClose},
      {"localhost:18308", "localhost", "18308", ""},
      {"LOCALHOST:18308", "LOCALHOST", "18308", ""},
      {"[::1]:18308", "::1", "18308", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"host:", "host", "", ""},
      {"localhost", "", "", kErrMissingPort},
      {"::1:80", "", "", kErrTooManyColons},
      {"[::1]:80:90", "", "", kErrTooManyColons},
      {"[::1]x:80", "", "", kErrMissingPort},
      {"a[b:80", "", "", kErrUnexpectedOpen},
      {"a]b:80", "", "", kErrUnexpectedClose},
      {"[a[b]:80", "", "", kErrUnexpectedOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = SplitHostPort(c.in);
    // The expected text mirrors AddrError: the reason alone for empty input, else "address <in>:
    // <reason>", so a changed prefix fails every error case.
    if (!c.reason.empty()) {
      EXPECT_THAT(got, FailsWith(c.in.empty() ? c.reason : "address " + c.in + ": " + c.reason));
      continue;
    }
    // ASSERT ends the whole test on failure, skipping later cases, so got-> is never read from a
    // failed result.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

TEST(ClassifyIP, Cases) {
  struct Case {
    std::string host;
    LiteralIP want;
  };
  const Case cases[] = {
      {"127.0.0.1", LiteralIP::kLoopback},
      {"127.255.255.254", LiteralIP::kLoopback},
      {"::1", LiteralIP::kLoopback},
      {"0:0:0:0:0:0:0:1", LiteralIP::kLoopback},
      {"::ffff:127.0.0.1", LiteralIP::kLoopback},
      {"0.0.0.0", LiteralIP::kOther},
      {"::", LiteralIP::kOther},
      {"128.0.0.1", LiteralIP::kOther},
      {"10.0.0.1", LiteralIP::kOther},
      {"::2", LiteralIP::kOther},
      {"::ffff:10.0.0.1", LiteralIP::kOther},
      {"fe80::1", LiteralIP::kOther},
      {"", LiteralIP::kNotIP},
      {"localhost", LiteralIP::kNotIP},
      {"127.0.0", LiteralIP::kNotIP},
      {"127.0.0.1.", LiteralIP::kNotIP},
      {"127.000.0.1", LiteralIP::kNotIP},
      {"[::1]", LiteralIP::kNotIP},
      {"fe80::1%eth0", LiteralIP::kNotIP},
      {std::string("127.0.0.1\0x", 11), LiteralIP::kNotIP},
      {"127.9.8.7", LiteralIP::kLoopback},
      {"::ffff:127.0.0.2", LiteralIP::kLoopback},
      {"127.0.0.01", LiteralIP::kNotIP},
      {std::string("127.0.0.1\0", 10), LiteralIP::kNotIP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ClassifyIP(c.host), c.want);
  }
}

}  // namespace
}  // namespace http
