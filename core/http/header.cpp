/*
 * Keeps header fields as name/value pairs in the order added and finds them by a linear scan that
 * compares names with ASCII case folding. Set is Del then Add, so a replaced field moves to the
 * end of fields(). Status codes are mapped to reason phrases, and comma-separated header lists are
 * searched for tokens.
 */
#include "core/base/text.h"
#include "core/http/http.h"

namespace http {

namespace {

// The optional white space around the items of a header list.
bool IsBlank(char32_t c) { return c == ' ' || c == '\t'; }
// The same with the line ends a raw header line still carries.
bool IsASCIISpace(char32_t c) { return IsBlank(c) || c == '\r' || c == '\n'; }

}  // namespace

// The view points into fields_ and lasts only until fields_ next changes; an absent name and an
// empty value both give "", which Has tells apart.
std::string_view Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

bool Header::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (base::EqualFoldASCII(field.first, name)) return true;
  }
  return false;
}

// Each view points into fields_, so any later Add, Set or Del may invalidate it.
std::vector<std::string_view> Header::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (base::EqualFoldASCII(k, name)) out.push_back(v);
  }
  return out;
}

// Set("A", "1") on [A:0, B:2] leaves [B:2, A:1]: the name loses its place.
void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

// Removes every field of that name; an absent name changes nothing.
void Header::Del(std::string_view name) {
  std::erase_if(fields_,
                [&](const auto& field) { return base::EqualFoldASCII(field.first, name); });
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Only blanks and tabs are trimmed from each item; with no comma left, substr(0, npos) takes the
// rest. For "keep-alive, Upgrade" and "upgrade", "keep-alive" fails, the prefix through the comma
// is dropped, and " Upgrade" matches once trimmed.
bool ListHasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (base::EqualFoldASCII(base::TrimSpace(list.substr(0, comma), IsBlank), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string_view TrimASCIISpace(std::string_view s) { return base::TrimSpace(s, IsASCIISpace); }

}  // namespace http
