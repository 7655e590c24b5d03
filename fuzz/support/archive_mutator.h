// A mutator for fuzz programs that read tar archives, plain or under gzip: byte mutations of a
// compressed stream rarely survive its checksum, and those of a tar header rarely survive the
// header's, so the reader never gets past them. This one mutates what lies inside the gzip
// stream and puts the checksums right again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/support/json_mutator.h"

namespace fuzzsupport {

// Mutates the archive in `data` (`size` bytes, room for `max_size`) in place and returns its new
// size. A gzip stream is decompressed, its content mutated by `bytes` and compressed again; tar
// headers (blocks with the ustar magic) in the result get their checksum set. One call in eight,
// and every archive that would not fit, is mutated as plain bytes instead.
size_t MutateArchive(uint8_t* data, size_t size, size_t max_size, unsigned seed, ByteMutator bytes);

}  // namespace fuzzsupport

// In a fuzz program's source: makes MutateArchive the program's mutator.
#ifdef VO_FUZZ_REPLAY
#define VO_FUZZ_ARCHIVE_MUTATOR()
#else
#define VO_FUZZ_ARCHIVE_MUTATOR()                                                        \
  extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);       \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, \
                                            unsigned seed) {                             \
    return fuzzsupport::MutateArchive(data, size, max_size, seed, LLVMFuzzerMutate);     \
  }
#endif
