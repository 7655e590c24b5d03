#include "core/projecthistory/internal/odb.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/projecthistory/damage_testing.h"
#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/store.h"
#include "gtest/gtest.h"
#include "tests/support/matchers.h"

namespace projecthistory {
namespace {

// `raw` as one zlib stream.
std::string Deflate(std::string_view raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), raw.size(), Z_BEST_SPEED),
            Z_OK);
  out.resize(size);
  return out;
}

// The content InflateLoose gives for `stored`, or its failure.
base::Result<std::pair<LooseObject, std::string>> Inflate(std::string_view stored) {
  std::string content;
  auto object = InflateLoose(stored, [&](size_t n) {
    content.assign(n + 1, '\0');
    return content.data();
  });
  if (!object) return std::unexpected(object.error());
  content.resize(object->size);
  return std::pair{*object, content};
}

TEST(LooseObjectTest, WholeObjectsInflate) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("abcdefgh"[i * 7 % 8]);
  struct Case {
    const char* name;
    std::string raw;
    git_object_t type;
    std::string content;
  } cases[] = {
      {"blob", std::string("blob 6\0hello\n", 13), GIT_OBJECT_BLOB, "hello\n"},
      {"empty blob", std::string("blob 0\0", 7), GIT_OBJECT_BLOB, ""},
      {"tree", std::string("tree 3\0abc", 10), GIT_OBJECT_TREE, "abc"},
      {"commit", std::string("commit 1\0x", 10), GIT_OBJECT_COMMIT, "x"},
      {"tag", std::string("tag 1\0y", 7), GIT_OBJECT_TAG, "y"},
      {"large", "blob " + std::to_string(big.size()) + std::string(1, '\0') + big, GIT_OBJECT_BLOB,
       big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = Deflate(c.raw);
    auto got = Inflate(stored);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->first.type, c.type);
    EXPECT_EQ(got->second, c.content);
    auto header = InflateLoose(stored);
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->type, c.type);
    EXPECT_EQ(header->size, c.content.size());
  }
}

TEST(LooseObjectTest, DamageFailsTheRead) {
  std::string content;
  for (int i = 0; i < 400; ++i) content += "riga " + std::to_string(i * 7919 % 1000) + "\n";
  const auto loose = [&](std::string_view header, std::string_view body) {
    return Deflate(std::string(header) + std::string(1, '\0') + std::string(body));
  };
  const std::string stored = loose("blob " + std::to_string(content.size()), content);
  std::string flipped = stored;
  flipped[flipped.size() / 2] ^= 0x5a;
  struct Case {
    const char* name;
    std::string stored;
    bool header_reads;  // the header alone still reads
  } cases[] = {
      {"empty file", "", false},
      {"first byte only", stored.substr(0, 1), false},
      {"cut in half", stored.substr(0, stored.size() / 2), true},
      {"checksum cut off", stored.substr(0, stored.size() - 4), true},
      {"one byte short", stored.substr(0, stored.size() - 1), true},
      {"a byte after the stream", stored + "x", true},
      {"a second stream after the first", stored + stored, true},
      {"a byte flipped", flipped, true},
      {"stated size one more", loose("blob " + std::to_string(content.size() + 1), content), true},
      {"stated size one less", loose("blob " + std::to_string(content.size() - 1), content), true},
      {"stated size past what the bytes can hold", loose("blob 999999999999", content), true},
      {"stated size past 64 bits", loose("blob 99999999999999999999", content), false},
      {"unknown type", loose("blub 3", "abc"), false},
      {"delta type", loose("ofs-delta 3", "abc"), false},
      {"no space", loose("blob3", "abc"), false},
      {"no size", loose("blob ", "abc"), false},
      {"signed size", loose("blob +3", "abc"), false},
      {"size with letters", loose("blob 3x", "abc"), false},
      {"no end of header in 64 bytes", Deflate("blob " + std::string(70, '1')), false},
      {"not compressed", "blob 3" + std::string(1, '\0') + "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool placed = false;
    std::string content_out;
    auto whole = InflateLoose(c.stored, [&](size_t n) {
      placed = true;
      // Never more than the bytes could expand to.
      EXPECT_LE(n, c.stored.size() * 1032);
      content_out.assign(n + 1, '\0');
      return content_out.data();
    });
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().message, kCorruptLooseObject);
    EXPECT_EQ(InflateLoose(c.stored).has_value(), c.header_reads);
    if (std::string_view(c.name).starts_with("stated size past")) {
      EXPECT_FALSE(placed);
    }
  }
}

