#include "core/rpc/peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/http/testing/testclient.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace rpc {
namespace {

using http::testclient::Running;
using testsupport::FailsWith;
using testsupport::IsOk;

base::Context Soon() { return base::Context::Background().WithTimeout(std::chrono::seconds(20)); }

// A gate that holds inbound operations until opened, counting those that wait.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool opened = false;
  int waiting = 0;
  void Wait() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return opened; });
  }
  void AwaitWaiting(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    opened = true;
    cv.notify_all();
  }
};

// The server side: a peer per accepted WebSocket, running until its link ends. The peer is
// released before the server that carries its connection, as the transport requires.
struct ServerSide {
  Handler handler;
  std::chrono::milliseconds stall_timeout;
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<Peer> peer;
  std::optional<std::string> ended;
  std::unique_ptr<Running> srv;

  explicit ServerSide(Handler h, std::chrono::milliseconds stall = kStallTimeout)
      : handler(std::move(h)), stall_timeout(stall) {
    srv = std::make_unique<Running>([this](http::ResponseWriter& w, http::Request& r) {
      auto ws = http::WebSocket::Accept(w, r);
      if (!ws) return;
      auto p = New(std::move(*ws), stall_timeout);
      {
        std::lock_guard lock(mu);
        peer = p;
      }
      cv.notify_all();
      auto st = p->Run(r.context, handler);
      std::lock_guard lock(mu);
      ended = st ? "ok" : st.error().message;
      cv.notify_all();
    });
  }
  ~ServerSide() {
    std::shared_ptr<Peer> p = AwaitPeer();
    if (p) {
      p->Close();
      AwaitEnd();
      std::lock_guard lock(mu);
      peer.reset();
    }
    p.reset();
    srv.reset();
  }
  std::shared_ptr<Peer> AwaitPeer() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return peer != nullptr; });
    return peer;
  }
  std::string AwaitEnd() {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended.has_value(); })) {
      return "hung";
    }
    return *ended;
  }
};

// Two peers linked through the real server.
struct Link {
  ServerSide server;
  std::shared_ptr<Peer> client;
  std::shared_ptr<Peer> server_peer;
  std::thread client_run;
  base::Status client_ended;

  explicit Link(Handler server_handler, Handler client_handler = {})
      : server(std::move(server_handler)) {
    auto ws = http::WebSocket::Dial(server.srv->addr(), "/link");
    EXPECT_THAT(ws, IsOk());
    client = New(std::move(*ws));
    if (!client_handler) {
      client_handler = [](const base::Context&, std::string_view, std::string_view) {
        return base::Result<json::Value>(json::Value());
      };
    }
    client_run = std::thread([this, h = std::move(client_handler)] {
      client_ended = client->Run(base::Context::Background(), h);
    });
    server_peer = server.AwaitPeer();
  }
  ~Link() {
    client->Close();
    server_peer->Close();
    client_run.join();
  }
};

base::Result<json::Value> Echo(const base::Context&, std::string_view op,
                               std::string_view payload) {
  if (op == "fail_code") return std::unexpected(FailureError({"project_source_changed", "moved"}));
  if (op == "fail_plain") return base::Fail("plain failure");
  if (op == "throw") throw std::runtime_error("boom");
  if (op == "nothing") return json::Value();
  return json::Parse(payload);
}

TEST(Peer, CallsReachTheHandlerAndRepliesReachTheCaller) {
  Link link(Echo);
  struct Case {
    const char* operation;
    std::string want_result;  // JSON of the result; empty when an error is wanted
    std::string want_code;
    std::string want_message;
  };
  Case cases[] = {
      {"echo", R"({"a":"<b>","n":[1,2.5]})", "", ""},       {"nothing", "null", "", ""},
      {"fail_code", "", "project_source_changed", "moved"}, {"fail_plain", "", "", "plain failure"},
      {"throw", "", kCodeHandlerFailed, kErrHandlerFailed},
  };
  json::Value payload = json::Parse(R"({"n":[1,2.5],"a":"<b>"})").value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    auto got = link.client->Call(Soon(), c.operation, payload);
    if (!c.want_result.empty()) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(json::Write(*got).value(), c.want_result);
      continue;
    }
    ASSERT_THAT(got, FailsWith(c.want_message));
    const Failure* f = AsFailure(got.error());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, c.want_code);
  }
  // The link went on after the handler's fault.
  EXPECT_THAT(link.client->Call(Soon(), "echo", json::Value::Int(1)), IsOk());
  EXPECT_THAT(link.client->Ping(Soon()), IsOk());
}

