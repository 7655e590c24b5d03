// Every operation runs on the socket's strand as one asynchronous chain; the calling thread
// waits for its end. Deadlines are timers on the strand that close the socket, so a stalled
// peer never leaves a half-written message on a live link. A message's write is watched for
// progress at the socket, not timed frame by frame: large frames cost little, and a slow line
// that still takes bytes is not cut.
#include "core/http/websocket.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/text.h"
#include "core/http/internal/conn.h"
#include "core/http/internal/growth_guard.h"

namespace http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// When the I/O threads are gone (the server was destroyed first), a waiter gives up this long
// after its own deadline instead of hanging.
constexpr auto kGrace = std::chrono::seconds(1);
constexpr auto kPingTimeout = std::chrono::seconds(5);
constexpr auto kCloseTimeout = std::chrono::seconds(1);

// True when any value of `name` lists `token`.
bool HasToken(const Header& h, std::string_view name, std::string_view token) {
  for (std::string_view v : h.Values(name)) {
    if (ListHasToken(v, token)) return true;
  }
  return false;
}

bool ValidKey(std::string_view key) {
  if (key.size() != 24 || !key.ends_with("==")) return false;
  return std::all_of(key.begin(), key.end() - 2, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
}

// The reason the request is not a WebSocket upgrade; nullptr when it is one.
const char* UpgradeProblem(const Request& r) {
  if (r.method != "GET") return kErrWebSocketNotGet;
  if (!HasToken(r.header, "Connection", "upgrade")) return kErrWebSocketNoConnectionUpgrade;
  if (!HasToken(r.header, "Upgrade", "websocket")) return kErrWebSocketNoUpgrade;
  if (r.header.Get("Sec-WebSocket-Version") != "13") return kErrWebSocketBadVersion;
  if (!ValidKey(r.header.Get("Sec-WebSocket-Key"))) return kErrWebSocketBadKey;
  return nullptr;
}

// The request as the WebSocket layer needs to read it again, then the bytes the client sent
// after it. Only the fields of the handshake: the request was checked above.
std::string HandshakeText(const Request& r, const std::string& rest) {
  std::string out =
      "GET / HTTP/1.1\r\nHost: " + (r.host.empty() ? std::string("localhost") : r.host) +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: " +
      std::string(r.header.Get("Sec-WebSocket-Key")) + "\r\n";
  for (std::string_view ext : r.header.Values("Sec-WebSocket-Extensions")) {
    out += "Sec-WebSocket-Extensions: " + std::string(ext) + "\r\n";
  }
  out += "\r\n";
  out += rest;
  return out;
}

// One blocking call's rendezvous with its asynchronous chain.
struct Waiter {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  std::optional<base::Error> err;

  void Finish(std::optional<base::Error> e) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = std::move(e);
    }
    cv.notify_all();
  }
  // False when `until` passed first.
  bool WaitUntil(base::Clock::time_point until) {
    std::unique_lock lock(mu);
    return cv.wait_until(lock, until, [&] { return done; });
  }
  base::Status Result() {
    std::lock_guard lock(mu);
    if (err) return std::unexpected(*err);
    return {};
  }
};

// The TCP socket under the WebSocket, noting when a write was last handed to it. The stream
// has one write in progress at a time, so every write after the first of a message is handed
// over just as the peer has taken bytes of the one before (part of a frame or all of it): the
// watch of a message's write learns there that the line is still live.
class WatchedSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit WatchedSocket(tcp::socket s) : socket_(std::move(s)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }
  const tcp::socket& next_layer() const noexcept { return socket_; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    return socket_.async_read_some(b, std::forward<Handler>(h));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    last_write_ = base::Clock::now();
    return socket_.async_write_some(b, std::forward<Handler>(h));
  }

  // Strand only.
  base::Clock::time_point last_write() const { return last_write_; }

 private:
  tcp::socket socket_;
  base::Clock::time_point last_write_;
};

