/*
 * Tests VerifyCatalog, the fetching, recipe proof and download paths of CatalogSource, and
 * progressReader. VerifyCatalogTest builds catalog payloads with the CompilerFeed helpers and
 * signs them with the release key. It checks that offers come back byte for byte and that each
 * malformed envelope is refused with a named error. DownloadTest serves members from a test feed
 * that has its own certificate, points a CatalogSource at it and reads back the list of members
 * the feed was asked for. That list proves fallback order, direct-answer rules, recipe proof and
 * that only missing components are fetched. The feed keeps served members and that list across
 * calls, so each case resets them before it runs.
 */
#include "core/compilerstore/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/base64.h"
#include "core/compilerstore/component_archive.h"
#include "core/compilerstore/envelope.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "core/distribution/distribution.h"
#include "core/updates/envelope.h"
#include "tests/support/compilerfeed/compiler_feed.h"
#include "tests/support/ed25519.h"
#include "tests/support/matchers.h"
#include "tests/support/rsa_key.h"

namespace compilerstore {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;
using testsupport::ReleaseKey;

// Only the first occurrence is replaced. A missing `from` fails the test through EXPECT_NE, but
// `s` is still returned unchanged so the case can go on.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// An offer whose fields are written as given; `key_pem` signs its recipes.
std::string Offer(const std::string& digest, const std::string& descriptor,
                  const std::string& key_pem, std::string key_id = "") {
  // The recipe digest is 64 'e' characters, which is well-formed hex. The catalog tests only
  // verify catalogs and never fetch a recipe by it.
  return testsupport::CompilerFeed::Offer(descriptor, digest, std::string(64, 'e'), key_pem,
                                          std::move(key_id));
}

// Hashing the decimal text gives a different valid digest for each `i`, so Good(1) twice is a
// repeated digest and Good(1), Good(2) are distinct.
std::string Digest(int i) { return SHA(std::to_string(i)); }

// `more` is spliced in before the closing brace, so it must begin with a comma. For example,
// `,"pad":""` gives `..."digest":"<d>","pad":""}`.
std::string Descriptor(const std::string& digest, std::string_view more = "") {
  return R"({"id":"vorn-web","version":"1.0.0","target":"web","protocolVersion":"3","digest":")" +
         digest + "\"" + std::string(more) + "}";
}

class VerifyCatalogTest : public ::testing::Test {
 protected:
  // A well-formed offer: its descriptor names its own digest, and its recipe key is the Ed25519
  // key `pem_`.
  std::string Good(int i) { return Offer(Digest(i), Descriptor(Digest(i)), pem_); }
  std::string Signed(const std::string& payload) { return ReleaseKey().Envelope(payload); }

  testsupport::Ed25519Key recipe_key_;
  // Initialised from `recipe_key_`, which works only because that member is declared first.
  std::string pem_ = recipe_key_.PublicPEM();
  std::string release_pem_ = ReleaseKey().PublicPEM();
};

// The descriptor has unusual spacing, an extra member and its keys in another order. The catalog
// must keep it exactly as written while still reading the identity from it.
TEST_F(VerifyCatalogTest, KeepsOffersAndDescriptorsByteForByte) {
  const std::string descriptor =
      R"({ "z":1, "digest":")" + Digest(1) +
      R"(", "id":"a","version":"b","target":"c","protocolVersion":"d" })";
  auto c = VerifyCatalog(Signed(testsupport::CompilerFeed::CatalogPayload(
                             {Offer(Digest(1), descriptor, pem_), Good(2)})),
                         release_pem_);
  ASSERT_THAT(c, IsOk());
  ASSERT_EQ(c->compilers.size(), 2u);
  EXPECT_EQ(c->compilers[0].descriptor, descriptor);
  EXPECT_EQ(c->compilers[1].digest, Digest(2));
  // Compiler's fields are id, version, target and protocolVersion, in that order.
  EXPECT_EQ(*c->compilers[0].compiler(), (Compiler{"a", "b", "c", "d"}));
  // An empty, absent or null "compilers" member is each taken as a catalog with no offers.
  for (const char* empty : {R"({"formatVersion":1,"product":"K58342","compilers":[]})",
                            R"({"formatVersion":1,"product":"K58342"})",
                            R"({"formatVersion":1,"product":"K58342","compilers":null})"}) {
    SCOPED_TRACE(empty);
    auto e = VerifyCatalog(Signed(empty), release_pem_);
    ASSERT_THAT(e, IsOk());
    EXPECT_TRUE(e->compilers.empty());
  }
}

