#include "core/base/base64.h"

#include <gtest/gtest.h>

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