// The closing handshake tears the TCP socket down as its own (only asynchronous closes are used).
template <class Handler>
void async_teardown(beast::role_type role, WatchedSocket& s, Handler&& h) {
  ws::async_teardown(role, s.next_layer(), std::forward<Handler>(h));
}

}  // namespace

struct WebSocket::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::shared_ptr<Conn> c)
      : conn(std::move(c)),
        stream(std::move(conn->socket())),
        write_timer(stream.get_executor()),
        control_timer(stream.get_executor()) {}

  std::shared_ptr<Conn> conn;  // first: keeps the io_context alive past the socket
  ws::stream<WatchedSocket> stream;
  asio::steady_timer write_timer;    // the current message's or the handshake's deadline
  asio::steady_timer control_timer;  // the current ping's or close's deadline
  // Strand only: each armed deadline has a number; a timer that fires for an older one
  // (its operation ended first) does nothing.
  uint64_t write_gen = 0;
  uint64_t control_gen = 0;
  bool write_expired = false;
  bool control_expired = false;
  bool killed = false;

  std::atomic<bool> dead{false};  // set on the caller's side too, so later calls fail at once
  std::mutex write_mu;            // one writer
  std::mutex control_mu;          // one ping or close at a time (one paused op each in Beast)
  std::mutex pong_mu;
  std::function<void(std::string_view)> on_pong;

  // Strand only.
  void Kill() {
    dead = true;
    if (killed) return;
    killed = true;
    ErrorCode ignored;
    write_timer.cancel();
    control_timer.cancel();
    tcp::socket& socket = stream.next_layer().next_layer();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void PostKill() {
    dead = true;
    asio::post(stream.get_executor(), [self = shared_from_this()] { self->Kill(); });
  }

  // Strand only: closes the connection at `at` unless disarmed first (gen moves on).
  void Arm(asio::steady_timer& timer, uint64_t& gen, bool& expired, base::Clock::time_point at) {
    uint64_t mine = ++gen;
    expired = false;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), &gen, &expired, mine](ErrorCode ec) {
      if (ec || gen != mine) return;
      expired = true;
      self->Kill();
    });
  }

  base::Error LinkError(ErrorCode ec) {
    if (ec == ws::error::closed) {
      WebSocketCloseStatus st;
      const ws::close_reason& cr = stream.reason();
      if (cr.code != ws::close_code::none) st.code = static_cast<uint16_t>(cr.code);
      st.reason.assign(cr.reason.data(), cr.reason.size());
      std::string msg = std::string(kErrWebSocketPeerClosed) + " (" + std::to_string(st.code) +
                        (st.reason.empty() ? "" : " " + st.reason) + ")";
      return base::Error{std::move(msg), 0, std::move(st)};
    }
    if (ec == ws::error::message_too_big) return base::Error{kErrWebSocketTooBig, 0, {}};
    if (killed) return base::Error{kErrWebSocketClosed, 0, {}};
    if (ec == asio::error::eof) return base::Error{kErrWebSocketEnded, 0, {}};
    return base::Error{std::string(kErrWebSocketLost) + ": " + ec.message(), 0, {}};
  }

  // The fragmented write, one piece after the other on the strand.
  struct WriteOp {
    std::string data;
    size_t off = 0;
    size_t piece = 0;
    std::chrono::milliseconds stall_timeout{};
    base::Clock::time_point deadline;
    base::Clock::time_point begun;
    std::shared_ptr<Waiter> waiter;
  };

  // Strand only: when the peer last took bytes of `op` (or `op` began).
  base::Clock::time_point Taken(const WriteOp& op) const {
    return std::max(op.begun, stream.next_layer().last_write());
  }

  // Strand only. One timer watches the whole message: when it fires while the peer still takes
  // bytes it moves on to the deadline counted from the last of them, else it closes the
  // connection.
  void Watch(std::shared_ptr<WriteOp> op, uint64_t mine) {
    write_timer.expires_at(StallDeadline(Taken(*op), op->stall_timeout, op->deadline));
    write_timer.async_wait([self = shared_from_this(), op, mine](ErrorCode ec) {
      if (ec || self->write_gen != mine) return;
      if (base::Clock::now() < StallDeadline(self->Taken(*op), op->stall_timeout, op->deadline)) {
        return self->Watch(op, mine);
      }
      self->write_expired = true;
      self->Kill();
    });
  }

  // Strand only: the write's end, and its watch's.
  void EndWrite(const WriteOp& op, std::optional<base::Error> e) {
    ++write_gen;
    write_timer.cancel();
    op.waiter->Finish(std::move(e));
  }

  void StartWrite(std::shared_ptr<WriteOp> op) {
    if (killed) return op->waiter->Finish(base::Error{kErrWebSocketClosed, 0, {}});
    op->begun = base::Clock::now();
    if (op->begun >= op->deadline) {
      Kill();
      return op->waiter->Finish(base::Error{kErrWebSocketWriteTimeout, 0, {}});
    }
    write_expired = false;
    Watch(op, ++write_gen);
    WriteStep(std::move(op));
  }

  void WriteStep(std::shared_ptr<WriteOp> op) {
    if (killed) return EndWrite(*op, base::Error{kErrWebSocketClosed, 0, {}});
    size_t n = std::min(op->piece, op->data.size() - op->off);
    bool fin = op->off + n == op->data.size();
    stream.async_write_some(
        fin, asio::buffer(op->data.data() + op->off, n),
        [self = shared_from_this(), op, n, fin](ErrorCode ec, size_t) {
          if (self->write_expired) {
            self->Kill();
            return self->EndWrite(*op, base::Error{kErrWebSocketWriteTimeout, 0, {}});
          }
          if (ec) {
            base::Error e = self->LinkError(ec);
            self->Kill();
            return self->EndWrite(*op, std::move(e));
          }
          op->off += n;
          if (fin) return self->EndWrite(*op, std::nullopt);
          self->WriteStep(op);
        });
  }

  // Runs `start` (which calls `finish` once) on the strand under a control deadline.
  base::Status Control(base::Clock::time_point deadline,
                       std::function<void(std::shared_ptr<Impl>, std::shared_ptr<Waiter>)> start) {
    std::lock_guard control(control_mu);
    if (dead) return base::Fail(kErrWebSocketClosed);
    auto waiter = std::make_shared<Waiter>();
    asio::post(stream.get_executor(), [self = shared_from_this(), waiter, deadline, start] {
      if (self->killed) return waiter->Finish(base::Error{kErrWebSocketClosed, 0, {}});
      self->Arm(self->control_timer, self->control_gen, self->control_expired, deadline);
      start(self, waiter);
    });
    if (!waiter->WaitUntil(deadline + kGrace)) {
      PostKill();
      return base::Fail(kErrWebSocketWriteTimeout);
    }
    return waiter->Result();
  }

  // Strand only: the end of the opening handshake (or of the connect before it).
  void HandshakeDone(const std::shared_ptr<Waiter>& waiter, ErrorCode ec) {
    ++write_gen;
    write_timer.cancel();
    if (!ec && !write_expired) return waiter->Finish(std::nullopt);
    Kill();
    waiter->Finish(base::Error{std::string(kErrWebSocketHandshake) + ": " +
                                   (write_expired ? std::string("timed out") : ec.message()),
                               0,
                               {}});
  }

  // The caller's wait for the opening handshake, which ends by `deadline`.
  base::Status AwaitHandshake(Waiter& handshake, base::Clock::time_point deadline) {
    if (!handshake.WaitUntil(deadline + kGrace)) {
      PostKill();
      return base::Fail(std::string(kErrWebSocketHandshake) + ": timed out");
    }
    return handshake.Result();
  }

  // Strand only: the end of a control operation.
  void ControlDone(const std::shared_ptr<Waiter>& waiter, ErrorCode ec) {
    ++control_gen;
    control_timer.cancel();
    if (control_expired) return waiter->Finish(base::Error{kErrWebSocketWriteTimeout, 0, {}});
    if (ec) return waiter->Finish(LinkError(ec));
    waiter->Finish(std::nullopt);
  }
};

