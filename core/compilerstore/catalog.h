// The signed online compiler catalog of the release feed and downloads from it. The catalog is
// an RSA-signed envelope listing offers; an offer names a compiler by its digest, carries its
// descriptor byte for byte, the digest of its signed recipe envelope and the Ed25519 key that
// signed that recipe. Everything the feed delivers is proved before use: the catalog by its
// signature and scope, the recipe by its digest and signature, each component archive by its
// size and digest (outside the store lock) and then by Store::Receive, the tree by Store::Install.
//
// Feed members below the feed's base address:
//   compiler/catalog-qualified-host-v1.json, compiler/catalog-v2.json, compiler/catalog.json
//   compiler/recipes/{compiler digest}.json
//   compiler/components/sha256/{archive digest}.tar.gz
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/compilerstore/compatibility.h"
#include "core/compilerstore/installation.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/store.h"
#include "core/http/client.h"
#include "core/json/write.h"

namespace compilerstore {

inline constexpr char kErrQualifiedCatalog[] =
    "qualified compiler catalog requires Connector 0.42.29 on Linux or Windows AMD64";
inline constexpr char kErrCatalogRedirect[] = "compiler catalog redirects prohibited";
// Followed by the status.
inline constexpr char kErrCatalogStatus[] = "compiler catalog HTTP ";
inline constexpr char kErrCatalogLimit[] = "compiler catalog exceeds limit";
inline constexpr char kErrCatalogKey[] = "company compiler catalog key required";
inline constexpr char kErrCatalogKeyStrength[] = "RSA3072 compiler catalog key required";
inline constexpr char kErrCatalogSignature[] = "compiler catalog signature invalid";
inline constexpr char kErrCatalogScope[] = "compiler catalog scope invalid";
inline constexpr char kErrCatalogOffer[] = "compiler catalog offer invalid or duplicated";
inline constexpr char kErrCatalogDescriptor[] = "compiler catalog descriptor identity invalid";
inline constexpr char kErrRecipeKey[] = "compiler catalog recipe key invalid";
inline constexpr char kErrRecipeKeyType[] = "Ed25519 compiler recipe key required";
inline constexpr char kErrExactSelection[] = "exact compiler selection required";
inline constexpr char kErrRecipeDiffers[] = "compiler recipe differs from signed catalog";
inline constexpr char kErrRecipeIdentity[] = "compiler recipe identity differs from catalog";
inline constexpr char kErrNotOffered[] = "compiler is no longer offered: refresh the catalog";
inline constexpr char kErrIncompatibleHost[] = "compiler is incompatible with this execution host";
inline constexpr char kErrComponentSize[] = "compiler component download size differs";
inline constexpr char kErrInstalledMetadata[] = "installed compiler metadata invalid";

inline constexpr std::string_view kQualifiedCatalogMember =
    "compiler/catalog-qualified-host-v1.json";
inline constexpr std::string_view kCatalogV2Member = "compiler/catalog-v2.json";
inline constexpr std::string_view kCatalogMember = "compiler/catalog.json";
// The "distribution" of every download result.
inline constexpr std::string_view kSharedComponents = "shared-components-v1";

// Bounds: a catalog, a descriptor, a recipe envelope and an installed "toolchain.json".
inline constexpr int64_t kCatalogBound = 4 << 20;
inline constexpr size_t kDescriptorBound = 65536;
inline constexpr int64_t kRecipeEnvelopeBound = 8 << 20;
inline constexpr int64_t kToolchainBound = 8 << 20;
inline constexpr size_t kMaxOffers = 128;

struct CatalogOffer {
  std::string descriptor;  // the exact bytes of the compiler descriptor
  std::string digest;
  std::string recipeSha256;
  std::string signingKeyId;
  std::string publicKey;  // PEM of the Ed25519 key that signed the recipe

