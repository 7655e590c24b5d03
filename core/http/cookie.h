// Cookies as a client keeps them: the name and value of Set-Cookie lines, and the Cookie header
// that sends them back.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace http {

struct Cookie {
  std::string name;
  std::string value;  // without the double quotes that may surround it on the wire
};

// The cookies of Set-Cookie header lines, in order; the attributes after the first ";" are left
// out, and a line without a valid name or value is skipped.
std::vector<Cookie> ReadSetCookies(std::span<const std::string> lines);
// The Cookie header text of `cookies`: "name=value" joined with "; ". A value with a blank or a
// comma is sent in double quotes; bytes a cookie value cannot hold are dropped.
std::string CookieHeader(std::span<const Cookie> cookies);

}  // namespace http
