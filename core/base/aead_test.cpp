/*
 * Tests AES-256-GCM against a published vector, round trips with tampered, mis-sized and wrongly
 * keyed inputs, and the reuse and wiping of one OpenTo buffer across messages.
 */
#include "core/base/aead.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/hash.h"
#include "tests/support/matchers.h"

namespace base {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

std::array<uint8_t, kGCMKeySize> Key(uint8_t seed) {
  std::array<uint8_t, kGCMKeySize> k;
  // Bytes run seed, seed+1, and so on, wrapping at 256; for example, seed 1 gives 1 through 32.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

// The first test vector of the GCM specification with a 256-bit key: zero key, zero nonce,
// one zero block.
TEST(AESGCMTest, KnownAnswer) {
  // A value-initialised array is the all-zero key.
  AESGCM gcm(std::array<uint8_t, kGCMKeySize>{});
  std::string ct, tag;
  ASSERT_THAT(gcm.Seal(std::string(12, '\0'), std::string(16, '\0'), ct, tag), IsOk());
  EXPECT_EQ(Hex({reinterpret_cast<const uint8_t*>(ct.data()), ct.size()}),
            "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(Hex({reinterpret_cast<const uint8_t*>(tag.data()), tag.size()}),
            "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(AESGCMTest, RoundTripAndTampering) {
  AESGCM gcm(Key(1));
  const std::string nonce(12, 'n');
  std::string ct, tag;
  ASSERT_THAT(gcm.Seal(nonce, "{\"password\":\"s3cret\"}", ct, tag), IsOk());
  // An empty message still yields a 16-byte tag; the next line seals the password again so ct and
  // tag hold it.
  ASSERT_TRUE(gcm.Seal(nonce, "", ct, tag) && tag.size() == 16);
  ASSERT_THAT(gcm.Seal(nonce, "{\"password\":\"s3cret\"}", ct, tag), IsOk());
  auto plain = gcm.Open(nonce, ct, tag);
  EXPECT_THAT(plain, HasValue("{\"password\":\"s3cret\"}"));

  std::string bad_ct = ct, bad_tag = tag;
  bad_ct[0] ^= 1;
  bad_tag[15] ^= 1;
  struct Case {
    std::string nonce, ct, tag;
  } cases[] = {{nonce, bad_ct, tag}, {nonce, ct, bad_tag}, {std::string(12, 'm'), ct, tag}};
  for (const Case& c : cases) {
    auto r = gcm.Open(c.nonce, c.ct, c.tag);
    EXPECT_THAT(r, FailsWith(kGCMAuthFailed));
  }
  // A different key must fail too.
  EXPECT_FALSE(AESGCM(Key(2)).Open(nonce, ct, tag));
  // Wrong nonce and tag sizes fail before any decryption.
  EXPECT_FALSE(gcm.Open("short", ct, tag));
  EXPECT_FALSE(gcm.Open(nonce, ct, tag.substr(1)));
}

// One buffer serves message after message, larger or smaller; a message that fails leaves it
// empty, with nothing of the bytes decrypted before the tag was checked.
TEST(AESGCMTest, OpenToReusesTheBuffer) {
  AESGCM gcm(Key(3));
  const std::string nonce(12, 'n');
  std::string ct_long, tag_long, ct_short, tag_short;
  const std::string long_text(1000, 'L');
  ASSERT_THAT(gcm.Seal(nonce, long_text, ct_long, tag_long), IsOk());
  ASSERT_THAT(gcm.Seal(nonce, "short", ct_short, tag_short), IsOk());
  std::string plain;
  ASSERT_THAT(gcm.OpenTo(nonce, ct_short, tag_short, plain), IsOk());
  EXPECT_EQ(plain, "short");
  // The long message after the short one grows the buffer; the next one shrinks it again.
  ASSERT_THAT(gcm.OpenTo(nonce, ct_long, tag_long, plain), IsOk());
  EXPECT_EQ(plain, long_text);
  ASSERT_THAT(gcm.OpenTo(nonce, ct_short, tag_short, plain), IsOk());
  EXPECT_EQ(plain, "short");

  std::string bad_tag = tag_long;
  bad_tag[0] ^= 1;
  auto failed = gcm.OpenTo(nonce, ct_long, bad_tag, plain);
  EXPECT_THAT(failed, FailsWith(kGCMAuthFailed));
  EXPECT_TRUE(plain.empty());
  // The capacity check makes reading the first 1000 bytes of storage stay within the allocation.
  ASSERT_GE(plain.capacity(), 1000u);
  // No 'L' remains, so the partly decrypted bytes were zeroed and not merely cut off.
  EXPECT_EQ(std::string_view(plain.data(), 1000).find('L'), std::string_view::npos);
  EXPECT_FALSE(gcm.OpenTo("short", ct_long, tag_long, plain));
}

}  // namespace
}  // namespace base
