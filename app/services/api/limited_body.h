// A request body that fails once more than a bound has been read, for uploads that stream.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/error.h"
#include "core/http/http.h"

namespace app {

class LimitedBody final : public http::BodyReader {
 public:
  // Reads `body`; past `limit` bytes every read fails with kLimit and `message`.
  LimitedBody(http::BodyReader* body, int64_t limit, std::string message)
      : body_(body), limit_(limit), message_(std::move(message)) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    auto got = body_->Read(p, n);
    if (!got) return got;
    read_ += static_cast<int64_t>(*got);
    if (read_ > limit_) {
      over_ = true;
      return base::Fail(base::Code::kLimit, message_);
    }
    return got;
  }
  // Whether the body went past the limit.
  bool over() const { return over_; }

 private:
  http::BodyReader* body_;
  int64_t limit_;
  std::string message_;
  int64_t read_ = 0;
  bool over_ = false;
};

}  // namespace app
