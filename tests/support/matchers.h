// GoogleMock matchers for base::Result and base::Status, so that a check reads as the rule it
// tests and a failed check prints the error it met:
//   ASSERT_THAT(opened, IsOk());                  // stops the test before *opened is used
//   EXPECT_THAT(parsed, HasValue(42));
//   EXPECT_THAT(read, FailsWith(kErrTooLarge));   // or FailsWith(HasSubstr("too large"))
//   EXPECT_THAT(opened, FailsWithCode(base::Code::kNotFound));
//   EXPECT_THAT(opened, FailsWithErrno(ENOENT));
#pragma once

#include <gmock/gmock.h>

#include <concepts>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/error.h"

// GoogleTest finds these printers by argument-dependent lookup, so they live beside the types.
namespace base {

inline void PrintTo(Code code, std::ostream* os) {
  switch (code) {
    case Code::kUnknown:
      *os << "kUnknown";
      return;
    case Code::kNotFound:
      *os << "kNotFound";
      return;
    case Code::kInvalid:
      *os << "kInvalid";
      return;
    case Code::kConflict:
      *os << "kConflict";
      return;
    case Code::kLimit:
      *os << "kLimit";
      return;
    case Code::kUnavailable:
      *os << "kUnavailable";
      return;
    case Code::kCanceled:
      *os << "kCanceled";
      return;
    case Code::kDeadline:
      *os << "kDeadline";
      return;
  }
  *os << "Code(" << static_cast<int>(code) << ")";
}

// The message, then the kind and the OS error number when there are any.
inline void PrintTo(const Error& e, std::ostream* os) {
  *os << testing::PrintToString(e.message);
  if (e.code != Code::kUnknown) {
    *os << " (";
    PrintTo(e.code, os);
    *os << ")";
  }
  if (e.sys != 0) *os << " (errno " << e.sys << ")";
}

template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (!r.has_value()) {
    *os << "failed with ";
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "succeeded";
  } else {
    *os << "succeeded with " << testing::PrintToString(*r);
  }
}

}  // namespace base

namespace testsupport {
namespace matchers_internal {

// base::Result, base::Status and the std::expected they are made of.
template <class R>
concept ResultLike = requires(const R& r) {
  { r.has_value() } -> std::convertible_to<bool>;
  { r.error() } -> std::convertible_to<const base::Error&>;
};

class IsOkMatcher {
 public:
  template <ResultLike R>
  bool MatchAndExplain(const R& r, testing::MatchResultListener*) const {
    return r.has_value();
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeds"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "fails"; }
};

// A failure whose error's field `name` matches `inner`.
template <class F>
class FailsMatcher {
 public:
  FailsMatcher(const char* name, F base::Error::*field, testing::Matcher<const F&> inner)
      : name_(name), field_(field), inner_(std::move(inner)) {}

  template <ResultLike R>
  bool MatchAndExplain(const R& r, testing::MatchResultListener* listener) const {
    if (r.has_value()) return false;
    return inner_.MatchAndExplain(r.error().*field_, listener);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "fails, and its " << name_ << " ";
    inner_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "succeeds, or its " << name_ << " ";
    inner_.DescribeNegationTo(os);
  }

 private:
  const char* name_;
  F base::Error::*field_;
  testing::Matcher<const F&> inner_;
};

// Made for each result type, since the value's matcher depends on the value's type.
template <class M>
class HasValueMatcher {
 public:
  explicit HasValueMatcher(M inner) : inner_(std::move(inner)) {}

  template <ResultLike R>
  operator testing::Matcher<R>() const {  // NOLINT: converts as GoogleMock's own matchers do
    return testing::Matcher<R>(new Impl<const R&>(inner_));
  }

 private:
  template <class R>
  class Impl : public testing::MatcherInterface<R> {
   public:
    using Value = typename std::remove_cvref_t<R>::value_type;
    explicit Impl(const M& inner) : inner_(testing::MatcherCast<const Value&>(inner)) {}

    bool MatchAndExplain(R r, testing::MatchResultListener* listener) const override {
      if (!r.has_value()) return false;
      return inner_.MatchAndExplain(*r, listener);
    }
    void DescribeTo(std::ostream* os) const override {
      *os << "succeeds with a value that ";
      inner_.DescribeTo(os);
    }
    void DescribeNegationTo(std::ostream* os) const override {
      *os << "fails, or succeeds with a value that ";
      inner_.DescribeNegationTo(os);
    }

   private:
    testing::Matcher<const Value&> inner_;
  };

  M inner_;
};

}  // namespace matchers_internal

// A Result or Status that succeeded.
inline auto IsOk() { return testing::MakePolymorphicMatcher(matchers_internal::IsOkMatcher()); }

// A Result that succeeded with a value matching `m` (a value means equal to it).
template <class M>
auto HasValue(M m) {
  return matchers_internal::HasValueMatcher<M>(std::move(m));
}

// A failure whose message matches `m`: a text means equal to it; HasSubstr, StartsWith... work.
template <class M>
auto FailsWith(M m) {
  return testing::MakePolymorphicMatcher(matchers_internal::FailsMatcher<std::string>(
      "message", &base::Error::message, testing::MatcherCast<const std::string&>(std::move(m))));
}

// A failure of kind `code`.
inline auto FailsWithCode(base::Code code) {
  return testing::MakePolymorphicMatcher(
      matchers_internal::FailsMatcher<base::Code>("code", &base::Error::code, testing::Eq(code)));
}

// A failure of an OS call that met the error number `errnum`.
inline auto FailsWithErrno(int errnum) {
  return testing::MakePolymorphicMatcher(
      matchers_internal::FailsMatcher<int>("errno", &base::Error::sys, testing::Eq(errnum)));
}

}  // namespace testsupport
