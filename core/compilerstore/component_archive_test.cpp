/*
 * Tests how a second store, remote_, takes in component archives. The archives come from three
 * places: ones the fixture store publishes, ones written by the system tar, and hand-made ones
 * built member by member with TarOf and MembersOf and then altered. Each hand-made archive is
 * gzipped with Gz and given a record by RecordOf whose size and SHA-256 match it, so the checks
 * after the download are the ones exercised. Failure cases check the expected message and, through
 * ExpectNothingLeft, that neither a component folder nor a pending entry remains. The last tests
 * stage archives with StageArchive, take them in as a batch with ReceiveStaged, and ask
 * PlanInstallation which components are still missing.
 */
#include "core/compilerstore/component_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "tests/support/matchers.h"
#include "tests/support/process.h"

namespace compilerstore {
namespace {

using testsupport::FailsWith;
using testsupport::FailsWithCode;
using testsupport::IsOk;

namespace fs = std::filesystem;
using testing::FileSpec;
using testing::StoreFixture;
using testing::StringReader;

// One member of a hand-made archive.
struct Member {
  archive::TarHeader header;
  std::string content;
};

// Serializes the members exactly as listed and in the order given, so a test can write archives
// the store's own writer would never produce. EXPECT_TRUE records a failed write without stopping,
// and the bytes written so far are still returned.
std::string TarOf(const std::vector<Member>& members) {
  std::string out;
  // The sink appends every byte and reports all n as written, so the writer never sees a short
  // write.
  archive::TarWriter w([&out](const char* p, size_t n) -> base::Result<size_t> {
    out.append(p, n);
    return n;
  });
  for (const auto& m : members) {
    EXPECT_TRUE(w.WriteHeader(m.header));
    EXPECT_TRUE(w.Write(m.content.data(), m.content.size()));
  }
  EXPECT_TRUE(w.Close());
  return out;
}

// Compresses at level 1; if compression fails the result is an empty string.
std::string Gz(const std::string& data) { return archive::Gzip(data, 1).value_or(""); }

// A second store that receives what the fixture's store publishes.
class ReceiveTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The receiving store has its own folder and catalog under the same temporary root, so
    // InRemote and RemoteListing see only what remote_ wrote.
    auto s = New(tmp_.Join("remote"), tmp_.Join("remote-catalog"));
    ASSERT_THAT(s, IsOk());
    remote_ = *s;
  }