  // The identity of the descriptor, which must name this offer's digest.
  base::Result<Compiler> compiler() const;
};

// An offer with its verdict for one host.
struct HostCatalogOffer {
  CatalogOffer offer;
  HostCompatibility compatibility;
};
// The five keys of the offer, then "compatibility".
void Write(json::Writer& w, const HostCatalogOffer& r);

struct CatalogSource;

struct Catalog {
  int64_t formatVersion = 0;
  std::string product;
  std::vector<CatalogOffer> compilers;

  // Every offer in order with its host verdict for `host`; none is left out.
  std::vector<HostCatalogOffer> ForHost(std::string_view host) const;
  // Every offer in order with its verdict for the source's host and Connector.
  std::vector<HostCatalogOffer> ForConnector(const CatalogSource& source) const;
};

// The catalog of the envelope `envelope` once it is proved with the RSA key `public_pem` (at
// least 3072 bits): strict envelope and catalog, signature over the exact payload bytes, scope
// and every offer.
base::Result<Catalog> VerifyCatalog(std::string_view envelope, std::string_view public_pem);

// What a download did, filled as far as it got.
struct DownloadResult {
  std::string toolchain;  // the installed "toolchain.json", byte for byte
  Plan transfer;
  Installation installation;
  std::string distribution;
};
// Keys "toolchain", "transfer", "installation", "distribution" in that order.
void Write(json::Writer& w, const DownloadResult& r);

// A stream that tells `counted` the size of every read that returned bytes.
class progressReader {
 public:
  progressReader(base::ReadFunc inner, std::function<void(size_t)> counted)
      : inner_(std::move(inner)), counted_(std::move(counted)) {}
  base::Result<size_t> Read(char* p, size_t n);

 private:
  base::ReadFunc inner_;
  std::function<void(size_t)> counted_;
};

// Completes `r` from the installed folder r.installation.directory: its "toolchain.json" (at
// most 8 MiB, one JSON value) and the distribution name.
base::Status installedDownload(DownloadResult& r);

// Where and for whom compilers are fetched.
struct CatalogSource {
  std::string FeedURL;
  std::string PublicKey;               // PEM of the RSA key that signs catalogs
  std::optional<http::Client> Client;  // none: the default client
  bool PreferV2 = false;
  bool RequireHost = false;
  std::string HostPlatform;
  bool PreferQualifiedHost = false;
  std::string ConnectorVersion;
  std::vector<std::string> ConnectorCapabilities;

  // The verified catalog envelope as fetched, all requests within 10 seconds: the qualified-host
  // catalog when preferred, else version 2 when preferred (falling back on 404), else version 1.
  base::Result<std::string> CatalogBytes(const base::Context& ctx) const;
  // One catalog member fetched directly (no redirect, status 200, at most 4 MiB) and verified; a
  // 404 of the qualified-host catalog falls back to version 2.
  base::Result<std::string> catalogBytesAt(const base::Context& ctx, std::string_view member) const;
  // CatalogBytes, then the catalog they hold.
  base::Result<compilerstore::Catalog> Catalog(const base::Context& ctx) const;
  // The offer's recipe, fetched within 30 seconds and proved against the offer.
  base::Result<compilerstore::Recipe> Recipe(const base::Context& ctx,
                                             const CatalogOffer& offer) const;
  // Downloads and installs compiler `digest` into `store`'s catalog, fetching only the components
  // the store lacks; progress goes to the context's operation. `out` is filled as far as it got.
  base::Status Download(const base::Context& ctx, std::string_view digest, const Store& store,
                        DownloadResult& out) const;
  // The Connector verdict on `descriptor` for this source's host and Connector.
  HostCompatibility Compatibility(std::string_view descriptor) const;

 private:
  const http::Client* client() const { return Client ? &*Client : nullptr; }
  // Reads a direct catalog answer (status 200, at most 4 MiB) and verifies it; closes it.
  base::Result<std::string> directBody(http::ClientResponse& r) const;
  // Fetches one component archive into the store's "pending" folder, proving its size and
  // digest there (Store::StageArchive); the store takes it in later with the others.
  base::Result<StagedArchive> fetchComponent(const base::Context& ctx, const Store& store,
                                             const Component& c,
                                             const std::function<void(size_t)>& counted) const;
};

}  // namespace compilerstore
