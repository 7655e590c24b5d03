/*
 * TLSServer calls Answer with each request head. Answer logs the path and copies the member under
 * mu_. It then waits out the member's delay and any hold, and builds a raw HTTP response whose
 * Content-Length follows the member's Length mode. The destructor sets stopping_, which cuts those
 * waits short.
 */
#include "tests/support/release_feed.h"

#include <thread>

namespace testsupport {
namespace {

constexpr std::string_view kPrefix = "/feed/";

// Every response closes the connection and uses the fixed reason text "Status". The stated length
// may differ from the body's.
std::string Response(int status, const std::string& extra, std::string_view body, int64_t stated,
                     bool state_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\n";
  out += extra;
  if (state_length) out += "Content-Length: " + std::to_string(stated) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

}  // namespace

// Members are built in declaration order and server_ is declared last, so the map and lock exist
// before any request can reach Answer.
ReleaseFeed::ReleaseFeed() : server_([this](const std::string& head) { return Answer(head); }) {}

// stopping_ is set before server_ is destroyed, so any Answer still waiting leaves its loops.
ReleaseFeed::~ReleaseFeed() { stopping_ = true; }

std::string ReleaseFeed::base() const { return "https://" + server_.address() + "/feed"; }

void ReleaseFeed::Set(const std::string& member, FeedMember m) {
  std::lock_guard lock(mu_);
  members_[member] = std::move(m);
}

void ReleaseFeed::Put(const std::string& member, std::string body) {
  FeedMember m;
  m.body = std::move(body);
  Set(member, std::move(m));
}

void ReleaseFeed::Remove(const std::string& member) {
  std::lock_guard lock(mu_);
  members_.erase(member);
}

void ReleaseFeed::Delay(const std::string& member, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  // at() throws unless the member was set first.
  members_.at(member).delay = d;
}

std::vector<std::string> ReleaseFeed::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

void ReleaseFeed::ClearAsked() {
  std::lock_guard lock(mu_);
  asked_.clear();
}

void ReleaseFeed::Hold(const std::string& member) {
  std::lock_guard lock(mu_);
  held_.insert(member);
}

void ReleaseFeed::LetGo(const std::string& member) {
  std::lock_guard lock(mu_);
  held_.erase(member);
}

std::string ReleaseFeed::Answer(const std::string& head) {
  // "GET /feed/member HTTP/1.1"
  const size_t start = head.find(' ') + 1;
  std::string path = head.substr(start, head.find(' ', start) - start);
  if (path.starts_with(kPrefix)) path = path.substr(kPrefix.size());
  FeedMember m;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    asked_.push_back(path);
    if (auto it = members_.find(path); it != members_.end()) {
      // The member is copied so the lock is not held while waiting; changes made after this point
      // do not affect this answer.
      m = it->second;
      found = true;
    }
  }
  // An unknown path still appears in the log and gets a 404 with an empty body and Content-Length
  // 0.
  if (!found) return Response(404, "", "", 0, true);
  // The wait ends early when the feed goes away, so a test never waits for it.
  for (auto until = std::chrono::steady_clock::now() + m.delay;
       !stopping_ && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The hold is checked under the lock every 5 ms, so LetGo from the test thread releases the
  // request within about that time.
  const auto held = [&] {
    std::lock_guard lock(mu_);
    return held_.contains(path);
  };
  while (!stopping_ && held()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string extra = m.location.empty() ? "" : "Location: " + m.location + "\r\n";
  const auto size = static_cast<int64_t>(m.body.size());
  switch (m.length) {
    case FeedMember::Length::kMissing:
      return Response(m.status, extra, m.body, 0, false);
    case FeedMember::Length::kWrong:
      // A body of 100 bytes with a lengthDelta of 10 states 110.
      return Response(m.status, extra, m.body, size + m.lengthDelta, true);
    case FeedMember::Length::kCut:
      // A body of 100 bytes sends only 50 while stating 100.
      return Response(m.status, extra, std::string_view(m.body).substr(0, m.body.size() / 2), size,
                      true);
    case FeedMember::Length::kStated:
      break;
  }
  return Response(m.status, extra, m.body, size, true);
}

}  // namespace testsupport