TEST(Peer, EventsReachTheHandlerAndFailingOnesAnswerNothing) {
  std::promise<std::string> seen;
  std::atomic<int> events{0};
  Link link([&](const base::Context&, std::string_view op, std::string_view payload) {
    if (op == "note" && events++ == 0) seen.set_value(std::string(payload));
    if (op == "bad") return base::Result<json::Value>(base::Fail("no"));
    return json::Parse(payload);
  });
  // Events are answered by nothing: a reply would arrive here as an unknown id, harmlessly, so
  // check that the link carries on in order instead.
  ASSERT_THAT(link.client->Event("bad", json::Value::Int(1)), IsOk());
  ASSERT_THAT(link.client->Event("note", json::Value::String("<x>")), IsOk());
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), "\"\\u003cx\\u003e\"");
  EXPECT_THAT(link.client->Call(Soon(), "echo", json::Value::Int(2)), IsOk());
}

TEST(Peer, ConcurrentCallsAnsweredOutOfOrderReachTheirCallers) {
  constexpr int kCalls = 8;
  Gate gate;
  Link link([&](const base::Context&, std::string_view, std::string_view payload) {
    gate.Wait();
    auto v = json::Parse(payload);
    // Later callers are answered first.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(2 * (kCalls - std::stoi(std::string(payload)))));
    return v;
  });
  std::vector<std::future<base::Result<json::Value>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&link, i] {
      return link.client->Call(Soon(), "n", json::Value::Int(i));
    }));
  }
  gate.AwaitWaiting(kCalls);
  gate.Open();
  for (int i = 0; i < kCalls; ++i) {
    auto got = calls[i].get();
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(json::Write(*got).value(), std::to_string(i));
  }
}

TEST(Peer, CallsFailWithDisconnectedWhenTheLinkDrops) {
  Gate gate;
  Link link([&](const base::Context&, std::string_view, std::string_view) {
    gate.Wait();
    return base::Result<json::Value>(json::Value());
  });
  auto waiting = std::async(std::launch::async,
                            [&] { return link.client->Call(Soon(), "op", json::Value()); });
  gate.AwaitWaiting(1);
  link.server_peer->Close();  // no close frame: the client sees the connection end
  auto got = waiting.get();
  EXPECT_THAT(got, FailsWith(kErrDisconnected));
  link.client_run.join();
  EXPECT_FALSE(link.client_ended.has_value());
  link.client_run = std::thread([] {});
  link.client->Close();
  link.client->Close();
  EXPECT_THAT(link.client->Call(Soon(), "op", json::Value()), FailsWith(kErrDisconnected));
  EXPECT_THAT(link.client->Event("op", json::Value()), FailsWith(kErrDisconnected));
  EXPECT_THAT(link.client->Ping(Soon()), FailsWith(kErrDisconnected));
  gate.Open();
  EXPECT_NE(link.server.AwaitEnd(), "hung");
}

TEST(Peer, ACallWhoseWriteMeetsTheEndOfTheLinkFailsWithDisconnected) {
  // No reader runs on the client, so only the write can see the link end: the failure must be
  // the same as when the reader sees it first.
  ServerSide server(Echo);
  auto ws = http::WebSocket::Dial(server.srv->addr(), "/link");
  ASSERT_THAT(ws, IsOk());
  std::shared_ptr<Peer> client = New(std::move(*ws));
  server.AwaitPeer()->Close();  // no close frame: the connection just ends
  EXPECT_NE(server.AwaitEnd(), "hung");
  // More than any socket buffer holds, so the write cannot complete.
  const json::Value big = json::Value::String(std::string(16 << 20, 'x'));
  EXPECT_THAT(client->Call(Soon(), "op", big), FailsWith(kErrDisconnected));
  client->Close();
}

