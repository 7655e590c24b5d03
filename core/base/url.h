// Splitting absolute URLs into their parts, and the escaping of URL paths. The readers of
// release sources and frame origins apply their own stricter rules on top.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace base {

inline constexpr char kInvalidURL[] = "invalid URL";

// The parts of "scheme://user@host:port/path?query#fragment", texts as written (escapes kept).
struct URLParts {
  std::string scheme;   // lower-cased
  bool opaque = false;  // "scheme:rest" without "//": nothing below is set but `path`
  bool has_user = false;
  std::string host;       // brackets of an IPv6 literal kept
  bool has_port = false;  // a ":" followed the host
  std::string port;       // digits only, possibly empty
  std::string path;
  bool has_query = false;  // a "?" was present, even with nothing after it
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

// Splits an absolute URL. Fails with "invalid URL: <reason>" for a missing or malformed scheme,
// control characters, an unclosed "[" or a port that is not decimal digits.
Result<URLParts> SplitURL(std::string_view url);

// The percent-decoded form of an escaped URL path; fails on a malformed escape.
Result<std::string> UnescapePath(std::string_view escaped);
// `path` with every byte escaped that a URL path cannot hold literally: all but letters, digits,
// "-", "_", ".", "~" and "$&+,/:;=@" (upper-case hexadecimal escapes).
std::string EscapePath(std::string_view path);
// As EscapePath for one path segment: "/", ";" and "," are escaped too, so the result stays one
// segment whatever `segment` holds.
std::string EscapePathSegment(std::string_view segment);

}  // namespace base
