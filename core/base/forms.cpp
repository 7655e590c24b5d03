/*
 * Matches whole strings against the shared text forms using small character-class predicates
 * rather than regular expressions. Each exported matcher checks length and alphabet, and the
 * composite ones split the text at fixed prefixes, dots or a colon and check each part. Origins
 * are checked in two steps: the scheme prefix first, then the host. A host in brackets goes to
 * inet_pton; any other host is scanned as a registered name with percent escapes.
 */
#include "core/base/forms.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace base {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
bool IsNameChar(char c) { return IsAlnum(c) || c == '_' || c == '.' || c == '-'; }

// True for an empty view, so callers check emptiness or length themselves where it matters.
template <class Pred>
bool All(std::string_view s, Pred pred) {
  return std::all_of(s.begin(), s.end(), pred);
}

// [A-Za-z0-9][A-Za-z0-9_.-]* of any length from 1.
bool IsName(std::string_view s) {
  return !s.empty() && IsAlnum(s.front()) && All(s.substr(1), IsNameChar);
}

// 0|[1-9][0-9]*
bool IsNumber(std::string_view s) {
  // Leading zeros are refused unless the whole number is "0": "0" and "10" pass, while "01" and
  // "00" fail.
  if (s.empty() || !All(s, IsDigit)) return false;
  return s == "0" || s.front() != '0';
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// Reads only digits and upper-case A-F; callers reach it only after IsUpperHex has checked both
// characters.
int HexValue(char c) { return IsDigit(c) ? c - '0' : c - 'A' + 10; }

// A registered host name that a URL parser leaves as it is: unreserved and sub-delimiter
// characters, and percent escapes in upper case of the bytes it would escape again (non-ASCII
// bytes and "%" itself); anything else it would refuse or rewrite.
bool IsCanonicalRegName(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (IsAlnum(c) || kAllowed.find(c) != std::string_view::npos) continue;
    // An escape needs two more characters after "%". For "a%4" with i at 1, 1 + 2 >= 3 refuses it.
    if (c != '%' || i + 2 >= s.size() || !IsUpperHex(s[i + 1]) || !IsUpperHex(s[i + 2])) {
      return false;
    }
    int byte = HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]);
    // An escape of an ASCII byte other than "%" is one the parser would decode. So "%41" (65) is
    // refused, while "%C3" (195) and "%25" pass.
    if (byte < 0x80 && byte != '%') return false;
    // Skips the two hex digits so the loop resumes after the escape.
    i += 2;
  }
  return true;
}

bool IsIPv6Literal(std::string_view s) {
  // The length bound is checked before the copy into a NUL-terminated string. inet_pton returns 1
  // only when the whole text parses as an IPv6 address.
  if (s.empty() || s.size() > INET6_ADDRSTRLEN) return false;
  in6_addr addr;
  return ::inet_pton(AF_INET6, std::string(s).c_str(), &addr) == 1;
}

}  // namespace

bool IsVersion(std::string_view s) {
  size_t first = s.find('.');
  if (first == std::string_view::npos) return false;
  size_t second = s.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  return IsNumber(s.substr(0, first)) && IsNumber(s.substr(first + 1, second - first - 1)) &&
         IsNumber(s.substr(second + 1));
}

bool IsKeyFingerprint(std::string_view s) {
  constexpr std::string_view kPrefix = "SHA256:";
  // The 7-character prefix plus 43 body characters gives a fixed length of 50.
  if (s.size() != kPrefix.size() + 43 || !StartsWith(s, kPrefix)) return false;
  return All(s.substr(kPrefix.size()), [](char c) { return IsAlnum(c) || c == '+' || c == '/'; });
}

bool IsUUIDText(std::string_view s) {
  return s.size() == 36 && All(s, [](char c) { return IsLowerHex(c) || c == '-'; });
}

bool IsDigest(std::string_view s) { return s.size() == 64 && All(s, IsLowerHex); }

bool IsIdentifier(std::string_view s) { return s.size() <= 120 && IsName(s); }

bool IsManagerIdentifier(std::string_view s) { return s.size() <= 201 && IsName(s); }

bool IsSnapshotFileName(std::string_view s) {
  constexpr std::string_view kMedia = "media/";
  constexpr std::string_view kHistory = "history/";
  constexpr std::string_view kJSON = ".json";
  constexpr std::string_view kPackPrefix = "revisions-";
  constexpr std::string_view kPackSuffix = ".gitpack";
  if (StartsWith(s, kMedia)) return IsName(s.substr(kMedia.size()));
  if (!StartsWith(s, kHistory)) return false;
  std::string_view rest = s.substr(kHistory.size());
  // The .json form is tried first, so "history/revisions-00001.json" is accepted as a named JSON
  // file.
  if (rest.ends_with(kJSON) && IsName(rest.substr(0, rest.size() - kJSON.size()))) return true;
  // After "history/", the pack form has a fixed length of 10 + 5 + 8 = 23, which pins the digit
  // run to exactly five.
  if (rest.size() != kPackPrefix.size() + 5 + kPackSuffix.size()) return false;
  return StartsWith(rest, kPackPrefix) && rest.ends_with(kPackSuffix) &&
         All(rest.substr(kPackPrefix.size(), 5), IsDigit);
}

bool IsSecurityPolicy(std::string_view s) {
  return std::find(kSecurityPolicies.begin(), kSecurityPolicies.end(), s) !=
         kSecurityPolicies.end();
}

bool IsExactOrigin(std::string_view s) {
  std::string_view host;
  if (StartsWith(s, "http://")) {
    host = s.substr(7);
  } else if (StartsWith(s, "https://")) {
    host = s.substr(8);
  } else {
    return false;
  }
  // What follows the host: nothing, or a port of digits.
  std::string_view port;
  if (StartsWith(host, "[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // Everything after "]" is the port part, so "[::1]x" reaches the final check with "x" and
    // fails.
    port = host.substr(close + 1);
    if (!IsIPv6Literal(host.substr(1, close - 1))) return false;
  } else {
    // The first colon splits host and port. So "panel.local:80:80" leaves ":80:80", whose second
    // colon fails the digit check.
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (!IsCanonicalRegName(host)) return false;
  }
  if (port.empty()) return true;
  // A lone ":" with no digits after it is refused.
  return port.size() > 1 && port.front() == ':' && All(port.substr(1), IsDigit);
}

}  // namespace base
