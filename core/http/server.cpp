// Listening, accepting, and stopping: the server's I/O threads and its connections as a whole.
#include "core/http/server.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <charconv>
#include <thread>
#include <vector>

#include "core/http/hostport.h"
#include "core/http/internal/session.h"

namespace http {

using internal::Core;
using internal::ErrorCode;
using internal::FormatEndpoint;
using internal::Session;
using internal::tcp;
namespace asio = boost::asio;

namespace {

// Accept failures that pass (out of descriptors or memory) are retried after a pause that grows
// up to this.
constexpr auto kMaxAcceptDelay = std::chrono::seconds(1);

// Splits "host:port" ("[v6]:port") with the shared splitter and checks both parts.
base::Result<tcp::endpoint> ParseAddr(std::string_view addr) {
  auto split = SplitHostPort(addr);
  if (!split) return std::unexpected(std::move(split.error()));
  std::string_view host = split->host, port = split->port;
  unsigned number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number > 65535) {
    return base::Fail("listen tcp " + std::string(addr) + ": invalid port");
  }
  ErrorCode bad;
  asio::ip::address ip = host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                      : asio::ip::make_address(std::string(host), bad);
  if (bad) {
    return base::Fail("listen tcp " + std::string(addr) + ": host is not a literal IP address");
  }
  return tcp::endpoint(ip, static_cast<unsigned short>(number));
}

// When the current thread last left a handler (or started).
thread_local base::Clock::time_point t_last_handler;

}  // namespace

namespace internal {

void Runners::Start() {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < base_; ++i) Spawn();
}

bool Runners::Enter() {
  std::lock_guard lock(mu_);
  // The calling thread leaves the I/O; another must be free for it.
  if (threads_ <= busy_ + 1 && !Spawn()) return false;
  ++busy_;
  return true;
}

void Runners::Leave() {
  {
    std::lock_guard lock(mu_);
    --busy_;
  }
  t_last_handler = base::Clock::now();
}

size_t Runners::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void Runners::WaitStopped() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return threads_ <= busy_; });
    ended.swap(ended_);
  }
  for (std::thread& t : ended) t.join();
}

Runners::~Runners() {
  for (auto& [id, t] : live_) t.detach();
  for (std::thread& t : ended_) t.detach();
}

bool Runners::Spawn() {
  // Threads that ended since the last spawn are joined now, so the list stays short.
  for (std::thread& t : ended_) t.join();
  ended_.clear();
  ++threads_;
  try {
    std::thread t(Loop, shared_from_this());
    std::thread::id id = t.get_id();
    live_.emplace(id, std::move(t));
    return true;
  } catch (const std::system_error&) {
    --threads_;  // out of threads: the ones there are carry on
    return false;
  }
}

// A thread may sit in a long handler of a hijacked connection, which nobody waits for; the
// others are joined by WaitStopped.
void Runners::Loop(std::shared_ptr<Runners> self) {
  asio::io_context& io = *self->io_;
  const auto idle = self->idle_;
  t_last_handler = base::Clock::now();
  for (;;) {
    (void)io.run_one_for(idle);
    if (io.stopped()) break;
    // Timers and socket I/O keep every thread waking (the sweep ticks several times a second),
    // so only handlers count as work. A thread asks whether it is surplus at most once per idle
    // period: the busy path stays free of the lock.
    auto now = base::Clock::now();
    if (now - t_last_handler < idle) continue;
    std::lock_guard lock(self->mu_);
    if (self->threads_ - self->busy_ > self->base_) break;
    t_last_handler = now;
  }
  {
    std::lock_guard lock(self->mu_);
    --self->threads_;
    auto it = self->live_.find(std::this_thread::get_id());
    self->ended_.push_back(std::move(it->second));
    self->live_.erase(it);
  }
  self->cv_.notify_all();
}

}  // namespace internal

