// A small HTTPS server for tests of outgoing requests: it listens on 127.0.0.1 with a fresh
// self-signed certificate (for 127.0.0.1 and localhost) and answers each request with the raw
// response bytes its handler returns.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

class TLSServer {
 public:
  // Gets the request's line and headers; returns the whole response ("HTTP/1.1 200 OK\r\n...").
  using Handler = std::function<std::string(const std::string& head)>;

  explicit TLSServer(Handler handler);
  ~TLSServer();
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  // "127.0.0.1:port".
  std::string address() const;
  // The certificate in PEM form, to trust it.
  const std::string& certificate() const { return cert_pem_; }

 private:
  void Loop();

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::string cert_pem_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
