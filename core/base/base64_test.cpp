#include "core/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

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
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, c.plain);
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
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, data);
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
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, kIllegalBase64 + std::to_string(c.offset));
  }
}

}  // namespace
}  // namespace base
