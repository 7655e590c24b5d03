// Static file answers: one open file served with its content type, Last-Modified, conditional
// requests and byte ranges; and the plain-text error answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http.h"

namespace http {

// The date format of HTTP headers: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
// Reads an HTTP date in its three allowed forms (IMF-fixdate, RFC 850, asctime); nullopt when it
// is none of them.
std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view text);

// The content type of a file name's extension (case-insensitive); "" when unknown.
std::string_view TypeByExtension(std::string_view name);
// The content type guessed from the first bytes of a file (at most 512 are looked at).
std::string_view DetectContentType(std::string_view head);

// Answers `status` with `text` and a newline as plain text, without a Content-Length.
void Error(ResponseWriter& w, std::string_view text, int status);
// 404 with "404 page not found".
void NotFound(ResponseWriter& w);

// Serves the regular file open as `fd` (read with pread, so its offset is not used), of `size`
// bytes, under `name`: the content type from the name's extension, else from the first bytes,
// unless the handler set one; Last-Modified from `modtime` (unless it is the epoch);
// If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since, Range and If-Range, the entity
// tags compared with the ETag the handler set (none matches when it set none); HEAD gets the
// headers only.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::chrono::system_clock::time_point modtime, int fd, int64_t size);

}  // namespace http
