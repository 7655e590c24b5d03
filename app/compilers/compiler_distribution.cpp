/*
 * Serves the compiler distribution that Connectors fetch: the server's public signing key, a
 * signed envelope holding a compiler's encoded recipe, and the component archives that recipe
 * names. Requests are parsed into segments after the toolchains prefix. Each request is validated,
 * then the recipe is built from the distribution for that digest. Nothing is served while
 * distribution is off.
 */
#include "app/compilers/compiler_distribution.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/catalogs/compiler_distribution.h"
#include "core/base/hash.h"
#include "core/base/text.h"
#include "core/http/static.h"
#include "core/json/write.h"
#include "core/platform/file.h"

namespace app {

namespace {

// Splits on '/' and keeps empty segments: "d/components/" gives three parts, the last one empty,
// so a trailing slash fails the digest check.
std::vector<std::string_view> Segments(std::string_view rest) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    rest.remove_prefix(slash + 1);
  }
}

std::chrono::system_clock::time_point ModTime(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

bool CompilerDistribution::compilerDistributionRoute(http::ResponseWriter& w, http::Request& r) {
  if (distribution_ == nullptr) return false;
  compilerDistribution& d = *distribution_;
  // Only GET is answered here; other methods fall through to later routes.
  if (r.path == kSigningKeyPath) {
    if (r.method != "GET") return false;
    std::string text;
    json::Writer out(text, json::WriteOptions{.escape_html = true});
    out.BeginObject();
    out.Field("keyId", d.signer.id);
    out.Field("publicKey", d.signer.publicPEM);
    out.EndObject();
    SendWritten(w, 200, out, text);
    return true;
  }
  const std::string_view path = r.path;
  if (!path.starts_with(kToolchainsPrefix)) return false;
  const std::vector<std::string_view> parts = Segments(path.substr(kToolchainsPrefix.size()));
  // Paths under the prefix without a distribution or components segment are left to other routes.
  // From here on, every request is claimed, even a rejected one.
  if (parts.size() < 2 || (parts[1] != "distribution" && parts[1] != "components")) return false;
  const bool envelope = parts[1] == "distribution";
  // Valid shapes are <digest>/distribution and <digest>/components/<digest>; anything else, or a
  // method other than GET, is answered with 400.
  if (r.method != "GET" || !base::IsSha256Hex(parts[0]) || (envelope && parts.size() != 2) ||
      (!envelope && (parts.size() != 3 || !base::IsSha256Hex(parts[2])))) {
    Refuse(w, 400, kCodeInvalidDistribution, kMsgInvalidDistribution);
    return true;
  }
  auto recipe = d.recipe(r.context, parts[0]);
  if (!recipe) {
    // The recipe's error text is appended to the fixed message, so a 409 tells which check failed.
    Refuse(w, 409, kCodeDistributionInvalid, kMsgDistributionInvalid + recipe.error().message);
    return true;
  }
  if (envelope) {
    // The signature covers these exact encoded bytes, and the manifest and signature are both sent
    // base64-encoded.
    const std::string manifest = compilerstore::Encode(*recipe);
    auto signature = compilerstore::Sign(d.signer, manifest);
    if (!signature) {
      sendError(w, signature.error());
      return true;
    }
    std::string text;
    json::Writer out(text, json::WriteOptions{.escape_html = true});
    out.BeginObject();
    out.Key("manifest");
    out.Base64(manifest);
    out.Key("signature");
    out.Base64(*signature);
    out.Field("signingKeyId", d.signer.id);
    out.EndObject();
    SendWritten(w, 200, out, text);
    return true;
  }
  // A component that the store cannot supply for this recipe is answered with 404.
  auto archive = d.store.Archive(r.context, *recipe, parts[2]);
  if (!archive) {
    Refuse(w, 404, kCodeComponentUnavailable, kMsgComponentUnavailable);
    return true;
  }
  const int fd = ::open(archive->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    sendError(w, base::FailSys("open " + *archive, errno).error());
    return true;
  }
  platform::File file(fd);
  struct stat st;
  // Anything other than a regular file is refused even when fstat succeeds.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    sendError(w, base::FailSys("stat " + *archive, errno).error());
    return true;
  }
  w.header().Set("Content-Type", "application/gzip");
  http::ServeContent(w, r, "component.tar.gz", ModTime(st), fd, st.st_size);
  return true;
}

}  // namespace app