  std::string InRemote(const std::string& name) const { return tmp_.Join("remote/" + name); }
  std::vector<std::string> RemoteListing(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(InRemote(folder))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  base::Status Receive(const Component& c, std::string archive,
                       const base::Context* ctx = nullptr) {
    // The recipe holds metadata_ and c, so c is a record the recipe signs. Tests that need a
    // record the recipe lacks call remote_.Receive directly.
    return remote_.Receive(ctx != nullptr ? *ctx : ctx_, RecipeOf({metadata_, c}), c,
                           StringReader(std::move(archive)));
  }

  // The record of a hand-made archive whose inventory lists `specs` in `group`.
  Component RecordOf(const std::string& group, const std::vector<FileSpec>& specs,
                     const std::string& archive) {
    // Size and SHA-256 come from the archive bytes as given, so a malformed archive still passes
    // the download check and reaches the member and content checks.
    Component c = StoreFixture::RecordOf(group, Entries(specs));
    c.archiveSha256 = SHA(archive);
    c.bytes = static_cast<int64_t>(archive.size());
    return c;
  }

  // The members of the archive of `specs` as the writer makes them, to be altered by a test.
  static std::vector<Member> MembersOf(const std::string& group,
                                       const std::vector<FileSpec>& specs) {
    std::vector<Member> members;
    const std::vector<File> files = Entries(specs);
    const std::string inventory = Encode(ComponentManifest{kInventoryFormat, group, files});
    // The inventory is the first member, a regular file at mode 0644 whose size is its exact
    // encoded length.
    members.push_back(
        {{"component.json", "", '0', 0644, static_cast<int64_t>(inventory.size())}, inventory});
    for (const File& f : files) {
      // Each inventory entry's content is looked up by name in specs and the result is
      // dereferenced, so every name Entries returns must come from specs.
      const auto spec = std::find_if(specs.begin(), specs.end(),
                                     [&](const FileSpec& s) { return s.name == f.name; });
      // Payload members follow the inventory's order, take a "payload/" prefix, use mode 0755 or
      // 0644 by the executable flag, and take the inventory's byte count as size. These are the
      // values the hostile cases below alter one at a time.
      members.push_back(
          {{"payload/" + f.name, "", '0', f.executable ? 0755 : 0644, f.bytes}, spec->content});
    }
    return members;
  }

  // Run after a failed receipt: neither the component's folder nor any pending entry may remain.
  void ExpectNothingLeft(const Component& c) {
    EXPECT_FALSE(fs::exists(InRemote(componentFolder(c.digest))));
    EXPECT_TRUE(RemoteListing("pending").empty());
  }

  Store remote_;
  Component metadata_;
};

// Covers a nested path, an executable, an empty file and toolchain.json, whose blob the first test
// later overwrites.
const std::vector<FileSpec> kSpecs = {
    {"source/main.js", "console.log(1)\n"},
    {"source/bin/tool", "#!/bin/sh\necho tool\n", true},
    {"source/empty", ""},
    {"toolchain.json", "{}"},
};

TEST_F(ReceiveTest, PublishedArchivesAreReceivedByteForByte) {
  metadata_ = PublishMetadata();
  const Component c = Publish("sdk", kSpecs);
  const std::string archive = ArchiveOf(c);
  // The published record must describe exactly the bytes ArchiveOf returns, in both SHA-256 and
  // size.
  ASSERT_EQ(c.archiveSha256, SHA(archive));
  ASSERT_EQ(c.bytes, static_cast<int64_t>(archive.size()));
  EXPECT_EQ(tmp_.ReadFile("store/" + componentFolder(c.digest) + "/descriptor.json"), Encode(c));

  // The layout: gzip at level 1 without name or time, the inventory first, modes by entry.
  EXPECT_EQ(archive.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
  EXPECT_EQ(archive.substr(4, 4), std::string(4, '\0'));
  EXPECT_EQ(archive[8], '\x04');
  // Decompresses with a bound of 1 << 20 = 1048576 bytes.
  std::string plain = *archive::Gunzip(archive, 1 << 20);
  // The first tar header starts with the inventory's name, and the whole tar is a whole number of
  // 512-byte blocks.
  ASSERT_EQ(plain.substr(0, 14), "component.json");
  EXPECT_EQ(plain.size() % 512, 0u);

  ASSERT_TRUE(Receive(c, archive));
  const std::string folder = componentFolder(c.digest);
  // A receipt stores the archive itself, the inventory as manifest.json identical to the
  // publisher's, the record as descriptor.json, and one blob per file named by content digest and
  // executable flag.
  EXPECT_EQ(tmp_.ReadFile("remote/" + folder + "/archive.tar.gz"), archive);
  EXPECT_EQ(tmp_.ReadFile("remote/" + folder + "/manifest.json"),
            tmp_.ReadFile("store/" + folder + "/manifest.json"));
  EXPECT_EQ(tmp_.ReadFile("remote/" + folder + "/descriptor.json"), Encode(c));
  for (const auto& f : kSpecs) {
    EXPECT_EQ(tmp_.ReadFile("remote/" + blobName(SHA(f.content), f.executable)), f.content);
  }
  EXPECT_TRUE(RemoteListing("pending").empty());
  // The single receipt writes exactly one recipe file.
  EXPECT_EQ(RemoteListing("recipes").size(), 1u);

  // Stored already: its blobs are proved and the stream is not read.
  const base::ReadFunc unread = [](char*, size_t) -> base::Result<size_t> {
    ADD_FAILURE() << "the stream was read";
    return base::Fail("read");
  };
  // The component is already stored, so this succeeds without ever calling unread; its blobs are
  // checked instead.
  ASSERT_TRUE(remote_.Receive(ctx_, RecipeOf({metadata_, c}), c, unread));
  // Putting other bytes in the blob of "{}" makes the stored copy of toolchain.json differ from
  // its digest, so the same call now fails naming that file.
  tmp_.WriteFile("remote/" + blobName(SHA("{}"), false), "[]");
  EXPECT_THAT(remote_.Receive(ctx_, RecipeOf({metadata_, c}), c, unread),
              FailsWith(std::string(kErrChanged) + "toolchain.json"));
}

TEST_F(ReceiveTest, LongAndNonASCIINamesRoundTrip) {
  metadata_ = PublishMetadata();
  // The deep path splits at a slash into a ustar prefix of "payload/source/" plus 120 characters
  // (135 in all) and a 90-character name. unsplittable ends in a 150-character part with no slash,
  // and accented holds UTF-8 bytes above 127.
  const std::string deep = "source/" + std::string(120, 'd') + "/" + std::string(90, 'f');
  const std::string unsplittable = "source/" + std::string(150, 'u');
  const std::string accented = "source/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt";
  const Component c =
      Publish("names", {{deep, "deep"}, {unsplittable, "long"}, {accented, "accent"}});
  const std::string plain = *archive::Gunzip(ArchiveOf(c), 1 << 20);
  // The test expects a " path=" extended record for the unsplittable and the non-ASCII name, and
  // none for deep.
  EXPECT_NE(plain.find(" path=payload/" + unsplittable + "\n"), std::string::npos);
  EXPECT_NE(plain.find(" path=payload/" + accented + "\n"), std::string::npos);
  EXPECT_EQ(plain.find(" path=payload/" + deep), std::string::npos);  // split into the prefix
  ASSERT_TRUE(Receive(c, ArchiveOf(c)));
  EXPECT_EQ(tmp_.ReadFile("remote/" + blobName(SHA("accent"), false)), "accent");
}

TEST_F(ReceiveTest, ArchivesOfTheSystemTarAreReceived) {
  metadata_ = PublishMetadata();
  const std::vector<FileSpec> specs = {
      {"source/a.txt", "a"},
      {"source/" + std::string(120, 'l') + "/b.txt", std::string(3000, 'b'), true},
  };
  const std::vector<File> files = Entries(specs);
  fs::create_directories(tmp_.Join("tree/payload/source/" + std::string(120, 'l')));
  const std::string inventory = Encode(ComponentManifest{kInventoryFormat, "sdk", Entries(specs)});
  // The same inventory bytes must come back as the remote's manifest.json at the end of each pass.
  tmp_.WriteFile("tree/component.json", inventory);
  ::chmod(tmp_.Join("tree/component.json").c_str(), 0644);
  // Names are listed explicitly: the inventory first, then the payload in inventory order. With
  // --no-recursion, tar packs exactly these, in this order, and adds no folder members.
  std::vector<std::string> names = {"component.json"};
  for (const File& f : files) {
    const auto& spec = *std::find_if(specs.begin(), specs.end(),
                                     [&](const FileSpec& s) { return s.name == f.name; });
    tmp_.WriteFile("tree/payload/" + f.name, spec.content);
    ::chmod(tmp_.Join("tree/payload/" + f.name).c_str(), f.executable ? 0755 : 0644);
    names.push_back("payload/" + f.name);
  }
  for (const char* format : {"ustar", "pax"}) {
    SCOPED_TRACE(format);
    // Owner and group are forced to numeric 0 so the headers do not depend on the user running the
    // test.
    std::vector<std::string> args = {"-c",
                                     "-f",
                                     tmp_.Join("out.tar"),
                                     "--format",
                                     format,
                                     "--no-recursion",
                                     "--owner=0",
                                     "--group=0",
                                     "--numeric-owner",
                                     "-C",
                                     tmp_.Join("tree")};
    args.insert(args.end(), names.begin(), names.end());
    testsupport::Process tar("/bin/tar", args, {}, tmp_.Join("tar.out"), tmp_.Join("tar.err"));
    ASSERT_EQ(tar.Wait(), 0) << tar.Err();
    const std::string padded = tmp_.ReadFile("out.tar");
    // The system tar pads its output to whole records of 20 × 512 = 10240 bytes, so zero blocks
    // follow the end marker and Receive must accept them.
    EXPECT_EQ(padded.size() % 10240, 0u);
    const std::string archive = Gz(padded);
    // The record is made from the archive just written, so it passes the size and digest checks.
    const Component c = RecordOf("sdk", specs, archive);
    ASSERT_THAT(Receive(c, archive), IsOk());
    EXPECT_EQ(tmp_.ReadFile("remote/" + componentFolder(c.digest) + "/manifest.json"), inventory);
    // Both formats share one inventory and so one component folder. Removing it makes the next
    // format a fresh receipt rather than one found already stored.
    fs::remove_all(InRemote(componentFolder(c.digest)));
  }
}

TEST_F(ReceiveTest, HostileArchivesFailWithTheirMessageAndLeaveNothing) {
  metadata_ = PublishMetadata();
  const std::vector<FileSpec> specs = {{"source/a", "aaaa"}, {"source/b", "bbbb", true}};
  // The cases rely on this order: the inventory at index 0, source/a at 1, and source/b, the
  // executable, at 2.
  const auto members = MembersOf("sdk", specs);
  // Each call applies its change to a fresh copy of members and serializes the result, so cases do
  // not affect each other.
  const auto with = [&](const std::function<void(std::vector<Member>&)>& change) {
    auto m = members;
    change(m);
    return TarOf(m);
  };
  std::string bad_checksum = TarOf(members);
  bad_checksum[1024 + 1] ^= 1;  // in the name of the first payload header
  std::string cut = TarOf(members);
  cut.resize(1024 + 512 + 2);  // in the content of the first payload member
  struct Case {
    const char* what;
    std::string tar;  // gzip-compressed and signed as it is
    std::string error;
  } cases[] = {
      {"payload out of order", with([](auto& m) { std::swap(m[1], m[2]); }), kErrMemberDiffers},
      {"mode 0644 for an executable", with([](auto& m) { m[2].header.mode = 0644; }),
       kErrMemberDiffers},
      {"mode with file-type bits", with([](auto& m) { m[1].header.mode = 0100644; }),
       kErrMemberDiffers},
      {"a link in place of a file", with([](auto& m) {
         // A symbolic link with the expected name, pointing outside the tree, must be refused as a
         // member that differs from the inventory.
         m[1] = {{"payload/source/a", "/etc/passwd", '2', 0644, 0}, ""};
       }),
       kErrMemberDiffers},
      {"a hard link in place of a file", with([](auto& m) {
         // A hard link must be refused even though its target is another member of the same
         // archive.
         m[1] = {{"payload/source/a", "payload/source/b", '1', 0644, 0}, ""};
       }),
       kErrMemberDiffers},
      {"a folder in place of a file", with([](auto& m) {
         m[1] = {{"payload/source/a", "", '5', 0755, 0}, ""};
       }),
       kErrMemberDiffers},
      {"a contiguous file (type 7)", with([](auto& m) { m[1].header.type = '7'; }),
       kErrMemberDiffers},
      {"a link name on a regular member", with([](auto& m) { m[1].header.linkname = "x"; }),
       kErrMemberDiffers},
      {"a misnamed member", with([](auto& m) { m[1].header.name = "payload/source/../a"; }),
       kErrMemberDiffers},
      {"an extra member", with([](auto& m) {
         // A member beyond the inventory's entries gets its own error, distinct from a differing
         // member.
         m.push_back({{"payload/x", "", '0', 0644, 1}, "x"});
       }),
       kErrExtraMember},
      {"a member short of the inventory", with([](auto& m) { m.pop_back(); }), kErrArchiveEnded},
      {"other payload content", with([](auto& m) { m[1].content = "aaab"; }),
       std::string(kErrChanged) + "source/a"},
      {"inventory not first", with([](auto& m) { std::swap(m[0], m[1]); }), kErrInventoryMissing},
      {"no member at all", with([](auto& m) { m.clear(); }), kErrInventoryMissing},
      {"a non-zero byte after the end blocks", TarOf(members) + std::string(511, '\0') + "x",
       kErrTrailingContent},
      {"a bad header checksum", bad_checksum, archive::kErrTarChecksum},
      {"truncated in a member", cut, archive::kErrTarTruncated},
      {"an oversized extended header",
       with([](auto& m) { m[1].header.name = "payload/" + std::string(1 << 20, 'p'); }),
       archive::kErrTarExtension},
      {"a decompression bomb after the end blocks", TarOf(members) + std::string(70 << 20, '\0'),
       kErrExpandedBound},
  };
  // Every archive is gzipped and given a matching record, so each case gets past the download
  // checks. Cases that break the tar structure fail with the archive reader's own message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = Gz(c.tar);
    const Component record = RecordOf("sdk", specs, archive);
    auto s = Receive(record, archive);
    ASSERT_THAT(s, FailsWith(c.error));
    ExpectNothingLeft(record);
  }
}

TEST_F(ReceiveTest, RecordsAndStreamsAreProvedBeforeDecompressing) {
  metadata_ = PublishMetadata();
  const std::vector<FileSpec> specs = {{"source/a", "aaaa"}};
  // A one-file archive whose record passes every check; each case below breaks exactly one of
  // them.
  const std::string archive = Gz(TarOf(MembersOf("sdk", specs)));
  const Component good = RecordOf("sdk", specs, archive);
  Component other_digest = good;
  other_digest.digest = SHA("another inventory");
  Component other_count = good;
  other_count.files = 2;
  other_count.expandedBytes = 4;
  struct Case {
    const char* what;
    Component record;
    std::string archive;
    std::string error;
  } cases[] = {
      {"one byte longer", good, archive + "x", kErrDownloadMismatch},
      {"one byte shorter", good, archive.substr(0, archive.size() - 1), kErrDownloadMismatch},
      {"inventory of another digest",
       [&] {
         // Only the digest changes, so size and SHA-256 still match and the failure comes from the
         // inventory found in the archive.
         Component c = good;
         c.digest = SHA("x");
         return c;
       }(),
       archive, kErrInventoryDigest},
      {"not gzip", RecordOf("sdk", specs, TarOf(MembersOf("sdk", specs))),
       TarOf(MembersOf("sdk", specs)), archive::kErrGzipHeader},
      {"junk after the gzip stream", RecordOf("sdk", specs, archive + "junk"), archive + "junk",
       archive::kErrGzipHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remote_.Receive is called directly because each case carries its own record and archive.
    auto s =
        remote_.Receive(ctx_, RecipeOf({metadata_, c.record}), c.record, StringReader(c.archive));
    ASSERT_THAT(s, FailsWith(c.error));
    ExpectNothingLeft(c.record);
  }
  // An inventory that breaks its rules against the record (whose digest it has).
  const std::string two = Gz(TarOf(MembersOf("sdk", {{"source/a", "aaaa"}, {"lib/x", "x"}})));
  const Component unsafe = RecordOf("sdk", {{"source/a", "aaaa"}, {"lib/x", "x"}}, two);
  EXPECT_THAT(Receive(unsafe, two), FailsWith(kErrUnsafeInventory));
  // A record that the signed recipe does not hold.
  Component unsigned_record = good;
  // One more byte makes this record differ from the one RecipeOf signed for good.
  unsigned_record.bytes += 1;
  EXPECT_THAT(
      remote_.Receive(ctx_, RecipeOf({metadata_, good}), unsigned_record, StringReader(archive)),
      FailsWith(kErrNotSigned));
}

TEST_F(ReceiveTest, AFailedReceiptKeepsItsProvedBlobsForTheNextOne) {
  metadata_ = PublishMetadata();
  const std::vector<FileSpec> specs = {{"source/a", "aaaa"}, {"source/b", "bbbb"}};
  const auto members = MembersOf("sdk", specs);
  // A non-zero byte 600 zero bytes past the end: every payload member passes and is stored before
  // the trailing byte is found.
  const std::string bad = Gz(TarOf(members) + std::string(600, '\0') + "x");
  ASSERT_THAT(Receive(RecordOf("sdk", specs, bad), bad), FailsWith(kErrTrailingContent));
  // Both blobs remain after the failure, ready for the next receipt.
  EXPECT_EQ(RemoteListing("blobs").size(), 2u);
  const std::string good = Gz(TarOf(members));
  // The well-formed archive of the same members is then taken in as the only component.
  ASSERT_TRUE(Receive(RecordOf("sdk", specs, good), good));
  EXPECT_EQ(RemoteListing("components").size(), 1u);
}

TEST_F(ReceiveTest, CancellationLeavesNothingInPending) {
  metadata_ = PublishMetadata();
  const std::vector<FileSpec> specs = {{"source/a", std::string(600000, 'a')}};
  const std::string archive = Gz(TarOf(MembersOf("sdk", specs)));
  const Component c = RecordOf("sdk", specs, archive);
  base::Context ctx = ctx_.WithCancel();
  // The transfer is cancelled once its first piece has arrived.
  const base::ReadFunc source = [&, inner = StringReader(archive)](char* p, size_t n) mutable {
    ctx.Cancel();
    return inner(p, std::min<size_t>(n, 1000));
  };
  auto s = remote_.Receive(ctx, RecipeOf({metadata_, c}), c, source);
  // Cancellation must surface as kCanceled, not as a read or archive error.
  ASSERT_THAT(s, FailsWithCode(base::Code::kCanceled));
  ExpectNothingLeft(c);
}

TEST_F(ReceiveTest, StagedComponentsAreTakenInTogetherAndAFailedOneKeepsNoOtherOut) {
  metadata_ = PublishMetadata();
  const Component sdk = Publish("sdk", kSpecs);
  const Component tools = Publish("tools", {{"source/x", "xx"}});
  const std::vector<FileSpec> specs = {{"source/a", "aaaa"}, {"source/b", "bbbb"}};
  // bad's archive has a non-zero byte past its end, so it passes staging (its size and digest
  // match its record) and fails only when taken in.
  const std::string bad_archive = Gz(TarOf(MembersOf("bad", specs)) + std::string(600, '\0') + "x");
  const Component bad = RecordOf("bad", specs, bad_archive);
  // The recipe signs all four records, bad included.
  const Recipe recipe = RecipeOf({metadata_, sdk, bad, tools});

  // Staging proves size and digest and leaves nothing of a mismatch.
  EXPECT_THAT(remote_.StageArchive(ctx_, sdk, StringReader(ArchiveOf(sdk) + "x")),
              FailsWith(kErrDownloadMismatch));
  // A size mismatch at staging leaves no staged file in pending.
  EXPECT_TRUE(RemoteListing("pending").empty());

  std::vector<StagedArchive> staged;
  for (const Component& c : {metadata_, sdk, bad, tools}) {
    // Every component, bad included, is staged with bytes that match its record.
    auto s = remote_.StageArchive(ctx_, c, StringReader(c == bad ? bad_archive : ArchiveOf(c)));
    ASSERT_THAT(s, IsOk());
    staged.push_back(*s);
  }
  // The batch fails with bad's error, yet the loop below finds the other three taken in.
  EXPECT_THAT(remote_.ReceiveStaged(ctx_, recipe, staged), FailsWith(kErrTrailingContent));
  EXPECT_TRUE(RemoteListing("pending").empty());
  EXPECT_FALSE(fs::exists(InRemote(componentFolder(bad.digest))));
  for (const Component& c : {metadata_, sdk, tools}) {
    const std::string folder = componentFolder(c.digest);
    // The staged file became the archive; inventory and record are those of a single receipt.
    EXPECT_EQ(tmp_.ReadFile("remote/" + folder + "/archive.tar.gz"), ArchiveOf(c));
    EXPECT_EQ(tmp_.ReadFile("remote/" + folder + "/manifest.json"),
              tmp_.ReadFile("store/" + folder + "/manifest.json"));
    EXPECT_EQ(tmp_.ReadFile("remote/" + folder + "/descriptor.json"), Encode(c));
  }
  // The failed component's proved blobs stay, and the plan asks only for it.
  EXPECT_EQ(tmp_.ReadFile("remote/" + blobName(SHA("aaaa"), false)), "aaaa");
  // Only bad is still missing, so a retry needs to fetch just that archive.
  auto plan = remote_.PlanInstallation(ctx_, recipe);
  ASSERT_THAT(plan, IsOk());
  EXPECT_EQ(plan->missing, std::vector<Component>{bad});
}

TEST_F(ReceiveTest, AnInterruptedBatchIsCompletedByARetry) {
  metadata_ = PublishMetadata();
  const Component sdk = Publish("sdk", kSpecs);
  const Component tools = Publish("tools", {{"source/x", "xx"}});
  const Recipe recipe = RecipeOf({metadata_, sdk, tools});
  // A staging failure is recorded by EXPECT and an empty StagedArchive is returned, so the batch
  // still runs.
  auto stage = [&](const Component& c) {
    auto s = remote_.StageArchive(ctx_, c, StringReader(ArchiveOf(c)));
    EXPECT_THAT(s, IsOk());
    return s ? *s : StagedArchive{};
  };
  // The download broke after two components: those are taken in.
  std::vector<StagedArchive> first = {stage(metadata_), stage(sdk)};
  // A partial batch is accepted on its own: metadata and sdk are stored and only tools stays
  // missing.
  ASSERT_THAT(remote_.ReceiveStaged(ctx_, recipe, first), IsOk());
  auto plan = remote_.PlanInstallation(ctx_, recipe);
  ASSERT_THAT(plan, IsOk());
  ASSERT_EQ(plan->missing, std::vector<Component>{tools});

  // A cancelled batch leaves nothing behind; the retry then completes the store.
  base::Context cancelled = ctx_.WithCancel();
  // The context is cancelled before the call, so ReceiveStaged must fail with kCanceled and leave
  // pending empty.
  cancelled.Cancel();
  std::vector<StagedArchive> retry = {stage(tools)};
  EXPECT_THAT(remote_.ReceiveStaged(cancelled, recipe, retry),
              FailsWithCode(base::Code::kCanceled));
  EXPECT_TRUE(RemoteListing("pending").empty());
  // The cancelled call emptied pending, including the staged tools file, so tools is staged again.
  retry = {stage(tools)};
  ASSERT_THAT(remote_.ReceiveStaged(ctx_, recipe, retry), IsOk());
  EXPECT_EQ(RemoteListing("components").size(), 3u);
  EXPECT_TRUE(RemoteListing("pending").empty());
}

}  // namespace
}  // namespace compilerstore
