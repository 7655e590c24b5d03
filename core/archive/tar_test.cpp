/*
 * Tests the tar writer and reader against each other, against hand-built header blocks and against
 * the system tar program. Archives come either from TarWriter through Write, or byte by byte from
 * Block, Padded, Pax and kEnd for forms the writer never makes. ReadAll then drains a TarReader
 * over a Source and returns the members or the first failure. The reader takes the Source by
 * reference, so a test can still ask it which bytes were left unread after the end blocks. The
 * last two tests run /bin/tar in a temporary directory.
 */
#include "core/archive/tar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/internal/ustar.h"
#include "tests/support/matchers.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace archive {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

using ustar::kBlock;

// An in-memory stream to read from, which tells what it has not given out yet.
struct Source {
  std::string data;
  size_t pos = 0;
  // Copies at most n bytes and returns that count; once the data is used up it returns 0, which a
  // reader sees as the end of input.
  base::Result<size_t> operator()(char* p, size_t n) {
    const size_t take = std::min(n, data.size() - pos);
    std::memcpy(p, data.data() + pos, take);
    pos += take;
    return take;
  }
  std::string Rest() const { return data.substr(pos); }
};

base::WriteFunc Into(std::string& out) {
  // The function appends to `out` by reference, so `out` must outlive it; it reports every byte as
  // written, so the writer never sees a short write.
  return [&out](const char* p, size_t n) -> base::Result<size_t> {
    out.append(p, n);
    return n;
  };
}

struct Member {
  TarHeader header;
  std::string content;
};

// An archive written by TarWriter.
std::string Write(const std::vector<Member>& members) {
  std::string out;
  TarWriter w(Into(out));
  for (const auto& m : members) {
    // EXPECT rather than ASSERT lets a failed step be reported while writing goes on, so the
    // returned bytes may then be incomplete.
    EXPECT_TRUE(w.WriteHeader(m.header));
    EXPECT_TRUE(w.Write(m.content.data(), m.content.size()));
  }
  // Close adds the two zero end blocks; a reader given an archive without them fails as truncated.
  EXPECT_TRUE(w.Close());
  return out;
}

// Every member of `archive`, or the reader's first failure.
base::Result<std::vector<Member>> ReadAll(Source& src, TarLimits limits = {}) {
  // std::ref makes the reader pull from `src` itself rather than from a copy, so src.Rest() shows
  // afterwards what the reader did not consume.
  TarReader r(std::ref(src), limits);
  std::vector<Member> out;
  for (;;) {
    auto h = r.Next();
    if (!h) return std::unexpected(h.error());
    // An empty header means the end blocks were reached.
    if (!*h) return out;
    Member m{**h, {}};
    char buf[1000];
    for (;;) {
      auto got = r.Read(buf, sizeof buf);
      if (!got) return std::unexpected(got.error());
      // A zero-byte read marks the end of this member's content.
      if (*got == 0) break;
      m.content.append(buf, *got);
    }
    out.push_back(std::move(m));
  }
}

// A header block written field by field, for archives no writer of ours would make.
std::string Block(std::string_view name, char type, int64_t size, std::string_view magic = {},
                  std::string_view linkname = {}) {
  // Starting from zeros leaves every field not set here, owner, group, time and prefix among them,
  // empty or zero.
  std::string b(kBlock, '\0');
  // A name is cut at the 100-byte name field, and exactly 100 bytes leave no NUL.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 100), b.begin());
  ustar::PutOctal(b.data(), ustar::kMode, 0644);
  ustar::PutOctal(b.data(), ustar::kSize, size);
  b[ustar::kTypeOffset] = type;
  std::copy(linkname.begin(), linkname.end(), b.begin() + ustar::kLinkname.offset);
  // An empty `magic` means ustar; callers pass the GNU or an all-zero magic for other forms.
  if (magic.empty()) magic = ustar::kMagicUSTAR;
  std::copy(magic.begin(), magic.end(), b.begin() + ustar::kMagic.offset);
  // The checksum is put last because it sums every other byte of the block.
  ustar::PutChecksum(b.data());
  return b;
}

std::string Padded(std::string content) {
  // For example, 2 bytes of content grow to 512 and 1000 bytes to 1024.
  content.resize(content.size() + ustar::Padding(content.size()), '\0');
  return content;
}

std::string Pax(std::string_view records) {
  return Block("PaxHeader", 'x', static_cast<int64_t>(records.size())) +
         Padded(std::string(records));
}

const std::string kEnd(2 * kBlock, '\0');

