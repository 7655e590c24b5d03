// One connection's socket side, always on its strand: waiting for a request, reading its
// headers, feeding the body to the handler, writing what the handler hands over, then the next
// request or the close.
#include "core/http/internal/session.h"

#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <limits>
#include <optional>

#include "core/base/text.h"
#include "core/base/url.h"

namespace http::internal {

namespace {

constexpr size_t kBodyBuf = 16 * 1024;
// How long a closing connection reads and drops what the client still sends, so the client
// reads the answer instead of a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr size_t kSideRead = 512;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view View(boost::beast::string_view s) { return {s.data(), s.size()}; }

bool IsParseError(ErrorCode ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

std::string RemoteAddr(const tcp::socket& s) {
  ErrorCode ec;
  tcp::endpoint ep = s.remote_endpoint(ec);
  if (ec) return "";
  return FormatEndpoint(ep);
}

}  // namespace

std::string FormatEndpoint(const tcp::endpoint& ep) {
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

bool Core::Track(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu);
  if (closed) return false;
  sessions.emplace(s.get(), s);
  return true;
}

void Core::Untrack(Session* s) {
  {
    std::lock_guard lock(mu);
    sessions.erase(s);
  }
  cv.notify_all();
}

Session::Session(std::shared_ptr<asio::io_context> io, std::shared_ptr<Core> core,
                 tcp::socket socket)
    : io_(std::move(io)),
      core_(std::move(core)),
      socket_(std::move(socket)),
      strand_(socket_.get_executor()),
      accepted_(base::Clock::now()) {}

Session::~Session() {
  if (tracked_) core_->Untrack(this);
}

void Session::Start() {
  asio::post(strand_, [self = shared_from_this()] { self->WaitRequest(true); });
}

void Session::CloseIfIdle() {
  asio::post(strand_, [self = shared_from_this()] {
    // A new connection is not idle: its first request may be on its way (the header time limit
    // bounds the wait).
    if (self->phase_ == Phase::kWait && !self->first_) self->Terminate();
  });
}

void Session::Kill() {
  {
    std::lock_guard lock(mu_);
    dead_ = true;
  }
  cv_.notify_all();
  asio::post(strand_, [self = shared_from_this()] { self->Terminate(); });
}

void Session::Abort() {
  asio::post(strand_, [self = shared_from_this()] { self->Terminate(); });
}

void Session::WaitRequest(bool first) {
  if (!first && core_->shutting_down.load()) return Terminate();
  phase_ = Phase::kWait;
  if (buf_.size() > 0) return BeginHeader(base::Clock::now());
  auto limit = first ? core_->options.header_timeout : core_->options.idle_timeout;
  ArmRead((first ? accepted_ : base::Clock::now()) + limit, true);
  if (!side_pending_) ReadSide();
}

void Session::BeginHeader(base::Clock::time_point t0) {
  phase_ = Phase::kHeader;
  t0_ = t0;
  read_expired_ = false;
  ArmRead(t0 + core_->options.header_timeout, true);
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(core_->options.max_header_bytes, std::numeric_limits<uint32_t>::max())));
  // Not boost::none: this Beast compares the length with the optional and refuses every body.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  bhttp::async_read_header(
      socket_, buf_, *parser_,
      [self = shared_from_this()](ErrorCode ec, size_t) { self->OnHeader(ec); });
}

void Session::OnHeader(ErrorCode ec) {
  if (phase_ != Phase::kHeader) return;
  DisarmRead();
  if (ec == bhttp::error::header_limit) return Reject(431);
  if (ec) {
    if (!read_expired_ && IsParseError(ec)) return Reject(400);
    return Terminate();
  }
  if (int refused = BuildRequest()) return Reject(refused);
  Dispatch();
}

