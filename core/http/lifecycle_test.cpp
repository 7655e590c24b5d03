// Time limits, cancellation, stopping and hand-over of the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/http/internal/rawconn.h"
#include "core/http/server.h"
#include "core/http/testing/testclient.h"
#include "tests/support/eventually.h"
#include "tests/support/matchers.h"

namespace http {
namespace {

using namespace std::chrono_literals;

using testclient::Client;
using testclient::Get;
using testclient::Response;
using testclient::Running;
using testclient::ShortLimits;
using testsupport::FailsWith;
using testsupport::IsOk;

constexpr auto kGenerous = 10s;

// A gate the test opens for a blocked handler.
struct Gate {
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

// A server whose handler waits on its request's context, for kGenerous at most.
struct Sleeper {
  Gate gate;
  std::promise<bool> ended;
  Running srv{[this](ResponseWriter& w, Request& r) {
    gate.entered.set_value();
    ended.set_value(r.context.SleepFor(kGenerous));
    (void)w.Write("late");
  }};

  void WaitEntered() { gate.entered.get_future().wait(); }
  // True when the handler's context ended its wait, within kGenerous.
  bool Cancelled() {
    auto f = ended.get_future();
    return f.wait_for(kGenerous) == std::future_status::ready && f.get();
  }
};

TEST(ServerLimits, StalledHeadersAndIdleConnectionsAreCut) {
  std::atomic<int> handled = 0;
  Running srv(
      [&](ResponseWriter& w, Request&) {
        ++handled;
        (void)w.Write("ok");
      },
      ShortLimits(200ms));
  Client stalled(srv.addr());
  ASSERT_TRUE(stalled.Send("GET / HTTP/1.1\r\nHost: te"));
  Client silent(srv.addr());
  Client idle(srv.addr());
  ASSERT_TRUE(idle.Send(Get("/")));
  EXPECT_EQ(idle.Read().status, 200);

  EXPECT_TRUE(stalled.ReadToEOF());
  EXPECT_TRUE(silent.ReadToEOF());
  EXPECT_TRUE(idle.ReadToEOF());
  EXPECT_EQ(handled.load(), 1);
}

TEST(ServerLimits, BodyMustArriveInTime) {
  Running srv(
      [](ResponseWriter& w, Request& r) {
        std::string buf(100, '\0');
        size_t n = 0;
        base::Status err;
        while (n < buf.size()) {
          auto got = r.body->Read(buf.data() + n, buf.size() - n);
          if (!got) {
            w.WriteHeader(408);
            (void)w.Write(got.error().message);
            return;
          }
          if (*got == 0) break;
          n += *got;
        }
        (void)w.Write("complete");
      },
      ShortLimits(200ms));
  Client c(srv.addr());
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789"));
  Response r = c.Read();
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(r.body, kErrBodyTimeout);
  EXPECT_EQ(r.header.Get("Connection"), "close");
  EXPECT_TRUE(c.ReadToEOF());
}

// Every limit is shorter than the handler's work: none of them cuts the request, its context
// or its answer.
TEST(ServerLimits, SlowHandlerStillAnswers) {
  Running srv(
      [](ResponseWriter& w, Request& r) {
        std::this_thread::sleep_for(600ms);
        (void)w.Write(r.context.Done() ? "cancelled" : "live");
      },
      ShortLimits(200ms));
  Client c(srv.addr());
  ASSERT_TRUE(c.Send(Get("/slow")));
  Response r = c.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "live");
}

// `n` connections whose requests to "/block" have all entered the handler, which counts them in
// `entered`; empty when they did not within a minute (a bound against hangs only).
std::vector<std::unique_ptr<Client>> Blocked(const std::string& addr, int n,
                                             const std::atomic<int>& entered) {
  std::vector<std::unique_ptr<Client>> blocked;
  for (int i = 0; i < n; ++i) {
    blocked.push_back(std::make_unique<Client>(addr));
    if (!blocked.back()->Send(Get("/block"))) return {};
  }
  (void)testsupport::Eventually([&] { return entered.load() >= n; }, 60s);
  if (entered.load() != n) return {};
  return blocked;
}

// Handlers run on the I/O threads: blocked ones must not hold up the others, however many.
TEST(ServerThreads, BlockedHandlersDoNotStallOthers) {
  constexpr int kBlocked = 12;
  std::atomic<int> entered = 0;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  Running srv([&](ResponseWriter& w, Request& r) {
    if (r.path == "/block") {
      ++entered;
      opened.wait();
    }
    std::string body(100, '\0');
    auto got = r.body->Read(body.data(), body.size());
    (void)w.Write(got ? body.substr(0, *got) : got.error().message);
  });
  std::vector<std::unique_ptr<Client>> blocked = Blocked(srv.addr(), kBlocked, entered);
  ASSERT_EQ(blocked.size(), static_cast<size_t>(kBlocked));
  Client quick(srv.addr());
  ASSERT_TRUE(quick.Send("POST /quick HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(quick.Read().body, "hello");
  open.set_value();
  for (auto& c : blocked) EXPECT_EQ(c->Read().status, 200);
}

size_t ProcessThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// The threads started for a burst of blocked handlers end once idle, although the connection
// sweep keeps waking every thread far more often than the idle time. It counts the threads of the
// whole process, so it runs in a process of its own.
TEST(ServerThreads, SurplusThreadsEndAfterABurstWhileTheSweepTicks) {
  constexpr int kBlocked = 12;
  ServerOptions o;
  o.idle_timeout = 40ms;  // a sweep every 5 ms
  o.runner_idle = 300ms;
  std::atomic<int> entered = 0;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  Running srv(
      [&](ResponseWriter& w, Request&) {
        ++entered;
        opened.wait();
        (void)w.Write("ok");
      },
      o);
  const size_t before = ProcessThreads();
  {
    std::vector<std::unique_ptr<Client>> blocked = Blocked(srv.addr(), kBlocked, entered);
    ASSERT_EQ(blocked.size(), static_cast<size_t>(kBlocked));
    EXPECT_GT(ProcessThreads(), before + 4);  // each blocked handler keeps a thread from the I/O
    open.set_value();
    for (auto& c : blocked) EXPECT_EQ(c->Read().status, 200);
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return ProcessThreads() <= before; }, 60s));
}

TEST(ServerContext, ClientDisconnectCancelsTheRequest) {
  Sleeper s;
  {
    Client c(s.srv.addr());
    ASSERT_TRUE(c.Send(Get("/wait")));
    s.WaitEntered();
  }
  EXPECT_TRUE(s.Cancelled());
}

TEST(ServerStop, ShutdownWaitsForActiveRequests) {
  Gate gate;
  Running srv([&](ResponseWriter& w, Request& r) {
    if (r.path == "/slow") {
      gate.entered.set_value();
      gate.opened.wait();
    }
    (void)w.Write("finished");
  });
  Client active(srv.addr());
  ASSERT_TRUE(active.Send(Get("/slow")));
  gate.entered.get_future().wait();
  // A blocked handler holds up only its own connection.
  Client idle(srv.addr());
  ASSERT_TRUE(idle.Send(Get("/quick")));
  EXPECT_EQ(idle.Read().status, 200);

  auto done = std::async(std::launch::async, [&] {
    return srv.server().Shutdown(base::Context::Background().WithTimeout(kGenerous));
  });
  // The idle connection is closed at once, while the active request is still running.
  EXPECT_TRUE(idle.ReadToEOF());
  EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
  gate.open.set_value();
  Response r = active.Read();
  EXPECT_EQ(r.body, "finished");
  EXPECT_EQ(r.header.Get("Connection"), "close");
  EXPECT_TRUE(active.ReadToEOF());
  ASSERT_EQ(done.wait_for(kGenerous), std::future_status::ready);
  EXPECT_THAT(done.get(), IsOk());
  auto served = srv.Join();
  EXPECT_THAT(served, FailsWith(kErrServerClosed));
  // No longer accepting.
  Client late(srv.addr());
  EXPECT_TRUE(!late.connected() || late.ReadToEOF());
}

// A connection accepted before the stop has not been idle yet: its first request is served.
TEST(ServerStop, ShutdownServesTheFirstRequestOfANewConnection) {
  Gate gate;
  Running srv([&](ResponseWriter& w, Request& r) {
    if (r.path == "/block") {
      gate.entered.set_value();
      gate.opened.wait();
    }
    (void)w.Write("served");
  });
  Client used(srv.addr());
  ASSERT_TRUE(used.Send(Get("/first")));
  EXPECT_EQ(used.Read().body, "served");
  // Accepted in order: once the later one's handler runs, `fresh` is accepted too.
  Client fresh(srv.addr());
  Client active(srv.addr());
  ASSERT_TRUE(active.Send(Get("/block")));
  gate.entered.get_future().wait();

  auto done = std::async(std::launch::async, [&] {
    return srv.server().Shutdown(base::Context::Background().WithTimeout(kGenerous));
  });
  // The idle connection is closed: the stop is under way.
  EXPECT_TRUE(used.ReadToEOF());
  ASSERT_TRUE(fresh.Send(Get("/late")));
  Response r = fresh.Read();
  EXPECT_EQ(r.body, "served");
  EXPECT_EQ(r.header.Get("Connection"), "close");
  EXPECT_TRUE(fresh.ReadToEOF());
  gate.open.set_value();
  EXPECT_EQ(active.Read().body, "served");
  ASSERT_EQ(done.wait_for(kGenerous), std::future_status::ready);
  EXPECT_THAT(done.get(), IsOk());
}

TEST(ServerStop, ShutdownTimesOutThenCloseCutsTheRequest) {
  Sleeper s;
  Client c(s.srv.addr());
  ASSERT_TRUE(c.Send(Get("/stuck")));
  s.WaitEntered();
  auto st = s.srv.server().Shutdown(base::Context::Background().WithTimeout(50ms));
  EXPECT_THAT(st, FailsWith(base::kContextDeadlineExceeded));

  s.srv.server().Close();
  ASSERT_TRUE(s.Cancelled());
  std::string rest;
  EXPECT_TRUE(c.ReadToEOF(&rest));
  EXPECT_EQ(rest, "");
  auto served = s.srv.Join();
  EXPECT_THAT(served, FailsWith(kErrServerClosed));
}

// A handler that ignores its cancelled context must not keep the server's owner waiting: after
// the grace the destructor returns and leaves the handler what it still uses.
TEST(ServerStop, DestructionGivesUpOnHandlersThatIgnoreCancellation) {
  // Shared with the handler, which outlives this test.
  struct State {
    Gate gate;
    std::promise<std::string> finished;
  };
  auto state = std::make_shared<State>();
  ServerOptions options;
  options.close_grace = 50ms;
  auto listened = Server::Listen(
      "127.0.0.1:0",
      [state](ResponseWriter& w, Request& r) {
        state->gate.entered.set_value();
        state->gate.opened.wait();
        auto sent = w.Write("late");
        state->finished.set_value(std::string(r.context.Done() ? "cancelled" : "live") + " " +
                                  (sent ? "sent" : sent.error().message));
      },
      options);
  ASSERT_THAT(listened, IsOk());
  std::unique_ptr<Server> server = std::move(*listened);
  base::Status served;
  std::thread serving([&] { served = server->Serve(); });
  Client c(server->Addr());
  ASSERT_TRUE(c.Send(Get("/stuck")));
  state->gate.entered.get_future().wait();

  auto st = server->Shutdown(base::Context::Background().WithTimeout(50ms));
  ASSERT_FALSE(st.has_value());
  server->Close();
  serving.join();
  EXPECT_THAT(served, FailsWith(kErrServerClosed));
  EXPECT_TRUE(c.ReadToEOF());

  auto destroyed = std::async(std::launch::async, [&] {
    bool returned = server->CloseAndWait();
    server.reset();
    return returned;
  });
  ASSERT_EQ(destroyed.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(destroyed.get());

  // The handler goes on afterwards without touching freed memory.
  auto finished = state->finished.get_future();
  state->gate.open.set_value();
  ASSERT_EQ(finished.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(finished.get(), "cancelled sent");
}

// The taken connection carries no HTTP limit and the server neither writes to it nor closes it.
TEST(ServerHijack, HandsTheConnectionOver) {
  std::promise<std::string> outcome;
  Running srv(
      [&](ResponseWriter& w, Request&) {
        std::shared_ptr<Conn> conn = w.Hijack();
        if (!conn) return outcome.set_value("no connection");
        EXPECT_EQ(w.Hijack(), nullptr);
        EXPECT_FALSE(w.Write("x").has_value());
        std::this_thread::sleep_for(600ms);  // past every limit of the server
        std::string got(4, '\0');
        size_t n = 0;
        while (n < got.size()) {
          auto r = internal::ReadRaw(*conn, got.data() + n, got.size() - n);
          if (!r || *r == 0) break;
          n += *r;
        }
        auto sent =
            internal::WriteRaw(*conn, "HTTP/1.1 101 Switching Protocols\r\n\r\npong:" + got);
        outcome.set_value(sent ? "sent" : sent.error().message);
        internal::CloseRaw(*conn);
      },
      ShortLimits(200ms));
  Client c(srv.addr());
  // The first bytes after the request arrive with it, before the hand-over.
  ASSERT_TRUE(c.Send(Get("/ws") + "pi"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(c.Send("ng"));
  std::string all;
  EXPECT_TRUE(c.ReadToEOF(&all));
  EXPECT_EQ(all, "HTTP/1.1 101 Switching Protocols\r\n\r\npong:ping");
  auto f = outcome.get_future();
  ASSERT_EQ(f.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(f.get(), "sent");
}

}  // namespace
}  // namespace http
