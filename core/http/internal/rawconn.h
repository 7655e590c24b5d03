// Internal to core/http: blocking byte access to a hijacked connection, without Asio headers.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/error.h"
#include "core/http/http.h"

namespace http::internal {

// Writes all of `data`.
base::Status WriteRaw(Conn& conn, std::string_view data);
// Reads up to `n` bytes (the buffered bytes first); 0 at the end of the stream.
base::Result<size_t> ReadRaw(Conn& conn, char* buf, size_t n);
// Closes the socket.
void CloseRaw(Conn& conn);

}  // namespace http::internal
