/*
 * Blocking byte I/O on a hijacked Conn: ReadRaw gives out the bytes already buffered before it
 * touches the socket, WriteRaw writes all of data or fails, and CloseRaw shuts the socket down and
 * closes it.
 */
#include "core/http/internal/conn.h"

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "core/http/internal/rawconn.h"

namespace http::internal {

namespace asio = boost::asio;

base::Status WriteRaw(Conn& conn, std::string_view data) {
  boost::system::error_code ec;
  asio::write(conn.socket(), asio::buffer(data.data(), data.size()), ec);
  if (ec) return base::FailSys("write", ec.value());
  return {};
}

base::Result<size_t> ReadRaw(Conn& conn, char* buf, size_t n) {
  std::string& held = conn.buffered();
  if (!held.empty()) {
    size_t take = std::min(n, held.size());
    std::memcpy(buf, held.data(), take);
    held.erase(0, take);
    return take;
  }
  boost::system::error_code ec;
  size_t got = conn.socket().read_some(asio::buffer(buf, n), ec);
  // The peer's orderly close reads as 0, the end of the stream.
  if (ec == asio::error::eof) return 0;
  if (ec) return base::FailSys("read", ec.value());
  return got;
}

void CloseRaw(Conn& conn) {
  // Errors from shutdown and close are ignored; the socket ends either way.
  boost::system::error_code ec;
  conn.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  conn.socket().close(ec);
}

}  // namespace http::internal
