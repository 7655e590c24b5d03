// For the server's tests: a small blocking HTTP/1.1 client on plain POSIX sockets, and a server
// serving on its own thread.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/http/http.h"
#include "core/http/server.h"
#include "gtest/gtest.h"
#include "tests/support/httpclient.h"

namespace http::testclient {

struct Response {
  bool ok = false;  // a whole response was read
  int status = 0;
  Header header;
  std::string body;
};

class Client {
 public:
  // Connects to "127.0.0.1:port"; reads and writes give up after 10 s so a broken server fails
  // the test instead of hanging it.
  explicit Client(const std::string& addr) : fd_(testsupport::Dial(addr)), connected_(fd_ >= 0) {}
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Half-closes: the server reads the end of the stream.
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }

  // Sends all of `data`; false when the server closed or reset the connection.
  bool Send(std::string_view data) { return testsupport::SendAll(fd_, data); }

  // Reads one response; `head` for the answer to a HEAD request (no body follows).
  Response Read(bool head = false) {
    Response r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return r;
    }
    std::string_view head_text(buf_.data(), end);
    size_t line_end = head_text.find("\r\n");
    std::string_view line = head_text.substr(0, line_end);
    if (line.size() < 12) return r;
    r.status = std::atoi(std::string(line.substr(9, 3)).c_str());
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head_text.substr(line_end + 2);
    while (!rest.empty()) {
      size_t e = rest.find("\r\n");
      std::string_view field = rest.substr(0, e);
      size_t colon = field.find(':');
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.header.Add(field.substr(0, colon), value);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    }
    buf_.erase(0, end + 4);
    if (head || r.status == 204 || r.status == 304 || r.status / 100 == 1) {
      r.ok = true;
      return r;
    }
    if (r.header.Get("Transfer-Encoding") == "chunked") {
      for (;;) {
        size_t e;
        while ((e = buf_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return r;
        }
        size_t size = std::strtoul(buf_.substr(0, e).c_str(), nullptr, 16);
        buf_.erase(0, e + 2);
        while (buf_.size() < size + 2) {
          if (!Fill()) return r;
        }
        r.body.append(buf_, 0, size);
        buf_.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (r.header.Has("Content-Length")) {
      size_t size = std::strtoul(std::string(r.header.Get("Content-Length")).c_str(), nullptr, 10);
      while (buf_.size() < size) {
        if (!Fill()) return r;
      }
      r.body = buf_.substr(0, size);
      buf_.erase(0, size);
    } else {
      while (Fill()) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    r.ok = true;
    return r;
  }

  // Reads everything until the server closes; false when the read timed out instead.
  bool ReadToEOF(std::string* out = nullptr) {
    for (;;) {
      char tmp[4096];
      ssize_t n = testsupport::Recv(fd_, tmp, sizeof tmp);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        continue;
      }
      if (out) *out = std::move(buf_);
      buf_.clear();
      return n == 0 || (n < 0 && errno == ECONNRESET);
    }
  }

 private:
  bool Fill() {
    char tmp[65536];
    ssize_t n = testsupport::Recv(fd_, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// A GET request of `target` with the `extra` header lines ("Name: value\r\n" each).
inline std::string Get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra) + "\r\n";
}

// Short limits so the tests that wait for one are fast.
inline ServerOptions ShortLimits(std::chrono::milliseconds d) {
  ServerOptions o;
  o.header_timeout = o.request_timeout = o.write_timeout = o.idle_timeout = d;
  return o;
}

// A server serving on its own thread; closed and joined at the end of the test.
class Running {
 public:
  explicit Running(Handler handler, ServerOptions options = {}) {
    auto listened = Server::Listen("127.0.0.1:0", std::move(handler), options);
    EXPECT_TRUE(listened.has_value()) << (listened ? "" : listened.error().message);
    if (!listened) return;
    server_ = std::move(*listened);
    thread_ = std::thread([this] { result_ = server_->Serve(); });
  }
  ~Running() { (void)Stop(); }

  Server& server() { return *server_; }
  std::string addr() const { return server_->Addr(); }
  // Closes the server, waits for Serve and returns its result.
  base::Status Stop() {
    if (server_) server_->Close();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  // Waits for Serve after a Shutdown.
  base::Status Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  base::Status result_;
};

}  // namespace http::testclient
