/*
 * Splits an absolute URL into scheme, user flag, host, port, path, query and fragment by cutting
 * the text at fixed separators, and converts paths to and from percent escapes. SplitURL validates
 * only what it needs in order to cut: no control bytes, a well-formed scheme, a closed IPv6
 * bracket and a decimal port. Host, path, query and fragment are kept as written. Unescaping an
 * escaped text gives back its bytes, since '%' is never a literal.
 */
#include "core/base/url.h"

#include "core/base/text.h"

namespace base {
namespace {

std::unexpected<Error> Invalid(std::string_view reason) {
  std::string m(kInvalidURL);
  m += ": ";
  m += reason;
  return Fail(std::move(m));
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `segment`: "/", ";" and "," separate or qualify path segments, so a segment escapes them.
bool LiteralInPath(unsigned char c, bool segment = false) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return true;
  // This test comes before the switch because ',', ';' and '/' are listed there as literal for
  // whole paths.
  if (segment && (c == '/' || c == ';' || c == ',')) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<URLParts> SplitURL(std::string_view url) {
  for (char c : url) {
    // Bytes 0x00 to 0x1F and 0x7F fail. Bytes 0x80 and above pass, so UTF-8 text is not refused
    // here.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Invalid("control character");
  }
  URLParts p;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(url[0])) {
    return Invalid("missing scheme");
  }
  for (char c : url.substr(0, colon)) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
      return Invalid("malformed scheme");
    }
  }
  p.scheme = ToLowerASCII(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // The fragment is cut first, at the first '#', so a '?' after it belongs to the fragment, not to
  // the query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.has_fragment = true;
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    p.has_query = true;
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Without "//" there is no authority. For example, "mailto:someone" keeps "someone" as its path
  // and returns before any host or port check.
  if (!rest.starts_with("//")) {
    p.opaque = true;
    p.path = std::string(rest);
    return p;
  }
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  // The authority runs to the first '/', and the path keeps that '/'. With no '/', the path stays
  // empty.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) p.path = std::string(rest.substr(slash));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    p.has_user = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port_part;
  // An IPv6 host contains ':' itself, so its port can only follow the ']'. For example, "[::1]:80"
  // gives host "[::1]" and port "80", while "[::1]x" fails.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Invalid("missing ']' in host");
    host = authority.substr(0, close + 1);
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && port_part[0] != ':') return Invalid("invalid port");
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port_part = authority.substr(c);
  }
  if (!port_part.empty()) {
    p.has_port = true;
    // Leading zeros are kept ("0443") and no numeric range is checked.
    port_part.remove_prefix(1);
    for (char c : port_part) {
      if (!IsDigit(c)) return Invalid("invalid port");
    }
    p.port = std::string(port_part);
  }
  p.host = std::string(host);
  return p;
}

Result<std::string> UnescapePath(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out.push_back(escaped[i]);
      continue;
    }
    // Both hex digits must exist: i + 2 < size puts the second one in range, and lo is read only
    // when hi is valid. For example, "%" and "%2" fail. Either letter case is accepted, and "%2F"
    // decodes to '/'.
    int hi = i + 2 < escaped.size() ? HexValue(escaped[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(escaped[i + 2]) : -1;
    if (lo < 0) return Invalid("malformed escape");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

namespace {

std::string Escape(std::string_view path, bool segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (LiteralInPath(c, segment)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // c is unsigned, so c >> 4 and c & 15 both index 0..15. For example, byte 0xC3 becomes
      // "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string EscapePath(std::string_view path) { return Escape(path, false); }

std::string EscapePathSegment(std::string_view segment) { return Escape(segment, true); }

}  // namespace base
