// Project archives from outside (an import), unpacked under lowered limits into a confined
// folder: unpacking ends with a verdict, and an archive it takes leaves exactly the files its
// snapshot lists, each with its recorded size and digest.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/projects/project_archive.h"
#include "core/base/hash.h"
#include "core/platform/root.h"
#include "fuzz/support/archive_mutator.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"

VO_FUZZ_ARCHIVE_MUTATOR()

using fuzzsupport::Require;

namespace {

constexpr app::projectArchiveLimits kLimits{.expanded = 8 << 20,
                                            .members = 64,
                                            .document_bytes = 1 << 20,
                                            .member_bytes = 1 << 20,
                                            .extension = 4096};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const std::string folder = fuzzsupport::FreshFolder("project");
  auto root = platform::Root::Open(folder);
  Require(root.has_value(), "the import folder opens");
  app::projectSnapshot snapshot;
  if (!app::unpackProjectArchive(fuzzsupport::Pieces(archive, 3000), *root, snapshot, kLimits)) {
    return 0;
  }
  Require(snapshot.Metadata.contains("project.json"), "an imported project has its document");
  for (const app::fileRecord& f : snapshot.Files) {
    Require(app::IsProjectFileName(f.Name), "only project files are unpacked");
    std::ifstream file(folder + "/" + f.Name, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
    Require(file.good() || file.eof(), "a listed file exists");
    Require(static_cast<int64_t>(content.size()) == f.Bytes && base::Sha256Hex(content) == f.SHA256,
            "a listed file is what its record says");
  }
  return 0;
}
