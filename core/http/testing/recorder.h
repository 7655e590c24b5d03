// Testing handlers without sockets: a response writer that records, and requests made in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http.h"

namespace http::test {

// Records what a handler writes.
class Recorder : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void WriteHeader(int status) override;
  base::Status Write(std::string_view data) override;
  base::Status Flush() override { return {}; }
  void Abort() override { aborted = true; }
  void ReportFailure(std::string_view cause) override { failures.emplace_back(cause); }

  int status = 0;  // 0 until written; Write alone records 200
  Header sent;     // the headers as they were when the status was written
  std::string body;
  bool aborted = false;               // Abort was called
  std::vector<std::string> failures;  // the causes ReportFailure was given

 private:
  Header header_;
};

// A request as a server would hand it over, with `body` readable through req.body. The reader
// lives as long as the returned object.
struct TestRequest {
  Request req;
  std::unique_ptr<BodyReader> reader;
};
TestRequest NewRequest(std::string_view method, std::string_view target,
                       std::string_view body = "");

}  // namespace http::test
