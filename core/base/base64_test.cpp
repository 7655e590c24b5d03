#include "core/base/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/matchers.h"

namespace base {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    std::string plain, padded, raw;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "+/8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(Base64Encode(c.plain), c.padded);
    EXPECT_EQ(Base64RawEncode(c.plain), c.raw);
    auto decoded = Base64Decode(c.padded);
    EXPECT_THAT(decoded, HasValue(c.plain));
  }
}

// A bit-at-a-time encoder to hold the fast one against.
std::string Reference(std::string_view data, bool pad) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t bits = data.size() * 8;
  for (size_t b = 0; b < bits; b += 6) {
    int v = 0;
    for (size_t k = b; k < b + 6; ++k) {
      int bit = k < bits ? (static_cast<uint8_t>(data[k / 8]) >> (7 - k % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    out += alphabet[v];
  }
  while (pad && out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64Test, EncodingMatchesAReferenceAtEveryLengthAndAlignment) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 151 + 7);
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t off = 0; off < 3; ++off) {
      std::string_view part = std::string_view(data).substr(off * 97, len);
      SCOPED_TRACE(std::to_string(len) + "@" + std::to_string(off));
      EXPECT_EQ(Base64Encode(part), Reference(part, true));
      EXPECT_EQ(Base64RawEncode(part), Reference(part, false));
      // Appending encodes the same after text already there, at any alignment of it.
      std::string appended(off + 1, '=');
      Base64EncodeAppend(part, appended);
      EXPECT_EQ(appended, std::string(off + 1, '=') + Reference(part, true));
    }
  }
  EXPECT_EQ(Base64Encode(data), Reference(data, true));
}

TEST(Base64Test, EveryByteRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t cut = 0; cut < 3; ++cut) {
    std::string data = all.substr(cut);
    auto decoded = Base64Decode(Base64Encode(data));
    EXPECT_THAT(decoded, HasValue(data));
  }
}

TEST(Base64Test, StrictDecodingRefuses) {
  struct Case {
    std::string text;
    size_t offset;
  };
  const Case cases[] = {
      {"Zg", 0},        // unpadded
      {"Zm9vYg", 4},    // unpadded final quantum
      {"Zg=", 3},       // one "=" of two
      {"Zg=a", 2},      // "=" then data
      {"Z===", 1},      // padding after one symbol
      {"====", 0},      // padding only
      {"Zm9v!", 4},     // outside the alphabet
      {"Zm 9v", 2},     // white space
      {"Zm9v\n", 4},    // line break
      {"Zm9v-_8=", 4},  // URL alphabet
      {"Zg==Zg==", 4},  // data after the padding
      {"Zh==", 1},      // unused bits set in the second symbol
      {"Zm9=", 2},      // unused bits set in the third symbol
      {"Zm9vZm9=", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = Base64Decode(c.text);
    EXPECT_THAT(decoded, FailsWith(kIllegalBase64 + std::to_string(c.offset)));
  }
}

// Texts of every length and in every alignment against the scalar codec, so that the vector
// loops, their tails and the seams between them all run.
TEST(Base64Test, VectorPathsMatchTheScalarCodec) {
  std::string data;
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 73 + 11);
  for (size_t len = 0; len <= 100; ++len) {
    for (size_t off = 0; off < 16; ++off) {
      SCOPED_TRACE(std::to_string(len) + "@" + std::to_string(off));
      std::string_view part = std::string_view(data).substr(off, len);
      std::string padded = Base64Encode(part);
      ASSERT_EQ(padded, Base64EncodeScalar(part, true));
      ASSERT_EQ(Base64RawEncode(part), Base64EncodeScalar(part, false));
      // The text at the same offset inside a larger buffer.
      std::string buffer = std::string(off, 'A') + padded + "AAAA";
      std::string_view text = std::string_view(buffer).substr(off, padded.size());
      auto decoded = Base64Decode(text);
      ASSERT_THAT(decoded, IsOk());
      ASSERT_EQ(*decoded, part);
    }
  }
}

// Bytes that border the alphabet's ranges, and others that must never pass (every byte value
// is tried at one length below).
constexpr char kForeign[] = "=\n\0-.:@[`{\x80\xff";