namespace {

// The options every WebSocket shares, server or client.
void Configure(WebSocket::Impl& impl, const WebSocketOptions& o, bool server) {
  ws::permessage_deflate pmd;
  pmd.compLevel = o.compression_level;
  if (server) {
    pmd.server_enable = o.compression;
  } else {
    pmd.client_enable = o.compression;
  }
  impl.stream.set_option(pmd);
  impl.stream.read_message_max(o.read_limit);
  // Bounds Beast's own closing handshakes (a close it answers or starts after a protocol
  // fault), which otherwise wait for the peer's end of the stream forever.
  ws::stream_base::timeout limits{};
  limits.handshake_timeout = o.handshake_timeout;
  limits.idle_timeout = ws::stream_base::none();
  limits.keep_alive_pings = false;
  impl.stream.set_option(limits);
  // Compressed output goes out in writes of this size, not Beast's 4 KiB: a large message
  // costs a few writes per frame instead of dozens.
  impl.stream.write_buffer_bytes(64 * 1024);
  impl.stream.auto_fragment(false);  // one frame per piece handed over
  impl.stream.text(true);
  impl.stream.set_option(ws::stream_base::decorator(
      [](ws::response_type& res) { res.erase(boost::beast::http::field::server); }));
  impl.stream.control_callback([weak = std::weak_ptr<WebSocket::Impl>(impl.shared_from_this())](
                                   ws::frame_type kind, beast::string_view payload) {
    auto self = weak.lock();
    if (!self || kind != ws::frame_type::pong) return;
    std::function<void(std::string_view)> fn;
    {
      std::lock_guard lock(self->pong_mu);
      fn = self->on_pong;
    }
    if (fn) fn(std::string_view(payload.data(), payload.size()));
  });
}

// The I/O thread of a dialled WebSocket. It stops with the last reference to its io_context;
// when that reference drops on the thread itself, the thread frees the loop once run() returns.
struct ClientLoop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  bool self_delete = false;  // written and read on the loop's thread only
};

