// Component archives from a compiler feed, received by a store under the record a signed recipe
// gives them. The record is made to match what the archive's own inventory declares (as a
// signer's would), so that the reading goes past the digest checks into the members. Receiving
// ends with a verdict; a component received is then proved from the store; a refused one
// leaves nothing in "pending".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
  } else {
    std::error_code ec;
    Require(std::filesystem::is_empty(folder + "/store/pending", ec) || ec,
            "a refused component leaves nothing pending");
  }
  return 0;
}
