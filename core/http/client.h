// The HTTP client of outgoing requests (release feed, downloads, health checks), over libcurl.
// A request is bound to a context; its response body is read as it arrives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/http.h"

namespace http {

// Reasons of refused redirects.
inline constexpr char kErrTooManyRedirects[] = "stopped after 10 redirects";
inline constexpr char kErrInsecureRedirect[] = "redirect from https to a non-https address refused";

// The body of a response, read as it arrives; closed when the object goes away.
class ClientResponse {
 public:
  virtual ~ClientResponse() = default;
  int status = 0;
  Header header;    // the final response's fields
  std::string url;  // the final address, after redirects that were followed
  // Reads up to `n` bytes; 0 at the end of the body. Fails when the transfer breaks off or the
  // request's context ends.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Ends the transfer; later reads fail.
  virtual void Close() = 0;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Header header;
};

// A client is a value: copy it to change a setting for some requests only.
struct Client {
  // Certificates (PEM) to trust instead of the system's; empty: the system's.
  std::string RootCAs;
  // Asked before a redirect (301, 302, 303, 307 or 308 with a Location) to `next` is followed;
  // its failure ends the request with that failure. Other answers are never followed. At most 10
  // redirects are followed, and one answered over https only to another https address.
  std::function<base::Status(std::string_view next)> CheckRedirect;

  // Sends the request and waits for the response's status and headers, within `ctx`. Failures
  // read "<method> \"<url>\": <reason>".
  base::Result<std::unique_ptr<ClientResponse>> Do(const base::Context& ctx,
                                                   const ClientRequest& req) const;
};

}  // namespace http
