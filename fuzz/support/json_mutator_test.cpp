#include "fuzz/support/json_mutator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/walk.h"

namespace fuzzsupport {
namespace {

size_t g_byte_calls = 0;

// Stands in for libFuzzer's byte mutation: leaves the bytes as they are.
size_t Untouched(uint8_t*, size_t size, size_t) {
  ++g_byte_calls;
  return size;
}

constexpr std::string_view kNames[] = {"formatVersion", "kind"};

std::string Mutate(std::string_view doc, unsigned seed, size_t max_size, bool& bytes_used) {
  std::vector<uint8_t> buf(max_size);
  std::memcpy(buf.data(), doc.data(), doc.size());
  const size_t before = g_byte_calls;
  const size_t n = MutateJSON(buf.data(), doc.size(), max_size, seed, kNames, Untouched);
  bytes_used = g_byte_calls != before;
  EXPECT_LE(n, max_size);
  return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

// The structural changes keep documents readable and reach what strict readers refuse: the
// names given, repeated members, deeper nesting, out-of-range numbers.
TEST(MutateJSON, ChangesTheTreeAndKeepsItReadable) {
  constexpr std::string_view kDoc = R"({"a":[1,"x",{"b":null}],"c":true})";
  size_t structural = 0, named = 0, repeated = 0, ranged = 0;
  for (unsigned seed = 0; seed < 2000; ++seed) {
    bool bytes_used = false;
    const std::string out = Mutate(kDoc, seed, 4096, bytes_used);
    if (bytes_used) continue;
    SCOPED_TRACE(out);
    ++structural;
    ASSERT_TRUE(json::Check(out)) << "seed " << seed;
    named += out.find("\"kind\"") != std::string::npos ||
             out.find("\"formatVersion\"") != std::string::npos;
    repeated += !json::UniqueMembers(out);
    ranged += out.find("e400") != std::string::npos;
  }
  EXPECT_GT(structural, 1000u);
  EXPECT_GT(named, 100u);
  EXPECT_GT(repeated, 10u);
  EXPECT_GT(ranged, 0u);
}

// Text that does not parse goes to the byte mutation, and no change grows past the room given.
TEST(MutateJSON, LeavesWhatItCannotChangeToTheBytes) {
  constexpr std::string_view kFull = R"({"a":[1,2]})";
  for (unsigned seed = 0; seed < 200; ++seed) {
    bool bytes_used = false;
    EXPECT_EQ(Mutate(R"({"a":)", seed, 64, bytes_used), R"({"a":)");
    EXPECT_TRUE(bytes_used);
    (void)Mutate(kFull, seed, kFull.size(), bytes_used);  // checks the size
  }
}

}  // namespace
}  // namespace fuzzsupport
