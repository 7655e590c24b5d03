/*
 * Indexes each catalog folder's recipe once per digest under the distribution's mutex. It also
 * builds the copy of a request whose context carries the artifact-transfer budget, returned with
 * the function that ends that context.
 */
#include "app/services/catalogs/compiler_distribution.h"

#include <chrono>

namespace app {

namespace {

constexpr auto kArtifactTransferTime = std::chrono::minutes(30);

}  // namespace

base::Result<compilerstore::Recipe> compilerDistribution::recipe(const base::Context& ctx,
                                                                 std::string_view digest) {
  // The lock is held across Index, so a concurrent first request for the same digest blocks here
  // and then finds the cached recipe instead of indexing again.
  std::lock_guard lock(mu);
  if (auto cached = recipes.find(digest); cached != recipes.end()) return cached->second;
  auto indexed = store.Index(ctx, store.Catalog + "/" + std::string(digest));
  if (!indexed) return indexed;
  // A folder whose indexed digest differs from the one asked for is refused and not cached, so the
  // next request indexes it again.
  if (indexed->digest != digest) return base::Fail(base::Code::kInvalid, kErrDirectoryIdentity);
  recipes.emplace(std::string(digest), *indexed);
  return indexed;
}

std::pair<http::Request, std::function<void()>> artifactTransferRequest(http::ResponseWriter&,
                                                                        const http::Request& r) {
  http::Request copy = r;
  // Derived from the request's context, so it ends 30 minutes from now or when the request's own
  // context ends, whichever comes first.
  base::Context ctx = r.context.WithTimeout(kArtifactTransferTime).WithCancel();
  copy.context = ctx;
  // The returned function holds its own copy of the context; the caller runs it once the transfer
  // is over.
  return {std::move(copy), [ctx] { ctx.Cancel(); }};
}

}  // namespace app