int Session::BuildRequest() {
  const auto& m = parser_->get();
  req_ = Request{};
  req_.method = View(m.method_string());
  req_.target = View(m.target());
  version_ = static_cast<int>(m.version());

  std::string_view t = req_.target;
  std::optional<std::string_view> authority;
  if (t == "*") {
    req_.path = "*";
  } else {
    if (!t.starts_with('/')) {
      // Absolute form: the authority is the request's host, whatever the Host field says, and
      // the path starts after it. A user name in it could hide the host, so it is refused.
      size_t scheme = t.find("://");
      if (scheme == std::string_view::npos) return 400;
      t.remove_prefix(scheme + 3);
      authority = t.substr(0, t.find_first_of("/?"));
      if (authority->empty() || authority->find('@') != std::string_view::npos) return 400;
      t.remove_prefix(authority->size());
    }
    size_t q = t.find('?');
    if (q != std::string_view::npos) req_.raw_query = std::string(t.substr(q + 1));
    std::string_view raw_path = t.substr(0, q);
    auto path = base::UnescapePath(raw_path.empty() ? std::string_view("/") : raw_path);
    if (!path) return 400;
    req_.path = std::move(*path);
  }

  int hosts = 0;
  int codings = 0;
  bool chunked_only = true;
  for (const auto& field : m) {
    std::string_view name = View(field.name_string());
    std::string_view value = View(field.value());
    if (base::EqualFoldASCII(name, "Host")) {
      ++hosts;
      req_.host = std::string(value);
    } else if (base::EqualFoldASCII(name, "Transfer-Encoding")) {
      ++codings;
      chunked_only = chunked_only && base::EqualFoldASCII(value, "chunked");
    }
    req_.header.Add(name, value);
  }
  // HTTP/1.0 has no transfer codings: a sender that uses one frames its body in a way that
  // neither side can trust.
  if (codings > 0 && version_ < 11) return 400;
  // The parser frames a body only when the last coding is "chunked" and takes any other list
  // as no body at all, so the body would be read as the next request. Only a lone "chunked" is
  // both understood and framed the same way here and by any proxy in front.
  if (codings > 1 || !chunked_only) return 501;
  if (hosts > 1 || (hosts == 0 && version_ >= 11)) return 400;
  if (authority) req_.host = std::string(*authority);

  if (parser_->chunked()) {
    req_.content_length = -1;
  } else {
    req_.content_length = static_cast<int64_t>(parser_->content_length().value_or(0));
  }
  if (remote_.empty()) remote_ = RemoteAddr(socket_);
  req_.remote_addr = remote_;
  keep_alive_ = parser_->keep_alive();
  std::string_view expect = req_.header.Get("Expect");
  need_continue_ =
      version_ >= 11 && !parser_->is_done() && base::EqualFoldASCII(expect, "100-continue");
  return 0;
}

void Session::Dispatch() {
  phase_ = Phase::kHandler;
  body_done_ = parser_->is_done();
  body_read_ = 0;
  body_err_.reset();
  client_gone_ = false;
  staged_off_ = staged_len_ = 0;
  ctx_ = core_->base.WithCancel();
  req_.context = ctx_;
  if (!body_done_) {
    ArmRead(t0_ + core_->options.request_timeout, false);
  } else if (buf_.size() == 0) {
    ReadSide();
  }
  // Runs on this thread once the strand's handler returns, outside the strand.
  asio::defer(io_->get_executor(), [self = shared_from_this()] { self->RunHandler(); });
}

void Session::Reject(int status) {
  phase_ = Phase::kClosing;
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  Write("HTTP/1.1 " + text +
            "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text,
        [self = shared_from_this()](ErrorCode ec) {
          if (ec) return self->Terminate();
          self->LingerClose(true);
        });
}

// A read outside the parser. While the handler runs (its body fully read) it notices a client
// that goes away; between requests it waits for the next one; while closing it drops input.
void Session::ReadSide() {
  side_pending_ = true;
  socket_.async_read_some(
      buf_.prepare(kSideRead),
      [self = shared_from_this()](ErrorCode ec, size_t n) { self->OnReadSide(ec, n); });
}

void Session::OnReadSide(ErrorCode ec, size_t n) {
  side_pending_ = false;
  if (n > 0) buf_.commit(n);
  switch (phase_) {
    case Phase::kHijacking:
      return FinishHandover();
    case Phase::kHandler:
      // Data is the next request, kept for later; an error is a client that went away.
      if (ec && ec != asio::error::operation_aborted) {
        client_gone_ = true;
        keep_alive_ = false;
        ctx_.Cancel();
      }
      return;
    case Phase::kWait:
      if (ec) return Terminate();
      return BeginHeader(first_ ? accepted_ : base::Clock::now());
    case Phase::kClosing:
      if (ec) return Terminate();
      buf_.consume(buf_.size());
      return ReadSide();
    default:
      return;
  }
}