struct Server::Impl {
  Impl(std::shared_ptr<asio::io_context> context, std::shared_ptr<Core> c)
      : io(std::move(context)),
        core(std::move(c)),
        acceptor(asio::make_strand(*io)),
        retry(acceptor.get_executor()),
        sweeper(asio::make_strand(*io)),
        work(asio::make_work_guard(*io)) {}

  void Accept();
  void StopAccepting();
  void Sweep();

  std::shared_ptr<asio::io_context> io;  // first: outlives everything bound to it
  std::shared_ptr<Core> core;
  tcp::acceptor acceptor;  // used on its strand only
  asio::steady_timer retry;
  asio::steady_timer sweeper;
  std::chrono::milliseconds tick{0};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::string addr;
  std::chrono::milliseconds delay{0};

  std::mutex mu;
  std::condition_variable_any cv;
  bool serving = false;                   // guarded by mu
  bool accept_closed = false;             // guarded by mu; no connection is accepted any more
  bool stopped = false;                   // guarded by mu
  std::optional<base::Error> accept_err;  // guarded by mu
  std::optional<base::Clock::time_point> closed_at;  // guarded by mu; the first Close
};

namespace {

// Keeps the state of a server whose handlers outlived the grace for the rest of the process:
// those handlers may still reach their connections and the I/O context. Held here rather than
// dropped so it stays reachable (no leak report) and is freed by nobody.
void Abandon(std::unique_ptr<Server::Impl> impl) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<Server::Impl>>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(impl));
}

}  // namespace

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(*io), [this](ErrorCode ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;  // stopped
    if (ec == asio::error::connection_aborted) return Accept();
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec.value() == ENFILE) {
      delay = std::min<std::chrono::milliseconds>(
          delay == delay.zero() ? std::chrono::milliseconds(5) : delay * 2, kMaxAcceptDelay);
      retry.expires_after(delay);
      retry.async_wait([this](ErrorCode e) {
        if (!e && acceptor.is_open()) Accept();
      });
      return;
    }
    if (ec) {
      {
        std::lock_guard lock(mu);
        accept_err = base::SysError("accept tcp " + addr, ec.value());
      }
      cv.notify_all();
      return;
    }
    delay = delay.zero();
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(io, core, std::move(socket));
    if (core->Track(session)) session->Start();
    Accept();
  });
}

// Checks every connection's deadlines a few times per shortest limit; runs until the server
// is destroyed.
void Server::Impl::Sweep() {
  sweeper.expires_after(tick);
  sweeper.async_wait([this](ErrorCode ec) {
    if (ec) return;
    auto now = base::Clock::now();
    std::vector<std::shared_ptr<Session>> due;
    {
      std::lock_guard lock(core->mu);
      // A session in the map is alive: its destructor removes it under this lock first.
      for (const auto& [raw, weak] : core->sessions) {
        if (!raw->DeadlinePassed(now)) continue;
        if (auto s = weak.lock()) due.push_back(std::move(s));
      }
    }
    for (const auto& s : due) s->PostDeadline();
    due.clear();  // outside the lock: a last reference ends a session, which takes the lock
    Sweep();
  });
}

