// A GoogleMock matcher for the failures the API answers with:
//   EXPECT_THAT(opened, HasAPIError(404, "project_not_found"));
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <utility>

#include "app/services/api/reply.h"
#include "tests/support/matchers.h"

namespace testsupport {
namespace matchers_internal {

class APIErrorMatcher {
 public:
  APIErrorMatcher(int status, std::string code) : status_(status), code_(std::move(code)) {}

  template <ResultLike R>
  bool MatchAndExplain(const R& r, testing::MatchResultListener* listener) const {
    if (r.has_value()) return false;
    const app::apiError* e = app::AsAPIError(r.error());
    if (e == nullptr) {
      *listener << "which carries no API error";
      return false;
    }
    *listener << "which carries the API error " << e->Status << " "
              << testing::PrintToString(e->Code);
    return e->Status == status_ && e->Code == code_;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "fails with the API error " << status_ << " " << testing::PrintToString(code_);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "does not fail with the API error " << status_ << " " << testing::PrintToString(code_);
  }

 private:
  int status_;
  std::string code_;
};

}  // namespace matchers_internal

// A failure carrying app::apiError (also when wrapped) of HTTP status `status` and code `code`.
inline auto HasAPIError(int status, std::string code) {
  return testing::MakePolymorphicMatcher(
      matchers_internal::APIErrorMatcher(status, std::move(code)));
}

}  // namespace testsupport
