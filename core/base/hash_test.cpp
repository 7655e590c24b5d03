/*
 * Checks one-shot and streaming SHA-256 against fixed pairs of input and digest, and tests the hex
 * writer and the digest-text check.
 */
#include "core/base/hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

struct Vector {
  std::string input;
  std::string digest;
};

// Inputs range from empty to a million bytes, so both single-block and many-block messages are
// covered.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(HashTest, KnownVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.input.substr(0, 60));
    EXPECT_EQ(Sha256Hex(v.input), v.digest);
    EXPECT_EQ(Hex(Sha256(v.input)), v.digest);
  }
}

TEST(HashTest, StreamingMatchesOneShotAndStartsOver) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.input.substr(0, 60));
    Sha256Hasher h;
    // Uneven pieces, so block boundaries fall inside them.
    for (size_t pos = 0, step = 1; pos < v.input.size(); pos += step, step = step * 3 + 1) {
      // Piece sizes grow 1, 4, 13, 40 and so on. substr clamps the last piece to what remains, so
      // every byte is fed exactly once.
      h.Update(std::string_view(v.input).substr(pos, step));
    }
    EXPECT_EQ(h.FinishHex(), v.digest);
    EXPECT_EQ(h.FinishHex(), kVectors[0].digest);  // nothing added since
  }
  Sha256Hasher a;
  a.Update("ab");
  // Moving the hasher carries its running state, so "ab" followed by "c" gives the digest of
  // "abc".
  Sha256Hasher b = std::move(a);
  b.Update("c");
  EXPECT_EQ(Hex(b.Finish()), kVectors[1].digest);
}

TEST(HashTest, HexIsLowerCase) {
  std::vector<uint8_t> bytes = {0x00, 0x0a, 0xab, 0xff, 0x10};
  EXPECT_EQ(Hex(bytes), "000aabff10");
  EXPECT_EQ(Hex({}), "");
}

TEST(HashTest, IsSha256HexTakesOnlyLowerCaseDigests) {
  const std::string digest = kVectors[1].digest;
  EXPECT_TRUE(IsSha256Hex(digest));
  std::string upper = digest;
  upper[0] = 'B';
  // Refused: empty, 63 and 65 characters, an upper-case letter, and 64 characters ending in a
  // non-hex 'g' or a space.
  const std::string refused[] = {"",    digest.substr(1),       digest + "0",
                                 upper, digest.substr(1) + "g", digest.substr(1) + " "};
  for (const auto& s : refused) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(IsSha256Hex(s));
  }
}

}  // namespace
}  // namespace base