void Session::StrandBodyRead() {
  if (phase_ != Phase::kHandler) return Complete(base::Error{kErrConnClosed, 0, {}});
  if (body_err_) return Complete(body_err_);
  if (parser_->is_done()) return Complete(std::nullopt, 0);
  if (read_expired_) {
    keep_alive_ = false;
    body_err_ = base::Error{kErrBodyTimeout, 0, {}};
    return Complete(body_err_);
  }
  if (need_continue_.exchange(false)) {
    return Write(kContinue, [self = shared_from_this()](ErrorCode ec) {
      if (!ec) return self->StrandBodyRead();
      self->keep_alive_ = false;
      self->body_err_ = base::Error{kErrConnClosed, 0, {}};
      self->Complete(self->body_err_);
    });
  }
  PrepareBody();
  bhttp::async_read_some(
      socket_, buf_, *parser_,
      [self = shared_from_this()](ErrorCode ec, size_t) { self->OnBodyRead(ec); });
}

void Session::PrepareBody() {
  if (!body_buf_) {
    body_buf_.reset(new char[kBodyBuf]);
    // Beast reads at most the free capacity of the buffer: without room, a body comes in
    // pieces of a few hundred bytes.
    buf_.reserve(kBodyBuf);
  }
  auto& body = parser_->get().body();
  body.data = body_buf_.get();
  body.size = kBodyBuf;
  body.more = true;
}

void Session::OnBodyRead(ErrorCode ec) {
  if (phase_ != Phase::kHandler) return Complete(base::Error{kErrConnClosed, 0, {}});
  size_t got = kBodyBuf - parser_->get().body().size;
  if (ec == bhttp::error::need_buffer) ec = {};
  if (ec) {
    keep_alive_ = false;
    if (read_expired_) {
      body_err_ = base::Error{kErrBodyTimeout, 0, {}};
    } else if (IsParseError(ec)) {
      body_err_ = base::Error{kErrBodyMalformed, 0, {}};
    } else {
      // The client closed or reset the connection in the middle of the body.
      body_err_ = base::Error{kErrBodyTruncated, 0, {}};
      client_gone_ = true;
      ctx_.Cancel();
    }
  }
  body_read_ += static_cast<int64_t>(got);
  bool done = !ec && parser_->is_done();
  if (done) {
    body_done_ = true;
    DisarmRead();
    if (buf_.size() == 0) ReadSide();
  }
  if (got > 0 || done) return Complete(std::nullopt, got);
  if (body_err_) return Complete(body_err_);
  StrandBodyRead();  // only chunk framing was read
}

void Session::StrandSend(std::string bytes, bool final, bool close) {
  if (!final) {
    if (phase_ != Phase::kHandler) return Complete(base::Error{kErrConnClosed, 0, {}});
    return Write(std::move(bytes), [self = shared_from_this()](ErrorCode ec) {
      if (!ec) return self->Complete(std::nullopt);
      self->Terminate();
      self->Complete(base::Error{kErrConnClosed, 0, {}});
    });
  }
  if (close) keep_alive_ = false;
  if (phase_ != Phase::kHandler) return;
  if (bytes.empty()) return AfterResponse();
  Write(std::move(bytes), [self = shared_from_this()](ErrorCode ec) {
    if (ec) return self->Terminate();
    self->AfterResponse();
  });
}

void Session::AfterResponse() {
  if (phase_ != Phase::kHandler) return;
  first_ = false;
  if (!keep_alive_ || client_gone_ || core_->shutting_down.load()) return LingerClose();
  if (!body_done_) {
    drained_ = 0;
    return Drain();
  }
  WaitRequest(false);
}

void Session::Drain() {
  if (read_expired_) return LingerClose();
  PrepareBody();
  bhttp::async_read_some(socket_, buf_, *parser_,
                         [self = shared_from_this()](ErrorCode ec, size_t) {
                           if (self->phase_ != Phase::kHandler) return;
                           if (ec == bhttp::error::need_buffer) ec = {};
                           if (ec) return self->Terminate();
                           self->drained_ += kBodyBuf - self->parser_->get().body().size;
                           if (self->parser_->is_done()) {
                             self->body_done_ = true;
                             self->DisarmRead();
                             return self->WaitRequest(false);
                           }
                           if (self->drained_ > kDrainLimit) return self->LingerClose();
                           self->Drain();
                         });
}

