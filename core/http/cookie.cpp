/*
 * Turns Set-Cookie lines into name/value pairs and those pairs into a Cookie header. Reading keeps
 * only the text before the first ";", unquotes the value, and drops any pair with a bad name or
 * value byte. Writing filters the same way but drops bytes instead of whole cookies, and quotes
 * values that hold a blank or a comma.
 */
#include "core/http/cookie.h"

#include <string_view>

namespace http {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // An all-blank or empty string gives "".
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// A token character of a header field (RFC 7230).
bool TokenChar(unsigned char c) {
  // Controls, space, DEL and every byte above 0x7f are not token characters.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!TokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ValueByte(unsigned char c) {
  // Printable ASCII except the double quote, the semicolon and the backslash.
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

}  // namespace

std::vector<Cookie> ReadSetCookies(std::span<const std::string> lines) {
  std::vector<Cookie> out;
  for (const std::string& line : lines) {
    std::string_view pair = Trim(line);
    // "a=1; Path=/" keeps only "a=1"; the attributes are never parsed.
    pair = Trim(pair.substr(0, pair.find(';')));
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = Trim(pair.substr(0, eq));
    std::string_view value = pair.substr(eq + 1);
    // A lone '"' (size 1) is left as it is and then fails ValueByte.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    bool valid = ValidName(name);
    for (char c : value) valid = valid && ValueByte(static_cast<unsigned char>(c));
    if (valid) out.push_back({std::string(name), std::string(value)});
  }
  return out;
}

std::string CookieHeader(std::span<const Cookie> cookies) {
  std::string out;
  for (const Cookie& c : cookies) {
    if (!ValidName(c.name)) continue;
    std::string value;
    for (char ch : c.value) {
      if (ValueByte(static_cast<unsigned char>(ch))) value.push_back(ch);
    }
    // "x y" is sent as "\"x y\"".
    if (value.find_first_of(" ,") != std::string::npos) value = '"' + value + '"';
    if (!out.empty()) out += "; ";
    out += c.name + "=" + value;
  }
  return out;
}

}  // namespace http
