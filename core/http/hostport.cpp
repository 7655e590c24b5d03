/*
 * Splits "host:port" text in the manner of Go's net package and classifies a host as a literal IP
 * address with inet_pton. Every split failure goes through AddrError, which prefixes the offending
 * address unless it is empty.
 */
#include "core/http/hostport.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace http {

namespace {

std::unexpected<base::Error> AddrError(std::string_view addr, std::string_view why) {
  std::string msg;
  if (!addr.empty()) {
    msg = "address ";
    msg += addr;
    msg += ": ";
  }
  msg += why;
  return base::Fail(std::move(msg));
}

}  // namespace

base::Result<HostPort> SplitHostPort(std::string_view hostport) {
  // The port is what follows the last colon. Empty input has no colon and returns here, so
  // hostport[0] below is never read out of range.
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return AddrError(hostport, kErrMissingPort);
  std::string_view host;
  size_t j = 0, k = 0;  // no '[' may follow j, no ']' may follow k
  if (hostport[0] == '[') {
    // The first ']' must stand just before the last ':'.
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return AddrError(hostport, kErrMissingBracket);
    if (end + 1 == hostport.size()) return AddrError(hostport, kErrMissingPort);
    // For "[::1]:80:90" the text after ']' is a ':' but not the last one, so too many colons; for
    // "[::1]x:80" it is a missing port.
    if (end + 1 != colon) {
      return AddrError(hostport, hostport[end + 1] == ':' ? kErrTooManyColons : kErrMissingPort);
    }
    host = hostport.substr(1, end - 1);
    // j = 1 still forbids a second '[' as in "[a[b]:80"; k forbids any ']' after the closing one.
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, colon);
    // An unbracketed "::1" leaves host ":" here.
    if (host.find(':') != std::string_view::npos) return AddrError(hostport, kErrTooManyColons);
  }
  if (hostport.find('[', j) != std::string_view::npos) {
    return AddrError(hostport, kErrUnexpectedOpen);
  }
  if (hostport.find(']', k) != std::string_view::npos) {
    return AddrError(hostport, kErrUnexpectedClose);
  }
  // The port may be empty, as in "host:", and is not checked further.
  return HostPort{std::string(host), std::string(hostport.substr(colon + 1))};
}

LiteralIP ClassifyIP(std::string_view host) {
  // inet_pton needs a terminated string; a NUL inside the host is never an address.
  if (host.find('\0') != std::string_view::npos) return LiteralIP::kNotIP;
  const std::string text(host);
  uint8_t b[16];
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    return b[0] == 127 ? LiteralIP::kLoopback : LiteralIP::kOther;
  }
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return LiteralIP::kNotIP;
  static constexpr uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kLoopback6, 16) == 0) return LiteralIP::kLoopback;
  if (std::memcmp(b, kMappedPrefix, 12) == 0 && b[12] == 127) return LiteralIP::kLoopback;
  return LiteralIP::kOther;
}

}  // namespace http
