// Signed compiler archives and the payload archives inside them, from another server: unpacking
// into a confined folder ends with a verdict, an envelope taken holds exactly its three files,
// and nothing is ever created outside the folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/compilerstore/signed_archive.h"
#include "core/platform/root.h"
#include "fuzz/support/archive_mutator.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"

VO_FUZZ_ARCHIVE_MUTATOR()

using fuzzsupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const std::string base = fuzzsupport::FreshFolder("compiler");
  for (auto mode : {compilerstore::UnpackMode::kEnvelope, compilerstore::UnpackMode::kPayload}) {
    const std::string folder =
        base + (mode == compilerstore::UnpackMode::kEnvelope ? "/envelope" : "/payload");
    std::filesystem::create_directory(folder);
    auto root = platform::Root::Open(folder);
    Require(root.has_value(), "the destination opens");
    auto s = compilerstore::unpackCompiler(base::Context::Background(),
                                           fuzzsupport::Pieces(archive, 5000), *root, mode);
    if (s && mode == compilerstore::UnpackMode::kEnvelope) {
      size_t files = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        Require(e.is_regular_file(), "an envelope holds files only");
        ++files;
      }
      Require(files == 3, "an envelope holds its three files");
    }
  }
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(base)) {
    (void)e;
    ++entries;
  }
  Require(entries == 2, "nothing is created beside the destinations");
  return 0;
}
