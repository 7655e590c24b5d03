// The inventory of an installed release: strict decoding (no unknown or repeated member at any
// depth) and the proof that a folder holds exactly the inventory's files, over a folder of three
// known files and the inventory from outside.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/hash.h"
#include "core/installation/inventory.h"
#include "core/json/walk.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"
#include "fuzz/support/scratch.h"

VO_FUZZ_JSON_MUTATOR("formatVersion", "component", "version", "files", "sha256", "bytes", "ostrel",
                     "connector", "vorn-ostrel", "ui/index.html", "lib/a.so",
                     "release-inventory.json", "1.2.3")

using fuzzsupport::Require;

namespace {

// The files beside the inventory.
constexpr std::string_view kFiles[][2] = {
    {"vorn-ostrel", "program"}, {"ui/index.html", "<html></html>"}, {"lib/a.so", "library"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = installation::DecodeInventory(bytes);
  if (decoded) Require(json::UniqueMembers(bytes).has_value(), "strict: no repeated member");

  const std::string folder = fuzzsupport::FreshFolder("installed");
  Require(
      ::mkdir((folder + "/ui").c_str(), 0700) == 0 && ::mkdir((folder + "/lib").c_str(), 0700) == 0,
      "the release's folders");
  for (const auto& f : kFiles) {
    Require(fuzzsupport::WriteFile(folder + "/" + std::string(f[0]), f[1]), "a release file");
  }
  Require(fuzzsupport::WriteFile(folder + "/" + std::string(installation::kInventoryFile), bytes),
          "the inventory");
  for (std::string_view version : {"", "1.2.3"}) {
    auto verified = installation::Verify(folder, "ostrel", version);
    if (!verified) continue;
    Require(decoded.has_value(), "a verified inventory decodes");
    Require(verified->files.size() == std::size(kFiles), "the inventory lists the files");
    for (const auto& f : kFiles) {
      auto it = verified->files.find(std::string(f[0]));
      Require(it != verified->files.end() && it->second.sha256 == base::Sha256Hex(f[1]),
              "a verified file is the listed one");
    }
  }
  return 0;
}
