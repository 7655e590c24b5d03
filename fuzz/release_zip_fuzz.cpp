// Release archives (zip) pinned by their digest, unpacked into a new installed release: the zip
// reader ends with a verdict over any bytes, and an extraction either leaves a release that
// verifies as the component and version asked for, or nothing at all.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/hash.h"
#include "core/installation/extract.h"
#include "core/installation/inventory.h"
#include "core/installation/zip.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"

using fuzzsupport::Require;

namespace {

// Every member of the zip in `path`, its content read whole.
void ReadMembers(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Require(fd >= 0, "the archive opens");
  if (auto zip = installation::ZipReader::Open(fd, size)) {
    static char buf[65536];
    for (int members = 0; members < 1000; ++members) {
      auto next = zip->Next();
      if (!next || !*next) break;
      int64_t read = 0;
      for (;;) {
        auto got = zip->Read(buf, sizeof buf);
        if (!got || *got == 0) break;
        read += static_cast<int64_t>(*got);
        if (read > (int64_t{64} << 20)) break;
      }
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string folder = fuzzsupport::FreshFolder("zip");
  const std::string archive = folder + "/release.zip";
  Require(fuzzsupport::WriteFile(archive, bytes), "the archive is written");
  ReadMembers(archive, static_cast<int64_t>(size));

  const std::string destination = folder + "/release";
  auto s = installation::Extract(archive, base::Sha256Hex(bytes), destination, "ostrel", "1.2.3");
  if (s) {
    Require(installation::Verify(destination, "ostrel", "1.2.3").has_value(),
            "an extracted release verifies");
  } else {
    Require(!std::filesystem::exists(destination), "a refused archive leaves nothing");
  }
  return 0;
}
