#include "core/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace base {
namespace {

TEST(ErrorTest, SysErrorsTakeTheirKindFromTheNumber) {
  struct Case {
    int errnum;
    Code code;
  };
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
  all.Add(Status{});
  all.Add(Fail(Code::kLimit, "too big"));
  all.Add(Fail("later"));
  Status joined = std::move(all).Result();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "too big; later");
  EXPECT_EQ(joined.error().code, Code::kLimit);
}

}  // namespace
}  // namespace base