namespace fs = std::filesystem;
using testsupport::HasValue;
using testsupport::IsOk;

// A history whose project "p1" holds one revision and one collaboration version; the tests damage
// its objects as a disk fault or a killed copy would, and every read must then fail, promptly.
class DamagedHistoryTest : public OpenHistoryTest {
 protected:
  void SetUp() override {
    OpenHistoryTest::SetUp();
    auto p = Publish(*store_, Doc("p1"), "", "Anna");
    ASSERT_THAT(p, IsOk());
    revision_ = p->entry;
    std::string note;
    for (int i = 0; i < 2000; ++i) note += std::to_string(i * 7919 % 10007) + " ";
    source_ = R"({"project":{"id":"p1"},"note":")" + note + "\"}";
    version_ = digest(source_);
    ASSERT_THAT(store_->SaveCollaborationVersion(version_, source_, "", p->entry.id), IsOk());
    ASSERT_THAT(store_->Close(), IsOk());
    store_.reset();
  }

  // What a store opened afresh reads of the version.
  base::Result<std::string> ReadVersion() {
    return WithinDeadline([this]() -> base::Result<std::string> {
      auto s = open(project(), "p1", false);
      if (!s) return std::unexpected(s.error());
      auto bytes = (*s)->ReadCollaborationVersion(version_);
      (void)(*s)->Close();
      return bytes;
    });
  }
  // A forced compaction by a store opened afresh.
  base::Status Compact() {
    return WithinDeadline([this]() -> base::Status {
      auto s = open(project(), "p1", false);
      if (!s) return std::unexpected(s.error());
      auto done = (*s)->compactWhen(true);
      (void)(*s)->Close();
      return done;
    });
  }

  Entry revision_;
  std::string source_, version_;
};

