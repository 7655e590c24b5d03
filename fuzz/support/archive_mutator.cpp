/*
 * Mutates tar archives, plain or under gzip, for libFuzzer. MutateArchive unpacks a gzip stream,
 * has the byte mutator change its content, lets FixChecksums reseal each ustar header and
 * compresses the result again. Input that is not gzip is mutated as bytes and then gets the same
 * checksum repair.
 */
#include "fuzz/support/archive_mutator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/archive/gzip.h"

namespace fuzzsupport {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kMagic = 257;
constexpr size_t kChecksum = 148;
constexpr size_t kInner = 1 << 20;

// Sets the checksum of every block that carries the ustar magic, as a writer would.
void FixChecksums(uint8_t* data, size_t size) {
  for (size_t at = 0; at + kBlock <= size; at += kBlock) {
    uint8_t* block = data + at;
    if (std::memcmp(block + kMagic, "ustar", 5) != 0) continue;
    // While the block is summed, the checksum field counts as eight spaces, so blanking it first
    // makes the sum ignore whatever checksum was there before.
    std::memset(block + kChecksum, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += block[i];
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum & 0777777);
    std::memcpy(block + kChecksum, field, 6);
    block[kChecksum + 6] = '\0';
    block[kChecksum + 7] = ' ';
  }
}

}  // namespace

size_t MutateArchive(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                     ByteMutator bytes) {
  if (seed % 8 == 0) return bytes(data, size, max_size);
  auto inner = archive::Gunzip(std::string_view(reinterpret_cast<char*>(data), size), kInner);
  if (!inner) {
    const size_t n = bytes(data, size, max_size);
    FixChecksums(data, n);
    return n;
  }
  const size_t before = inner->size();
  // The content gets room for twice its size or max_size, whichever is larger, but never past 1
  // MiB: for 1000 bytes and max_size 4096 the mutator may grow it to 4096.
  inner->resize(std::min(kInner, std::max(before * 2, max_size)));
  inner->resize(bytes(reinterpret_cast<uint8_t*>(inner->data()), before, inner->size()));
  FixChecksums(reinterpret_cast<uint8_t*>(inner->data()), inner->size());
  auto packed = archive::Gzip(*inner, 1 + static_cast<int>(seed / 8 % 9));
  // `data` is still untouched at this point, so the fallback mutates the original bytes.
  if (!packed || packed->size() > max_size) return bytes(data, size, max_size);
  std::memcpy(data, packed->data(), packed->size());
  return packed->size();
}

}  // namespace fuzzsupport
