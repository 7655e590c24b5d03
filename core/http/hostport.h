// "host:port" splitting and literal IP addresses, as Go's net package reads them.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace http {

// Reasons of SplitHostPort; the message reads "address <addr>: <reason>" ("<reason>" alone for
// an empty address).
inline constexpr char kErrMissingPort[] = "missing port in address";
inline constexpr char kErrTooManyColons[] = "too many colons in address";
inline constexpr char kErrMissingBracket[] = "missing ']' in address";
inline constexpr char kErrUnexpectedOpen[] = "unexpected '[' in address";
inline constexpr char kErrUnexpectedClose[] = "unexpected ']' in address";

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6-host]:port" or "[v6-host%zone]:port" at the last colon. The port is
// required (it may be empty after the colon); a host holding a colon must be bracketed.
base::Result<HostPort> SplitHostPort(std::string_view hostport);

// How a host reads as a literal IP address.
enum class LiteralIP { kNotIP, kLoopback, kOther };
// Classifies `host`: dotted-decimal IPv4 (no leading zeros) or IPv6 text without brackets or zone.
// Loopback is 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8; unspecified addresses are not.
LiteralIP ClassifyIP(std::string_view host);

}  // namespace http
