// The HTTP model the rest of the system sees: a handler is a plain function of a response writer
// and a request. Sockets, Beast and Asio stay inside this package.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace http {

// Header fields; names compare without regard to case, values keep their order.
class Header {
 public:
  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // All values of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  // Adds one more value of `name`.
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // Every field in the order set.
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// True when the comma-separated header value `list` names `token` (letter case aside), as
// "Connection: keep-alive, Upgrade" names "upgrade".
bool ListHasToken(std::string_view list, std::string_view token);
// `s` without the blanks, tabs, carriage returns and line feeds around it: a header line or
// value, or an item of one.
std::string_view TrimASCIISpace(std::string_view s);

// The body of a request, read as it arrives.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `n` bytes into `buf`; 0 at the end of the body. Fails when the client goes away,
  // the request's time runs out or the body is malformed.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

struct Request {
  std::string method;       // "GET", as sent
  std::string target;       // the request target as sent: path and query
  std::string path;         // the target's path, percent-decoded
  std::string raw_query;    // after "?", as sent
  std::string host;         // the target's authority in absolute form, else the Host header
  std::string remote_addr;  // "ip:port" of the client
  bool tls = false;         // the connection is TLS
  Header header;
  int64_t content_length = 0;  // -1 when the body's length is not announced (chunked)
  BodyReader* body = nullptr;  // never null on a served request
  // Ends when the client goes away, the server stops or the handler returns.
  base::Context context = base::Context::Background();
};

// The connection of an upgraded request (a WebSocket), taken out of the HTTP server. Opaque
// outside this package.
class Conn;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers to send; changes after the status was sent have no effect.
  virtual Header& header() = 0;
  // Sends the status and the headers; later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes, sending status 200 first when no status was sent. A body that is complete
  // when the handler returns and small enough to be held goes out with a Content-Length; longer
  // bodies stream (with the Content-Length the handler set, else chunked).
  virtual base::Status Write(std::string_view data) = 0;
  // Sends what is held back so far.
  virtual base::Status Flush() = 0;
  // Gives the response up unfinished: nothing more is sent, and once the handler returns the
  // connection is cut, so the client never sees a complete body (a chunked one lacks its final
  // chunk). For failures met after the status went out.
  virtual void Abort() {}
  // Takes the cause of a failed answer that the client is not told (the error behind a 500);
  // a writer that logs its requests records it, the others drop it.
  virtual void ReportFailure(std::string_view cause) { (void)cause; }
  // Takes the connection out of the server for a protocol switch (nothing sent yet); nullptr when
  // this writer cannot give one. The taken connection carries none of the HTTP time limits.
  virtual std::shared_ptr<Conn> Hijack() { return nullptr; }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// The standard reason phrase of `status` ("Not Found"); "" when unknown.
std::string_view StatusText(int status);

}  // namespace http
