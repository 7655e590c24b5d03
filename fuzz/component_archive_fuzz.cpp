// Component archives from a compiler feed, received by a store under the record a signed recipe
// gives them: streamed in as an offline release does, and staged then received together as a
// download does (twice, as two downloads of one component would be). The record is made to
// match what the archive's own inventory declares (as a signer's would), so that the reading
// goes past the digest checks into the members. Receiving ends with a verdict, the same both
// ways; a component received is then proved from the store, and received again without its
// archive being read; a refused one and the staged files leave nothing in "pending".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/context.h"
#include "core/base/read.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/store.h"
#include "fuzz/support/archive_mutator.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"

VO_FUZZ_ARCHIVE_MUTATOR()

using fuzzsupport::Require;

namespace {

// The record a signer would give the archive: its size and digest, and what its inventory
// member (read ahead here) declares.
compilerstore::Component RecordOf(std::string_view archive) {
  compilerstore::Component c{compilerstore::SHA("no inventory"),
                             compilerstore::SHA(archive),
                             static_cast<int64_t>(archive.size()),
                             0,
                             1,
                             "tools"};
  auto expanded = archive::Gunzip(archive, 1 << 20);
  if (!expanded) return c;
  archive::TarReader tar(fuzzsupport::Pieces(*expanded));
  auto first = tar.Next();
  std::string inventory;
  if (!first || !*first || (*first)->name != "component.json" ||
      !base::ReadUpTo(tar.Content(), 1 << 20, inventory)) {
    return c;
  }
  compilerstore::ComponentManifest m;
  if (!compilerstore::decode(inventory, m, compilerstore::kInventoryBound)) return c;
  c.digest = compilerstore::SHA(inventory);
  c.group = m.group;
  c.files = static_cast<int64_t>(m.files.size());
  c.expandedBytes = 0;
  for (const compilerstore::File& f : m.files) {
    c.expandedBytes = std::min<int64_t>(c.expandedBytes + std::max<int64_t>(f.bytes, 0), 1 << 30);
  }
  return c;
}

bool Empty(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_empty(folder, ec) || ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const std::string folder = fuzzsupport::FreshFolder("component");
  auto store = compilerstore::New(folder + "/store", folder + "/catalog");
  Require(store.has_value(), "a store");
  const compilerstore::Component c = RecordOf(archive);
  compilerstore::Recipe recipe{.formatVersion = compilerstore::kRecipeFormat,
                               .kind = std::string(compilerstore::kRecipeKind),
                               .digest = std::string(64, 'c'),
                               .compiler = {"vorn-web", "1.0.0", "web-linux-amd64", "3"},
                               .toolchainSha256 = std::string(64, 'f'),
                               .components = {c}};
  if (c.group != compilerstore::kMetadataGroup) {
    recipe.components.push_back(
        compilerstore::Component{std::string(64, 'd'), std::string(64, 'e'), 10, 2, 1,
                                 std::string(compilerstore::kMetadataGroup)});
  }
  const base::Context ctx = base::Context::Background();
  auto received = store->Receive(ctx, recipe, c, fuzzsupport::Pieces(archive));
  Require(received || received.error().message != compilerstore::kErrInvalidRecipe,
          "the recipe around the component is valid");
  if (received) {
    Require(store->Archive(ctx, recipe, c.digest).has_value(), "a received component is proved");
    Require(store->Receive(ctx, recipe, c, fuzzsupport::Pieces("", SIZE_MAX, true)).has_value(),
            "a stored component is proved again without reading its archive");
  } else {
    Require(Empty(folder + "/store/pending"), "a refused component leaves nothing pending");
  }

  auto downloads = compilerstore::New(folder + "/downloads", folder + "/downloads-catalog");
  Require(downloads.has_value(), "a second store");
  std::vector<compilerstore::StagedArchive> staged;
  for (int i = 0; i < 2; ++i) {
    auto s = downloads->StageArchive(ctx, c, fuzzsupport::Pieces(archive, 5000));
    Require(s.has_value(), "an archive of its record's size and digest is staged");
    staged.push_back(std::move(*s));
  }
  auto together = downloads->ReceiveStaged(ctx, recipe, staged);
  Require(together.has_value() == received.has_value(), "staged and streamed receipts agree");
  if (together) {
    Require(downloads->Archive(ctx, recipe, c.digest).has_value(),
            "a component received from staging is proved");
  }
  Require(Empty(folder + "/downloads/pending"), "nothing staged stays pending");
  return 0;
}