// Type bytes of the header blocks of a stream written by TarWriter with `members`.
std::string Types(const std::string& archive, const std::vector<Member>& members) {
  std::string types;
  size_t at = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    char t = archive[at + ustar::kTypeOffset];
    types += t;
    // A size that does not parse counts as no content.
    const auto size = ustar::Number(archive.data() + at, ustar::kSize).value_or(0);
    // A 3-byte member moves `at` by 512 + 3 + 509 = 1024.
    at += kBlock + static_cast<size_t>(size) + ustar::Padding(static_cast<uint64_t>(size));
    // A pax 'x' header comes before its member without being one, so the index steps back and the
    // walk reads one more header for the same member.
    if (t == 'x') --i;
  }
  return types;
}

TEST(TarTest, WriterKeepsUstarWherePossibleAndAddsPaxPathOtherwise) {
  const std::string dir100(100, 'd');
  // The split cases put the last "/" so that what follows fits the 100-byte name field and what
  // precedes it the 155-byte prefix; 155 + 1 + 100 = 256 bytes is the longest such name.
  struct Case {
    const char* what;
    std::string name;
    bool pax;
  } cases[] = {
      {"short", "component.json", false},
      {"exactly 100 bytes", std::string(100, 'n'), false},
      {"split at a slash", "payload/" + dir100 + "/file.txt", false},
      {"longest split: 155 + 1 + 100", std::string(155, 'p') + "/" + std::string(100, 'n'), false},
      {"last part over 100 bytes", "payload/" + std::string(101, 'n'), true},
      {"prefix over 155 bytes", std::string(156, 'p') + "/n", true},
      {"non-ASCII", "payload/source/caf\xC3\xA9.txt", true},
      {"non-ASCII and long", "payload/" + dir100 + "/\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Member> members = {
        {{c.name, "", kTypeRegular, 0755, 3}, "abc"},
        {{"after", "", kTypeRegular, 0644, 0}, ""},
    };
    const std::string archive = Write(members);
    // "x00" is a pax header followed by the two regular members.
    EXPECT_EQ(Types(archive, members), c.pax ? "x00" : "00");
    if (c.pax) {
      // The leading blank skips the record's length digits, which change with the name.
      const std::string record = " path=" + c.name + "\n";
      EXPECT_NE(archive.find(record), std::string::npos);
      // The empty link name fits its field, so no linkpath record is needed.
      EXPECT_EQ(archive.find("linkpath="), std::string::npos);
    }
    Source src{archive};
    auto got = ReadAll(src);
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].header.name, c.name);
    EXPECT_EQ((*got)[0].header.mode, 0755);
    EXPECT_EQ((*got)[0].content, "abc");
    EXPECT_EQ((*got)[1].header.name, "after");
  }
}

TEST(TarTest, WriterFixesOwnerTimeAndLayout) {
  const std::string content(1000, 'q');
  const std::string archive = Write({{{"a.txt", "", kTypeRegular, 0600, 1000}, content}});
  // One header, two content blocks, the two end blocks: nothing more.
  ASSERT_EQ(archive.size(), 5 * kBlock);
  const char* h = archive.data();
  EXPECT_EQ(ustar::View(h, ustar::kMode), std::string_view("0000600\0", 8));
  EXPECT_EQ(ustar::View(h, ustar::kUid), std::string_view("0000000\0", 8));
  EXPECT_EQ(ustar::View(h, ustar::kGid), std::string_view("0000000\0", 8));
  EXPECT_EQ(ustar::View(h, ustar::kMtime), std::string_view("00000000000\0", 12));
  // 1000 is 1750 in octal: 1*512 + 7*64 + 5*8.
  EXPECT_EQ(ustar::View(h, ustar::kSize), std::string_view("00000001750\0", 12));
  EXPECT_EQ(ustar::View(h, ustar::kMagic), ustar::kMagicUSTAR);
  EXPECT_EQ(std::string_view(h + 265, 64), std::string(64, '\0'));  // owner and group names
  // The stored checksum is the unsigned sum, followed by a blank in the field's last byte.
  EXPECT_EQ(ustar::Number(h, ustar::kChecksum), ustar::Checksums(h).unsigned_sum);
  EXPECT_EQ(h[ustar::kChecksum.offset + 7], ' ');
  // Header in block 0 and content in blocks 1 and 2, so the end blocks start at block 3.
  EXPECT_EQ(archive.substr(3 * kBlock), kEnd);
  // The 24 bytes after the content pad it from 1000 to 1024.
  EXPECT_EQ(archive.substr(kBlock + 1000, 24), std::string(24, '\0'));
}

