/*
 * Serves the compiler downloads route: a GET of the bare path lists the offers of the signed
 * release catalog for the server's host, and a POST with a digest downloads that compiler into the
 * distribution's component store and answers the result as JSON. Requests are checked in a fixed
 * order: the path, whether a feed is set, the method and project writes, the digest's form, the
 * store, and whether the platform still accepts an operation. Each refusal is sent with Refuse and
 * still returns true, so only paths outside the route fall through to other routes.
 */
#include "app/compilers/compiler_online.h"

#include <chrono>
#include <string>

#include "app/services/api/reply.h"
#include "app/services/catalogs/compiler_distribution.h"
#include "core/base/hash.h"
#include "core/compilerstore/catalog.h"
#include "core/json/write.h"
#include "core/platform/app.h"

namespace app {
namespace {

// The list gets 10 seconds to fetch and verify the catalog; a download gets 1500 seconds, that is
// 25 minutes.
constexpr auto kListTime = std::chrono::seconds(10);
constexpr auto kDownloadTime = std::chrono::seconds(1500);

// With no feed, the list still answers 200, with configured set to false and an empty compilers
// array, so a client can tell a feature that is off from a failure.
void SendUnconfigured(http::ResponseWriter& w) {
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  out.BeginObject();
  out.FieldBool("configured", false);
  out.Key("compilers");
  out.BeginArray();
  out.EndArray();
  out.EndObject();
  SendWritten(w, 200, out, text);
}

}  // namespace

bool CompilerOnline::compilerOnlineRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  // Claims the bare path or the path followed by '/', so "/api/compiler-downloadsx" is left to
  // other routes. Reading the character at the prefix length is in range, because a path that
  // starts with the prefix and differs from it is longer.
  if (path != kCompilerDownloadsPath &&
      !(path.starts_with(kCompilerDownloadsPath) && path[kCompilerDownloadsPath.size()] == '/')) {
    return false;
  }
  const bool list = r.method == "GET" && path == kCompilerDownloadsPath;
  // Without a feed every request other than the list gets 409 before any method or digest check,
  // so a GET of a digest gets 409 here, not 405.
  if (options_.PublicReleaseFeed.empty()) {
    if (list) {
      SendUnconfigured(w);
    } else {
      Refuse(w, 409, kCodeCatalogDisabled, kMsgCatalogDisabled);
    }
    return true;
  }

  compilerstore::CatalogSource source;
  source.FeedURL = options_.PublicReleaseFeed;
  source.PublicKey = options_.ReleaseKeyPEM();
  source.Client = options_.ReleaseHTTPClient;
  source.PreferV2 = true;
  source.RequireHost = true;
  source.HostPlatform = std::string(kServerHostPlatform);

  if (list) {
    auto catalog = source.Catalog(r.context.WithTimeout(kListTime));
    if (!catalog) {
      Refuse(w, 503, kCodeCatalogUnavailable, kMsgCatalogUnavailable);
      return true;
    }
    std::string text;
    json::Writer out(text, json::WriteOptions{.escape_html = true});
    out.BeginObject();
    out.FieldBool("configured", true);
    out.Field("source", source.FeedURL);
    out.Field("hostPlatform", kServerHostPlatform);
    out.Key("compilers");
    out.BeginArray();
    for (const auto& offer : catalog->ForHost(kServerHostPlatform)) Write(out, offer);
    out.EndArray();
    out.EndObject();
    SendWritten(w, 200, out, text);
    return true;
  }
  // The method and write check comes before the digest check, so a GET of any subpath or a PUT of
  // the bare path gets 405 even when its digest is malformed.
  if (r.method != "POST" || !options_.ProjectWrites) {
    Refuse(w, 405, kCodeMethodNotAllowed, kMsgCompilerMethodRefused);
    return true;
  }

  const std::string_view rest = path.substr(kCompilerDownloadsPath.size());
  // For "/api/compiler-downloads/<hex>" rest is "/<hex>" and digest is "<hex>"; the bare path
  // gives "", and a trailing "/x" makes the text longer than a digest, so both fail the check.
  const std::string_view digest = rest.empty() ? rest : rest.substr(1);
  if (!base::IsSha256Hex(digest)) {
    Refuse(w, 400, kCodeInvalidSelection, kMsgInvalidSelection);
    return true;
  }
  // The store is checked after the digest, so with distribution off a well-formed digest gets 409
  // and the feed is never asked.
  if (!compiler_distribution_) {
    Refuse(w, 409, kCodeStoreUnavailable, kMsgStoreUnavailable);
    return true;
  }
  // The operation is held in a local until the function returns, so it spans the whole download; a
  // refusal means the platform is shutting down.
  auto operation = platform_.Begin();
  if (!operation) {
    Refuse(w, 409, kCodeDownloadUnavailable, kMsgShuttingDown);
    return true;
  }
  // Our response writer bounds each write on its own and has no deadline to extend, so the
  // 25 minutes bound the download only.
  const base::Context ctx = r.context.WithTimeout(kDownloadTime);
  compilerstore::DownloadResult result;
  // The failure's own text is appended to the prefix, for example "compiler is no longer offered:
  // refresh the catalog" for a digest the catalog does not offer.
  if (auto s = source.Download(ctx, digest, compiler_distribution_->store, result); !s) {
    Refuse(w, 409, kCodeDownloadFailed, kMsgDownloadFailed + s.error().message);
    return true;
  }
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  compilerstore::Write(out, result);
  SendWritten(w, 201, out, text);
  return true;
}

}  // namespace app