std::shared_ptr<asio::io_context> StartClientLoop() {
  auto* loop = new ClientLoop;
  loop->thread = std::thread([loop] {
    loop->io.run();
    if (loop->self_delete) delete loop;
  });
  return std::shared_ptr<asio::io_context>(&loop->io, [loop](asio::io_context*) {
    loop->work.reset();
    loop->io.stop();
    if (std::this_thread::get_id() == loop->thread.get_id()) {
      loop->self_delete = true;
      loop->thread.detach();
      return;
    }
    loop->thread.join();
    delete loop;
  });
}

}  // namespace

base::Result<std::unique_ptr<WebSocket>> WebSocket::Accept(ResponseWriter& w, const Request& r,
                                                           const WebSocketOptions& o) {
  if (const char* problem = UpgradeProblem(r)) {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    if (problem == kErrWebSocketBadVersion) w.header().Set("Sec-WebSocket-Version", "13");
    w.WriteHeader(400);
    (void)w.Write(problem);
    return base::Fail(problem);
  }
  std::shared_ptr<Conn> conn = w.Hijack();
  if (!conn) {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(500);
    (void)w.Write(kErrWebSocketNoHijack);
    return base::Fail(kErrWebSocketNoHijack);
  }
  std::string text = HandshakeText(r, conn->buffered());
  conn->buffered().clear();

  auto impl = std::make_shared<Impl>(std::move(conn));
  Configure(*impl, o, /*server=*/true);

  auto waiter = std::make_shared<Waiter>();
  auto deadline = base::Clock::now() + o.handshake_timeout;
  auto held = std::make_shared<std::string>(std::move(text));
  asio::post(impl->stream.get_executor(), [impl, waiter, held, deadline] {
    impl->Arm(impl->write_timer, impl->write_gen, impl->write_expired, deadline);
    impl->stream.async_accept(asio::buffer(*held), [impl, waiter, held](ErrorCode ec) {
      impl->HandshakeDone(waiter, ec);
    });
  });
  if (auto st = impl->AwaitHandshake(*waiter, deadline); !st) return std::unexpected(st.error());
  return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

base::Result<std::unique_ptr<WebSocket>> WebSocket::Dial(
    std::string_view address, std::string_view path, const WebSocketOptions& o,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) {
    return base::Fail(kErrWebSocketBadArgument);
  }
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string port(address.substr(colon + 1));
  auto io = StartClientLoop();
  ErrorCode ec;
  tcp::resolver resolver(*io);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return base::Fail(std::string(kErrWebSocketHandshake) + ": " + ec.message());

  auto impl = std::make_shared<Impl>(std::make_shared<Conn>(io, tcp::socket(*io), std::string()));
  Configure(*impl, o, /*server=*/false);
  impl->stream.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
    for (const auto& [name, value] : headers) req.insert(name, value);
  }));
  auto waiter = std::make_shared<Waiter>();
  auto deadline = base::Clock::now() + o.handshake_timeout;
  auto target = std::make_shared<std::pair<std::string, std::string>>(std::string(address),
                                                                      std::string(path));
  asio::post(impl->stream.get_executor(), [impl, waiter, target, endpoints, deadline] {
    impl->Arm(impl->write_timer, impl->write_gen, impl->write_expired, deadline);
    asio::async_connect(
        impl->stream.next_layer().next_layer(), endpoints,
        [impl, waiter, target](ErrorCode ec, const tcp::endpoint&) {
          if (ec || impl->write_expired) return impl->HandshakeDone(waiter, ec);
          impl->stream.next_layer().next_layer().set_option(tcp::no_delay(true), ec);
          impl->stream.async_handshake(
              target->first, target->second,
              [impl, waiter, target](ErrorCode ec) { impl->HandshakeDone(waiter, ec); });
        });
  });
  if (auto st = impl->AwaitHandshake(*waiter, deadline); !st) return std::unexpected(st.error());
  return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