// Each case breaks one rule, and the expected error names the check that must refuse it. For
// example, the weak key carries a valid signature yet fails on key strength.
TEST_F(VerifyCatalogTest, RefusesInOrder) {
  std::vector<std::string> many;
  // 129 offers is one above kMaxOffers. After the cases, one is popped to show that 128 are taken.
  for (int i = 0; i < 129; ++i) many.push_back(Good(i));
  const std::string one = testsupport::CompilerFeed::CatalogPayload({Good(1)});
  // A signature over the exact bytes of `one`. The white-space case pairs it with a payload of the
  // same JSON meaning but different bytes, which must fail the signature.
  const std::string sig = base::Base64Encode(ReleaseKey().Sign(one));
  // An RSA key in the recipe key slot, where an Ed25519 key is required.
  testsupport::RSAKey offer_rsa(2048);
  struct Case {
    const char* name;
    std::string envelope;
    std::string want;
    std::string key;
  } cases[] = {
      {"empty", "", kErrBoundedRecord, release_pem_},
      {"trailing data", Signed(one) + " x", kErrTrailingRecord, release_pem_},
      {"extra envelope member", Replace(Signed(one), R"({"payload")", R"({"x":1,"payload")"),
       "json: unknown field \"x\"", release_pem_},
      {"repeated payload", Replace(Signed(one), R"({"payload")", R"({"payload":{},"payload")"),
       updates::kErrRepeatedMember, release_pem_},
      {"second key block", Signed(one), kErrCatalogKey, release_pem_ + release_pem_},
      {"key text too long", Signed(one), kErrCatalogKey, std::string(32768, ' ') + release_pem_},
      {"weak key with a valid signature", testsupport::WeakReleaseKey().Envelope(one),
       kErrCatalogKeyStrength, testsupport::WeakReleaseKey().PublicPEM()},
      {"Ed25519 catalog key", Signed(one), kErrCatalogKeyStrength, pem_},
      {"white space in the payload",
       R"({"payload":)" + Replace(one, ",", ", ") + R"(,"signature":")" + sig + "\"}",
       kErrCatalogSignature, release_pem_},
      {"signature not base64", Replace(Signed(one), R"("signature":")", R"("signature":"*)"),
       kErrCatalogSignature, release_pem_},
      {"other key", Signed(one), kErrCatalogSignature, testsupport::RSAKey(3072).PublicPEM()},
      {"extra offer member", Signed(Replace(one, R"(},"digest")", R"(},"x":0,"digest")")),
       "json: unknown field \"x\"", release_pem_},
      {"wrong type", Signed(Replace(one, R"("formatVersion":1)", R"("formatVersion":"1")")),
       "json: cannot read string into Catalog.formatVersion of type int64", release_pem_},
      {"payload not an object", Signed(R"("K58342")"),
       "json: cannot read string into Catalog of type object", release_pem_},
      {"offer not an object", Signed(testsupport::CompilerFeed::CatalogPayload({R"("x")"})),
       "json: cannot read string into CatalogOffer of type object", release_pem_},
      {"format", Signed(Replace(one, R"("formatVersion":1)", R"("formatVersion":2)")),
       kErrCatalogScope, release_pem_},
      {"product case", Signed(Replace(one, "K58342", "k58342")), kErrCatalogScope, release_pem_},
      {"129 offers", Signed(testsupport::CompilerFeed::CatalogPayload(many)), kErrCatalogScope,
       release_pem_},
      {"repeated digest", Signed(testsupport::CompilerFeed::CatalogPayload({Good(1), Good(1)})),
       kErrCatalogOffer, release_pem_},
      {"upper-case key id",
       Signed(testsupport::CompilerFeed::CatalogPayload(
           {Offer(Digest(1), Descriptor(Digest(1)), pem_,
                  [&] {
                    // The key id is the first 24 hex characters of the key's SHA, upper-cased
                    // here. The same id in lower case passes, so case matters.
                    std::string id = SHA(pem_).substr(0, 24);
                    for (char& ch : id) ch = static_cast<char>(std::toupper(ch));
                    return id;
                  }())})),
       kErrCatalogOffer, release_pem_},
      {"bad digest",
       Signed(testsupport::CompilerFeed::CatalogPayload({Offer("ABC", Descriptor("ABC"), pem_)})),
       kErrCatalogOffer, release_pem_},
      {"descriptor of another compiler",
       Signed(testsupport::CompilerFeed::CatalogPayload(
           {Offer(Digest(1), Descriptor(Digest(2)), pem_)})),
       kErrCatalogDescriptor, release_pem_},
      {"descriptor of 65,537 bytes",
       Signed(testsupport::CompilerFeed::CatalogPayload({Offer(
           Digest(1),
           Descriptor(Digest(1),
                      R"(,"pad":")" +
                          std::string(65537 - Descriptor(Digest(1), R"(,"pad":"")").size(), 'p') +
                          "\""),
           pem_)})),
       kErrCatalogDescriptor, release_pem_},
      {"empty identity field",
       Signed(testsupport::CompilerFeed::CatalogPayload(
           {Offer(Digest(1), Replace(Descriptor(Digest(1)), R"("target":"web")", R"("target":"")"),
                  pem_)})),
       kErrCatalogDescriptor, release_pem_},
      {"recipe key followed by text",
       Signed(testsupport::CompilerFeed::CatalogPayload(
           {Offer(Digest(1), Descriptor(Digest(1)), pem_ + "x")})),
       kErrRecipeKey, release_pem_},
      {"RSA recipe key",
       Signed(testsupport::CompilerFeed::CatalogPayload(
           {Offer(Digest(1), Descriptor(Digest(1)), offer_rsa.PublicPEM())})),
       kErrRecipeKeyType, release_pem_},
  };
  // Every case goes through the same call; only the envelope and the key text differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(VerifyCatalog(c.envelope, c.key), FailsWith(c.want));
  }
  // Dropping the 129th offer leaves exactly 128, the largest count allowed.
  many.pop_back();
  EXPECT_THAT(VerifyCatalog(Signed(testsupport::CompilerFeed::CatalogPayload(many)), release_pem_),
              IsOk());
  // A descriptor of exactly 65,536 bytes is taken.
  const std::string largest = Descriptor(
      Digest(1), R"(,"pad":")" +
                     std::string(65536 - Descriptor(Digest(1), R"(,"pad":"")").size(), 'p') + "\"");
  // The pad length is 65536 minus the size of the same descriptor with an empty pad. If that
  // descriptor were 140 bytes, 65396 'p' characters would bring it to exactly 65536.
  ASSERT_EQ(largest.size(), 65536u);
  EXPECT_THAT(
      VerifyCatalog(
          Signed(testsupport::CompilerFeed::CatalogPayload({Offer(Digest(1), largest, pem_)})),
          release_pem_),
      IsOk());
}