void Session::FinishHandover() {
  phase_ = Phase::kHijacked;
  std::string rest = boost::beast::buffers_to_string(buf_.data());
  buf_.consume(buf_.size());
  {
    std::lock_guard lock(core_->mu);
    ++core_->hijacked;
  }
  auto conn = std::make_shared<Conn>(io_, std::move(socket_), std::move(rest), [core = core_] {
    {
      std::lock_guard lock(core->mu);
      --core->hijacked;
    }
    core->cv.notify_all();
  });
  tracked_ = false;
  core_->Untrack(this);
  Complete(std::nullopt, 0, std::move(conn));
}

void Session::StrandHandover() {
  if (phase_ != Phase::kHandler) return Complete(base::Error{kErrConnClosed, 0, {}});
  phase_ = Phase::kHijacking;
  DisarmRead();
  write_deadline_ = 0;
  if (!side_pending_) return FinishHandover();
  ErrorCode ignored;
  socket_.cancel(ignored);  // OnReadSide then finishes the hand-over
}

void Session::LingerClose(bool unread) {
  if (phase_ == Phase::kClosed || phase_ == Phase::kHijacked) return;
  // Nothing unread is known: close at once.
  unread = unread || !body_done_ || buf_.size() > 0;
  phase_ = Phase::kClosing;
  ErrorCode ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  if (!unread) return Terminate();
  ArmRead(base::Clock::now() + kLinger, true);
  buf_.consume(buf_.size());
  if (!side_pending_) ReadSide();
}

void Session::Terminate() {
  if (phase_ == Phase::kClosed || phase_ == Phase::kHijacked) return;
  phase_ = Phase::kClosed;
  DisarmRead();
  write_deadline_ = 0;
  ErrorCode ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  ctx_.Cancel();
  {
    std::lock_guard lock(mu_);
    dead_ = true;
  }
  cv_.notify_all();
}

namespace {

int64_t Ticks(base::Clock::time_point t) {
  // 0 means "no deadline"; a real time point is never that small.
  return std::max<int64_t>(1, t.time_since_epoch().count());
}

}  // namespace

void Session::ArmRead(base::Clock::time_point at, bool close_on_expiry) {
  read_close_ = close_on_expiry;
  read_deadline_ = Ticks(at);
}

void Session::DisarmRead() { read_deadline_ = 0; }

bool Session::DeadlinePassed(base::Clock::time_point now) const {
  int64_t t = Ticks(now);
  int64_t r = read_deadline_.load(std::memory_order_relaxed);
  int64_t w = write_deadline_.load(std::memory_order_relaxed);
  return (r != 0 && r <= t) || (w != 0 && w <= t);
}

void Session::PostDeadline() {
  asio::post(strand_, [self = shared_from_this()] { self->OnDeadline(); });
}

void Session::OnDeadline() {
  int64_t now = Ticks(base::Clock::now());
  int64_t w = write_deadline_.load();
  if (w != 0 && w <= now) return Terminate();  // the client does not take the answer
  int64_t r = read_deadline_.load();
  if (r == 0 || r > now) return;  // moved on since the sweep
  read_deadline_ = 0;
  read_expired_ = true;
  if (read_close_) return Terminate();
  // The body's time is up: pending and later reads of the request end, writes go on.
  ErrorCode ignored;
  socket_.shutdown(tcp::socket::shutdown_receive, ignored);
}

void Session::Write(std::string bytes, std::function<void(ErrorCode)> then) {
  wbuf_ = std::move(bytes);
  write_deadline_ = Ticks(base::Clock::now() + core_->options.write_timeout);
  asio::async_write(socket_, asio::buffer(wbuf_),
                    [self = shared_from_this(), then = std::move(then)](ErrorCode ec, size_t) {
                      self->write_deadline_ = 0;
                      then(ec);
                    });
}

void Session::Complete(std::optional<base::Error> err, size_t got, std::shared_ptr<Conn> conn) {
  {
    std::lock_guard lock(mu_);
    op_err_ = std::move(err);
    op_got_ = got;
    op_conn_ = std::move(conn);
    op_done_ = true;
  }
  cv_.notify_all();
}

}  // namespace http::internal
