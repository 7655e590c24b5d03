// Compilers published on a test release feed as a maker's release tooling would: an original
// compiler folder indexed into components by a publishing store of its own, its component
// archives and signed recipe envelope put on the feed, and an offer for the signed catalog.
#pragma once

#include <string>
#include <vector>

#include "core/compilerstore/records.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/ed25519.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace testsupport {

// One compiler on the feed.
struct PublishedCompiler {
  std::string digest;
  compilerstore::Recipe recipe;
  std::string recipeEnvelope;               // the bytes of its recipe member
  std::string offer;                        // its catalog offer, compact JSON
  std::vector<std::string> archiveMembers;  // its component members, in recipe order
};

class CompilerFeed {
 public:
  CompilerFeed();

  ReleaseFeed& feed() { return feed_; }
  const Ed25519Key& recipeKey() const { return recipe_key_; }

  // Indexes `tree` and puts its recipe and component archives on the feed (not yet in a catalog).
  PublishedCompiler Publish(const CompilerTree& tree);
  // The descriptor an offer of `tree` carries: its identity, digest and a driver for both hosts.
  static std::string Descriptor(const CompilerTree& tree, const std::string& digest);
  // A catalog offer, compact, with its fields as given; an empty `key_id` becomes the key's own.
  static std::string Offer(const std::string& descriptor, const std::string& digest,
                           const std::string& recipe_sha256, const std::string& public_pem,
                           std::string key_id = "");
  // The catalog payload of `offers`, compact.
  static std::string CatalogPayload(const std::vector<std::string>& offers);
  // Signs the catalog of `offers` with `key` and serves it as `member` ("compiler/catalog.json").
  void PutCatalog(const std::vector<std::string>& offers,
                  const std::string& member = "compiler/catalog.json",
                  const RSAKey& key = ReleaseKey());

 private:
  TempDir tmp_;
  ReleaseFeed feed_;
  Ed25519Key recipe_key_;
  int published_ = 0;
};

}  // namespace testsupport
