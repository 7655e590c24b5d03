/*
 * Tests random bytes, the shape and uniqueness of new UUIDs, ParseUUID's four forms and its two
 * failure messages, and the canonical check with and without lower_only.
 */
#include "core/base/random.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/matchers.h"

namespace base {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

// Two 32-byte draws would match, or a 64-byte buffer would stay all zeros, only by a vanishing
// chance. A match therefore points to bytes not being filled.
TEST(RandomTest, RandomBytes) {
  std::string a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(RandomBytes(0), "");
  std::array<uint8_t, 64> buf{};
  RandomBytes(buf);
  EXPECT_NE(buf, (std::array<uint8_t, 64>{}));
}

// Each of 100 UUIDs must be canonical lower-case, carry '4' at offset 14 and one of 8, 9, a or b
// at offset 19, and parse with 4 in byte 6's high nibble. All 100 must also differ from one
// another.
TEST(RandomTest, NewUUIDIsCanonicalVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewUUID();
    ASSERT_TRUE(IsCanonicalUUID(id, true)) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    auto bytes = ParseUUID(id);
    ASSERT_THAT(bytes, IsOk());
    EXPECT_EQ((*bytes)[6] >> 4, 4);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomTest, ParseUUID) {
  // The bytes every successful case must parse to, read pairwise from the hex digits of the first
  // case.
  const std::array<uint8_t, 16> want = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                        0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  struct Case {
    std::string text;
    std::string error;  // empty: parses to `want`
  };
  // Lengths 0, 35, 37 and 31 give the length message. A wrong separator, a hyphen one place off, a
  // non-hex digit, wrong or mismatched brackets, a misspelt prefix of the right length and a
  // leading '+' give the format message.
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", ""},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", ""},
      {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
      {"URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
      {"6ba7b8109dad11d180b400c04fd430c8", ""},
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8a", "invalid UUID length: 37"},
      {"6ba7b8109dad11d180b400c04fd430c", "invalid UUID length: 31"},
      {"6ba7b810_9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"urn:uid:-6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cx", "invalid UUID format"},
      {"+ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseUUID(c.text);
    if (c.error.empty()) {
      EXPECT_THAT(got, HasValue(want));
    } else {
      EXPECT_THAT(got, FailsWith(c.error));
    }
  }
}

TEST(RandomTest, IsCanonicalUUID) {
  struct Case {
    std::string text;
    // The expected results with lower_only false and with lower_only true.
    bool any_case, lower_only;
  };
  // The hyphen-at-the-end case keeps 36 characters but fails at offset 18, where a digit stands.
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", true, true},
      {"6BA7B810-9dad-11d1-80b4-00c04fd430c8", true, false},
      {"00000000-0000-0000-0000-000000000000", true, true},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", false, false},
      {"6ba7b8109dad11d180b400c04fd430c8", false, false},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", false, false},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8 ", false, false},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", false, false},
      {"6ba7b810-9dad-11d180b4-00c04fd430c8-", false, false},
      {"6ba7b810-9dad-11d1-80b4+00c04fd430c8", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCanonicalUUID(c.text, false), c.any_case);
    EXPECT_EQ(IsCanonicalUUID(c.text, true), c.lower_only);
  }
}

}  // namespace
}  // namespace base
