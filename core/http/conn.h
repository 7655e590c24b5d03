// Internal to core/http (includes Asio): the connection handed over by ResponseWriter::Hijack.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "core/http/http.h"

namespace http {

// A connection taken out of the HTTP server: none of the server's time limits apply to it and
// the server no longer touches it.
class Conn {
 public:
  Conn(std::shared_ptr<boost::asio::io_context> io, boost::asio::ip::tcp::socket socket,
       std::string buffered)
      : io_(std::move(io)), socket_(std::move(socket)), buffered_(std::move(buffered)) {}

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
};

}  // namespace http
