// Internal to core/http (includes Asio): the connection handed over by ResponseWriter::Hijack.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "core/http/http.h"

namespace http {

// A connection taken out of the HTTP server: none of the server's time limits apply to it and
// the server no longer touches it, but its destructor waits (a bounded grace) until every such
// connection is gone, so that the I/O context stops with no operation of theirs still queued.
class Conn {
 public:
  // `released` runs once the connection is closed, when the last owner lets it go.
  Conn(std::shared_ptr<boost::asio::io_context> io, boost::asio::ip::tcp::socket socket,
       std::string buffered, std::function<void()> released = {})
      : io_(std::move(io)),
        socket_(std::move(socket)),
        buffered_(std::move(buffered)),
        released_(std::move(released)) {}
  ~Conn() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (released_) released_();
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The socket; its executor is a strand of io().
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  // Bytes the client sent after the request, already read from the socket; read them first.
  std::string& buffered() { return buffered_; }
  // The context the socket lives on; it runs as long as the server does.
  boost::asio::io_context& io() { return *io_; }

 private:
  std::shared_ptr<boost::asio::io_context> io_;  // first: outlives the socket
  boost::asio::ip::tcp::socket socket_;
  std::string buffered_;
  std::function<void()> released_;
};

}  // namespace http
