/*
 * Checks Gzip and Gunzip against each other over several sizes and levels. It also checks that
 * Gunzip refuses oversized, truncated, corrupted, padded and non-gzip input while reading
 * concatenated members as one stream.
 */
#include "core/base/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/support/matchers.h"

namespace base {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

std::string Sample(size_t n) {
  std::string s(n, '\0');
  // Fills bytes from a formula of the index, so every run gets the same data and the buffer holds
  // many different byte values.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
  return s;
}

TEST(GzipTest, RoundTripsAtEveryLevel) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{100000}, size_t{3} << 20}) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, level " + std::to_string(level));
      std::string data = Sample(n);
      auto packed = Gzip(data, level);
      ASSERT_THAT(packed, IsOk());
      // 0x1f 0x8b is the gzip magic number at the start of every member.
      EXPECT_EQ((*packed)[0], '\x1f');
      EXPECT_EQ(static_cast<uint8_t>((*packed)[1]), 0x8b);
      auto back = Gunzip(*packed, n);
      ASSERT_THAT(back, IsOk());
      EXPECT_TRUE(*back == data);
    }
  }
}

TEST(GzipTest, RefusesWhatIsNotOneWholeBoundedStream) {
  std::string data = Sample(70000);
  std::string packed = *Gzip(data, 1);
  // Exactly at the limit passes; one byte more than the limit allows fails.
  EXPECT_THAT(Gunzip(packed, data.size()), IsOk());
  auto over = Gunzip(packed, data.size() - 1);
  // The message prints the limit, 70000 - 1 = 69999.
  EXPECT_THAT(over, FailsWith("gunzip: content exceeds 69999 bytes"));

  EXPECT_FALSE(Gunzip(packed.substr(0, packed.size() - 1), 1 << 20).has_value());  // no trailer
  EXPECT_FALSE(Gunzip(packed.substr(0, 20), 1 << 20).has_value());
  EXPECT_FALSE(Gunzip("", 1 << 20).has_value());
  std::string corrupt = packed;
  // The last 8 bytes hold the CRC-32 and the input length, so size - 6 falls inside the CRC.
  corrupt[corrupt.size() - 6] ^= 1;  // the CRC
  EXPECT_FALSE(Gunzip(corrupt, 1 << 20).has_value());
  EXPECT_FALSE(Gunzip(packed + "junk", 1 << 20).has_value());

  // A zlib stream is no gzip stream.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string zlib(size, '\0');
  compress(reinterpret_cast<Bytef*>(zlib.data()), &size,
           reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
  zlib.resize(size);
  EXPECT_FALSE(Gunzip(zlib, 1 << 20).has_value());

  // Members back to back read as one stream.
  auto two = Gunzip(*Gzip("ab", 1) + *Gzip("cd", 9), 4);
  EXPECT_THAT(two, HasValue("abcd"));
}

}  // namespace
}  // namespace base
