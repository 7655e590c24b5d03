/*
 * Builds release addresses and fetches them. A source folder is accepted only as an HTTPS address
 * in its one canonical escaped form with no dot segments, and a member only as a plain relative
 * path. URL joins the two and escapes the result once. Get sends a no-cache GET through a copy of
 * the client whose redirect check refuses every redirect. Open adds the 200 status check on top of
 * Get, and Read adds a bounded body read on top of Open.
 */
#include "core/distribution/distribution.h"

#include <algorithm>
#include <utility>

#include "core/base/read.h"
#include "core/base/url.h"

namespace distribution {
namespace {

// Unreserved URL characters only; '%' is not among them, so an escaped host is refused.
bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A host name, or an IPv6 literal in brackets.
bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  // A bracketed host needs at least one character inside, made only of hex digits, colons and
  // dots.
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                    c == ':' || c == '.';
           });
  }
  return std::all_of(host.begin(), host.end(), HostChar);
}

bool DotSegment(std::string_view s) { return s == "." || s == ".."; }

// True when `is` holds for one of the slash-separated segments of `path`.
bool AnySegment(std::string_view path, bool (*is)(std::string_view)) {
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    // Passing npos as the length takes the rest of the path. A trailing slash, as in "x/", gives
    // an empty last segment, and the predicate sees that segment too.
    if (is(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// The source's parts once it is known to be a canonical HTTPS folder address.
base::Result<base::URLParts> CheckSource(std::string_view source) {
  auto p = base::SplitURL(source);
  // User info, a port colon with no port, a query or fragment (even an empty one as in "a?") or a
  // backslash each refuse the source.
  if (!p || p->scheme != "https" || p->opaque || p->has_user || !ValidHost(p->host) ||
      (p->has_port && p->port.empty()) || p->has_query || p->has_fragment ||
      p->path.find('\\') != std::string::npos) {
    return base::Fail(kErrSource);
  }
  // Escapes are allowed only where the default escaping puts them, so each address has one form.
  auto path = base::UnescapePath(p->path);
  // The path must escape back to exactly the text given. So %61 for "a", %2F for a slash and a
  // space left unescaped all fail, and so does an escape that does not decode.
  if (!path || base::EscapePath(*path) != p->path) return base::Fail(kErrSource);
  // Dot segments are looked for after unescaping, so the decoded path is the one tested.
  if (AnySegment(*path, DotSegment)) return base::Fail(kErrAmbiguousSource);
  // The parts keep the unescaped path, and URL escapes it again once the member has been appended.
  p->path = std::move(*path);
  return p;
}

base::Status CheckMember(std::string_view member) {
  // The explicit length 7 keeps the NUL byte in the set, which the literal alone would cut off at.
  // '%' is refused because the joined path is escaped once later, so a member cannot carry escapes
  // of its own.
  if (member.find_first_of(std::string_view("\\?#%\r\n\0", 7)) != std::string_view::npos ||
      AnySegment(member, [](std::string_view s) { return s.empty() || DotSegment(s); })) {
    return base::Fail(kErrMember);
  }
  return {};
}

}  // namespace

base::Result<std::string> URL(std::string_view source, std::string_view member) {
  auto parts = CheckSource(source);
  if (!parts) return std::unexpected(parts.error());
  if (auto s = CheckMember(member); !s) return std::unexpected(s.error());
  std::string path = parts->path;
  while (path.ends_with('/')) path.pop_back();
  path += '/';
  path += member;
  std::string url = "https://" + parts->host;
  if (parts->has_port) url += ":" + parts->port;
  url += base::EscapePath(path);
  return url;
}

base::Result<std::unique_ptr<http::ClientResponse>> Get(const base::Context& ctx,
                                                        const http::Client* client,
                                                        std::string_view source,
                                                        std::string_view member,
                                                        std::string_view redirect_error) {
  auto url = URL(source, member);
  if (!url) return std::unexpected(url.error());
  http::ClientRequest req;
  req.url = std::move(*url);
  req.header.Set("Cache-Control", "no-cache");
  // A copy, so the caller's client keeps its own redirect policy.
  http::Client c = client != nullptr ? *client : http::Client{};
  // The refusal text is copied into the check, so the check does not depend on the caller's view.
  c.CheckRedirect = [refusal = std::string(redirect_error)](std::string_view) -> base::Status {
    return base::Fail(refusal);
  };
  return c.Do(ctx, req);
}

base::Result<std::unique_ptr<http::ClientResponse>> Open(const base::Context& ctx,
                                                         const http::Client* client,
                                                         std::string_view source,
                                                         std::string_view member) {
  auto resp = Get(ctx, client, source, member, kErrRedirect);
  if (!resp) return resp;
  // A non-200 answer is closed here before failing, so the caller only receives responses it is
  // meant to read.
  if ((*resp)->status != 200) {
    int status = (*resp)->status;
    (*resp)->Close();
    return base::Fail(kErrStatus + std::to_string(status));
  }
  return resp;
}

base::Result<std::string> Read(const base::Context& ctx, const http::Client* client,
                               std::string_view source, std::string_view member, int64_t limit) {
  auto resp = Open(ctx, client, source, member);
  if (!resp) return std::unexpected(resp.error());
  // A negative limit counts as 0, so only an empty body passes.
  const uint64_t cap = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  std::string body;
  // One byte past the limit tells a body that is too long.
  auto read = base::ReadUpTo([&](char* p, size_t n) { return (*resp)->Read(p, n); }, cap + 1, body);
  (*resp)->Close();
  // The response is already closed at this point, whichever way the read ended.
  if (!read) return std::unexpected(read.error());
  // With limit 9 and a 10-byte body, up to 10 bytes are read, and 10 > 9 fails.
  if (body.size() > cap) return base::Fail(kErrTooLarge);
  return body;
}

}  // namespace distribution