TEST(TarTest, WriterRefusesContentThatDiffersFromTheHeader) {
  std::string out;
  TarWriter w(Into(out));
  ASSERT_TRUE(w.WriteHeader({"a", "", kTypeRegular, 0644, 2}));
  auto too_long = w.Write("abc", 3);
  ASSERT_THAT(too_long, FailsWith(kErrTarTooLong));

  std::string out2;
  TarWriter w2(Into(out2));
  ASSERT_TRUE(w2.WriteHeader({"a", "", kTypeRegular, 0644, 2}));
  ASSERT_TRUE(w2.Write("a", 1));
  // A new header while 1 of the 2 promised bytes is missing fails.
  auto early = w2.WriteHeader({"b", "", kTypeRegular, 0644, 0});
  ASSERT_THAT(early, FailsWith(kErrTarTooShort));

  std::string out3;
  TarWriter w3(Into(out3));
  // These refusals come before any byte is written and are not kept by the writer, so each call is
  // checked on its own and out3 stays empty.
  EXPECT_THAT(w3.WriteHeader({"", "", kTypeRegular, 0644, 0}), FailsWith(kErrTarName));
  EXPECT_THAT(w3.WriteHeader({std::string("a\0b", 3), "", kTypeRegular, 0644, 0}),
              FailsWith(kErrTarName));
  // 010000000 needs eight octal digits, one more than the mode field's seven.
  EXPECT_THAT(w3.WriteHeader({"a", "", kTypeRegular, 010000000, 0}), FailsWith(kErrTarField));
  EXPECT_THAT(w3.WriteHeader({"a", "b", kTypeSymlink, 0777, 5}), FailsWith(kErrTarField));
  EXPECT_TRUE(out3.empty());
}

TEST(TarTest, ReaderStopsAtTheEndBlocksAndLeavesWhatFollows) {
  Source src{Write({{{"a", "", kTypeRegular, 0644, 1}, "x"}}) + "after the archive"};
  TarReader r(std::ref(src));
  auto first = r.Next();
  ASSERT_TRUE(first && *first);
  // The content left unread is skipped.
  auto end = r.Next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // The reader consumed the header, the padded content and the two end blocks, and nothing after
  // them.
  EXPECT_EQ(src.Rest(), "after the archive");
  EXPECT_FALSE(*r.Next());
}

TEST(TarTest, ReaderAppliesExtensionsAndLegacyForms) {
  // 308 bytes, too long for any split into prefix and name.
  const std::string long_name = "payload/" + std::string(300, 'l');
  const std::string link_header = Block("link", kTypeSymlink, 700, {}, "target");
  // In the first case "9 size=2\n" overrides the block's size of 0; in the second "8 path=\n"
  // drops the earlier path, so the block's own name stands; the GNU long-name size counts its
  // trailing NUL; the link keeps its size of 700, yet the end blocks follow its header directly.
  struct Case {
    const char* what;
    std::string archive;
    TarHeader want;
    std::string content;
  } cases[] = {
      {"pax path, linkpath and size",
       Pax("21 path=from/pax.txt\n16 linkpath=t/x\n9 size=2\n") + Block("short", '0', 0) +
           Padded("hi") + kEnd,
       {"from/pax.txt", "t/x", '0', 0644, 2},
       "hi"},
      {"an empty pax value takes a record back",
       Pax("12 path=abc\n8 path=\n") + Block("plain", '0', 0) + kEnd,
       {"plain", "", '0', 0644, 0},
       ""},
      {"global pax header is read and ignored",
       Block("g", 'g', 12) + Padded("12 path=abc\n") + Block("kept", '0', 0) + kEnd,
       {"kept", "", '0', 0644, 0},
       ""},
      {"GNU long name",
       Block("././@LongLink", 'L', static_cast<int64_t>(long_name.size() + 1), ustar::kMagicGNU) +
           Padded(long_name + '\0') + Block("cut", '0', 1, ustar::kMagicGNU) + Padded("z") + kEnd,
       {long_name, "", '0', 0644, 1},
       "z"},
      {"type NUL is a regular file",
       Block("old", '\0', 1) + Padded("o") + kEnd,
       {"old", "", '0', 0644, 1},
       "o"},
      {"type NUL with a slash is a folder",
       Block("dir/", '\0', 0) + kEnd,
       {"dir/", "", '5', 0644, 0},
       ""},
      {"a link has no content whatever its size says",
       link_header + kEnd,
       {"link", "target", '2', 0644, 700},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Source src{c.archive};
    auto got = ReadAll(src);
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got->size(), 1u);
    const TarHeader& h = (*got)[0].header;
    EXPECT_EQ(h.name, c.want.name);
    EXPECT_EQ(h.linkname, c.want.linkname);
    EXPECT_EQ(h.type, c.want.type);
    EXPECT_EQ(h.mode, c.want.mode);
    EXPECT_EQ(h.size, c.want.size);
    EXPECT_EQ((*got)[0].content, c.content);
  }
}

