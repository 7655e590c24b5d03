// The fuzz programs' entries as the corpus replay of the tests sees them: each program's
// LLVMFuzzerTestOneInput compiled under a name of its own, so that one replay program links them
// all without clang or libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fuzzsupport {

// A fuzz program's entry: one input, 0 when it was taken (faults abort).
using Entry = int (*)(const uint8_t* data, size_t size);

struct Program {
  std::string_view name;
  Entry entry;
};

// The programs linked into the replay; the build generates the list.
std::span<const Program> Programs();

}  // namespace fuzzsupport