TEST_F(DamagedHistoryTest, DamagedLooseObjectsFailEveryRead) {
  const std::string path = LooseObjectFile(GitDir(), BlobId(source_));
  const std::string stored = Content(path);
  ASSERT_GT(stored.size(), 100u);
  std::string flipped = stored;
  flipped[stored.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in half", stored.substr(0, stored.size() / 2)},
      {"empty", ""},
      {"a byte after the stream", stored + "\n"},
      {"a byte flipped", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overwrite(path, c.bytes);
    EXPECT_FALSE(ReadVersion().has_value());
    // Compaction reads every object: it stops at the damaged one and removes nothing.
    EXPECT_FALSE(Compact().has_value());
    EXPECT_TRUE(fs::exists(path));
    Overwrite(path, stored);
    EXPECT_THAT(ReadVersion(), HasValue(source_));
  }
}

TEST_F(DamagedHistoryTest, DamagedPacksFailEveryRead) {
  ASSERT_THAT(Compact(), IsOk());
  const std::string pack_path = PackFile(GitDir(), ".pack"), idx_path = PackFile(GitDir(), ".idx");
  ASSERT_FALSE(pack_path.empty());
  const std::string pack = Content(pack_path), idx = Content(idx_path);
  ASSERT_THAT(ReadVersion(), HasValue(source_));

  // A byte in the middle of the version's own object.
  const auto object = PackedObject(idx, pack.size(), BlobId(source_));
  ASSERT_TRUE(object);
  std::string flipped = pack;
  flipped[(object->first + object->second) / 2] ^= 0x20;

  // An index entry pointing past the pack, under a checksum made for it.
  const size_t offsets = IndexOffsets(idx);
  std::string far = idx;
  far.replace(offsets, 4, "\x7f\xff\xff\xf0", 4);
  unsigned int n = 0;
  EVP_Digest(far.data(), far.size() - 20,
             reinterpret_cast<unsigned char*>(far.data() + far.size() - 20), &n, EVP_sha1(),
             nullptr);
  std::string offset_flipped = idx;
  offset_flipped[offsets + 1] ^= 0x40;  // what the library would read out of bounds with

  struct Case {
    const char* name;
    std::string pack, idx;
    const char* message;  // null: the library's own failure
  } cases[] = {
      {"pack cut in half", pack.substr(0, pack.size() / 2), idx, kCorruptPack},
      {"pack one byte short", pack.substr(0, pack.size() - 1), idx, kCorruptPack},
      {"a byte of the version flipped in the pack", flipped, idx, nullptr},
      {"index offset byte flipped", pack, offset_flipped, kCorruptPack},
      {"index offset past the pack", pack, far, kCorruptPack},
      {"index cut short", pack, idx.substr(0, idx.size() - 1), kCorruptPack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overwrite(pack_path, c.pack);
    Overwrite(idx_path, c.idx);
    auto read = ReadVersion();
    ASSERT_FALSE(read.has_value());
    if (c.message != nullptr) {
      EXPECT_EQ(read.error().message, c.message);
    }
    Overwrite(pack_path, pack);
    Overwrite(idx_path, idx);
    EXPECT_THAT(ReadVersion(), HasValue(source_));
  }

  // A multi-pack index, which the history never writes, is never read.
  std::ofstream(GitDir() + "/objects/pack/multi-pack-index", std::ios::binary) << "MIDX garbage";
  EXPECT_THAT(ReadVersion(), HasValue(source_));
}

// The history and a store of it that another server sharing the collaboration folder opened: it
// reaches the folder by a path of its own, so it shares none of this process's state of the folder
// (lock and generation), and its compactions make no store opened here reopen its repository.
class CompactedElsewhereTest : public DamagedHistoryTest {
 protected:
  void SetUp() override {
    DamagedHistoryTest::SetUp();
    fs::create_directory_symlink(project(), elsewhere_.Join("project"));
    auto s = open(elsewhere_.Join("project"), "p1", false);
    ASSERT_THAT(s, IsOk());
    other_ = std::move(*s);
  }

  testsupport::TempDir elsewhere_;
  std::unique_ptr<Store> other_;  // the other server's store
};

TEST_F(CompactedElsewhereTest, ReadsFindWhatAnotherServerPackedSinceTheyOpened) {
  // When the reader opens, the first revision and the version lie in a pack, the second loose.
  ASSERT_THAT(other_->compactWhen(true), IsOk());
  auto second = Publish(*other_, Doc("p1", "Linea 2"), revision_.id);
  ASSERT_THAT(second, IsOk());
  auto reader = Open();
  ASSERT_TRUE(reader);
  ASSERT_NE(&reader->state(), &other_->state());
  const uint64_t generation = reader->state().generation;

  // One new pack of everything: the pack the reader joined and the loose objects go.
  ASSERT_THAT(other_->compactWhen(true), IsOk());
  const std::string counted = Git({"count-objects", "-v"}).out;
  ASSERT_NE(counted.find("count: 0\n"), std::string::npos) << counted;
  ASSERT_NE(counted.find("packs: 1\n"), std::string::npos) << counted;

  EXPECT_THAT(reader->ReadCollaborationVersion(version_), HasValue(source_));
  for (const Entry& e : {revision_, second->entry}) {
    auto read = reader->Read(e.id);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->entry.fields.document, e.fields.document);
    EXPECT_EQ(read->entry.gitCommit, e.gitCommit);
  }
  // The reader never reopened its repository: it found the new pack itself.
  EXPECT_EQ(reader->state().generation, generation);
}

TEST_F(CompactedElsewhereTest, ACompactionKeepsWhatAnotherServerPacked) {
  auto reader = Open();
  ASSERT_TRUE(reader);
  ASSERT_THAT(other_->compactWhen(true), IsOk());
  // The reader's own compaction packs the other server's pack too before it removes it.
  ASSERT_THAT(reader->compactWhen(true), IsOk());
  EXPECT_EQ(Git({"fsck", "--strict"}).status, 0);
  EXPECT_THAT(ReadVersion(), HasValue(source_));
  auto fresh = Open();
  ASSERT_TRUE(fresh);
  EXPECT_THAT(fresh->Read(revision_.id), IsOk());
}

TEST_F(CompactedElsewhereTest, ADamagedNewPackIsRefusedUntilMended) {
  struct Case {
    const char* name;
    const char* file;  // the file of the new pack that is damaged
    std::function<std::string(const std::string&)> damage;
  } cases[] = {
      {"index cut short", ".idx", [](const std::string& b) { return b.substr(0, b.size() - 1); }},
      {"pack cut in half", ".pack", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
  };
  std::string parent = revision_.id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = Open();
    ASSERT_TRUE(reader);
    auto p = Publish(*other_, Doc("p1", c.name), parent);
    ASSERT_THAT(p, IsOk());
    ASSERT_THAT(other_->compactWhen(true), IsOk());
    const std::string path = PackFile(GitDir(), c.file);
    const std::string good = Content(path);
    Overwrite(path, c.damage(good));
    auto refused = reader->Read(p->entry.id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, kCorruptPack);
    // The damage is not remembered: once mended, the pack joins at the next miss.
    Overwrite(path, good);
    auto read = reader->Read(p->entry.id);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->entry.fields.document, p->entry.fields.document);
    parent = p->entry.id;
  }
}

}  // namespace
}  // namespace projecthistory
