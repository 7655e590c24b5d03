/*
 * Looks up one name in a raw query by splitting it at '&', skipping empty pairs and pairs with
 * ';', and decoding key and value, a '+' as a blank and then percent escapes; the first pair whose
 * decoded key equals the name exactly wins.
 */
#include "core/http/query.h"

#include "core/base/url.h"

namespace http {
namespace {

std::optional<std::string> Unescape(std::string_view s) {
  // '+' becomes a blank before percent decoding, so "%2B" still yields a literal '+'.
  std::string plus(s);
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  auto out = base::UnescapePath(plus);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

std::optional<std::string> QueryValue(std::string_view raw_query, std::string_view name) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // Empty pairs come from "&&" or a trailing '&'.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq));
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A pair whose key or value does not decode is skipped, so a later pair of the same name can
    // still match.
    if (!key || !value || *key != name) continue;
    return value;
  }
  return std::nullopt;
}

}  // namespace http