TEST(Base64Test, VectorDecodingFindsEveryFaultWhereTheScalarOneDoes) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 29 + 3);
  for (size_t len = 0; len <= 100; ++len) {
    const std::string text = Base64Encode(std::string_view(data).substr(0, len));
    for (size_t pos = 0; pos < text.size(); ++pos) {
      for (char c : std::string_view(kForeign, sizeof kForeign - 1)) {
        if (text[pos] == c) continue;  // the padding in its place
        // The alignment changes with the place.
        const size_t off = (len + pos) % 16;
        std::string buffer = std::string(off, 'A') + text;
        buffer[off + pos] = c;
        const std::string_view bad = std::string_view(buffer).substr(off);
        auto got = Base64Decode(bad), want = Base64DecodeScalar(bad);
        const auto where = [&] {
          return std::to_string(len) + ":" + std::to_string(pos) + ":" +
                 std::to_string(static_cast<uint8_t>(c));
        };
        // Only "=" may end a final quantum.
        ASSERT_EQ(got.has_value(), want.has_value()) << where();
        if (got) {
          ASSERT_EQ(*got, *want) << where();
          continue;
        }
        ASSERT_EQ(got.error().message, want.error().message) << where();
        // Before the final quantum a foreign byte is named where it stands ("=" may end a
        // quantum early, and then what follows it is named).
        if (pos + 4 < text.size() && c != '=') {
          ASSERT_EQ(got.error().message, kIllegalBase64 + std::to_string(pos)) << where();
        }
      }
    }
  }
  // A cut or an appended byte at every length.
  for (size_t len = 1; len <= 100; ++len) {
    const std::string text = Base64Encode(std::string_view(data).substr(0, len));
    for (const std::string& bad : {text.substr(0, text.size() - 1), text + "A", text + "\n"}) {
      SCOPED_TRACE(bad);
      auto got = Base64Decode(bad), want = Base64DecodeScalar(bad);
      EXPECT_THAT(got, FailsWith(want.error().message));
    }
  }
}

// Every byte value at every place of a text long enough for the wide loop, the narrow loop
// and the final quantum.
TEST(Base64Test, EveryByteValueDecodesAsTheScalarCodecSays) {
  std::string data;
  for (int i = 0; i < 61; ++i) data += static_cast<char>(i * 131 + 5);
  const std::string text = Base64Encode(data);  // 84 symbols, "=" last
  for (size_t pos = 0; pos < text.size(); ++pos) {
    for (int c = 0; c < 256; ++c) {
      std::string changed = text;
      changed[pos] = static_cast<char>(c);
      auto got = Base64Decode(changed), want = Base64DecodeScalar(changed);
      ASSERT_EQ(got.has_value(), want.has_value()) << pos << ":" << c;
      if (got) {
        ASSERT_EQ(*got, *want) << pos << ":" << c;
      } else {
        ASSERT_EQ(got.error().message, want.error().message) << pos << ":" << c;
      }
    }
  }
}

TEST(Base64Test, RandomDataRoundTrips) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string data(rng() % 3000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    SCOPED_TRACE(round);
    std::string text = Base64Encode(data);
    ASSERT_EQ(text, Base64EncodeScalar(data, true));
    ASSERT_EQ(Base64RawEncode(data), Base64EncodeScalar(data, false));
    auto decoded = Base64Decode(text);
    ASSERT_THAT(decoded, IsOk());
    ASSERT_EQ(*decoded, data);
  }
}

TEST(Base64Test, DecodingAppends) {
  std::string out = "kept:";
  ASSERT_THAT(Base64DecodeAppend("Zm9vYmFy", out), IsOk());
  EXPECT_EQ(out, "kept:foobar");
  auto bad = Base64DecodeAppend("Zm9v!mFy", out);
  EXPECT_THAT(bad, FailsWith(kIllegalBase64 + std::string("4")));
  EXPECT_EQ(out, "kept:foobar");
  const std::string long_text = Base64Encode(std::string(100, 'x'));
  ASSERT_THAT(Base64DecodeAppend(long_text, out), IsOk());
  EXPECT_EQ(out, "kept:foobar" + std::string(100, 'x'));
}

}  // namespace
}  // namespace base
