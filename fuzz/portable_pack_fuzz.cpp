// The pack scan of a portable history over any bytes: it must end with a verdict, never crash,
// read out of bounds or inflate past the sizes it checks. The expected object count is the one
// the pack's header states, so inputs reach the objects.
#include <cstddef>
#include <cstdint>

#include "core/projecthistory/portable_pack.h"
#include "fuzz/support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t expected = 1;
  if (size >= 12)
    expected =
        uint32_t{data[8]} << 24 | uint32_t{data[9]} << 16 | uint32_t{data[10]} << 8 | data[11];
  // Small reads, so that objects straddle the scanner's refills.
  const auto read =
      fuzzsupport::Pieces(std::string_view(reinterpret_cast<const char*>(data), size), 4093);
  (void)projecthistory::preflightPack(read, expected);
  return 0;
}