TEST(Peer, AnOversizedMessageIsRefusedAndTheLinkGoesOn) {
  std::promise<size_t> got_size;
  Link link([&](const base::Context&, std::string_view op,
                std::string_view payload) -> base::Result<json::Value> {
    if (op == "big") got_size.set_value(payload.size());
    if (op == "big_result") return json::Value::String(std::string(kMaxMessageBytes, 'r'));
    if (op == "nan_result") return json::Value::Double(std::nan(""));
    return json::Value();
  });
  Message m;
  m.operation = "big";
  m.payload = "\"\"";
  size_t overhead = Encode(m).value().size();
  m.payload = "\"" + std::string(kMaxMessageBytes - overhead + 1, 'a') + "\"";
  auto over = link.client->Send(m);
  EXPECT_THAT(over, FailsWith(kErrTooLarge));
  // Exactly the bound goes through, and the other side reads it.
  m.payload.erase(1, 1);
  ASSERT_THAT(link.client->Send(m), IsOk());
  auto f = got_size.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(f.get(), m.payload.size());
  EXPECT_THAT(link.client->Call(Soon(), "echo", json::Value()), IsOk());
  // A result that cannot be encoded is answered with the reason, not left to the caller's bound.
  EXPECT_THAT(link.client->Call(Soon(), "big_result", json::Value()), FailsWith(kErrTooLarge));
  EXPECT_THAT(link.client->Call(Soon(), "nan_result", json::Value()),
              FailsWith(testing::HasSubstr("NaN")));
  EXPECT_THAT(link.client->Call(Soon(), "echo", json::Value()), IsOk());
}

// A raw WebSocket client speaking to a server peer, for what a peer never sends.
struct RawLink {
  ServerSide server;
  std::unique_ptr<http::WebSocket> ws;
  explicit RawLink(Handler h) : server(std::move(h)) {
    auto d = http::WebSocket::Dial(server.srv->addr(), "/link");
    EXPECT_THAT(d, IsOk());
    ws = std::move(*d);
  }
  void Write(std::string_view text) {
    ASSERT_THAT(ws->WriteFragmented(std::string(text), 1 << 20, std::chrono::seconds(10),
                                    base::Clock::now() + std::chrono::seconds(20)),
                IsOk());
  }
  base::Result<http::WebSocket::Message> Read() { return ws->Read(Soon()); }
};

TEST(Peer, BadInboundMessagesEndTheLinkOrAreDropped) {
  struct Case {
    std::string text;
    std::string want_end;  // prefix of the read loop's reason; empty: the link goes on
  };
  Case cases[] = {
      {R"({"id":"nobody","reply":true,"result":1})", ""},
      // A result is checked also when no call waits for it.
      {R"({"id":"nobody","reply":true,"result":[tru]})", kErrBadMessage},
      {R"({"reply":true})", ""},
      {R"({"id":"x"})", kErrInvalidFrame},
      {"{\"id\":", kErrBadMessage},
      {"[1]", kErrBadMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RawLink link(Echo);
    link.Write(c.text);
    if (c.want_end.empty()) {
      link.Write(R"({"id":"q","operation":"echo","payload":7})");
      auto got = link.Read();
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->data, "{\"id\":\"q\",\"reply\":true,\"result\":7}\n");
      continue;
    }
    EXPECT_TRUE(link.server.AwaitEnd().starts_with(c.want_end));
    EXPECT_FALSE(link.Read().has_value());
  }
  RawLink over(Echo);
  over.Write("\"" + std::string(kMaxMessageBytes, 'a') + "\"");
  EXPECT_FALSE(over.Read().has_value());  // answers the server's closing handshake
  EXPECT_EQ(over.server.AwaitEnd(), http::kErrWebSocketTooBig);
}

