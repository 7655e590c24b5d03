// Request queries from outside: the first well-formed pair of a name gives its value, so a pair
// put before the query is the one read and a pair put after it is read only when the query has
// none. The input is the name, a line feed and the query.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/query.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

// Every byte as a percent escape: a text that reads back as `s` whatever it holds.
std::string Escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t lf = text.find('\n');
  const std::string_view name = text.substr(0, lf);
  const std::string_view query = lf == std::string_view::npos ? text : text.substr(lf + 1);
  const std::optional<std::string> value = http::QueryValue(query, name);
  (void)http::QueryValue(text, name);

  const std::string pair = Escaped(name) + "=" + Escaped("v+ %");
  Require(http::QueryValue(pair + "&" + std::string(query), name) == "v+ %",
          "a pair before the query is read first");
  Require(http::QueryValue(std::string(query) + "&" + pair, name) == value.value_or("v+ %"),
          "a pair after the query is read only when the query has none");
  if (value) {
    Require(http::QueryValue(std::string(query) + "&" + Escaped(name) + "=x", name) == value,
            "the first pair of a name wins");
  }
  return 0;
}
