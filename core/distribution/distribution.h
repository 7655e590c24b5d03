// Release sources: how a file ("member") below an HTTPS folder of the release feed is addressed
// and fetched. The feed, the compiler catalog and its downloads, Manager releases and desktop
// installers are all read through here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/http/client.h"

namespace distribution {

inline constexpr char kErrSource[] = "canonical HTTPS release source required";
inline constexpr char kErrAmbiguousSource[] = "ambiguous release source";
inline constexpr char kErrMember[] = "invalid release member";
inline constexpr char kErrRedirect[] = "release redirects prohibited";
inline constexpr char kErrTooLarge[] = "release metadata exceeds limit";
// Followed by the status: "release source HTTP 404".
inline constexpr char kErrStatus[] = "release source HTTP ";

// The address of `member` (a relative slash-separated path) below the folder `source`.
base::Result<std::string> URL(std::string_view source, std::string_view member);
// Sends GET for a member with "Cache-Control: no-cache", within `ctx`, through a copy of `client`
// (the default client when null) that refuses every redirect with `redirect_error`; the answer
// is returned whatever its status.
base::Result<std::unique_ptr<http::ClientResponse>> Get(const base::Context& ctx,
                                                        const http::Client* client,
                                                        std::string_view source,
                                                        std::string_view member,
                                                        std::string_view redirect_error);
// Fetches a member with GET and "Cache-Control: no-cache", within `ctx`, through `client` (the
// default client when null); every redirect is refused and any status but 200 fails. The caller
// reads the body and closes it.
base::Result<std::unique_ptr<http::ClientResponse>> Open(const base::Context& ctx,
                                                         const http::Client* client,
                                                         std::string_view source,
                                                         std::string_view member);
// Open, then the whole body, which may hold at most `limit` bytes.
base::Result<std::string> Read(const base::Context& ctx, const http::Client* client,
                               std::string_view source, std::string_view member, int64_t limit);

}  // namespace distribution