// A call's own reader of its result gets the result's exact bytes on the link's reading thread,
// once: a second reply of the call is not handed to it. Its failure ends the link as a malformed
// message does, and memory that runs out while it reads ends the link, not the process.
TEST(Peer, AResultReaderReadsTheResultsBytes) {
  struct Case {
    std::string result;
    bool fails;
    bool out_of_memory = false;
  } cases[] = {
      {R"( {"b" : [1, "\u00e8"], "a":"x"} )", false},
      {"null", false},
      {R"([tru])", true},  // the reader alone judges it
      {R"({"documents":"large"})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    RawLink link(Echo);
    std::shared_ptr<Peer> peer = link.server.AwaitPeer();
    std::vector<std::string> read;
    const ResultReader reader = [&](std::string_view result) -> base::Status {
      read.emplace_back(result);
      if (c.out_of_memory) throw std::bad_alloc();
      if (c.fails) return base::Fail("unreadable");
      return {};
    };
    auto call = std::async(std::launch::async, [&] {
      std::string room;
      return peer->Call(
          Soon(), "op", [](json::Writer& w) { w.Null(); }, room, &reader);
    });
    auto request = link.Read();
    ASSERT_THAT(request, IsOk());
    auto id = json::Parse(request->data);
    ASSERT_THAT(id, IsOk());
    const std::string reply = R"({"id":)" + json::Write(*id->Find("id")).value() +
                              R"(,"reply":true,"result":)" + c.result + "}";
    link.Write(reply);
    if (c.fails) {
      EXPECT_THAT(call.get(), FailsWith(kErrDisconnected));
      EXPECT_EQ(link.server.AwaitEnd(), c.out_of_memory
                                            ? std::string(kErrOutOfMemory)
                                            : std::string(kErrBadMessage) + ": unreadable");
    } else {
      link.Write(reply);
      auto got = call.get();
      ASSERT_THAT(got, IsOk());
      EXPECT_TRUE(got->IsNull());
      // The link goes on, the second reply dropped.
      std::string room;
      auto next = std::async(std::launch::async, [&] {
        return peer->Call(
            Soon(), "next", [](json::Writer& w) { w.Null(); }, room);
      });
      auto second = link.Read();
      ASSERT_THAT(second, IsOk());
      auto second_id = json::Parse(second->data);
      ASSERT_THAT(second_id, IsOk());
      link.Write(R"({"id":)" + json::Write(*second_id->Find("id")).value() +
                 R"(,"reply":true,"result":{"n":2}})");
      auto generic = next.get();
      ASSERT_THAT(generic, IsOk());
      EXPECT_EQ(json::Write(*generic).value(), R"({"n":2})");
    }
    std::string want = c.result;
    want.erase(0, want.find_first_not_of(' '));
    want.erase(want.find_last_not_of(' ') + 1);
    EXPECT_EQ(read, std::vector<std::string>{want});
  }
}

// A call that ends while its reader runs returns only once the reader has returned: the reader
// may use what the caller keeps, as a reader capturing by reference does.
TEST(Peer, ACallEndedWhileItsReaderRunsWaitsForIt) {
  RawLink link(Echo);
  std::shared_ptr<Peer> peer = link.server.AwaitPeer();
  // Whether a call would return first if it could is the scheduler's choice: several rounds,
  // each with what its reader uses freed when it ends.
  struct Round {
    base::Context ctx = Soon().WithCancel();
    std::latch entered{1}, cancelled{1};
    std::atomic<bool> reader_done{false};
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto r = std::make_unique<Round>();
    std::stop_callback on_cancel(r->ctx.Token(), [&r = *r] { r.cancelled.count_down(); });
    const ResultReader reader = [&r = *r](std::string_view) -> base::Status {
      r.entered.count_down();
      r.cancelled.wait();
      r.reader_done = true;
      return {};
    };
    auto call = std::async(std::launch::async, [&] {
      std::string room;
      auto got = peer->Call(
          r->ctx, "op", [](json::Writer& w) { w.Null(); }, room, &reader);
      const bool done_at_return = r->reader_done;
      return std::pair(std::move(got), done_at_return);
    });
    auto request = link.Read();
    auto id = request ? json::Parse(request->data) : base::Result<json::Value>();
    if (!id || !id->IsObject() || id->Find("id") == nullptr) {
      r->ctx.Cancel();
      FAIL() << "no request";
    }
    link.Write(R"({"id":)" + json::Write(*id->Find("id")).value() + R"(,"reply":true,"result":1})");
    r->entered.wait();
    // The call's own write has given the link up once another has gone out: a cancel while
    // it still writes would cut the link.
    EXPECT_THAT(peer->Event("mark", json::Value()), IsOk());
    r->ctx.Cancel();
    auto [got, done_at_return] = call.get();
    // The reply, routed once the reader returns, may still reach the call before it sees the
    // cancel: either ending is right, but only after the reader.
    if (!got) {
      EXPECT_EQ(got.error().message, base::kContextCanceled);
    }
    EXPECT_TRUE(done_at_return);
    auto mark = link.Read();
    ASSERT_THAT(mark, IsOk());
    EXPECT_EQ(mark->data, "{\"operation\":\"mark\",\"payload\":null}\n");
  }
}

// A link keeps the threads of its inbound operations: sixteen at once, then many one after the
// other, all run on at most sixteen threads.
TEST(Peer, InboundOperationsReuseAtMostSixteenThreads) {
  std::mutex mu;
  std::set<pid_t> threads;
  Gate gate;
  Link link([&](const base::Context&, std::string_view op, std::string_view) {
    {
      std::lock_guard lock(mu);
      threads.insert(gettid());
    }
    if (op == "block") gate.Wait();
    return base::Result<json::Value>(json::Value::Int(1));
  });
  std::vector<std::future<base::Result<json::Value>>> calls;
  for (size_t i = 0; i < kMaxInboundOperations; ++i) {
    calls.push_back(std::async(
        std::launch::async, [&link] { return link.client->Call(Soon(), "block", json::Value()); }));
  }
  gate.AwaitWaiting(kMaxInboundOperations);
  gate.Open();
  for (auto& c : calls) EXPECT_THAT(c.get(), IsOk());
  for (int i = 0; i < 100; ++i)
    ASSERT_THAT(link.client->Call(Soon(), "quick", json::Value()), IsOk());
  std::lock_guard lock(mu);
  EXPECT_LE(threads.size(), kMaxInboundOperations);
}

TEST(Peer, TheSeventeenthRequestIsBusyAndTheSeventeenthEventCloses) {
  Gate gate;
  RawLink link([&](const base::Context&, std::string_view, std::string_view) {
    gate.Wait();
    return base::Result<json::Value>(json::Value::Int(1));
  });
  for (int i = 0; i < 16; ++i) {
    link.Write(R"({"id":"r)" + std::to_string(i) + R"(","operation":"block"})");
  }
  gate.AwaitWaiting(16);
  link.Write(R"({"id":"extra","operation":"block"})");
  auto busy = link.Read();
  ASSERT_THAT(busy, IsOk());
  EXPECT_EQ(busy->data,
            R"({"id":"extra","reply":true,"error":{"code":"rpc_busy","message":"RPC busy: )"
            R"(sixteen operations are already pending"}})"
            "\n");
  link.Write(R"({"operation":"block"})");
  auto closed = link.Read();
  ASSERT_FALSE(closed.has_value());
  const auto* status = closed.error().As<http::WebSocketCloseStatus>();
  ASSERT_NE(status, nullptr) << closed.error().message;
  EXPECT_EQ(status->code, kCloseTryAgainLater);
  EXPECT_EQ(status->reason, kErrBusyQueueFull);
  // The read loop returns once the operations it started have: they wait for the gate.
  gate.Open();
  EXPECT_EQ(link.server.AwaitEnd(), kErrBusyQueueFull);
}

