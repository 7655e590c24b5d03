// Internal to core/http (includes Beast): what one server's connections share, and one
// connection's state machine. The socket side runs on the connection's strand; the handler runs
// outside the strand (on an I/O thread, see Runners) and reaches the socket through operations
// posted to the strand that it waits for.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/context.h"
#include "core/http/http.h"
#include "core/http/internal/conn.h"
#include "core/http/server.h"

namespace http::internal {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Body bytes the handler left unread that are read and dropped to keep the connection; a longer
// rest closes it instead.
inline constexpr size_t kDrainLimit = 256 * 1024;

// "ip:port" of `ep`, "[ip]:port" for IPv6.
std::string FormatEndpoint(const tcp::endpoint& ep);

class Session;

// The threads that run the I/O context. A handler runs on the thread that read its request (no
// hand-off between threads); it may block, so a thread entering a handler makes sure another
// one is free for the I/O, and threads beyond the base number end after `idle` without running
// a handler.
class Runners : public std::enable_shared_from_this<Runners> {
 public:
  Runners(std::shared_ptr<asio::io_context> io, size_t base, std::chrono::milliseconds idle)
      : io_(std::move(io)), base_(base), idle_(idle) {}
  // Lets go of the threads still inside handlers (a hijacked connection's), and of the one
  // that may be running this.
  ~Runners();
  // Starts the base threads.
  void Start();
  // Around a handler. Enter is false when no thread would be left for the I/O (none could be
  // started): the request is then refused instead of handled, and Leave is not called.
  bool Enter();
  void Leave();
  // Threads alive now.
  size_t threads() const;
  // After the context stopped: waits until every thread outside a handler has ended.
  void WaitStopped();

 private:
  bool Spawn();  // with mu_ held; false when no thread could be started
  static void Loop(std::shared_ptr<Runners> self);

  std::shared_ptr<asio::io_context> io_;
  size_t base_;
  std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  size_t threads_ = 0;          // guarded by mu_
  size_t busy_ = 0;             // guarded by mu_; threads inside a handler
  std::condition_variable cv_;  // a thread ended
  // Guarded by mu_. Threads are joined, not just counted, so that their thread-local clean-up
  // (OpenSSL's among others) is over before the server is gone.
  std::unordered_map<std::thread::id, std::thread> live_;
  std::vector<std::thread> ended_;
};

// The state every connection of one server shares.
struct Core {
  Handler handler;
  ServerOptions options;
  std::shared_ptr<Runners> runners;
  // Parent of every request's context; Close cancels it.
  base::Context base = base::Context::Background().WithCancel();
  // Set by Shutdown and Close: answers say "Connection: close" and idle connections end.
  std::atomic<bool> shutting_down{false};

  std::mutex mu;
  std::condition_variable_any cv;  // notified when a session leaves `sessions`
  bool closed = false;             // guarded by mu; no session is added once set
  // The connections still under the server's care (not the hijacked ones). Guarded by mu.
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  // Hijacked connections whose owners still hold them. Guarded by mu.
  size_t hijacked = 0;

  // Adds `s`; false once the server is closed.
  bool Track(const std::shared_ptr<Session>& s);
  void Untrack(Session* s);
  // True when no session and no hijacked connection is left.
  bool Idle() const { return sessions.empty() && hijacked == 0; }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<asio::io_context> io, std::shared_ptr<Core> core, tcp::socket socket);
  ~Session();

  // Starts reading the first request.
  void Start();
  // Ends the connection when it waits between requests (Shutdown).
  void CloseIfIdle();
  // Ends the connection now (Close); wakes a handler waiting on it.
  void Kill();
  // For the server's sweeper, from any thread: whether a deadline has passed, and acting on it.
  bool DeadlinePassed(base::Clock::time_point now) const;
  void PostDeadline();

  // Handler side, used by the response writer and the body reader (exchange.cpp).
  void RunHandler();
  base::Result<size_t> BodyRead(char* buf, size_t n);
  bool BodyDone() const { return body_done_.load(); }
  base::Status Send(std::string bytes);
  // The response's last bytes; the connection then goes on with the next request, or closes.
  void SendFinal(std::string bytes, bool close);
  std::shared_ptr<Conn> Handover();
  // Drops the connection without an answer (a handler that threw).
  void Abort();

 private:
  enum class Phase { kWait, kHeader, kHandler, kHijacking, kHijacked, kClosing, kClosed };

  // Strand side (session.cpp).
  void WaitRequest(bool first);
  void BeginHeader(base::Clock::time_point t0);
  void OnHeader(ErrorCode ec);
  int BuildRequest();  // 0, or the status that refuses the request
  void Dispatch();
  void Reject(int status);
  void ReadSide();
  void OnReadSide(ErrorCode ec, size_t n);
  void StrandBodyRead();
  void PrepareBody();
  void OnBodyRead(ErrorCode ec);
  void StrandSend(std::string bytes, bool final, bool close);
  void AfterResponse();
  void Drain();
  void StrandHandover();
  void FinishHandover();
  void LingerClose(bool unread = false);
  void Terminate();
  void ArmRead(base::Clock::time_point at, bool close_on_expiry);
  void DisarmRead();
  void OnDeadline();
  void Write(std::string bytes, std::function<void(ErrorCode)> then);

  // The handler thread waiting for a strand operation.
  template <class F>
  bool RunOp(F start);
  void Complete(std::optional<base::Error> err, size_t got = 0,
                std::shared_ptr<Conn> conn = nullptr);

  std::shared_ptr<asio::io_context> io_;  // first: outlives the socket and timers
  std::shared_ptr<Core> core_;
  tcp::socket socket_;
  asio::any_io_executor strand_;
  base::Clock::time_point accepted_;
  std::string remote_;  // the client's "ip:port", taken once

  // Strand state.
  Phase phase_ = Phase::kWait;
  boost::beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  base::Clock::time_point t0_;
  // Deadlines as steady-clock ticks, 0 for none; set on the strand, read by the sweeper. One
  // sweeper per server instead of a timer per operation: arming a timer costs system calls.
  std::atomic<int64_t> read_deadline_{0};
  std::atomic<int64_t> write_deadline_{0};
  bool read_close_ = false;  // a missed read deadline closes (else it only ends reading)
  bool first_ = true;        // the connection's first request
  bool read_expired_ = false;
  bool side_pending_ = false;  // a read outside the parser is running (see ReadSide)
  bool client_gone_ = false;
  std::optional<base::Error> body_err_;
  size_t drained_ = 0;
  std::string wbuf_;
  std::unique_ptr<char[]> body_buf_;
  base::Context ctx_ = base::Context::Background();  // the running request's

  // Shared with the handler's thread.
  Request req_;
  int version_ = 11;
  std::atomic<bool> keep_alive_{true};
  std::atomic<bool> body_done_{false};
  std::atomic<bool> need_continue_{false};  // "Expect: 100-continue" not yet answered
  std::atomic<int64_t> body_read_{0};
  bool tracked_ = true;

  // Handler-side staging of body bytes read into body_buf_.
  size_t staged_off_ = 0;
  size_t staged_len_ = 0;

  // Hand-off of one strand operation's result to the waiting handler thread.
  std::mutex mu_;
  std::condition_variable cv_;
  bool dead_ = false;     // guarded by mu_; the connection is gone for the handler
  bool op_done_ = false;  // guarded by mu_
  std::optional<base::Error> op_err_;
  size_t op_got_ = 0;
  std::shared_ptr<Conn> op_conn_;

  friend class Writer;
};

}  // namespace http::internal
