// The HTTP/1.1 server: one listening socket, requests read asynchronously by a few I/O threads;
// a handler may block (its thread is replaced for the I/O meanwhile).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/http.h"

namespace http {

// Serve's error after Shutdown or Close.
inline constexpr char kErrServerClosed[] = "http: Server closed";
// Errors of Request::body->Read.
inline constexpr char kErrBodyTimeout[] = "http: request body not received in time";
inline constexpr char kErrBodyTruncated[] = "unexpected EOF";
inline constexpr char kErrBodyMalformed[] = "http: malformed request body";
// Errors of ResponseWriter::Write and Flush.
inline constexpr char kErrConnClosed[] = "http: connection closed";
inline constexpr char kErrContentLength[] = "http: wrote more than the declared Content-Length";
inline constexpr char kErrBodyNotAllowed[] =
    "http: request method or response status code does not allow body";
inline constexpr char kErrHijacked[] = "http: connection has been hijacked";

// The limits of one server.
struct ServerOptions {
  // From the first byte of a request (the accept, for a connection's first) to its last header.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(5);
  // From the same start to the last byte of the body.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // Each write of the response to the socket; never the time the handler works.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(300);
  // Between the requests of a keep-alive connection.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // Request line and header fields together; more is answered 431.
  size_t max_header_bytes = 32768;
  // After Close: how long handlers still running get to return before the server gives up
  // waiting for them (a handler that ignores its cancelled context).
  std::chrono::milliseconds close_grace = std::chrono::seconds(1);
  // A handler thread beyond the base number ends after this long without running a handler.
  std::chrono::milliseconds runner_idle = std::chrono::seconds(30);
};

class Server {
 public:
  // Binds `addr` ("ip:port", a bracketed IPv6 host, port 0 for any) at once.
  static base::Result<std::unique_ptr<Server>> Listen(std::string_view addr, Handler handler,
                                                      ServerOptions options = {});
  // CloseAndWait; handlers still running after it keep the server's state, which is then never
  // freed.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound address, "ip:port" ("[::1]:port" for IPv6).
  std::string Addr() const;
  // Accepts connections until Shutdown or Close (then kErrServerClosed) or a failure to accept.
  base::Status Serve();
  // Stops accepting, closes idle connections and waits for active requests until `ctx` ends
  // (then its error; Close drops what is left).
  base::Status Shutdown(const base::Context& ctx);
  // Drops every connection now and cancels the contexts of running requests.
  void Close();
  // Close, then waits for running handlers and for the owners of hijacked connections to let
  // them go, until close_grace after the first Close; false when some are still held. Close
  // cancels the hijacking requests' contexts, so their owners know to let go.
  bool CloseAndWait();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
