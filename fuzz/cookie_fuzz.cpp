// Set-Cookie lines from a preview (one per line of the input): at most one cookie a line, and the
// Cookie header made of them is one line that reads back, pair by pair, as the same cookies; a
// header made of cookies of any bytes stays one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/cookie.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

std::vector<std::string> Split(std::string_view text, std::string_view by) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    const size_t at = text.find(by, start);
    out.emplace_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + by.size();
  }
}

bool Same(const std::vector<http::Cookie>& a, const std::vector<http::Cookie>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = Split(text, "\n");
  const std::vector<http::Cookie> cookies = http::ReadSetCookies(lines);
  Require(cookies.size() <= lines.size(), "at most one cookie a line");
  const std::string header = http::CookieHeader(cookies);
  // A cookie made of any bytes loses what a header cannot carry.
  const std::vector<http::Cookie> made = {{std::string(text.substr(0, 8)), std::string(text)}};
  Require(http::CookieHeader(made).find_first_of("\r\n") == std::string::npos,
          "a header made of any bytes is one line");
  if (cookies.empty()) {
    Require(header.empty(), "no cookies, no header");
    return 0;
  }
  Require(header.find_first_of("\r\n") == std::string::npos, "a header is one line");
  Require(Same(http::ReadSetCookies(Split(header, "; ")), cookies),
          "the header reads back as the cookies");
  return 0;
}
