/*
 * Implements the in-memory test doubles: StringBody serves a fixed string through BodyReader,
 * Recorder keeps the first status with a snapshot of the headers, and NewRequest builds a Request
 * around a StringBody.
 */
#include "core/http/testing/recorder.h"

#include <algorithm>
#include <cstring>

namespace http::test {

namespace {

class StringBody : public BodyReader {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // Returns 0 once every byte has been read.
    size_t take = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace

void Recorder::WriteHeader(int s) {
  // Later calls are ignored, so the first status and header snapshot stay.
  if (status != 0) return;
  status = s;
  sent = header_;
}

base::Status Recorder::Write(std::string_view data) {
  if (status == 0) WriteHeader(200);
  body += data;
  return {};
}

TestRequest NewRequest(std::string_view method, std::string_view target, std::string_view body) {
  TestRequest t;
  t.req.method = std::string(method);
  t.req.target = std::string(target);
  // "/a?x=1" gives path "/a" and raw_query "x=1"; with no '?', substr(0, npos) keeps the whole
  // target.
  size_t q = target.find('?');
  t.req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) t.req.raw_query = std::string(target.substr(q + 1));
  t.req.host = "127.0.0.1:18308";
  t.req.remote_addr = "127.0.0.1:50000";
  t.req.content_length = static_cast<int64_t>(body.size());
  t.reader = std::make_unique<StringBody>(std::string(body));
  // The pointer stays valid when TestRequest moves, since the unique_ptr's object does not move.
  t.req.body = t.reader.get();
  return t;
}

}  // namespace http::test
