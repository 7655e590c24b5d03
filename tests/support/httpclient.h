// A small blocking HTTP/1.1 client over plain sockets, for black-box tests of the servers: one
// request per connection, the whole answer read.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpAnswer {
  int status = 0;  // 0 when the exchange failed (see error)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;
  // The first value of a header, compared without regard to case; "" when absent.
  std::string Header(std::string_view name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::string host;  // the Host header; empty: the address
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a Content-Length when not empty or when the method is POST/PUT
  int wait_seconds = 10;  // for each read and write (long work under the sanitizers wants more)
};

// A connected TCP socket to `address` ("ip:port" or "[v6]:port") whose reads and writes give up
// after 10 s, or -1.
int Dial(const std::string& address);

// recv and send for a socket of Dial, retried when a signal interrupts them. A read or write with
// a time limit is never restarted after a signal, not even one the process ignores: a child that
// ends while the thread that started it still blocks signals wakes another thread instead.
// Recv: the bytes read, 0 at the end of the stream, -1 with errno on failure.
ssize_t Recv(int fd, char* buf, size_t size);
// Sends all of `data`; false with errno when the connection failed.
bool SendAll(int fd, std::string_view data);

// A loopback TCP port the system just handed out (and took back), so that tests running side by
// side never pick the same one.
int FreePort();

// Sends `call` to `address` ("ip:port") with "Connection: close" and reads the answer.
HttpAnswer Http(const std::string& address, const HttpCall& call);

}  // namespace testsupport