// A line that carries few bytes a second, as the other side of a link sees it: a plain socket
// with the smallest receive buffer, read by the test at its own pace. The server's send buffer,
// which the kernel grows to megabytes on loopback, is made as small, so the writer meets the
// line's pace instead of handing a whole message to its buffer at once.
class SlowLine {
 public:
  static constexpr std::chrono::milliseconds kShortStallTimeout{1000};

  SlowLine() : server(Echo, kShortStallTimeout) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A writer that stops for good fails the test instead of hanging it.
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string addr = server.srv->addr();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << strerror(errno);
    const std::string upgrade =
        "GET /link HTTP/1.1\r\nHost: test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    EXPECT_EQ(send(fd_, upgrade.data(), upgrade.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(upgrade.size()));
    size_t end;
    while ((end = raw_.find("\r\n\r\n")) == std::string::npos && ReadSome(4096) > 0) {
    }
    EXPECT_TRUE(raw_.starts_with("HTTP/1.1 101")) << raw_;
    raw_.erase(0, end == std::string::npos ? raw_.size() : end + 4);
    peer = server.AwaitPeer();
    ShrinkServerSendBuffer();
  }
  ~SlowLine() { close(fd_); }

  // Reads what comes, `rate` bytes a second in reads of at most 1 KiB, until a whole message has
  // come or the connection ends; the message's text, or nothing.
  std::optional<std::string> ReadMessage(size_t rate) {
    const auto start = base::Clock::now();
    size_t got = 0;
    for (;;) {
      if (auto text = FirstMessage()) return text;
      // Behind time after a stall of this thread, the reader catches up instead of pausing.
      std::this_thread::sleep_until(start + std::chrono::microseconds(got * 1000000 / rate));
      ssize_t n = ReadSome(1024);
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
  }
  // Reads `bytes` at once, then stops reading.
  void ReadThenStop(size_t bytes) {
    while (raw_.size() < bytes && ReadSome(bytes - raw_.size()) > 0) {
    }
  }
  // True when the connection ends (its buffered bytes read and dropped) before the read times
  // out.
  bool Ends() {
    for (;;) {
      raw_.clear();
      ssize_t n = ReadSome(1 << 16);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (n < 0) return false;
    }
  }

  ServerSide server;
  std::shared_ptr<Peer> peer;

 private:
  ssize_t ReadSome(size_t most) {
    char buf[1 << 16];
    ssize_t n;
    do {
      n = recv(fd_, buf, std::min(most, sizeof buf), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) raw_.append(buf, static_cast<size_t>(n));
    return n;
  }

  // The first whole message in what was read: the server's frames are unmasked and, with no
  // compression offered, plain.
  std::optional<std::string> FirstMessage() const {
    std::string text;
    size_t at = 0;
    while (raw_.size() - at >= 2) {
      const auto* h = reinterpret_cast<const unsigned char*>(raw_.data() + at);
      size_t len = h[1] & 0x7f;
      size_t head = 2;
      if (len >= 126) {
        head += len == 126 ? 2 : 8;
        if (raw_.size() - at < head) return std::nullopt;
        len = 0;
        for (size_t i = 2; i < head; ++i) len = (len << 8) | h[i];
      }
      if (raw_.size() - at - head < len) return std::nullopt;
      if ((h[0] & 0x0f) < 8) text.append(raw_, at + head, len);
      at += head + len;
      if ((h[0] & 0x80) != 0 && (h[0] & 0x0f) < 8) return text;
    }
    return std::nullopt;
  }

  // The transport keeps its socket to itself: the server's end is found among this process's
  // descriptors as the one whose peer is this socket.
  void ShrinkServerSendBuffer() {
    sockaddr_storage mine{};
    socklen_t mine_len = sizeof mine;
    ASSERT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &mine_len), 0);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(entry.path().filename().string());
      sockaddr_storage other{};
      socklen_t other_len = sizeof other;
      if (fd == fd_ || getpeername(fd, reinterpret_cast<sockaddr*>(&other), &other_len) != 0 ||
          other_len != mine_len || std::memcmp(&other, &mine, mine_len) != 0) {
        continue;
      }
      const int small = 4096;
      ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
      return;
    }
    FAIL() << "no server end";
  }

  int fd_ = -1;
  std::string raw_;
};