base::Clock::time_point StallDeadline(base::Clock::time_point now,
                                      std::chrono::milliseconds stall_timeout,
                                      base::Clock::time_point deadline) {
  return std::min(now + stall_timeout, deadline);
}

WebSocket::~WebSocket() { Abort(); }

base::Result<WebSocket::Message> WebSocket::Read(const base::Context& ctx) {
  Message msg;
  if (auto st = Read(ctx, msg); !st) return std::unexpected(st.error());
  return msg;
}

base::Status WebSocket::Read(const base::Context& ctx, Message& into) {
  into.data.clear();
  if (impl_->dead) return base::Fail(kErrWebSocketClosed);
  if (auto err = ctx.Err()) {
    Abort();
    return std::unexpected(*err);
  }
  using StringBuffer =
      asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;
  struct ReadOp {
    explicit ReadOp(std::string room) : msg{std::move(room)} {}
    Message msg;
    internal::GrowthGuard<StringBuffer> into{StringBuffer(msg.data)};
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
  };
  // The caller's text lends its room to the read and gets it back with the message.
  auto op = std::make_shared<ReadOp>(std::move(into.data));
  asio::post(impl_->stream.get_executor(), [self = impl_, op] {
    if (self->killed) return op->waiter->Finish(base::Error{kErrWebSocketClosed, 0, {}});
    // Straight into the message's own string: no second copy of a large message.
    self->stream.async_read(op->into, [self, op](ErrorCode ec, size_t) {
      // Told on the caller's side: the failure's text takes memory, which must not run out here.
      if (op->into.out_of_memory()) {
        self->Kill();
        return op->waiter->Finish(base::Error{});
      }
      if (ec) {
        base::Error e = self->LinkError(ec);
        self->Kill();
        return op->waiter->Finish(std::move(e));
      }
      op->msg.binary = !self->stream.got_text();
      op->waiter->Finish(std::nullopt);
    });
  });
  {
    std::unique_lock lock(op->waiter->mu);
    if (!ctx.Wait(op->waiter->cv, lock, [&] { return op->waiter->done; })) {
      lock.unlock();
      Abort();
      return std::unexpected(ctx.Err().value_or(base::Error{kErrWebSocketClosed, 0, {}}));
    }
  }
  if (op->into.out_of_memory()) return base::Fail(kErrWebSocketOutOfMemory);
  if (auto st = op->waiter->Result(); !st) return st;
  into = std::move(op->msg);
  return {};
}

