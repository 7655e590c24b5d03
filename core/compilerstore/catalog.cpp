/*
 * Fetches and proves the signed compiler catalog, the recipe of one offer and its component
 * archives, and drives a download into a Store. VerifyCatalog first checks the envelope, the RSA
 * catalog key and the signature. DecodeCatalog then reads the payload strictly, and CheckOffer
 * runs over every offer with one shared OfferChecks. CatalogSource chooses which catalog member to
 * fetch and returns bytes only after they verify. Recipe binds a recipe to its offer by hash,
 * Ed25519 envelope and identity. Download installs straight from the store when the recipe is
 * known, or plans, fetches the missing components, hands them to the store together, and installs.
 */
#include "core/compilerstore/catalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <utility>

#include "core/base/hash.h"
#include "core/base/pem.h"
#include "core/base/spki.h"
#include "core/base/text.h"
#include "core/compilerstore/component_archive.h"
#include "core/compilerstore/envelope.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/pending.h"
#include "core/distribution/distribution.h"
#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/platform/file.h"
#include "core/taskprogress/store.h"
#include "core/updates/envelope.h"
#include "core/updates/release.h"

namespace compilerstore {
namespace {

// Bounds all the catalog requests of one CatalogBytes call, the 404 fallbacks included, because
// they share one derived context.
constexpr auto kCatalogTime = std::chrono::seconds(10);
// Bounds the recipe download alone.
constexpr auto kRecipeTime = std::chrono::seconds(30);
constexpr int kNotFound = 404;
// Under the feed, recipes live at "compiler/recipes/<digest>.json" and archives at
// "compiler/components/sha256/<archiveSha256>.tar.gz".
constexpr std::string_view kRecipesFolder = "compiler/recipes/";
constexpr std::string_view kComponentsFolder = "compiler/components/sha256/";

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// The DER of the one "PUBLIC KEY" block of `pem` (text may precede it, only white space follow
// it), at most `bound` bytes of text; nullopt otherwise.
std::optional<std::string> PublicKeyBlock(std::string_view pem, size_t bound) {
  // The size bound is checked before decoding. Text after the block must be white space only, so
  // trailing data or a second block is refused.
  if (pem.size() > bound) return std::nullopt;
  auto block = base::DecodePEM(pem);
  if (!block || block->type != "PUBLIC KEY" || !base::TrimSpace(pem.substr(block->end)).empty()) {
    return std::nullopt;
  }
  return std::move(block->bytes);
}

// One offer of a catalog, strictly: the descriptor stays raw (filled in later), the four texts.
base::Status ReadOffer(const json::Value& v, CatalogOffer& o) {
  // A null element leaves the offer empty, and CheckOffer then refuses it because its digest is
  // not SHA-256 hex. Unknown members are refused; "descriptor" is skipped here and filled in by
  // RawDescriptors.
  if (v.IsNull()) return {};
  if (auto s = expectObject(v, "CatalogOffer"); !s) return s;
  for (const json::Member& m : v.Obj()) {
    const std::string_view key = m.Key();
    base::Status s;
    if (key == "digest") {
      s = readMember(m.value, "CatalogOffer.digest", o.digest);
    } else if (key == "recipeSha256") {
      s = readMember(m.value, "CatalogOffer.recipeSha256", o.recipeSha256);
    } else if (key == "signingKeyId") {
      s = readMember(m.value, "CatalogOffer.signingKeyId", o.signingKeyId);
    } else if (key == "publicKey") {
      s = readMember(m.value, "CatalogOffer.publicKey", o.publicKey);
    } else if (key != "descriptor") {
      s = unknownMember(key);
    }
    if (!s) return s;
  }
  return {};
}

// The exact bytes of each offer's "descriptor" in the payload text, once the tree is read.
base::Status RawDescriptors(std::string_view payload, const json::Value& tree, Catalog& c) {
  // Keeps each descriptor as its exact payload bytes, not re-serialized JSON. Relies on
  // c.compilers holding one entry per "compilers" element in the same order, as DecodeCatalog
  // builds it.
  if (c.compilers.empty()) return {};
  auto list = json::RawMember(payload, tree, "compilers");
  if (!list) return std::unexpected(std::move(list.error()));
  // Find cannot return null here: c.compilers is non-empty only when "compilers" was an array.
  auto elements = json::RawElements(*list, *tree.Find("compilers"));
  if (!elements) return std::unexpected(std::move(elements.error()));
  const json::Array& offers = tree.Find("compilers")->Arr();
  for (size_t i = 0; i < c.compilers.size(); ++i) {
    const json::Value& offer = offers[i];
    // A non-object element, or one without "descriptor", keeps an empty descriptor, which
    // CheckOffer refuses.
    if (!offer.IsObject() || offer.Find("descriptor") == nullptr) continue;
    auto raw = json::RawMember((*elements)[i], offer, "descriptor");
    if (!raw) return std::unexpected(std::move(raw.error()));
    c.compilers[i].descriptor = std::string(*raw);
  }
  return {};
}

// The catalog payload `payload`, parsed as `tree`, strictly: only the members of the catalog and
// its offers.
base::Result<Catalog> DecodeCatalog(std::string_view payload, const json::Value& parsed) {
  // A JSON null payload yields a default Catalog, which VerifyCatalog's scope check then judges.
  if (payload.empty() || payload.size() > static_cast<size_t>(kCatalogBound)) {
    return base::Fail(base::Code::kLimit, kErrBoundedRecord);
  }
  const json::Value* tree = &parsed;
  Catalog c;
  if (tree->IsNull()) return c;
  if (auto s = expectObject(*tree, "Catalog"); !s) return std::unexpected(s.error());
  for (const json::Member& m : tree->Obj()) {
    const std::string_view key = m.Key();
    base::Status s;
    if (key == "formatVersion") {
      s = readMember(m.value, "Catalog.formatVersion", c.formatVersion);
    } else if (key == "product") {
      s = readMember(m.value, "Catalog.product", c.product);
    } else if (key == "compilers") {
      if (m.value.IsArray()) {
        c.compilers.resize(m.value.Arr().size());
        size_t i = 0;
        for (const json::Value& e : m.value.Arr()) {
          // Stops at the first bad offer; its status is returned after the loop.
          if (s = ReadOffer(e, c.compilers[i++]); !s) break;
        }
      } else if (!m.value.IsNull()) {
        std::string wrong;
        s = readMember(m.value, "Catalog.compilers", wrong);
      }
    } else {
      s = unknownMember(key);
    }
    if (!s) return std::unexpected(s.error());
  }
  // Runs after the strict read, so every offer already exists when its raw descriptor is stored.
  if (auto s = RawDescriptors(payload, *tree, c); !s) return std::unexpected(s.error());
  return c;
}

// The identity of a descriptor already parsed, which must name compiler `digest`.
base::Result<Compiler> Identity(const json::Value& tree, std::string_view digest) {
  // When "digest" is absent, named stays empty and cannot match a SHA-256 hex digest, so for any
  // digest CheckOffer accepts, the descriptor must name it. All four identity texts must be
  // non-empty, and every failure gives the same message.
  Compiler id;
  std::string named;
  const json::Value* d = tree.Find("digest");
  if (!tree.IsObject() || !readIdentity(tree, id) ||
      (d != nullptr && !readMember(*d, "digest", named)) || named != digest || id.id.empty() ||
      id.version.empty() || id.target.empty() || id.protocolVersion.empty()) {
    return Refuse(kErrCatalogDescriptor);
  }
  return id;
}

// The checks of one offer; `descriptor` is its descriptor as parsed with the catalog.
// What a catalog's verification remembers across its offers: the digests seen and the recipe
// keys already proved (offers of one maker share a key, whose parse is costly).
struct OfferChecks {
  // Views into the offers of the catalog under verification, valid only while that catalog lives.
  std::set<std::string_view> digests;
  std::set<std::string_view> keys;
};

// Cheaper checks run first. The digest is recorded only after both hex checks pass, and a repeated
// digest is refused. signingKeyId must equal KeyId of the PEM text. A key is parsed once per
// distinct PEM text and recorded only after it proves to be Ed25519, so later offers with the same
// text skip the parse.
base::Status CheckOffer(const CatalogOffer& o, const json::Value* descriptor, OfferChecks& seen) {
  if (!base::IsSha256Hex(o.digest) || !base::IsSha256Hex(o.recipeSha256) ||
      !seen.digests.insert(o.digest).second || o.signingKeyId != KeyId(o.publicKey)) {
    return Refuse(kErrCatalogOffer);
  }
  if (o.descriptor.empty() || o.descriptor.size() > kDescriptorBound || descriptor == nullptr) {
    return Refuse(kErrCatalogDescriptor);
  }
  if (auto id = Identity(*descriptor, o.digest); !id) return std::unexpected(std::move(id.error()));
  // Keys are compared as text, so the same key written differently is parsed again.
  if (seen.keys.contains(o.publicKey)) return {};
  auto der = PublicKeyBlock(o.publicKey, kSigningKeyPEMBound);
  if (!der) return Refuse(kErrRecipeKey);
  auto key = base::ParsePublicKey(*der);
  if (!key || key->Algorithm() != base::KeyAlgorithm::kEd25519) return Refuse(kErrRecipeKeyType);
  seen.keys.insert(o.publicKey);
  return {};
}

// Copies the HTTP body `body` into the open file `fd`, proving c's size and archive digest on the
// way; `counted` hears of every read.
}  // namespace

// Reparses the stored descriptor on each call; Recipe uses it to compare the recipe's identity
// with the catalog's.
base::Result<Compiler> CatalogOffer::compiler() const {
  if (descriptor.empty() || descriptor.size() > kDescriptorBound)
    return Refuse(kErrCatalogDescriptor);
  auto tree = json::Parse(descriptor);
  if (!tree) return Refuse(kErrCatalogDescriptor);
  return Identity(*tree, digest);
}

void Write(json::Writer& w, const HostCatalogOffer& r) {
  w.BeginObject();
  w.Key("descriptor");
  // An empty descriptor is written as null so the object stays valid JSON.
  w.Raw(r.offer.descriptor.empty() ? std::string_view("null") : r.offer.descriptor);
  w.Field("digest", r.offer.digest);
  w.Field("recipeSha256", r.offer.recipeSha256);
  w.Field("signingKeyId", r.offer.signingKeyId);
  w.Field("publicKey", r.offer.publicKey);
  w.Key("compatibility");
  WriteHostCompatibility(w, r.compatibility);
  w.EndObject();
}

// One entry per offer, in catalog order, each judged against host by its descriptor.
std::vector<HostCatalogOffer> Catalog::ForHost(std::string_view host) const {
  std::vector<HostCatalogOffer> out;
  out.reserve(compilers.size());
  for (const CatalogOffer& o : compilers) {
    out.push_back({o, CompilerHostCompatibility(o.descriptor, host)});
  }
  return out;
}

// Like ForHost, but each offer is judged through source.Compatibility, which uses the connector's
// platform, version and capabilities.
std::vector<HostCatalogOffer> Catalog::ForConnector(const CatalogSource& source) const {
  std::vector<HostCatalogOffer> out;
  out.reserve(compilers.size());
  for (const CatalogOffer& o : compilers) out.push_back({o, source.Compatibility(o.descriptor)});
  return out;
}

// The payload is decoded only after the signature over it verifies. Offers are checked only after
// the format version, product and offer count pass.
base::Result<Catalog> VerifyCatalog(std::string_view envelope, std::string_view public_pem) {
  if (envelope.empty() || envelope.size() > static_cast<size_t>(kCatalogBound)) {
    return base::Fail(base::Code::kLimit, kErrBoundedRecord);
  }
  auto e = updates::ParseEnvelope(envelope, true);
  if (!e) {
    // A valid JSON value followed by more bytes gets its own message instead of the parse error.
    if (json::ValidValueThenMore(envelope, true)) {
      return base::Fail(base::Code::kInvalid, kErrTrailingRecord);
    }
    return std::unexpected(std::move(e.error()));
  }
  auto der = PublicKeyBlock(public_pem, kSigningKeyPEMBound);
  if (!der) return Refuse(kErrCatalogKey);
  auto key = base::ParsePublicKey(*der);
  if (!key) return std::unexpected(std::move(key.error()));
  // Only RSA keys of at least updates::kStrongKeyBits bits may sign catalogs.
  if (key->Algorithm() != base::KeyAlgorithm::kRSA || key->Bits() < updates::kStrongKeyBits) {
    return Refuse(kErrCatalogKeyStrength);
  }
  if (!updates::VerifyPayload(*key, e->payload, e->signature)) return Refuse(kErrCatalogSignature);
  auto catalog = DecodeCatalog(e->payload, e->tree);
  if (!catalog) return catalog;
  if (catalog->formatVersion != 1 || catalog->product != updates::kProduct ||
      catalog->compilers.size() > kMaxOffers) {
    return Refuse(kErrCatalogScope);
  }
  OfferChecks seen;
  // Non-null whenever there is an offer, since offers come only from a "compilers" array in an
  // object payload.
  const json::Value* offers = e->tree.IsObject() ? e->tree.Find("compilers") : nullptr;
  for (size_t i = 0; i < catalog->compilers.size(); ++i) {
    const json::Value* descriptor = offers->Arr()[i].Find("descriptor");
    if (auto s = CheckOffer(catalog->compilers[i], descriptor, seen); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  return catalog;
}

// An empty toolchain is written as null.
void Write(json::Writer& w, const DownloadResult& r) {
  w.BeginObject();
  w.Key("toolchain");
  w.Raw(r.toolchain.empty() ? std::string_view("null") : r.toolchain);
  w.Key("transfer");
  Write(w, r.transfer);
  w.Key("installation");
  Write(w, r.installation);
  w.Field("distribution", r.distribution);
  w.EndObject();
}

// Only positive reads are reported; errors and the end of the body pass through uncounted.
base::Result<size_t> progressReader::Read(char* p, size_t n) {
  auto got = inner_(p, n);
  if (got && *got > 0 && counted_) counted_(*got);
  return got;
}

// Reads the installed "toolchain.json" back into the result. Reading up to kToolchainBound + 1
// bytes makes an oversized file detectable instead of silently cut. Oversized, unreadable or
// non-JSON content is refused.
base::Status installedDownload(DownloadResult& r) {
  auto folder = platform::Root::Open(r.installation.directory);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto file = folder->OpenFile("toolchain.json", O_RDONLY);
  (void)folder->Close();
  if (!file) return std::unexpected(std::move(file.error()));
  std::string bytes;
  auto read = base::ReadUpTo(platform::FileReader(file->fd()),
                             static_cast<uint64_t>(kToolchainBound) + 1, bytes);
  (void)file->Close();
  if (!read || bytes.size() > static_cast<size_t>(kToolchainBound) || !json::Parse(bytes)) {
    return Refuse(kErrInstalledMetadata);
  }
  r.toolchain = std::move(bytes);
  r.distribution = std::string(kSharedComponents);
  return {};
}

HostCompatibility CatalogSource::Compatibility(std::string_view descriptor) const {
  return CompilerConnectorCompatibility(descriptor, HostPlatform, ConnectorVersion,
                                        ConnectorCapabilities);
}

// A 404 on the qualified member falls back once to the v2 member, after closing the first
// response. The recursion ends there because the v2 member never falls back.
base::Result<std::string> CatalogSource::catalogBytesAt(const base::Context& ctx,
                                                        std::string_view member) const {
  auto resp = distribution::Get(ctx, client(), FeedURL, member, kErrCatalogRedirect);
  if (!resp) return std::unexpected(std::move(resp.error()));
  if ((*resp)->status == kNotFound && member == kQualifiedCatalogMember) {
    (*resp)->Close();
    return catalogBytesAt(ctx, kCatalogV2Member);
  }
  return directBody(**resp);
}

// Any status other than 200 is kUnavailable with the status appended, such as 503. Reading one
// byte past kCatalogBound tells an oversized body from one exactly at the bound. The body is
// verified before it is returned.
base::Result<std::string> CatalogSource::directBody(http::ClientResponse& r) const {
  if (r.status != 200) {
    r.Close();
    return base::Fail(base::Code::kUnavailable, kErrCatalogStatus + std::to_string(r.status));
  }
  std::string body;
  auto read = base::ReadUpTo([&r](char* p, size_t n) { return r.Read(p, n); },
                             static_cast<uint64_t>(kCatalogBound) + 1, body);
  r.Close();
  if (!read) return std::unexpected(std::move(read.error()));
  if (body.size() > static_cast<size_t>(kCatalogBound)) {
    return base::Fail(base::Code::kLimit, kErrCatalogLimit);
  }
  if (auto c = VerifyCatalog(body, PublicKey); !c) return std::unexpected(std::move(c.error()));
  return body;
}

// Takes one of three paths. The qualified member is used only for linux or windows amd64 hosts
// with a new enough connector, and the request is refused outright otherwise. When v2 is
// preferred, any v2 answer but 404 is final. Otherwise the plain catalog member is read. Every
// path verifies before returning.
base::Result<std::string> CatalogSource::CatalogBytes(const base::Context& ctx) const {
  const base::Context bounded = ctx.WithTimeout(kCatalogTime);
  if (PreferQualifiedHost) {
    if ((HostPlatform != kLinuxAMD64 && HostPlatform != kWindowsAMD64) ||
        !connectorAtLeast(ConnectorVersion, kQualifiedConnector)) {
      return Refuse(kErrQualifiedCatalog);
    }
    return catalogBytesAt(bounded, kQualifiedCatalogMember);
  }
  if (PreferV2) {
    auto resp =
        distribution::Get(bounded, client(), FeedURL, kCatalogV2Member, kErrCatalogRedirect);
    if (!resp) return std::unexpected(std::move(resp.error()));
    // Any answer but 404 is the result.
    if ((*resp)->status != kNotFound) return directBody(**resp);
    (*resp)->Close();
  }
  auto bytes = distribution::Read(bounded, client(), FeedURL, kCatalogMember, kCatalogBound);
  if (!bytes) return bytes;
  if (auto c = VerifyCatalog(*bytes, PublicKey); !c) return std::unexpected(std::move(c.error()));
  return bytes;
}

// Verifies the bytes again to obtain the decoded catalog.
base::Result<Catalog> CatalogSource::Catalog(const base::Context& ctx) const {
  auto bytes = CatalogBytes(ctx);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return VerifyCatalog(*bytes, PublicKey);
}

base::Result<Recipe> CatalogSource::Recipe(const base::Context& ctx,
                                           const CatalogOffer& offer) const {
  // The digest becomes part of the recipe path, so it must be SHA-256 hex first.
  if (!base::IsSha256Hex(offer.digest)) return Refuse(kErrExactSelection);
  const base::Context bounded = ctx.WithTimeout(kRecipeTime);
  auto bytes = distribution::Read(bounded, client(), FeedURL,
                                  std::string(kRecipesFolder) + offer.digest + ".json",
                                  kRecipeEnvelopeBound);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The expected hash comes from the signed catalog, so any recipe other than the one the catalog
  // names is refused before its signature is checked.
  if (SHA(*bytes) != offer.recipeSha256) return Refuse(kErrRecipeDiffers);
  auto recipe = VerifyEnvelope(*bytes, offer.publicKey, offer.digest);
  if (!recipe) return recipe;
  auto id = offer.compiler();
  // The recipe's signed identity must equal the one its catalog descriptor states.
  if (!id || *id != recipe->compiler) return Refuse(kErrRecipeIdentity);
  return recipe;
}

base::Result<StagedArchive> CatalogSource::fetchComponent(
    const base::Context& ctx, const Store& store, const Component& c,
    const std::function<void(size_t)>& counted) const {
  auto resp = distribution::Open(ctx, client(), FeedURL,
                                 std::string(kComponentsFolder) + c.archiveSha256 + ".tar.gz");
  if (!resp) return std::unexpected(std::move(resp.error()));
  http::ClientResponse& body = **resp;
  // A stated Content-Length must equal the component's size; when the header is absent, this check
  // is skipped.
  if (std::string_view stated = body.header.Get("Content-Length"); !stated.empty()) {
    auto n = json::ParseInt64(stated);
    if (!n || *n != c.bytes) {
      body.Close();
      return Refuse(kErrComponentSize);
    }
  }
  // The archive is fetched and proved outside the store lock; the store takes every component of
  // the download in at once, under one lock and one flush.
  progressReader progress([&body](char* p, size_t n) { return body.Read(p, n); }, counted);
  auto staged =
      store.StageArchive(ctx, c, [&progress](char* p, size_t n) { return progress.Read(p, n); });
  // Closed whether staging succeeded or not.
  body.Close();
  return staged;
}

base::Status CatalogSource::Download(const base::Context& ctx, std::string_view digest,
                                     const Store& store, DownloadResult& out) const {
  // Phases are reported in the order catalog, verifying, planning, downloading, installing.
  taskprogress::Report(ctx, "catalog", 0, 0, "");
  auto catalog = Catalog(ctx);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto offer = std::find_if(catalog->compilers.begin(), catalog->compilers.end(),
                            [&](const CatalogOffer& o) { return o.digest == digest; });
  // Only a digest offered by the verified catalog can be downloaded.
  if (offer == catalog->compilers.end()) return base::Fail(base::Code::kNotFound, kErrNotOffered);
  if (RequireHost && !Compatibility(offer->descriptor).supported) {
    return base::Fail(base::Code::kConflict, kErrIncompatibleHost);
  }
  taskprogress::Report(ctx, "verifying", 0, 0, "");
  auto recipe = Recipe(ctx, *offer);
  if (!recipe) return std::unexpected(std::move(recipe.error()));

  auto installed = platform::Root::Open(store.Catalog);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // An entry named by the recipe digest in the store catalog means the compiler is already
  // present. Every component is then counted as reused, and the store installs without fetching
  // anything.
  auto seen = installed->Stat(recipe->digest, false);
  (void)installed->Close();
  if (seen) {
    out.transfer = Plan{static_cast<int64_t>(recipe->components.size()), {}, 0, 0};
    for (const Component& c : recipe->components) out.transfer.reusedBytes += c.bytes;
    if (auto s = store.Install(ctx, *recipe, out.installation); !s) return s;
    return installedDownload(out);
  }
  // Any Stat failure other than a missing entry stops the download.
  if (!notExist(seen.error())) return std::unexpected(std::move(seen.error()));

  taskprogress::Report(ctx, "planning", 0, static_cast<int64_t>(recipe->components.size()),
                       "components");
  auto plan = store.PlanInstallation(ctx, *recipe);
  if (!plan) return std::unexpected(std::move(plan.error()));
  out.transfer = std::move(*plan);
  // The progress total is the plan's download bytes, and received grows with every counted read
  // across all components.
  const int64_t total = out.transfer.downloadBytes;
  taskprogress::Report(ctx, "downloading", 0, total, "bytes");
  int64_t received = 0;
  const std::function<void(size_t)> counted = [&](size_t n) {
    received += static_cast<int64_t>(n);
    taskprogress::Report(ctx, "downloading", received, total, "bytes");
  };
  std::vector<StagedArchive> staged;
  base::Status fetched;
  // Components are fetched one at a time in plan order, and the first failure ends the loop.
  for (const Component& c : out.transfer.missing) {
    auto s = fetchComponent(ctx, store, c, counted);
    if (!s) {
      fetched = std::unexpected(std::move(s.error()));
      break;
    }
    staged.push_back(std::move(*s));
  }
  // What arrived before a failure is kept, so that a retry fetches only the rest.
  auto stored = store.ReceiveStaged(ctx, *recipe, staged);
  // A fetch error is returned ahead of a store error when both happened.
  if (!fetched) return fetched;
  if (!stored) return stored;
  taskprogress::Report(ctx, "installing", 0, 0, "");
  if (auto s = store.Install(ctx, *recipe, out.installation); !s) return s;
  return installedDownload(out);
}

}  // namespace compilerstore
