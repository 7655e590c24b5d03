/*
 * Runs the pack preflight over packs built by hand. Each table case pairs a pack with the object
 * count to check it against and the message of the first rule it should break, or none if it
 * should pass. A second test checks what deltaPrefix keeps. PackWriter gets the object count
 * first. Whole and Delta append objects, Whole returning the offset that a later Delta names as
 * its base. Finish returns the bytes, which Preflight streams to preflightPack.
 */
#include "core/projecthistory/portable_pack.h"

#include <functional>

#include "core/projecthistory/portable_testing.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"

namespace projecthistory {
namespace {

using namespace portabletest;
using testsupport::FailsWith;
using testsupport::IsOk;

// The preflight of `pack` as one stream.
base::Status Preflight(const std::string& pack, uint32_t expected) {
  // The reader copies at most n bytes from where the last call stopped and returns 0 once the
  // string is spent. at never passes pack.size(), so the subtraction cannot wrap.
  size_t at = 0;
  return preflightPack(
      [&](char* p, size_t n) -> base::Result<size_t> {
        n = std::min(n, pack.size() - at);
        std::copy_n(pack.data() + at, n, p);
        at += n;
        return n;
      },
      expected);
}

// A pack of one blob and a chain of `deltas` offset deltas, each on the one before.
std::string Chain(int deltas) {
  // Chain(d) holds 1 + d objects and its last delta sits d deep, so Chain(64) reaches
  // kMaxDeltaDepth exactly and Chain(65) goes one past it.
  PackWriter w(1 + deltas);
  std::string content = "base";
  size_t at = w.Whole(kPackBlob, content);
  for (int i = 0; i < deltas; ++i) {
    // Each delta is based on the object just written and is built against the content's current
    // size, 4 bytes first, then 5, and so on.
    at = w.Delta(at, AppendDelta(content.size(), "+"));
    content += "+";
  }
  return w.Finish();
}

// A pack of a one-byte blob and deltas on it whose results claim the sizes `results`.
std::string Claims(const std::vector<uint64_t>& results) {
  PackWriter w(1 + results.size());
  const size_t base = w.Whole(kPackBlob, "b");
  // Every delta sits on the one-byte blob at depth 1 and holds only its two sizes: base 1, then
  // the claimed result.
  for (uint64_t size : results) w.Delta(base, DeltaVarint(1) + DeltaVarint(size));
  return w.Finish();
}

constexpr uint64_t kMax = kMaxObjectBytes;

TEST(PreflightTest, RefusesWhatAHistoryNeverHolds) {
  const std::string two_blobs = [] {
    PackWriter w(2);
    w.Whole(kPackBlob, "a");
    w.Whole(kPackCommit, "tree x\n");
    return w.Finish();
  }();
  struct Case {
    const char* name;
    std::function<std::string()> pack;
    uint32_t expected;
    const char* want;  // nullptr: passes
  };
  const Case cases[] = {
      {"two whole objects", [&] { return two_blobs; }, 2, nullptr},
      {"chain of 64 deltas", [] { return Chain(64); }, 65, nullptr},
      {"chain of 65 deltas", [] { return Chain(65); }, 66, kInvalidDeltaParent},
      {"count below the manifest's", [&] { return two_blobs; }, 3, kUnexpectedPackCount},
      {"count of 0",
       [] {
         // The header says 0 objects and the manifest agrees, yet the count is refused. The next
         // case refuses 45001 the same way, one over kMaxPackObjects.
         PackWriter w(0);
         return w.Finish();
       },
       0, kUnexpectedPackCount},
      {"count over 45000",
       [] {
         PackWriter w(45001);
         return w.Finish();
       },
       45001, kUnexpectedPackCount},
      {"not a pack", [&] { return "KCAP" + two_blobs.substr(4); }, 2, kInvalidPackHeader},
      {"version 4",
       [] {
         PackWriter w(1, 4);
         w.Whole(kPackBlob, "a");
         return w.Finish();
       },
       1, kInvalidPackHeader},
      {"empty", [] { return std::string(); }, 1, kTruncatedPack},
      {"truncated object", [&] { return two_blobs.substr(0, two_blobs.size() - 24); }, 2,
       kTruncatedPack},
      {"no trailer", [&] { return two_blobs.substr(0, two_blobs.size() - 20); }, 2, kTruncatedPack},
      {"wrong trailer",
       [&] {
         // Flipping one bit of the trailer leaves every object intact, so only the checksum
         // comparison can catch it.
         std::string p = two_blobs;
         p.back() ^= 1;
         return p;
       },
       2, kPackTrailerDiffers},
      {"bytes after the trailer", [&] { return two_blobs + "x"; }, 2, kTrailingPackData},
      {"tag",
       [] {
         PackWriter w(1);
         w.Whole(kPackTag, "object x\n");
         return w.Finish();
       },
       1, kUnsupportedPackObject},
      {"reference delta",
       [] {
         PackWriter w(1);
         // The 20-byte base id is filler; the object is expected to be refused as an unsupported
         // object.
         w.Header(kPackReferenceDelta, 3);
         w.Raw(std::string(20, '\1') + Zlib("abc"));
         return w.Finish();
       },
       1, kUnsupportedPackObject},
      {"type 5",
       [] {
         PackWriter w(1);
         w.Whole(5, "a");
         return w.Finish();
       },
       1, kUnsupportedPackObject},
      {"stated size over 32 MiB",
       [] {
         PackWriter w(1);
         w.Header(kPackBlob, kMax + 1);
         w.Raw(Zlib("a"));
         return w.Finish();
       },
       1, kPackObjectExceedsSize},
      {"size that never ends",
       [] {
         PackWriter w(1);
         // Ten bytes that all carry the continuation bit: the size field never ends within them.
         w.Raw(std::string(10, '\xff'));
         return w.Finish();
       },
       1, kInvalidPackObjectHeader},
      {"inflates past its stated size",
       [] {
         PackWriter w(1);
         w.Header(kPackBlob, 10);
         // Stated as 10 bytes, but 1 MiB of zeros inflates from it; this is refused as corrupt
         // data, not as a size breach.
         w.Raw(Zlib(std::string(1 << 20, '\0')));
         return w.Finish();
       },
       1, kCorruptPackObject},
      {"inflates short of its stated size",
       [] {
         PackWriter w(1);
         w.Header(kPackBlob, 10);
         w.Raw(Zlib("abcde"));
         return w.Finish();
       },
       1, kCorruptPackObject},
      {"not zlib",
       [] {
         PackWriter w(1);
         w.Header(kPackBlob, 3);
         w.Raw("abcdefgh");
         return w.Finish();
       },
       1, kCorruptPackObject},
      {"delta before the pack",
       [] {
         PackWriter w(2);
         w.Whole(kPackBlob, "a");
         w.Header(kPackOffsetDelta, 2);
         w.Raw(std::string(1, '\x7f') + Zlib(DeltaVarint(1) + DeltaVarint(1)));
         return w.Finish();
       },
       2, kInvalidDeltaParent},
      {"delta base inside an object",
       [] {
         PackWriter w(2);
         const size_t at = w.Whole(kPackBlob, "a");
         // at + 1 falls inside the blob rather than at the start of an object, so no object is
         // recorded at the base offset.
         w.Delta(at + 1, DeltaVarint(1) + DeltaVarint(1));
         return w.Finish();
       },
       2, kInvalidDeltaParent},
      {"delta distance that overflows",
       [] {
         PackWriter w(2);
         w.Whole(kPackBlob, "a");
         w.Header(kPackOffsetDelta, 2);
         // Twelve continuation bytes ahead of the last byte give a distance wider than any offset
         // can hold.
         w.Raw(std::string(12, '\xff') + '\x01' + Zlib(DeltaVarint(1) + DeltaVarint(1)));
         return w.Finish();
       },
       2, kInvalidDeltaParent},
      {"delta base size differs",
       [] {
         PackWriter w(2);
         w.Delta(w.Whole(kPackBlob, "ab"), DeltaVarint(3) + DeltaVarint(3));
         return w.Finish();
       },
       2, kInvalidDeltaBaseSize},
      {"delta without sizes",
       [] {
         PackWriter w(2);
         // One byte with the continuation bit set and nothing after it: the base size never ends.
         w.Delta(w.Whole(kPackBlob, "a"), "\x81");
         return w.Finish();
       },
       2, kInvalidDeltaBaseSize},
      {"delta size of eleven bytes",
       [] {
         PackWriter w(2);
         // Ten continuation bytes plus a final one make an eleven-byte result size, longer than
         // any 64-bit size.
         w.Delta(w.Whole(kPackBlob, "a"), DeltaVarint(1) + std::string(10, '\x80') + '\x01');
         return w.Finish();
       },
       2, kDeltaTargetExceeds},
      {"delta size whose tenth byte is 2",
       [] {
         PackWriter w(2);
         // Nine continuation bytes cover bits 0 to 62, so the tenth byte starts at bit 63; its
         // value 2 sets bit 64, beyond 64 bits.
         w.Delta(w.Whole(kPackBlob, "a"), DeltaVarint(1) + std::string(9, '\x80') + '\x02');
         return w.Finish();
       },
       2, kDeltaTargetExceeds},
      {"delta result of 32 MiB", [] { return Claims({kMax}); }, 2, nullptr},
      {"delta result over 32 MiB", [] { return Claims({kMax + 1}); }, 2, kDeltaTargetExceeds},
      {"2 GiB expanded",
       [] {
         // The 1-byte blob, 63 deltas of 32 MiB and one of 32 MiB - 1 sum to exactly 2147483648
         // bytes, 2 GiB, which passes. The next case makes all 64 deltas 32 MiB, one byte over.
         // Both packs hold 65 objects, each delta at depth 1.
         std::vector<uint64_t> sizes(63, kMax);
         sizes.push_back(kMax - 1);
         return Claims(sizes);
       },
       65, nullptr},
      {"one byte over 2 GiB expanded",
       [] {
         std::vector<uint64_t> sizes(64, kMax);
         return Claims(sizes);
       },
       65, kPackExpansionExceeds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Preflight(c.pack(), c.expected);
    if (c.want == nullptr) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, FailsWith(c.want));
    }
  }
}

TEST(PreflightTest, DeltaPrefixKeepsTheFirst24Bytes) {
  deltaPrefix p;
  // The 20-byte write leaves 4 slots. The 10-byte write fills them, drops the other 6 bytes and
  // still reports all 10 taken.
  EXPECT_EQ(p.Write(std::string(20, 'a')), 20u);
  EXPECT_EQ(p.Write(std::string(10, 'b')), 10u);
  EXPECT_EQ(p.used, 24u);
  EXPECT_EQ(std::string(p.bytes.begin(), p.bytes.end()), std::string(20, 'a') + "bbbb");
}

}  // namespace
}  // namespace projecthistory
