// Host headers and listen addresses from outside: a split address joins back into itself, a
// literal IP reads the same however it is written, and the desktop's listen endpoint is a
// loopback or literal address with a port in range that it reads back as itself.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http/hostport.h"
#include "desktopapp/desktopapp.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

void CheckSplit(std::string_view text) {
  auto hp = http::SplitHostPort(text);
  if (!hp) return;
  const bool bracketed = hp->host.find(':') != std::string::npos || text.starts_with('[');
  const std::string joined =
      (bracketed ? "[" + hp->host + "]" : hp->host) + ":" + std::string(hp->port);
  Require(joined == text, "host and port join into the address");
  Require(hp->port.find(':') == std::string::npos, "a port has no colon");
}

void CheckIP(std::string_view host) {
  const http::LiteralIP ip = http::ClassifyIP(host);
  if (ip == http::LiteralIP::kNotIP) return;
  // The canonical text of the address reads the same.
  uint8_t b[16];
  char canonical[INET6_ADDRSTRLEN];
  const std::string text(host);
  const int family = inet_pton(AF_INET, text.c_str(), b) == 1 ? AF_INET : AF_INET6;
  Require(inet_pton(family, text.c_str(), b) == 1, "a literal IP is an address");
  Require(inet_ntop(family, b, canonical, sizeof canonical) != nullptr, "an address has a text");
  Require(http::ClassifyIP(canonical) == ip, "an address reads the same in its canonical text");
}

void CheckEndpoint(std::string_view listen, int64_t port, bool trusted, size_t token) {
  auto e = desktopapp::ListenEndpoint(listen, port, trusted, token);
  if (!e) return;
  auto hp = http::SplitHostPort(e->listen);
  Require(hp.has_value(), "an endpoint splits");
  Require(http::ClassifyIP(hp->host) != http::LiteralIP::kNotIP, "an endpoint is a literal IP");
  Require(trusted || token >= 32 || http::ClassifyIP(hp->host) == http::LiteralIP::kLoopback,
          "an endpoint off the loopback needs a token or trust");
  Require(e->base == "http://" + e->listen, "the base is the endpoint's");
  auto again = desktopapp::ListenEndpoint(e->listen, port, trusted, token);
  Require(again && again->listen == e->listen, "an endpoint reads as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckSplit(text);
  if (auto hp = http::SplitHostPort(text)) CheckIP(hp->host);
  CheckIP(text);
  const int64_t port = static_cast<int64_t>(size * 7919 % 70000) - 1000;
  CheckEndpoint(text, port, size % 2 == 0, size % 3 == 0 ? 32 : 0);
  CheckEndpoint("", port, false, 0);
  return 0;
}