base::Status WebSocket::WriteFragmented(std::string text, size_t piece,
                                        std::chrono::milliseconds stall_timeout,
                                        base::Clock::time_point deadline, std::string* room) {
  if (piece == 0) return base::Fail(kErrWebSocketBadArgument);
  std::lock_guard one_writer(impl_->write_mu);
  if (impl_->dead) return base::Fail(kErrWebSocketClosed);
  auto op = std::make_shared<Impl::WriteOp>();
  op->data = std::move(text);
  op->piece = piece;
  op->stall_timeout = stall_timeout;
  op->deadline = deadline;
  op->waiter = std::make_shared<Waiter>();
  asio::post(impl_->stream.get_executor(), [self = impl_, op] { self->StartWrite(op); });
  if (!op->waiter->WaitUntil(deadline + kGrace)) {
    Abort();
    return base::Fail(kErrWebSocketWriteTimeout);
  }
  // The chain has finished with the text: its memory is free to go back.
  if (room != nullptr) {
    *room = std::move(op->data);
    room->clear();
  }
  return op->waiter->Result();
}

base::Status WebSocket::Ping(std::string_view payload, base::Clock::time_point deadline) {
  if (payload.size() > 125) return base::Fail(kErrWebSocketBadArgument);
  ws::ping_data data(payload.data(), payload.size());
  return impl_->Control(deadline, [data](std::shared_ptr<Impl> self, std::shared_ptr<Waiter> w) {
    self->stream.async_ping(data, [self, w](ErrorCode ec) {
      if (ec) self->Kill();
      self->ControlDone(w, ec);
    });
  });
}

base::Status WebSocket::Ping(std::string_view payload) {
  return Ping(payload, base::Clock::now() + kPingTimeout);
}

void WebSocket::OnPong(std::function<void(std::string_view payload)> fn) {
  std::lock_guard lock(impl_->pong_mu);
  impl_->on_pong = std::move(fn);
}

base::Status WebSocket::Close(uint16_t code, std::string_view reason,
                              base::Clock::time_point deadline) {
  if (reason.size() > 123) {
    return base::Fail(kErrWebSocketBadArgument);
  }
  ws::close_reason cr(static_cast<ws::close_code>(code),
                      beast::string_view(reason.data(), reason.size()));
  base::Status st =
      impl_->Control(deadline, [cr](std::shared_ptr<Impl> self, std::shared_ptr<Waiter> w) {
        self->stream.async_close(cr, [self, w](ErrorCode ec) {
          // The peer's answering close frame ends the closing handshake: not a failure.
          if (ec == ws::error::closed) ec = {};
          self->Kill();
          self->ControlDone(w, ec);
        });
      });
  Abort();
  return st;
}

base::Status WebSocket::Close(uint16_t code, std::string_view reason) {
  return Close(code, reason, base::Clock::now() + kCloseTimeout);
}

void WebSocket::Abort() { impl_->PostKill(); }

}  // namespace http
