// A server-side WebSocket over a connection taken out of the HTTP server: whole messages in,
// text messages out in bounded fragments, cut only when the peer stops taking them, pings,
// close and abort.
//
// Blocking calls, safe from a handler's thread: one reader and one writer at a time, plus
// Ping, Close and Abort from any thread. The connection carries none of the HTTP server's time
// limits. Its I/O runs on the I/O threads of the server that accepted it: the owner must Close
// or Abort the WebSocket (or destroy it) before that server is destroyed, else waits end only by
// their contexts and deadlines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/http.h"

namespace http {

// Errors of the upgrade (also the text of its 400 answer).
inline constexpr char kErrWebSocketNotGet[] = "websocket: upgrade request method is not GET";
inline constexpr char kErrWebSocketNoUpgrade[] =
    "websocket: 'websocket' token not found in 'Upgrade' header";
inline constexpr char kErrWebSocketNoConnectionUpgrade[] =
    "websocket: 'upgrade' token not found in 'Connection' header";
inline constexpr char kErrWebSocketBadKey[] =
    "websocket: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in length";
inline constexpr char kErrWebSocketBadVersion[] =
    "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
inline constexpr char kErrWebSocketNoHijack[] = "websocket: connection cannot be taken over";
inline constexpr char kErrWebSocketHandshake[] = "websocket: handshake failed";
// Errors of the established link.
inline constexpr char kErrWebSocketClosed[] = "websocket: connection closed";
inline constexpr char kErrWebSocketPeerClosed[] = "websocket: closed by peer";
inline constexpr char kErrWebSocketTooBig[] = "websocket: message exceeds the read limit";
inline constexpr char kErrWebSocketLost[] = "websocket: connection failed";
// The peer closed the connection without a close frame: a kErrWebSocketLost failure, whose text
// it starts with.
inline constexpr char kErrWebSocketEnded[] = "websocket: connection failed: end of stream";
static_assert(std::string_view(kErrWebSocketEnded).starts_with(kErrWebSocketLost));
// A message outgrew the memory there is.
inline constexpr char kErrWebSocketOutOfMemory[] = "websocket: out of memory";
inline constexpr char kErrWebSocketWriteTimeout[] = "websocket: write deadline exceeded";
inline constexpr char kErrWebSocketBadArgument[] = "websocket: invalid argument";

// Payload of a kErrWebSocketPeerClosed failure: the peer's close frame (code 1005 when it had
// no status).
struct WebSocketCloseStatus {
  uint16_t code = 1005;
  std::string reason;
};

struct WebSocketOptions {
  // Largest message Read accepts.
  size_t read_limit = 32 * 1024 * 1024;
  // Agree to permessage-deflate when the client offers it (offer it, for a client).
  bool compression = true;
  // zlib level of what this side compresses: the fastest, since most of what a link carries is
  // already compressed (images, archives) or small.
  int compression_level = 1;
  // Bound of the opening handshake (the 101 answer).
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);
};

// The deadline of a write whose peer last took bytes at `now`: `stall_timeout` later, or the
// whole message's `deadline` when that is earlier.
base::Clock::time_point StallDeadline(base::Clock::time_point now,
                                      std::chrono::milliseconds stall_timeout,
                                      base::Clock::time_point deadline);

class WebSocket {
 public:
  struct Message {
    std::string data;
    bool binary = false;  // a binary message; text otherwise
  };

  // Checks that `r` is a WebSocket upgrade (else answers 400 itself and fails), takes the
  // connection out of the server and completes the handshake.
  static base::Result<std::unique_ptr<WebSocket>> Accept(ResponseWriter& w, const Request& r,
                                                         const WebSocketOptions& o = {});
  // A client: connects to `address` ("host:port"), opens `path` with the extra request
  // `headers` and completes the handshake (offering permessage-deflate when `o.compression`).
  // Its I/O runs on a thread of its own.
  static base::Result<std::unique_ptr<WebSocket>> Dial(
      std::string_view address, std::string_view path, const WebSocketOptions& o = {},
      const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Aborts the connection unless it was closed already.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next whole message, text or binary. When `ctx` ends the connection is aborted, and so it
  // is when the message outgrows the memory there is (kErrWebSocketOutOfMemory).
  base::Result<Message> Read(const base::Context& ctx);
  // The same into `into`, whose text keeps its room from one message to the next: a reader of
  // many large messages does not take and fault in a fresh buffer for each.
  base::Status Read(const base::Context& ctx, Message& into);
  // One text message in frames of at most `piece` bytes. It fails, closing the connection,
  // once the peer has taken no byte of it for `stall_timeout`, or at `deadline`: a slow peer
  // that keeps taking bytes has until `deadline`. When `room` is given and the write has ended,
  // the text's memory comes back to it, emptied: a writer of many large messages does not fault
  // in a fresh buffer for each.
  base::Status WriteFragmented(std::string text, size_t piece,
                               std::chrono::milliseconds stall_timeout,
                               base::Clock::time_point deadline, std::string* room = nullptr);
  // Sends a ping (payload at most 125 bytes) and waits until it is written, at most until
  // `deadline` (then the connection is aborted). May go out between fragments of a message.
  base::Status Ping(std::string_view payload, base::Clock::time_point deadline);
  base::Status Ping(std::string_view payload);  // deadline 5 s from now
  // Called for every pong received while a Read is pending, on an I/O thread: must not block.
  void OnPong(std::function<void(std::string_view payload)> fn);
  // Sends a close frame (reason at most 123 bytes), waits until `deadline` for the peer's
  // answer, then closes the connection. Later calls fail.
  base::Status Close(uint16_t code, std::string_view reason, base::Clock::time_point deadline);
  base::Status Close(uint16_t code, std::string_view reason);  // deadline 1 s from now
  // Closes the TCP connection at once, without a close frame; pending calls fail.
  void Abort();

  struct Impl;

 private:
  explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
