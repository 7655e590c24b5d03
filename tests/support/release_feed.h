// A release feed for tests of outgoing feed requests: an HTTPS server on 127.0.0.1 (a
// TLSServer) answering GET requests below "/feed/" from a map of members, each with its own
// status, redirect, delay and Content-Length behaviour, and a log of the members asked.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tlsserver.h"

namespace testsupport {

struct FeedMember {
  enum class Length {
    kStated,   // the body's own length
    kMissing,  // no Content-Length: the body ends when the connection closes
    kWrong,    // the body's length plus `lengthDelta`
    kCut,      // the full length stated, only the first half of the body sent
  };
  std::string body;
  int status = 200;
  std::string location;  // a Location header when not empty
  std::chrono::milliseconds delay{0};
  Length length = Length::kStated;
  int64_t lengthDelta = 0;
};

class ReleaseFeed {
 public:
  ReleaseFeed();
  ~ReleaseFeed();

  // The feed's base address, "https://127.0.0.1:<port>/feed".
  std::string base() const;
  // The server's certificate, to trust it.
  const std::string& certificate() const { return server_.certificate(); }

  // Serves `member` (a path below the base) as `m`, or `body` with status 200; unknown members
  // answer 404.
  void Set(const std::string& member, FeedMember m);
  void Put(const std::string& member, std::string body);
  void Remove(const std::string& member);
  // Answers the member served now after `d`.
  void Delay(const std::string& member, std::chrono::milliseconds d);
  // Requests of `member` wait, asked but unanswered, until it is let go (or the feed ends).
  void Hold(const std::string& member);
  void LetGo(const std::string& member);
  // The members asked so far, in order (paths below the base; other paths as they came).
  std::vector<std::string> Asked() const;
  void ClearAsked();

 private:
  std::string Answer(const std::string& head);

  mutable std::mutex mu_;
  std::map<std::string, FeedMember> members_;
  std::vector<std::string> asked_;
  std::set<std::string> held_;
  std::atomic<bool> stopping_{false};
  TLSServer server_;
};

}  // namespace testsupport