TEST(TarTest, ReaderNumbersInEveryForm) {
  std::string b = Block("n", '0', 0);
  // Base-256 size, blanks around an octal mode, a checksum summed over signed bytes.
  std::memset(b.data() + ustar::kSize.offset, 0, ustar::kSize.size);
  // A set high bit in the first byte marks base-256, and the following bytes form a big-endian
  // number, so 3 in the last byte makes the size 3.
  b[ustar::kSize.offset] = static_cast<char>(0x80);
  b[ustar::kSize.offset + 11] = 3;
  // Blanks and NULs around the digits are skipped.
  std::memcpy(b.data() + ustar::kMode.offset, " 755 \0\0\0", 8);
  b[ustar::kName.offset + 50] = static_cast<char>(0xE9);  // a byte that sums differently signed
  // The checksum field is summed as eight blanks, so it is blanked before summing.
  std::memset(b.data() + ustar::kChecksum.offset, ' ', 8);
  const auto sum = ustar::Checksums(b.data()).signed_sum;
  // Guards that the 0xE9 byte really makes the two sums differ, so the reader must accept the
  // signed one.
  ASSERT_NE(sum, ustar::Checksums(b.data()).unsigned_sum);
  ustar::PutOctal(b.data(), ustar::Field{ustar::kChecksum.offset, 7}, sum);
  Source src{b + Padded("abc") + kEnd};
  auto got = ReadAll(src);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].header.size, 3);
  EXPECT_EQ((*got)[0].header.mode, 0755);
  EXPECT_EQ((*got)[0].content, "abc");
}

