/*
 * Tests where ReadUpTo stops, how it handles failures and how much spare capacity it keeps, and
 * tests LimitReader's bound, all using a scripted stream.
 */
#include "core/base/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace base {
namespace {

// A stream of `data` in pieces of at most `piece` bytes that fails, once `data` is out, when
// `fail_at_end`.
struct Stream {
  std::string data;
  size_t piece;
  bool fail_at_end = false;
  size_t pos = 0;
  Result<size_t> operator()(char* p, size_t n) {
    // The failure comes only once all of data has been handed out.
    if (pos == data.size() && fail_at_end) return Fail("connection reset");
    const size_t take = std::min({n, piece, data.size() - pos});
    std::copy_n(data.data() + pos, take, p);
    pos += take;
    return take;
  }
};

TEST(ReadUpToTest, StopsAtTheEndOrTheBoundAndKeepsWhatCameBeforeAFailure) {
  const std::string data(150000, 'x');
  // With max one past the size and expect matching it, the first read takes all 150000 bytes, and
  // the next read, asking for one byte, gets 0. The end is seen with no second allocation. With
  // max 1000 and pieces of 300, reads give 300, 300, 300 and 100, then stop at the bound.
  struct Case {
    const char* name;
    uint64_t max;
    size_t piece, expect, spare;
    bool fail_at_end, ok;
    size_t want;
  } cases[] = {
      {"whole, in small pieces", 1 << 20, 7, 16, 0, false, true, data.size()},
      {"one past the size", data.size() + 1, 1 << 20, data.size() + 1, 32, false, true,
       data.size()},
      {"bounded", 1000, 300, kReadStep, 32, false, true, 1000},
      {"nothing asked", 0, 10, kReadStep, 8, false, true, 0},
      {"broken off", 1 << 20, 4096, kReadStep, 0, true, false, data.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream{data, c.piece, c.fail_at_end};
    std::string out;
    Status s = ReadUpTo(std::ref(stream), c.max, out, c.expect, c.spare);
    EXPECT_EQ(s.has_value(), c.ok);
    EXPECT_EQ(out, data.substr(0, c.want));
    EXPECT_GE(out.capacity() - out.size(), c.spare);
  }
}

TEST(LimitReaderTest, EndsAtItsBoundAndLeavesTheRestUnread) {
  Stream stream{"abcdefgh", 3};
  const ReadFunc read = std::ref(stream);
  ReadFunc limited = LimitReader(read, 5);
  std::string out;
  ASSERT_TRUE(ReadUpTo(limited, 100, out));
  EXPECT_EQ(out, "abcde");
  EXPECT_EQ(stream.pos, 5u);  // nothing past the bound was asked of the stream

  // Limited to 5, the stream passes through both bytes, then its failure reaches ReadUpTo, which
  // keeps "ab".
  Stream failing{"ab", 8, true};
  const ReadFunc read_failing = std::ref(failing);
  std::string partial;
  EXPECT_FALSE(ReadUpTo(LimitReader(read_failing, 5), 100, partial));
  EXPECT_EQ(partial, "ab");
}

}  // namespace
}  // namespace base
