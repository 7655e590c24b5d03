/*
 * Publishes compiler trees to a test release feed. Publish writes a tree into a numbered temporary
 * folder and indexes it with a fresh store of its own. It then puts each component archive and a
 * recipe envelope signed with the Ed25519 key on the feed, and returns an offer. PutCatalog later
 * joins offers into a catalog signed with an RSA key. Descriptor, Offer and CatalogPayload are
 * static builders, so tests can also shape offers by hand.
 */
#include "tests/support/compilerfeed/compiler_feed.h"

#include <cstdlib>
#include <iostream>

#include "core/base/context.h"
#include "core/compilerstore/store.h"
#include "core/json/write.h"

namespace testsupport {
namespace {

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "compiler feed: " << what << "\n";
  std::abort();  // a test cannot go on without its feed
}

}  // namespace

CompilerFeed::CompilerFeed() = default;

std::string CompilerFeed::Descriptor(const CompilerTree& tree, const std::string& digest) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Field("id", tree.id);
  w.Field("version", tree.version);
  w.Field("target", tree.target);
  w.Field("protocolVersion", tree.protocolVersion);
  w.Field("digest", digest);
  w.Key("managedQuenn");
  // Every descriptor carries the same managed driver entry for both hosts, whatever the tree
  // holds.
  w.Raw(R"({"driver":{"formatVersion":2,"hosts":{"linux-amd64":{},"windows-amd64":{}}}})");
  w.EndObject();
  return out;
}

PublishedCompiler CompilerFeed::Publish(const CompilerTree& tree) {
  // The counter gives each publish its own subfolders p0, p1 and so on, so the originals, stores
  // and catalogs of different compilers never mix.
  const std::string name = std::string("p").append(std::to_string(published_++));
  const std::string dir = tmp_.Join(name + "/original");
  PublishedCompiler p;
  p.digest = WriteCompilerTree(dir, tree);
  auto store = compilerstore::New(tmp_.Join(name + "/store"), tmp_.Join(name + "/catalog"));
  if (!store) Die(store.error().message);
  const base::Context ctx = base::Context::Background();
  auto recipe = store->Index(ctx, dir);
  if (!recipe) Die(recipe.error().message);
  p.recipe = *recipe;
  for (const compilerstore::Component& c : recipe->components) {
    auto path = store->Archive(ctx, *recipe, c.digest);
    if (!path) Die(path.error().message);
    // Archive members are named by the archive's SHA-256, not by the component digest.
    // archiveMembers follows the recipe's component order.
    const std::string member = "compiler/components/sha256/" + c.archiveSha256 + ".tar.gz";
    feed_.Put(member, ReadWholeFile(*path));
    p.archiveMembers.push_back(member);
  }
  const std::string manifest = compilerstore::Encode(*recipe);
  const std::string pem = recipe_key_.PublicPEM();
  // The manifest is signed with the recipe key, and the envelope names that key by the id derived
  // from the same PEM that the offer carries.
  p.recipeEnvelope = compilerstore::Encode(
      compilerstore::Envelope{manifest, recipe_key_.Sign(manifest), compilerstore::KeyId(pem)});
  feed_.Put("compiler/recipes/" + p.digest + ".json", p.recipeEnvelope);

  // The offer's recipeSha256 is the hash of the exact envelope bytes put on the feed, so the
  // envelope must not change after this point.
  p.offer = Offer(Descriptor(tree, p.digest), p.digest, compilerstore::SHA(p.recipeEnvelope), pem);
  return p;
}

std::string CompilerFeed::Offer(const std::string& descriptor, const std::string& digest,
                                const std::string& recipe_sha256, const std::string& public_pem,
                                std::string key_id) {
  // Passing a non-empty key_id lets a test build an offer whose key id disagrees with its public
  // key.
  if (key_id.empty()) key_id = compilerstore::KeyId(public_pem);
  std::string offer;
  json::Writer w(offer);
  w.BeginObject();
  w.Key("descriptor");
  w.Raw(descriptor);
  w.Field("digest", digest);
  w.Field("recipeSha256", recipe_sha256);
  w.Field("signingKeyId", key_id);
  w.Field("publicKey", public_pem);
  w.EndObject();
  if (!w.Finish()) Die("offer");
  return offer;
}

std::string CompilerFeed::CatalogPayload(const std::vector<std::string>& offers) {
  // Offers are spliced in raw and separated by commas, so each must already be a compact JSON
  // object. An empty list gives "compilers":[].
  std::string out = R"({"formatVersion":1,"product":"K58342","compilers":[)";
  for (size_t i = 0; i < offers.size(); ++i) {
    if (i > 0) out += ",";
    out += offers[i];
  }
  return out + "]}";
}

void CompilerFeed::PutCatalog(const std::vector<std::string>& offers, const std::string& member,
                              const RSAKey& key) {
  feed_.Put(member, key.Envelope(CatalogPayload(offers)));
}

}  // namespace testsupport