TEST(TarTest, ReaderRefusesMalformedArchives) {
  std::string bad_sum = Block("a", '0', 0);
  // Changed after the checksum was computed, so the sum no longer matches.
  bad_sum[0] = 'b';
  std::string bad_size = Block("a", '0', 0);
  // '9' is not an octal digit; the checksum is recomputed so that the number, not the checksum, is
  // what fails.
  std::memcpy(bad_size.data() + ustar::kSize.offset, "0000000009x\0", 12);
  ustar::PutChecksum(bad_size.data());
  const std::string one = Block("a", '0', 1) + Padded("1");
  // "19 path=0123456789\n" is 19 bytes, one over the bound of 18; "13 path=abc\n" is only 12
  // bytes; a 2000-byte long name exceeds 1999.
  struct Case {
    const char* what;
    std::string archive;
    const char* message;
    TarLimits limits;
  } cases[] = {
      {"bad checksum", bad_sum + kEnd, kErrTarChecksum, {}},
      {"bad number", bad_size + kEnd, kErrTarHeader, {}},
      {"old V7 header",
       Block("a", '0', 0, std::string_view("\0\0\0\0\0\0\0\0", 8)) + kEnd,
       kErrTarFormat,
       {}},
      {"content cut short", Block("a", '0', 1000) + std::string(600, 'x'), kErrTarTruncated, {}},
      {"header cut short", one + std::string(100, 'h'), kErrTarTruncated, {}},
      {"no end blocks", one, kErrTarTruncated, {}},
      {"one end block", one + std::string(kBlock, '\0'), kErrTarTruncated, {}},
      {"zero block then a header", one + std::string(kBlock, '\0') + one, kErrTarHeader, {}},
      {"pax header at its bound passes, one byte over fails",
       Pax("19 path=0123456789\n") + one + kEnd,
       kErrTarExtension,
       {.max_extension = 18}},
      {"GNU long name over the bound",
       Block("L", 'L', 2000, ustar::kMagicGNU) + Padded(std::string(2000, 'n')) + one + kEnd,
       kErrTarExtension,
       {.max_extension = 1999}},
      {"pax header without a member", Pax("12 path=abc\n") + kEnd, kErrTarOrphanExtension, {}},
      {"pax record of wrong length", Pax("13 path=abc\n") + one + kEnd, kErrTarHeader, {}},
      {"pax record without '='", Pax("9 pathab\n") + one + kEnd, kErrTarHeader, {}},
      {"pax size not a number", Pax("11 size=-1\n") + one + kEnd, kErrTarHeader, {}},
      {"pax sparse member", Pax("22 GNU.sparse.major=1\n") + one + kEnd, kErrTarSparse, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Source src{c.archive};
    auto got = ReadAll(src, c.limits);
    ASSERT_THAT(got, FailsWith(c.message));
  }
  Source at_bound{Pax("19 path=0123456789\n") + one + kEnd};
  // The same 19-byte record passes a bound of 19, so the bound is inclusive.
  EXPECT_TRUE(ReadAll(at_bound, {.max_extension = 19}));
}

// Runs the system tar program with `args`; its exit status.
int RunTar(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  testsupport::Process p("/bin/tar", args, {}, dir.Join("tar.out"), dir.Join("tar.err"));
  const int status = p.Wait();
  // A failing run's standard error is reported here, so callers only need to check the status.
  if (status != 0) ADD_FAILURE() << "tar " << args.front() << ": " << p.Err();
  return status;
}

TEST(TarTest, ReadsWhatTheSystemTarWritesInEachFormat) {
  testsupport::TempDir dir;
  // 213 bytes, too long for the name field, but splittable at the slash after the 'e's into a
  // 122-byte prefix and a 90-byte name.
  const std::string deep = "d/" + std::string(120, 'e') + "/" + std::string(90, 'f');
  const std::vector<std::pair<std::string, std::string>> files = {
      {"short.txt", "short"},
      {deep, std::string(5000, 'x')},
      {"caf\xC3\xA9.txt", "non-ASCII"},
  };
  // Only the folders are created; --no-recursion below makes tar archive just the listed files.
  std::filesystem::create_directories(dir.Join("in/d/" + std::string(120, 'e')));
  for (const auto& [name, content] : files) {
    dir.WriteFile("in/" + name, content);
    ::chmod(dir.Join("in/" + name).c_str(), 0640);
  }
  for (const char* format : {"ustar", "pax", "gnu"}) {
    SCOPED_TRACE(format);
    // ustar cannot hold the non-ASCII name portably; GNU tar still writes it, as raw bytes.
    std::vector<std::string> args = {"-c",       "-f",          dir.Join("out.tar"),
                                     "--format", format,        "--no-recursion",
                                     "-C",       dir.Join("in")};
    for (const auto& f : files) args.push_back(f.first);
    ASSERT_EQ(RunTar(dir, args), 0);
    const std::string archive = dir.ReadFile("out.tar");
    // GNU tar pads an archive to whole records of 20 blocks, 10240 bytes.
    EXPECT_EQ(archive.size() % 10240, 0u);  // padded to whole records
    Source src{archive};
    auto got = ReadAll(src);
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got->size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ((*got)[i].header.name, files[i].first);
      EXPECT_EQ((*got)[i].header.mode, 0640);
      EXPECT_EQ((*got)[i].content, files[i].second);
    }
    // What follows the end blocks is the record's padding, left to the caller.
    EXPECT_EQ(src.Rest(), std::string(src.Rest().size(), '\0'));
  }
}

TEST(TarTest, SystemTarReadsWhatTheWriterWrites) {
  testsupport::TempDir dir;
  const std::string deep = "p/" + std::string(120, 'e') + "/" + std::string(90, 'f');
  // 112 bytes whose only slash leaves 110 bytes after it, too many for the name field, so the
  // writer must use pax.
  const std::string unsplittable = "p/" + std::string(110, 'u');
  const std::string accented = "p/\xC3\xA0 la carte.txt";
  dir.WriteFile("out.tar", Write({
                               {{deep, "", kTypeRegular, 0644, 4}, "deep"},
                               {{unsplittable, "", kTypeRegular, 0755, 4}, "long"},
                               {{accented, "", kTypeRegular, 0644, 6}, "accent"},
                           }));
  std::filesystem::create_directory(dir.Join("x"));
  ASSERT_EQ(RunTar(dir, {"-x", "-f", dir.Join("out.tar"), "-C", dir.Join("x")}), 0);
  EXPECT_EQ(dir.ReadFile("x/" + deep), "deep");
  EXPECT_EQ(dir.ReadFile("x/" + unsplittable), "long");
  EXPECT_EQ(dir.ReadFile("x/" + accented), "accent");
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("x/" + unsplittable).c_str(), &st), 0);
  // The mode written in the ustar block behind the pax header reaches the extracted file.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace archive
