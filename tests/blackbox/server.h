// A running vorn-ostrel for black-box tests: started with options and its own data root, its
// addresses read from its log.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "tests/support/httpclient.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace blackbox {

using testsupport::Http;
using testsupport::HttpAnswer;
using testsupport::HttpCall;

inline const std::string kToken(40, 't');

// A running server with its own data root; its addresses are read from its log.
class Server {
 public:
  Server(const testsupport::TempDir& dir, std::vector<std::string> args,
         std::vector<std::string> env = {}, size_t listeners = 1)
      : root_(dir.Join("state")) {
    args.insert(args.begin(), {"--parent-stdin", "--data-root", root_});
    if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
      args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    }
    process_.emplace(VORN_OSTREL_BINARY, args, env, dir.Join("out"), dir.Join("err"));
    // The servers log the addresses they listen on (the bound only keeps a fault from hanging).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         addresses_.size() < listeners && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      addresses_ = Listening();
    }
  }

  const std::string& address(size_t i = 0) const { return addresses_.at(i); }
  size_t listeners() const { return addresses_.size(); }
  testsupport::Process& process() { return *process_; }

  HttpAnswer Get(const std::string& target,
                 std::vector<std::pair<std::string, std::string>> h = {}) {
    HttpCall call;
    call.target = target;
    call.headers = std::move(h);
    return Http(address(), call);
  }

 private:
  std::vector<std::string> Listening() const {
    std::ifstream log(root_ + "/logs/app.log");
    std::vector<std::string> found;
    for (std::string line; std::getline(log, line);) {
      auto record = json::Parse(line);
      if (!record || !record->IsObject()) continue;
      const json::Value* msg = record->Find("msg");
      const json::Value* addr = record->Find("address");
      if (msg && msg->IsString() && msg->Str() == "listening" && addr && addr->IsString()) {
        found.emplace_back(addr->Str());
      }
    }
    return found;
  }

  std::string root_;
  std::optional<testsupport::Process> process_;
  std::vector<std::string> addresses_;
};

}  // namespace blackbox