// A feed with compilers, a store to download into, and catalog sources on that feed.
class DownloadTest : public ::testing::Test {
 protected:
  // The store keeps its files under "store" and installs trees under "catalog". A failure here
  // ends the test before any case runs.
  void SetUp() override {
    auto s = New(tmp_.Join("store"), tmp_.Join("catalog"));
    ASSERT_THAT(s, IsOk());
    store_ = *s;
  }

  // Each call builds a fresh source that trusts only the feed's certificate. It prefers version 2
  // and requires a windows-amd64 host, and cases change fields on their own copy.
  CatalogSource Source() {
    CatalogSource s;
    s.FeedURL = feed_.feed().base();
    s.PublicKey = ReleaseKey().PublicPEM();
    http::Client client;
    client.RootCAs = feed_.feed().certificate();
    s.Client = client;
    s.PreferV2 = true;
    s.RequireHost = true;
    s.HostPlatform = "windows-amd64";
    return s;
  }

  // The seed changes both the generated sources and the version, so each Publish gives a distinct
  // compiler. Tree(1) has version "1.1.0", which RecipeChecks rewrites.
  static testsupport::CompilerTree Tree(uint32_t seed) {
    testsupport::CompilerTree t;
    t.sources = testsupport::GeneratedSources(12, 4, 1, 300, seed);
    t.version = "1." + std::to_string(seed) + ".0";
    return t;
  }

