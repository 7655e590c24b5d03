// Policies of frame origins: the web origins that may embed a panel's pages, as a list of
// canonical origins ("https://panel.example", "http://[::1]:8080").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace webframes {

inline constexpr char kErrPolicyTooLong[] = "frame origin policy exceeds its bound";
inline constexpr char kErrTooManyOrigins[] = "too many frame origins";
inline constexpr char kErrNotExactOrigin[] = "exact HTTP or HTTPS frame origins required";
inline constexpr char kErrInvalidIPv6[] = "invalid IPv6 frame origin";
inline constexpr char kErrHostnameTooLong[] = "frame hostname exceeds its bound";
inline constexpr char kErrInvalidHostname[] = "invalid frame hostname";
inline constexpr char kErrAmbiguousIP[] = "ambiguous frame IP address";
inline constexpr char kErrScopedIP[] = "scoped frame IP addresses are not permitted";
inline constexpr char kErrInvalidPort[] = "invalid frame origin port";

// The canonical origins of a policy (white-space separated, at most 8192 bytes and 32 origins),
// each listed once in the place of its first occurrence; the first bad origin fails the policy.
base::Result<std::vector<std::string>> Parse(std::string_view policy);

}  // namespace webframes
