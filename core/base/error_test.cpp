/*
 * Checks that SysError keeps the OS number and maps it to a kind, and that Wrap and Failures keep
 * the first failure's kind while combining messages.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/matchers.h"

namespace base {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;

TEST(ErrorTest, SysErrorsTakeTheirKindFromTheNumber) {
  struct Case {
    int errnum;
    Code code;
  };
  // EACCES is not in the mapping and so lands on the default kUnknown.
  const Case cases[] = {
      {ENOENT, Code::kNotFound},          {EEXIST, Code::kConflict}, {ENOSPC, Code::kLimit},
      {ECONNREFUSED, Code::kUnavailable}, {EACCES, Code::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnum);
    Error e = SysError("open x", c.errnum);
    EXPECT_EQ(e.sys, c.errnum);
    EXPECT_EQ(e.code, c.code);
  }
}

TEST(ErrorTest, WrappingAndJoiningKeepTheFirstKind) {
  Error e = Wrap(Fail(Code::kConflict, "taken").error(), "lock");
  EXPECT_EQ(e.message, "lock: taken");
  EXPECT_EQ(e.code, Code::kConflict);

  Failures all;
  // The successful status adds nothing, so the joined message starts with the first failure. The
  // later kUnknown failure leaves the kind at kLimit.
  all.Add(Status{});
  all.Add(Fail(Code::kLimit, "too big"));
  all.Add(Fail("later"));
  Status joined = std::move(all).Result();
  EXPECT_THAT(joined, FailsWith("too big; later"));
  EXPECT_THAT(joined, FailsWithCode(Code::kLimit));
}

}  // namespace
}  // namespace base