  // A member's body as the feed serves it.
  std::string Body(const std::string& member) {
    const CatalogSource s = Source();
    // Reads the raw member with a 1 GiB limit and without any catalog checks, so tests can copy a
    // body into a modified feed member.
    auto got = distribution::Read(ctx_, &*s.Client, feed_.feed().base(), member, 1 << 30);
    EXPECT_THAT(got, IsOk());
    return got ? *got : std::string();
  }

  // Requested members that start with `prefix`, in the order they were asked.
  std::vector<std::string> Asked(std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& m : feed_.feed().Asked()) {
      if (m.starts_with(prefix)) out.push_back(m);
    }
    return out;
  }

  testsupport::TempDir tmp_;
  testsupport::CompilerFeed feed_;
  Store store_;
  base::Context ctx_ = base::Context::Background();
};

// Each case serves some of the three catalog members and checks which were asked for, in order,
// and whether the bytes come back unchanged.
TEST_F(DownloadTest, CatalogFallbackOrder) {
  // A signed catalog with no offers. Every served member gets these same bytes, so only the order
  // of requests tells which was used.
  const std::string catalog = ReleaseKey().Envelope(testsupport::CompilerFeed::CatalogPayload({}));
  const std::string v1 = "compiler/catalog.json", v2 = "compiler/catalog-v2.json",
                    q = "compiler/catalog-qualified-host-v1.json";
  struct Case {
    const char* name;
    std::vector<std::string> served;
    bool preferV2, qualified;
    std::string host, version;
    std::vector<std::string> asked;
    std::string want;  // "" succeeds
  } cases[] = {
      {"v2 served", {v2, v1}, true, false, "windows-amd64", "", {v2}, ""},
      {"v2 missing", {v1}, true, false, "windows-amd64", "", {v2, v1}, ""},
      {"v1 only", {v2, v1}, false, false, "windows-amd64", "", {v1}, ""},
      {"none", {}, true, false, "windows-amd64", "", {v2, v1}, "release source HTTP 404"},
      {"qualified", {q, v2, v1}, false, true, "windows-amd64", "0.42.29", {q}, ""},
      {"qualified missing", {v2, v1}, false, true, "linux-amd64", "0.43.0", {q, v2}, ""},
      {"qualified and v2 missing",
       {v1},
       true,
       true,
       "windows-amd64",
       "0.42.29",
       {q, v2},
       "compiler catalog HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three members are removed before serving this case's set, so an unserved member answers
    // 404.
    for (const std::string& m : {v1, v2, q}) feed_.feed().Remove(m);
    for (const std::string& m : c.served) feed_.feed().Put(m, catalog);
    feed_.feed().ClearAsked();
    CatalogSource s = Source();
    s.PreferV2 = c.preferV2;
    s.PreferQualifiedHost = c.qualified;
    s.HostPlatform = c.host;
    s.ConnectorVersion = c.version;
    auto bytes = s.CatalogBytes(ctx_);
    if (c.want.empty()) {
      EXPECT_THAT(bytes, IsOk());
      if (bytes) {
        EXPECT_EQ(*bytes, catalog);
      }
    } else {
      EXPECT_THAT(bytes, FailsWith(c.want));
    }
    EXPECT_EQ(feed_.feed().Asked(), c.asked);
  }
  // A lower version, a two-part version, a leading zero or another platform is each refused with
  // kErrQualifiedCatalog, and the feed is asked for nothing.
  for (const auto& [host, version] :
       std::vector<std::pair<std::string, std::string>>{{"windows-amd64", "0.42.28"},
                                                        {"windows-amd64", "0.42"},
                                                        {"windows-amd64", "0.042.29"},
                                                        {"linux-arm64", "0.42.29"}}) {
    SCOPED_TRACE(host + " " + version);
    feed_.feed().ClearAsked();
    CatalogSource s = Source();
    s.PreferQualifiedHost = true;
    s.HostPlatform = host;
    s.ConnectorVersion = version;
    EXPECT_THAT(s.CatalogBytes(ctx_), FailsWith(kErrQualifiedCatalog));
    EXPECT_TRUE(feed_.feed().Asked().empty());
  }
}

// Exercises the limits of a direct answer: size, redirect, error status and the caller's deadline.
TEST_F(DownloadTest, DirectCatalogAnswers) {
  const std::string v2 = "compiler/catalog-v2.json";
  // The envelope padded with white space inside the payload (signed with it) to `size` bytes.
  auto sized = [](size_t size) {
    const std::string empty = ReleaseKey().Envelope(testsupport::CompilerFeed::CatalogPayload({}));
    std::string payload = testsupport::CompilerFeed::CatalogPayload({});
    // The spaces go just before the payload's closing brace and are signed with it. The envelope
    // therefore grows by exactly the padding, which the ASSERT below confirms.
    payload.insert(payload.size() - 1, std::string(size - empty.size(), ' '));
    return ReleaseKey().Envelope(payload);
  };
  // 4194304 bytes is kCatalogBound (4 << 20) and is taken; one byte more is refused.
  const std::string largest = sized(4194304);
  ASSERT_EQ(largest.size(), 4194304u);
  feed_.feed().Put(v2, largest);
  EXPECT_THAT(Source().CatalogBytes(ctx_), IsOk());
  feed_.feed().Put(v2, sized(4194305));
  EXPECT_THAT(Source().CatalogBytes(ctx_), FailsWith(kErrCatalogLimit));

  // A 302 to a member the feed does serve is still refused, and only version 2 is asked, so the
  // redirect is never followed.
  testsupport::FeedMember moved;
  moved.status = 302;
  moved.location = feed_.feed().base() + "/compiler/catalog.json";
  feed_.feed().Set(v2, moved);
  feed_.feed().Put("compiler/catalog.json", largest);
  feed_.feed().ClearAsked();
  EXPECT_THAT(Source().CatalogBytes(ctx_), FailsWith(::testing::HasSubstr(kErrCatalogRedirect)));
  EXPECT_EQ(feed_.feed().Asked(), std::vector<std::string>{v2});

  testsupport::FeedMember failing;
  failing.status = 500;
  feed_.feed().Set(v2, failing);
  EXPECT_THAT(Source().CatalogBytes(ctx_), FailsWith("compiler catalog HTTP 500"));

  // A feed slower than the caller's deadline ends the request with the context's error.
  testsupport::FeedMember slow;
  slow.body = largest;
  slow.delay = std::chrono::seconds(3);
  feed_.feed().Set(v2, slow);
  EXPECT_THAT(Source().CatalogBytes(ctx_.WithTimeout(std::chrono::milliseconds(200))),
              FailsWith(::testing::HasSubstr("deadline")));
}

TEST_F(DownloadTest, RecipeChecks) {
  const auto p = feed_.Publish(Tree(1));
  // Serves `offer` alone as the version 2 catalog and returns it as verified, or an empty offer if
  // verification failed.
  auto catalog = [&](const std::string& offer) {
    feed_.PutCatalog({offer}, "compiler/catalog-v2.json");
    auto c = Source().Catalog(ctx_);
    EXPECT_THAT(c, IsOk());
    return c ? c->compilers.at(0) : CatalogOffer{};
  };
  const CatalogOffer offer = catalog(p.offer);
  auto recipe = Source().Recipe(ctx_, offer);
  ASSERT_THAT(recipe, IsOk());
  EXPECT_EQ(recipe->digest, p.digest);

  CatalogOffer not_a_digest = offer;
  // A path-like digest is refused as an inexact selection.
  not_a_digest.digest = "../x";
  EXPECT_THAT(Source().Recipe(ctx_, not_a_digest), FailsWith(kErrExactSelection));

  // Valid and signed, but one white-space character away from what the catalog hashed.
  const std::string member = "compiler/recipes/" + p.digest + ".json";
  // A space after the first brace keeps the envelope valid but changes its bytes, so its digest no
  // longer matches recipeSha256.
  feed_.feed().Put(member, Replace(p.recipeEnvelope, "{", "{ "));
  EXPECT_THAT(Source().Recipe(ctx_, offer), FailsWith(kErrRecipeDiffers));
  feed_.feed().Put(member, p.recipeEnvelope);

  // The catalog names another key than the recipe's signer.
  testsupport::Ed25519Key other;
  // The offer carries the key both as an id and as JSON-escaped PEM. Both are swapped for another
  // key's, so the catalog stays valid but the recipe's signature fails against the named key.
  std::string foreign = Replace(p.offer, SHA(feed_.recipeKey().PublicPEM()).substr(0, 24),
                                SHA(other.PublicPEM()).substr(0, 24));
  std::string escaped_pem;
  json::Writer w(escaped_pem);
  w.String(feed_.recipeKey().PublicPEM());
  std::string other_escaped;
  json::Writer w2(other_escaped);
  w2.String(other.PublicPEM());
  ASSERT_THAT(w.Finish(), IsOk());
  ASSERT_THAT(w2.Finish(), IsOk());
  foreign = Replace(foreign, escaped_pem, other_escaped);
  EXPECT_THAT(Source().Recipe(ctx_, catalog(foreign)), FailsWith(kErrSignature));

  // The descriptor names another version than the signed recipe.
  EXPECT_THAT(Source().Recipe(
                  ctx_, catalog(Replace(p.offer, R"("version":"1.1.0")", R"("version":"9.9.9")"))),
              FailsWith(kErrRecipeIdentity));
}

// The first download fetches every component archive in recipe order. The second finds the tree
// installed and fetches none, reporting all bytes as reused.
TEST_F(DownloadTest, DownloadsOnlyWhatTheStoreLacks) {
  const auto p = feed_.Publish(Tree(2));
  ASSERT_GE(p.recipe.components.size(), 3u);
  feed_.PutCatalog({p.offer}, "compiler/catalog-v2.json");
  int64_t all_bytes = 0;
  for (const Component& c : p.recipe.components) all_bytes += c.bytes;

  DownloadResult first;
  ASSERT_THAT(Source().Download(ctx_, p.digest, store_, first), IsOk());
  EXPECT_EQ(Asked("compiler/components/"), p.archiveMembers);
  EXPECT_EQ(first.transfer.components, static_cast<int64_t>(p.recipe.components.size()));
  EXPECT_EQ(first.transfer.missing, p.recipe.components);
  EXPECT_EQ(first.transfer.downloadBytes, all_bytes);
  EXPECT_FALSE(first.installation.existing);
  EXPECT_EQ(first.installation.directory, store_.Catalog + "/" + p.digest);
  EXPECT_EQ(first.toolchain, testsupport::ToolchainJson(Tree(2)));
  EXPECT_EQ(first.distribution, "shared-components-v1");

  std::string text;
  json::Writer w(text);
  Write(w, first);
  ASSERT_THAT(w.Finish(), IsOk());
  // The toolchain is written as raw JSON, not as a quoted string, and it comes first.
  EXPECT_TRUE(text.starts_with("{\"toolchain\":" + first.toolchain + ",\"transfer\":{"));
  EXPECT_TRUE(text.ends_with(",\"distribution\":\"shared-components-v1\"}"));

  feed_.feed().ClearAsked();
  DownloadResult second;
  ASSERT_THAT(Source().Download(ctx_, p.digest, store_, second), IsOk());
  EXPECT_TRUE(Asked("compiler/components/").empty());
  EXPECT_TRUE(second.installation.existing);
  EXPECT_TRUE(second.transfer.missing.empty());
  EXPECT_EQ(second.transfer.downloadBytes, 0);
  EXPECT_EQ(second.transfer.reusedBytes, all_bytes);
  EXPECT_EQ(second.toolchain, first.toolchain);
}

// The feed cuts off the second archive. The first archive stays in the store, no tree is installed
// and nothing is left pending.
TEST_F(DownloadTest, InterruptedDownloadLeavesAPartlyFilledStoreForTheRetry) {
  const auto p = feed_.Publish(Tree(3));
  const size_t n = p.recipe.components.size();
  ASSERT_GE(n, 3u);
  feed_.PutCatalog({p.offer}, "compiler/catalog-v2.json");
  // Interrupt the transfer at the second component.
  testsupport::FeedMember cut;
  cut.length = testsupport::FeedMember::Length::kCut;
  const std::string second = p.archiveMembers[1];
  const std::string second_body = Body(second);
  cut.body = second_body;
  feed_.feed().Set(second, cut);
  feed_.feed().ClearAsked();
  DownloadResult broken;
  EXPECT_FALSE(Source().Download(ctx_, p.digest, store_, broken));
  EXPECT_EQ(Asked("compiler/components/"),
            (std::vector<std::string>{p.archiveMembers[0], p.archiveMembers[1]}));
  // No catalog folder for the digest and an empty "pending" folder show that a failed transfer
  // installs nothing and leaves no staged archive behind.
  EXPECT_FALSE(std::filesystem::exists(store_.Catalog + "/" + p.digest));
  EXPECT_TRUE(std::filesystem::is_empty(store_.Root + "/pending"));

  // The retry fetches only what the first attempt did not receive.
  feed_.feed().Put(second, second_body);
  feed_.feed().ClearAsked();
  DownloadResult retried;
  ASSERT_THAT(Source().Download(ctx_, p.digest, store_, retried), IsOk());
  // The retry asks only from the second archive on, and the first component's bytes count as
  // reused.
  std::vector<std::string> rest(p.archiveMembers.begin() + 1, p.archiveMembers.end());
  EXPECT_EQ(Asked("compiler/components/"), rest);
  EXPECT_EQ(retried.transfer.missing.size(), n - 1);
  EXPECT_EQ(retried.transfer.reusedBytes, p.recipe.components[0].bytes);
}

TEST_F(DownloadTest, RefusalsBeforeAndDuringTransfer) {
  const auto p = feed_.Publish(Tree(4));
  feed_.PutCatalog({p.offer}, "compiler/catalog-v2.json");
  DownloadResult r;
  // A well-formed digest that the catalog does not offer.
  EXPECT_THAT(Source().Download(ctx_, std::string(64, '0'), store_, r), FailsWith(kErrNotOffered));

  // A stated length one byte off fails before any byte is read; a missing one is accepted.
  const std::string member = p.archiveMembers[0];
  testsupport::FeedMember wrong;
  wrong.body = Body(member);
  wrong.length = testsupport::FeedMember::Length::kWrong;
  // The stated length is one byte short of the body. A Length of kMissing states no length, and
  // the digest check alone then decides.
  wrong.lengthDelta = -1;
  feed_.feed().Set(member, wrong);
  EXPECT_THAT(Source().Download(ctx_, p.digest, store_, r), FailsWith(kErrComponentSize));
  testsupport::FeedMember unstated = wrong;
  unstated.length = testsupport::FeedMember::Length::kMissing;
  feed_.feed().Set(member, unstated);
  // Archive bytes that differ from the recipe's are refused by their digest.
  testsupport::FeedMember altered = unstated;
  // Flipping the lowest bit of the last byte keeps the size but changes the digest.
  altered.body.back() ^= 1;
  feed_.feed().Set(member, altered);
  EXPECT_THAT(Source().Download(ctx_, p.digest, store_, r), FailsWith(kErrDownloadMismatch));
  feed_.feed().Set(member, unstated);
  DownloadResult ok;
  EXPECT_THAT(Source().Download(ctx_, p.digest, store_, ok), IsOk());

  // A compiler for Linux only is refused for a Windows host before anything is fetched.
  auto linux_only = feed_.Publish(Tree(5));
  // The published driver lists both hosts. Replacing it with a single Linux platform makes the
  // offer incompatible with the Windows host.
  const std::string driver =
      R"({"driver":{"formatVersion":2,"hosts":{"linux-amd64":{},"windows-amd64":{}}}})";
  feed_.PutCatalog({Replace(linux_only.offer, driver,
                            R"({"driver":{"formatVersion":1,"platform":"linux-amd64"}})")},
                   "compiler/catalog-v2.json");
  feed_.feed().ClearAsked();
  EXPECT_THAT(Source().Download(ctx_, linux_only.digest, store_, r),
              FailsWith(kErrIncompatibleHost));
  // Only the catalog is fetched before the refusal: no recipe and no archive.
  EXPECT_EQ(feed_.feed().Asked(), std::vector<std::string>{"compiler/catalog-v2.json"});
}

TEST(ProgressReader, CountsEveryRead) {
  std::vector<size_t> counts;
  progressReader r(testing::StringReader("abcdefg"), [&](size_t n) { counts.push_back(n); });
  char buf[3];
  while (true) {
    auto got = r.Read(buf, sizeof buf);
    ASSERT_THAT(got, IsOk());
    if (*got == 0) break;
  }
  // Seven bytes read through a 3-byte buffer give 3, 3 and 1. The final read of zero bytes is not
  // reported.
  EXPECT_EQ(counts, (std::vector<size_t>{3, 3, 1}));
}

}  // namespace
}  // namespace compilerstore
