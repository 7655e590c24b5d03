/*
 * Turns a policy string into canonical web origins. Parse bounds the policy's size and field
 * count, then hands each field to CanonicalOrigin, which accepts only an exact http or https
 * origin and drops default ports and leading port zeros. The lower-cased host goes through
 * CanonicalHost: bracketed IPv6 and dotted IPv4 literals are rewritten by inet_pton, IPv6Text and
 * inet_ntop, and any other host must pass CheckHostname. Origins equal after canonicalization are
 * kept once.
 */
#include "core/webframes/webframes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/base/text.h"
#include "core/base/url.h"

namespace webframes {
namespace {

// kMaxHostname and kMaxLabel are the DNS limits on a whole name and on one label.
constexpr size_t kMaxPolicy = 8192;
constexpr size_t kMaxOrigins = 32;
constexpr size_t kMaxOrigin = 512;
constexpr size_t kMaxHostname = 253;
constexpr size_t kMaxLabel = 63;

// Characters that no exact origin holds: wildcards, escapes, and what breaks out of an
// attribute or a header.
constexpr std::string_view kForbidden("*%\\?#\"'<>\0", 10);

// False on an empty string, so an empty label never passes.
bool AllOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool Dec(char c) { return c >= '0' && c <= '9'; }
bool Hex(char c) { return Dec(c) || (c >= 'a' && c <= 'f'); }
bool Oct(char c) { return c >= '0' && c <= '7'; }
bool Bin(char c) { return c == '0' || c == '1'; }

// A label that a browser or resolver could read as a number, making the host an IPv4 address in
// disguise: decimal, or with a 0x, 0o or 0b prefix.
bool NumericLabel(std::string_view l) {
  if (AllOf(l, Dec)) return true;
  if (l.size() > 2 && l[0] == '0') {
    std::string_view digits = l.substr(2);
    if (l[1] == 'x') return AllOf(digits, Hex);
    if (l[1] == 'o') return AllOf(digits, Oct);
    if (l[1] == 'b') return AllOf(digits, Bin);
  }
  return false;
}

bool LabelChar(char c) { return Dec(c) || (c >= 'a' && c <= 'z') || c == '-'; }

base::Status CheckHostname(std::string_view host) {
  if (host.size() > kMaxHostname) return base::Fail(kErrHostnameTooLong);
  std::string_view last;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > kMaxLabel || !AllOf(label, LabelChar) ||
        label.front() == '-' || label.back() == '-') {
      return base::Fail(kErrInvalidHostname);
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (NumericLabel(last)) return base::Fail(kErrAmbiguousIP);
  return {};
}

// The standard text of an IPv6 address: lower-case groups without leading zeros, the longest run
// of two or more zero groups (the first of equal runs) written "::".
std::string IPv6Text(const uint8_t bytes[16]) {
  std::array<uint16_t, 8> g;
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strict >, so of equal runs the first wins: 2001:db8:0:0:1:0:0:1 has runs at groups 2 and 5
    // and becomes 2001:db8::1:0:0:1.
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Jumps past the run; the next group sees the trailing ':' and adds none, so seven zero
      // groups then 1 give ::1.
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (g[i] >> shift) & 15;
      // shift == 0 forces a digit, so a zero group prints as 0.
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
  }
  return out;
}

// The canonical host of an origin whose host is `host` (lower-cased, brackets kept).
base::Result<std::string> CanonicalHost(const std::string& host) {
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  std::string inner = bracketed ? host.substr(1, host.size() - 2) : host;
  if (inner.find('%') != std::string::npos) return base::Fail(kErrScopedIP);
  uint8_t addr[16];
  if (bracketed && inet_pton(AF_INET6, inner.c_str(), addr) == 1) {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(addr, kMapped, sizeof kMapped) == 0) return base::Fail(kErrScopedIP);
    return std::string("[").append(IPv6Text(addr)).append("]");
  }
  if (!bracketed && inet_pton(AF_INET, inner.c_str(), addr) == 1) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, addr, text, sizeof text);
    return std::string(text);
  }
  if (bracketed) return base::Fail(kErrInvalidIPv6);
  if (auto s = CheckHostname(host); !s) return std::unexpected(s.error());
  return host;
}

base::Result<std::string> CanonicalOrigin(std::string_view field) {
  // Checked on the raw field, so escapes and wildcards never reach the parser or the host.
  if (field.size() > kMaxOrigin || field.find_first_of(kForbidden) != std::string_view::npos) {
    return base::Fail(kErrNotExactOrigin);
  }
  auto parts = base::SplitURL(field);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->opaque ||
      parts->has_user || parts->host.empty() || !parts->path.empty() || parts->has_query ||
      parts->has_fragment || (parts->has_port && parts->port.empty())) {
    return base::Fail(kErrNotExactOrigin);
  }
  auto host = CanonicalHost(base::ToLowerASCII(parts->host));
  if (!host) return host;
  std::string origin = parts->scheme + "://" + *host;
  if (parts->has_port) {
    std::string_view port = parts->port;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    // The length test runs first so std::stoi never sees more than five digits.
    if (port.size() > 5 || port == "0" || std::stoi(std::string(port)) > 65535) {
      return base::Fail(kErrInvalidPort);
    }
    bool default_port =
        (parts->scheme == "https" && port == "443") || (parts->scheme == "http" && port == "80");
    if (!default_port) {
      origin += ':';
      origin += port;
    }
  }
  return origin;
}

}  // namespace

base::Result<std::vector<std::string>> Parse(std::string_view policy) {
  if (policy.size() > kMaxPolicy) return base::Fail(kErrPolicyTooLong);
  std::vector<std::string_view> fields = base::UnicodeFields(policy);
  // Counted before parsing, so duplicates count toward the limit.
  if (fields.size() > kMaxOrigins) return base::Fail(kErrTooManyOrigins);
  std::vector<std::string> origins;
  for (std::string_view field : fields) {
    auto origin = CanonicalOrigin(field);
    if (!origin) return std::unexpected(origin.error());
    // Keeps each canonical origin at its first place.
    if (std::find(origins.begin(), origins.end(), *origin) == origins.end()) {
      origins.push_back(std::move(*origin));
    }
  }
  return origins;
}

}  // namespace webframes
