// rpc::Peer: JSON calls, replies and events both ways over one WebSocket (the Connector link).
//
// Call, Event, Send and Ping may be used by any number of threads at once; Run is called once,
// by the thread that owns the connection, and returns when the link has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/websocket.h"
#include "core/json/value.h"
#include "core/rpc/message.h"

namespace rpc {

// Serves one inbound operation: (context, operation, raw payload) -> result or error. An error
// carrying a Failure (see FailureError) keeps its code in the reply.
using Handler = std::function<base::Result<json::Value>(
    const base::Context& ctx, std::string_view operation, std::string_view payload)>;

// Reads the result of a reply from its exact JSON bytes, on the link's reading thread while the
// message is at hand, into whatever its caller keeps it in: a result that is read straight into
// records of the caller's own (a project snapshot carries whole documents as JSON text). It checks
// what it reads as json::Parse would, within kMemberDepth levels; its failure is a malformed
// message, which ends the link, and so does std::bad_alloc thrown from it (kErrOutOfMemory).
// kReadAhead bytes past the result are readable. It runs at most once and never after its Call
// has returned: a Call that ends (a timeout, a cancel) while its reader runs returns once the
// reader has, so the reader may use what the caller keeps.
using ResultReader = std::function<base::Status(std::string_view result)>;

// Bounds of the link.
// Messages go out in WebSocket frames of at most this size. A message is cut, and the link
// closed, once the other side has taken no byte of it for kStallTimeout (or at the end of the
// write's bound): a slow line that keeps taking bytes has the whole bound. The socket, not the
// frame, tells whether bytes are still taken, so frames stay large: small ones cost a write and
// a frame header each on both sides.
inline constexpr size_t kFrameBytes = 64 * 1024;
inline constexpr size_t kMaxInboundOperations = 16;
inline constexpr auto kWriteBound = std::chrono::seconds(120);
inline constexpr auto kStallTimeout = std::chrono::seconds(10);
inline constexpr auto kPingTimeout = std::chrono::seconds(5);
inline constexpr uint16_t kCloseTryAgainLater = 1013;

class Peer;
// A peer owning `socket`, open, with no call pending. The socket's read limit is the link's
// (kMaxMessageBytes, the transport's default). `stall_timeout` is how long a write may go
// without the other side taking a byte.
std::shared_ptr<Peer> New(std::unique_ptr<http::WebSocket> socket,
                          std::chrono::milliseconds stall_timeout = kStallTimeout);

// The write deadline from `now`, when the other side last took bytes: 10 s later, or the
// context's deadline when earlier.
base::Clock::time_point rpcFragmentDeadline(base::Clock::time_point now, const base::Context& ctx);

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  // One request and its reply: the result (null when the reply has none) or the reply's Failure.
  // With `read`, the reply's result goes to it instead (the result given is then null).
  base::Result<json::Value> Call(const base::Context& ctx, std::string_view operation,
                                 const json::Value& payload, const ResultReader* read = nullptr);
  // The same with the payload written by `payload` straight into the request, whose text is
  // built in `room`; the memory returns there once sent, for the caller's next large call.
  base::Result<json::Value> Call(const base::Context& ctx, std::string_view operation,
                                 const PayloadWriter& payload, std::string& room,
                                 const ResultReader* read = nullptr);
  // One message without ID; no reply is awaited.
  base::Status Event(std::string_view operation, const json::Value& payload);
  // Writes `m` as it is.
  base::Status Send(const Message& m);
  // A WebSocket ping answered by the other side's pong, within 5 s.
  base::Status Ping(const base::Context& ctx);
  // The read loop: routes replies and serves inbound operations with `handler`; returns why
  // the link ended (always an error: kErrOutOfMemory when memory ran out while a message was
  // read, decoded or handed on), once the operations it started have returned (they see its
  // context end).
  base::Status Run(const base::Context& ctx, Handler handler);
  // Closes the connection without a close frame; every waiter fails with kErrDisconnected.
  void Close();
  // True once closed.
  bool Closed() const;

  ~Peer();

 private:
  friend std::shared_ptr<Peer> New(std::unique_ptr<http::WebSocket> socket,
                                   std::chrono::milliseconds stall_timeout);
  struct Mailbox;
  Peer(std::unique_ptr<http::WebSocket> socket, std::chrono::milliseconds stall_timeout)
      : socket_(std::move(socket)), stall_timeout_(stall_timeout) {}

  // The one writer of data messages.
  base::Status WriteMessage(const base::Context& ctx, const Message& m);
  void RoutePong(std::string_view data);
  // Reads the result `raw` of the reply `m` as its caller asked, else as a generic value.
  base::Status ReadResult(Message& m, std::string_view raw);
  void RouteReply(Message m);
  // Serves `m`, its reply encoded in `room`.
  void Operate(const base::Context& ctx, const Handler& handler, Message m, std::string& room);
  // One reused thread of inbound operations: takes messages from the inbox until Run ends.
  void Work(const base::Context& ctx, const Handler& handler);
  // Run's reading: reads and serves messages until the link ends, and returns why. It may throw
  // std::bad_alloc; an operation it was handing on then gives its slot back.
  base::Error ReadLoop(const base::Context& ctx, const std::shared_ptr<const Handler>& handler,
                       std::vector<std::thread>& workers);
  // Takes an operation slot and hands the inbound operation `m` to a worker, starting one in
  // `workers` when none is idle. False, with `m` and the slots as they were, when sixteen
  // operations are running or no thread can be started; std::bad_alloc leaves the slots as they
  // were too.
  bool HandOn(Message& m, const base::Context& ctx, const std::shared_ptr<const Handler>& handler,
              std::vector<std::thread>& workers);
  // Writes one message given as its complete encoding; `room` (may be null) gets its memory back.
  base::Status WriteText(const base::Context& ctx, std::string text, std::string* room = nullptr);

  std::unique_ptr<http::WebSocket> socket_;
  const std::chrono::milliseconds stall_timeout_;
  // Guards the write slot, the closed flag, the mailboxes, the busy-reply queue and the count
  // of running operations. Calls, pings and writers wait on `cv_`, the writer of busy replies on
  // `busy_cv_` (so a reply wakes only those who may be waiting for it); closing wakes them all.
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable_any busy_cv_;
  bool closed_ = false;
  bool writing_ = false;
  size_t operations_ = 0;
  std::deque<Message> busy_replies_;
  // Inbound operations waiting for a worker, the workers waiting for one, and the end of Run;
  // guarded by mu_. Workers wait on `work_cv_` alone, so a message wakes one of them.
  std::deque<Message> inbox_;
  size_t idle_workers_ = 0;
  bool stop_workers_ = false;
  std::condition_variable_any work_cv_;
  std::mutex pending_mu_;
  std::unordered_map<std::string, std::shared_ptr<Mailbox>> pending_;
  std::mutex pongs_mu_;
  std::unordered_map<std::string, std::shared_ptr<Mailbox>> pongs_;
};

}  // namespace rpc