// A message that takes the line many times the stall timeout, its bytes taken all along, goes
// through whole: only a pause of a stall timeout in what the other side takes cuts it.
TEST(Peer, ASlowLineThatKeepsTakingBytesGetsTheWholeMessage) {
  SlowLine line;
  Message m;
  m.operation = "slow";
  std::string text(64 * 1024, '\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + (i * 7 + i / 997) % 26);
  m.payload = "\"" + text + "\"";
  const auto start = base::Clock::now();
  auto sent = std::async(std::launch::async, [&] { return line.peer->Send(m); });
  // 32 KiB a second: a frame of 64 KiB takes the line two stall timeouts.
  auto got = line.ReadMessage(32 * 1024);
  const auto took = base::Clock::now() - start;
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(sent.get(), IsOk());
  EXPECT_TRUE(*got == Encode(m).value());
  EXPECT_GT(took, SlowLine::kShortStallTimeout);  // the reader's pace makes it so
  EXPECT_FALSE(line.peer->Closed());
  EXPECT_THAT(line.peer->Event("next", json::Value()), IsOk());
}

// The other side takes part of a message and then nothing: the write fails, the link is closed
// and the read loop ends.
TEST(Peer, ALineThatStopsTakingBytesIsCut) {
  SlowLine line;
  Message m;
  m.operation = "stalled";
  m.payload = "\"" + std::string(256 * 1024, 's') + "\"";
  auto sent = std::async(std::launch::async, [&] { return line.peer->Send(m); });
  line.ReadThenStop(8 * 1024);
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_THAT(sent.get(), FailsWith(http::kErrWebSocketWriteTimeout));
  EXPECT_TRUE(line.peer->Closed());
  EXPECT_NE(line.server.AwaitEnd(), "hung");
  EXPECT_TRUE(line.Ends());
  EXPECT_THAT(line.peer->Event("next", json::Value()), FailsWith(kErrDisconnected));
}

TEST(Peer, FragmentDeadlineIsTenSecondsOrTheEarlierContextDeadline) {
  auto now = base::Clock::now();
  EXPECT_EQ(rpcFragmentDeadline(now, base::Context::Background()), now + std::chrono::seconds(10));
  auto ctx = base::Context::Background().WithDeadline(now + std::chrono::seconds(3));
  EXPECT_EQ(rpcFragmentDeadline(now, ctx), now + std::chrono::seconds(3));
}

}  // namespace
}  // namespace rpc
