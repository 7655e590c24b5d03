// The manifest of a portable history over any bytes: decoding ends with a verdict, and a
// manifest it accepts is written back as one that decodes to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/projecthistory/portable.h"
#include "fuzz/support/json_mutator.h"

VO_FUZZ_JSON_MUTATOR("formatVersion", "projectId", "head", "revisions", "objects", "hash", "type",
                     "bytes", "sha256", "parts", "name", "origins", "files", "blob", "commit",
                     "tree")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest =
      projecthistory::decodePortable(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest) return 0;
  const std::string written = projecthistory::encodePortable(*manifest);
  auto again = projecthistory::decodePortable(written);
  if (!again || projecthistory::encodePortable(*again) != written) __builtin_trap();
  return 0;
}
