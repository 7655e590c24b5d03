#include "core/archive/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/matchers.h"

namespace archive {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::IsOk;

std::string Sample(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
  return s;
}

// A stream over `data` that hands out at most `piece` bytes a call and counts what it gave.
struct Source {
  std::string data;
  size_t piece = 1 << 20;
  size_t pos = 0;
  base::Result<size_t> operator()(char* p, size_t n) {
    const size_t take = std::min({n, piece, data.size() - pos});
    std::memcpy(p, data.data() + pos, take);
    pos += take;
    return take;
  }
};

// Everything a reader gives, asked for in pieces of `piece` bytes.
base::Result<std::string> ReadAll(GzipReader& r, size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto got = r.Read(buf.data(), piece);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    out.append(buf.data(), *got);
  }
}

TEST(GzipTest, RoundTripsAtEveryLevel) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{100000}, size_t{3} << 20}) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, level " + std::to_string(level));
      std::string data = Sample(n);
      auto packed = Gzip(data, level);
      ASSERT_TRUE(packed.has_value());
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
  EXPECT_TRUE(Gunzip(packed, data.size()).has_value());
  auto over = Gunzip(packed, data.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_THAT(over, FailsWith("gzip: decompressed content exceeds 69999 bytes"));
  EXPECT_THAT(over, FailsWithCode(base::Code::kLimit));

  struct Case {
    const char* name;
    std::string data;
    const char* message;
  };
  std::string corrupt = packed;
  corrupt[corrupt.size() - 6] ^= 1;  // the CRC
  std::string wrong_length = packed;
  wrong_length[wrong_length.size() - 1] ^= 1;  // the stored length
  // A zlib stream is no gzip stream.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string zlib(size, '\0');
  compress(reinterpret_cast<Bytef*>(zlib.data()), &size,
           reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
  zlib.resize(size);
  const Case cases[] = {
      {"no trailer", packed.substr(0, packed.size() - 1), kErrGzipTruncated},
      {"cut in the data", packed.substr(0, 20), kErrGzipTruncated},
      {"cut in the header", packed.substr(0, 5), kErrGzipHeader},
      {"empty", "", kErrGzipHeader},
      {"wrong checksum", corrupt, kErrGzipData},
      {"wrong stored length", wrong_length, kErrGzipData},
      {"junk after the member", packed + "junk", kErrGzipHeader},
      {"zeros after the member", packed + std::string(512, '\0'), kErrGzipHeader},
      {"zlib wrapper", zlib, kErrGzipHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Gunzip(c.data, 1 << 20);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got, FailsWith(c.message));
    EXPECT_EQ(got.error().code, base::Code::kInvalid);
  }

  // A wrong trailer fails after the whole content, whatever the piece size: a reader that
  // needs only the content gets all of it before the fault.
  for (const std::string* bad : {&corrupt, &wrong_length}) {
    for (size_t piece : {size_t{512}, data.size(), size_t{1} << 20}) {
      SCOPED_TRACE(piece);
      Source src{*bad};
      GzipReader r(std::ref(src), 1 << 20);
      std::string content(data.size(), '\0');
      size_t have = 0;
      while (have < content.size()) {
        auto got = r.Read(content.data() + have, std::min(piece, content.size() - have));
        ASSERT_THAT(got, IsOk());
        ASSERT_GT(*got, 0u);
        have += *got;
      }
      EXPECT_TRUE(content == data);
      char more;
      EXPECT_THAT(r.Read(&more, 1), FailsWith(kErrGzipData));
      auto again = r.Read(&more, 1);
      EXPECT_THAT(again, FailsWith(kErrGzipData));
      // Of the same kind as the fault met in the read that finds it.
      EXPECT_EQ(again.error().code, base::Code::kInvalid);
    }
  }

  // Members back to back read as one stream.
  auto two = Gunzip(*Gzip("ab", 1) + *Gzip("cd", 9), 4);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, "abcd");
}