void Server::Impl::StopAccepting() {
  {
    std::lock_guard lock(mu);
    stopped = true;
  }
  cv.notify_all();
  asio::post(acceptor.get_executor(), [this] {
    ErrorCode ignored;
    acceptor.close(ignored);
    retry.cancel();
    {
      std::lock_guard lock(mu);
      accept_closed = true;
    }
    cv.notify_all();
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<Server>> Server::Listen(std::string_view addr, Handler handler,
                                                     ServerOptions options) {
  auto endpoint = ParseAddr(addr);
  if (!endpoint) return std::unexpected(endpoint.error());
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);

  auto io = std::make_shared<asio::io_context>(static_cast<int>(threads));
  auto core = std::make_shared<Core>();
  core->handler = std::move(handler);
  core->options = options;
  core->runners = std::make_shared<internal::Runners>(io, threads, options.runner_idle);
  auto impl = std::make_unique<Impl>(io, core);

  std::string what = "listen tcp " + std::string(addr);
  ErrorCode ec;
  tcp::acceptor& acceptor = impl->acceptor;
  if (acceptor.open(endpoint->protocol(), ec)) return base::FailSys(what + ": socket", ec.value());
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) {
    return base::FailSys(what + ": setsockopt", ec.value());
  }
  if (acceptor.bind(*endpoint, ec)) return base::FailSys(what + ": bind", ec.value());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    return base::FailSys(what + ": listen", ec.value());
  }
  tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return base::FailSys(what + ": getsockname", ec.value());
  impl->addr = FormatEndpoint(bound);

  const ServerOptions& o = core->options;
  auto shortest = std::min({o.header_timeout, o.request_timeout, o.write_timeout, o.idle_timeout});
  impl->tick =
      std::clamp(shortest / 8, std::chrono::milliseconds(2), std::chrono::milliseconds(250));
  impl->Sweep();
  core->runners->Start();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  bool returned = CloseAndWait();
  impl_->work.reset();
  impl_->io->stop();
  if (!returned) {
    // The threads outside handlers end on the stop; the ones inside keep running with
    // everything they use.
    Abandon(std::move(impl_));
    return;
  }
  impl_->core->runners->WaitStopped();
}

std::string Server::Addr() const { return impl_->addr; }

base::Status Server::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped || impl_->serving) return base::Fail(kErrServerClosed);
    impl_->serving = true;
  }
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    if (impl->acceptor.is_open()) impl->Accept();
  });
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped || impl_->accept_err.has_value(); });
  if (impl_->stopped) return base::Fail(kErrServerClosed);
  base::Error err = *impl_->accept_err;
  lock.unlock();
  impl_->StopAccepting();
  return std::unexpected(std::move(err));
}

base::Status Server::Shutdown(const base::Context& ctx) {
  Core& core = *impl_->core;
  core.shutting_down = true;
  impl_->StopAccepting();
  {
    // A connection accepted until then is tracked by now, and waited for.
    std::unique_lock lock(impl_->mu);
    if (!ctx.Wait(impl_->cv, lock, [&] { return impl_->accept_closed; })) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
      return base::Fail(base::kContextCanceled);
    }
  }
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(core.mu);
    for (const auto& [raw, weak] : core.sessions) {
      if (auto s = weak.lock()) sessions.push_back(std::move(s));
    }
  }
  for (const auto& s : sessions) s->CloseIfIdle();
  sessions.clear();
  std::unique_lock lock(core.mu);
  if (ctx.Wait(core.cv, lock, [&] { return core.sessions.empty(); })) return {};
  if (auto err = ctx.Err()) return std::unexpected(*err);
  return base::Fail(base::kContextCanceled);
}

void Server::Close() {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->closed_at) impl_->closed_at = base::Clock::now();
  }
  Core& core = *impl_->core;
  core.shutting_down = true;
  impl_->StopAccepting();
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(core.mu);
    core.closed = true;
    for (const auto& [raw, weak] : core.sessions) {
      if (auto s = weak.lock()) sessions.push_back(std::move(s));
    }
  }
  for (const auto& s : sessions) s->Kill();
  // After the kills: a handler that ends on its cancelled context finds its connection gone
  // (the strand runs the kill before the answer) and sends nothing.
  core.base.Cancel();
}

bool Server::CloseAndWait() {
  Close();
  base::Clock::time_point until;
  {
    std::lock_guard lock(impl_->mu);
    until = *impl_->closed_at + impl_->core->options.close_grace;
  }
  // Handlers still running hold their connections; their contexts were cancelled.
  Core& core = *impl_->core;
  std::unique_lock lock(core.mu);
  return core.cv.wait_until(lock, until, [&] { return core.Idle(); });
}

}  // namespace http
