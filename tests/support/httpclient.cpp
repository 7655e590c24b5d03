/*
 * Dial opens a TCP socket with 10 s send and receive timeouts, and Recv and SendAll retry when
 * EINTR interrupts them. Http builds one HTTP/1.1 request with "Connection: close", sends it,
 * reads until the peer closes, then splits the answer into status, headers and body, dechunking a
 * chunked body. Because Http reads to the end of the stream rather than by Content-Length, the
 * server must close the connection. FreePort binds port 0 to learn a port the kernel picks.
 */
#include "tests/support/httpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/text.h"

namespace testsupport {

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in a zeroed address lets the kernel choose. getsockname then reads back the chosen
  // port, which is free again once the socket closes.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

namespace {

constexpr int kWaitSeconds = 10;  // a stuck server fails the test instead of hanging it

// The end of a connect that a signal interrupted: it goes on in the background.
int AwaitConnect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int n;
  // Waits up to kWaitSeconds for the socket to become writable, which marks the end of the
  // interrupted connect, and calls poll again when a signal interrupts it.
  while ((n = poll(&p, 1, kWaitSeconds * 1000)) < 0 && errno == EINTR) {
  }
  int err = 0;
  socklen_t len = sizeof err;
  // n is 0 on a timeout. SO_ERROR carries the connect's own result, and 0 means it succeeded.
  if (n != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  return err == 0 ? 0 : -1;
}

}  // namespace

ssize_t Recv(int fd, char* buf, size_t size) {
  ssize_t n;
  while ((n = recv(fd, buf, size, 0)) < 0 && errno == EINTR) {
  }
  return n;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int Dial(const std::string& address) {
  // The last colon separates the port, so "[::1]:8080" gives host "[::1]" and port 8080, and the
  // brackets are then stripped.
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  int port = std::atoi(address.c_str() + colon + 1);
  bool v6 = host.starts_with('[');
  if (v6) host = host.substr(1, host.size() - 2);
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{kWaitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  if (v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &sa.sin6_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // An interrupted connect keeps going in the background, so its result is awaited instead of
  // calling connect again.
  if (rc != 0 && errno == EINTR) rc = AwaitConnect(fd);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

std::string Dechunk(std::string_view in) {
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t eol = in.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    // Each chunk is a hex size line, then the data, then CRLF. For "5\r\nhello\r\n0\r\n\r\n", n is
    // 5, "hello" is taken and pos moves past the trailing CRLF, and the next size, 0, ends the
    // loop.
    size_t n = std::strtoul(std::string(in.substr(pos, eol - pos)).c_str(), nullptr, 16);
    if (n == 0) break;
    out += in.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

}  // namespace

std::string HttpAnswer::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

HttpAnswer Http(const std::string& address, const HttpCall& call) {
  HttpAnswer answer;
  int fd = Dial(address);
  if (fd < 0) {
    answer.error = "connect failed";
    return answer;
  }
  // Dial already set 10 s, so the timeouts are set again only for another value.
  if (call.wait_seconds != kWaitSeconds) {
    timeval tv{call.wait_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  std::string req = call.method + " " + call.target +
                    " HTTP/1.1\r\nHost: " + (call.host.empty() ? address : call.host) +
                    "\r\nConnection: close\r\n";
  for (const auto& [k, v] : call.headers) req += k + ": " + v + "\r\n";
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT") {
    req += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  }
  req += "\r\n" + call.body;
  // A server may answer before it has read everything (a refusal): the answer is read anyway.
  (void)SendAll(fd, req);
  std::string raw;
  char buf[8192];
  int read_error = 0;
  for (;;) {
    ssize_t n = Recv(fd, buf, sizeof buf);
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t head_end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 bytes, so this length guarantees the status digits at offset 9 exist.
  if (head_end == std::string::npos || raw.size() < 12) {
    answer.error = "no complete answer: " +
                   (read_error != 0 ? std::string(std::strerror(read_error))
                                    : "closed after " + std::to_string(raw.size()) + " bytes");
    return answer;
  }
  answer.status = std::atoi(raw.c_str() + 9);
  size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    size_t eol = raw.find("\r\n", line);
    std::string field = raw.substr(line, eol - line);
    size_t colon = field.find(':');
    // Leading spaces after the colon are dropped. The name keeps its case, which Header ignores.
    std::string value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(field.substr(0, colon), value);
    line = eol + 2;
  }
  std::string body = raw.substr(head_end + 4);
  answer.body = answer.Header("Transfer-Encoding") == "chunked" ? Dechunk(body) : body;
  return answer;
}

}  // namespace testsupport