TEST(GzipTest, WriterStreamsAndSetsTheHeaderFields) {
  const std::string data = Sample(1 << 20);
  struct Case {
    const char* name;
    GzipOptions options;
    size_t piece;
  } cases[] = {
      {"defaults, one write", {}, data.size()},
      {"level 1, small writes", {.level = 1, .mtime = 0, .name = ""}, 1000},
      {"named, with a time", {.level = 9, .mtime = 1700000000, .name = "capsule.tar"}, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    GzipWriter w(
        [&out](const char* p, size_t n) -> base::Result<size_t> {
          out.append(p, n);
          return n;
        },
        c.options);
    for (size_t at = 0; at < data.size(); at += c.piece) {
      const size_t n = std::min(c.piece, data.size() - at);
      auto wrote = w.Write(data.data() + at, n);
      ASSERT_THAT(wrote, IsOk());
      EXPECT_EQ(*wrote, n);
    }
    ASSERT_TRUE(w.Close());
    ASSERT_GE(out.size(), 18u);
    uint32_t mtime;
    std::memcpy(&mtime, out.data() + 4, 4);
    EXPECT_EQ(mtime, c.options.mtime);
    const bool named = (out[3] & 0x08) != 0;  // FNAME
    EXPECT_EQ(named, !c.options.name.empty());
    if (named) {
      EXPECT_EQ(std::string(out.data() + 10), c.options.name);
    }
    EXPECT_EQ(Gunzip(out, data.size()).value_or(""), data);
  }

  // A destination that takes less than it is given fails the writer.
  GzipWriter short_writer([](const char*, size_t n) -> base::Result<size_t> { return n / 2; },
                          {.level = 1, .mtime = 0, .name = ""});
  (void)short_writer.Write(data.data(), data.size());
  auto closed = short_writer.Close();
  ASSERT_THAT(closed, FailsWith(base::kShortWrite));
}

TEST(GzipTest, ReaderStopsAtItsBoundAfterDecompressingAtMostOneByteMore) {
  // 16 MiB of zeros compress to about 16 KiB: a small bomb.
  const std::string zeros(16 << 20, '\0');
  Source src{*Gzip(zeros, 9), 512};
  GzipReader r(std::ref(src), 1 << 20);
  ASSERT_TRUE(r.ReadHeader());
  auto got = ReadAll(r, 32768);
  ASSERT_THAT(got, FailsWithCode(base::Code::kLimit));
  EXPECT_THAT(got, FailsWith(std::string(kErrGzipBound) + "1048576 bytes"));
  // Only what the first MiB needed was taken from the source.
  EXPECT_LT(src.pos, src.data.size() / 4);
  // The failure stays.
  char c;
  EXPECT_FALSE(r.Read(&c, 1));
}

TEST(GzipTest, ReaderGivesTheContentInAnyPieceSizeAndChecksTheHeaderFirst) {
  const std::string data = Sample(300000);
  const std::string packed = *Gzip(data, 6) + *Gzip("tail", 1);
  for (size_t in_piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    for (size_t out_piece : {size_t{1}, size_t{512}, size_t{1} << 20}) {
      if (in_piece == 1 && out_piece == 1) continue;  // slow and adds nothing
      SCOPED_TRACE(std::to_string(in_piece) + " in, " + std::to_string(out_piece) + " out");
      Source src{packed, in_piece};
      GzipReader r(std::ref(src), data.size() + 4);
      ASSERT_TRUE(r.ReadHeader());
      auto got = ReadAll(r, out_piece);
      ASSERT_THAT(got, IsOk());
      EXPECT_TRUE(*got == data + "tail");
    }
  }
  Source not_gzip{"PK\x03\x04 a zip file"};
  GzipReader r(std::ref(not_gzip), 100);
  auto header = r.ReadHeader();
  ASSERT_THAT(header, FailsWith(kErrGzipHeader));
}

}  // namespace
}  // namespace archive
