/*
 * Tests the portable form of a history: which member names belong to it, how strictly a manifest
 * is decoded and what it must hold, and restoring a history from exported members. RestoreTest
 * builds a source history of three revisions, the second carrying captured media, and exports it
 * into members_. Its helpers re-encode a changed manifest, replace and list the pack parts, or
 * repoint the head revision at a rewritten commit and export again. Each refusal case starts from
 * the unchanged export, breaks one thing, and checks both the error and that the target keeps no
 * history.
 */
#include "core/projecthistory/portable.h"

#include <filesystem>
#include <functional>

#include "core/projecthistory/history_testing.h"
#include "core/projecthistory/internal/scope.h"
#include "core/projecthistory/portable_pack.h"
#include "core/projecthistory/portable_testing.h"
#include "core/projecthistory/store.h"
#include "tests/support/matchers.h"

namespace projecthistory {
namespace {

namespace fs = std::filesystem;
using namespace portabletest;
using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

// A part name needs exactly five decimal digits between the prefix and .gitpack, and both kinds of
// member must sit under history/. portablePartName pads the index to five digits.
TEST(PortableTest, PortableMemberNames) {
  struct Case {
    const char* name;
    bool portable;
  };
  const Case cases[] = {{"history/revisions.json", true},
                        {"history/revisions-00000.gitpack", true},
                        {"history/revisions-99999.gitpack", true},
                        {"history/revisions-0000.gitpack", false},
                        {"history/revisions-000000.gitpack", false},
                        {"history/revisions-00000.pack", false},
                        {"history/revisions-00000xgitpack", false},
                        {"history/revisions-0000a.gitpack", false},
                        {"history/other.json", false},
                        {"revisions.json", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPortableFile(c.name), c.portable);
  }
  EXPECT_EQ(portablePartName(7), "history/revisions-00007.gitpack");
}

// A manifest whose members are those of the base but for `change` (JSON members, replacing).
std::string Manifest(std::string_view change) {
  // Fixed strings of the lengths the manifest expects: 64 characters for revision ids and SHA-256
  // digests, 40 for Git object ids.
  const std::string rev(64, 'a'), commit(40, 'c'), blob(40, 'b'), sha(64, 'd');
  json::Value m = Json(R"({"formatVersion":1,"projectId":"p1","head":")" + rev +
                       R"(","revisions":{")" + rev + R"(":")" + commit + R"("},"objects":[)" +
                       R"({"hash":")" + blob + R"(","type":"blob","bytes":3,"sha256":")" + sha +
                       R"("},{"hash":")" + commit + R"(","type":"commit","bytes":9,"sha256":")" +
                       sha + R"("}],"parts":[{"name":"history/revisions-00000.gitpack",)" +
                       R"("bytes":5,"sha256":")" + sha + R"("}]})");
  // Each member of change replaces or adds the top-level member of that key; an empty change keeps
  // the base as is.
  if (!change.empty()) {
    const json::Value changes = Json("{" + std::string(change) + "}");
    for (const json::Member& member : changes.Obj()) {
      m.Obj().Set(member.Key(), member.value);
    }
  }
  return *json::Write(m);
}

// `text` with the first `member` written twice.
std::string Twice(std::string text, std::string_view member) {
  // The copy is inserted before the first occurrence, so one object holds the same key twice.
  return text.insert(text.find(member), std::string(member) + ",");
}

TEST(PortableTest, ManifestIsDecodedStrictlyAndChecked) {
  const std::string rev(64, 'a'), sha(64, 'd');
  auto objects = [&](std::string_view entries) {
    return R"("objects":[)" + std::string(entries) + "]";
  };
  auto object = [&](std::string_view hash, std::string_view type, std::string_view bytes) {
    return R"({"hash":")" + std::string(hash) + R"(","type":")" + std::string(type) +
           R"(","bytes":)" + std::string(bytes) + R"(,"sha256":")" + sha + R"("})";
  };
  const std::string b1(40, '1'), b2(40, '2');
  std::string many_origins = R"("origins":[)";
  // Builds 1025 distinct origins, o0 through o1024, which the decoder refuses as too many.
  for (int i = 0; i < 1025; ++i) many_origins += (i ? ",\"o" : "\"o") + std::to_string(i) + "\"";
  many_origins += "]";
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // nullptr: decoded
  };
  const Case cases[] = {
      {"base", Manifest(""), nullptr},
      {"origins", Manifest(R"("origins":["p0","q"])"), nullptr},
      {"unknown member", Manifest(R"("extra":1)"), kInvalidPortable},
      {"format 2", Manifest(R"("formatVersion":2)"), kInvalidPortable},
      {"second value", Manifest("") + " {}", kInvalidPortable},
      {"member twice", R"({"projectId":"p9",)" + Manifest("").substr(1), kInvalidPortable},
      {"object member twice", Twice(Manifest(""), R"("type":"blob")"), kInvalidPortable},
      {"unknown object member",
       Manifest(objects(R"({"hash":")" + b1 + R"(","type":"blob","bytes":1,"sha256":")" + sha +
                        R"(","x":1})")),
       kInvalidPortable},
      {"bytes as text", Manifest(objects(object(b1, "blob", "\"1\""))), kInvalidPortable},
      {"bad project", Manifest(R"("projectId":"-p")"), kInvalidPortable},
      {"head upper case", Manifest(R"("head":")" + std::string(64, 'A') + "\""), kInvalidPortable},
      {"no objects", Manifest(R"("objects":[])"), kInvalidPortable},
      {"no revisions", Manifest(R"("revisions":{})"), kInvalidPortable},
      {"no parts", Manifest(R"("parts":[])"), kInvalidPortable},
      {"revision key", Manifest(R"("revisions":{"x":")" + b1 + R"("},"head":"x")"),
       kInvalidPortable},
      {"revision value",
       Manifest(R"("revisions":{")" + rev + R"(":")" + std::string(40, 'C') + "\"}"),
       kInvalidRevisionReference},
      {"revision value not text", Manifest(R"("revisions":{")" + rev + R"(":1})"),
       kInvalidPortable},
      {"head not published", Manifest(R"("head":")" + std::string(64, 'e') + "\""),
       kHeadNotPublished},
      {"object hash", Manifest(objects(object("zz", "blob", "1"))), kInvalidObjectInventory},
      {"object twice", Manifest(objects(object(b1, "blob", "1") + "," + object(b1, "blob", "1"))),
       kInvalidObjectInventory},
      {"object type", Manifest(objects(object(b1, "tag", "1"))), kInvalidObjectInventory},
      {"object negative", Manifest(objects(object(b1, "blob", "-1"))), kInvalidObjectInventory},
      {"object of 32 MiB", Manifest(objects(object(b1, "blob", "33554432"))), nullptr},
      {"object over 32 MiB", Manifest(objects(object(b1, "blob", "33554433"))),
       kInvalidObjectInventory},
      {"objects over 2 GiB", Manifest(objects([&] {
         // 65 blobs, each exactly at the 32 MiB limit, claim 2181038080 bytes in all, more than
         // the 2147483648 of 2 GiB.
         std::string list;
         for (int i = 0; i < 65; ++i) {
           char hash[41];
           // %040x pads the index to 40 hex digits, so each hash is distinct and well formed.
           std::snprintf(hash, sizeof hash, "%040x", i);
           list += (i ? "," : "") + object(hash, "blob", "33554432");
         }
         return list;
       }())),
       kInventoryExceedsLimit},
      {"origin equal to the project", Manifest(R"("origins":["p1"])"), kInvalidOriginInventory},
      {"origin twice", Manifest(R"("origins":["a","a"])"), kInvalidOriginInventory},
      {"origin pattern", Manifest(R"("origins":["a b"])"), kInvalidOriginInventory},
      {"1025 origins", Manifest(many_origins), kTooManyOrigins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decodePortable(c.text);
    if (c.want == nullptr) {
      ASSERT_THAT(m, IsOk());
      // A manifest that decodes must re-encode to text that decodes again to the same encoding, so
      // encoding is stable for every accepted manifest.
      auto again = decodePortable(encodePortable(*m));
      ASSERT_THAT(again, IsOk());
      EXPECT_EQ(encodePortable(*again), encodePortable(*m));
    } else {
      EXPECT_THAT(m, FailsWith(c.want));
    }
  }
  (void)b2;
}

// The fixture's source history has a plain first revision, a second with a media file and its
// thumbnail, and a third on top. SetUp exports it once into members_, which each case then
// changes.
class RestoreTest : public HistoryTest {
 protected:
  void SetUp() override {
    source_ = Open("p1");
    ASSERT_TRUE(source_);
    auto first = Publish(*source_, Doc("p1"));
    ASSERT_THAT(first, IsOk());
    std::map<std::string, File> files{{"media/a.png", {7, digest("image a")}},
                                      {"media/a-t.png", {7, digest("thumb a")}}};
    // The read callback returns each media file's bytes by name; both contents are 7 bytes,
    // matching the sizes in files.
    auto snapshot = source_->CaptureMedia(
        Json(R"([{"id":"0b7c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d","filename":"a.png",)"
             R"("thumbnailFilename":"a-t.png"}])"),
        files, [](std::string_view name) -> base::Result<std::string> {
          return name == "media/a.png" ? "image a" : "thumb a";
        });
    ASSERT_THAT(snapshot, IsOk());
    // The media revision is made on the first and the third is published on it, so it is second in
    // a walk from the head, as entries[1] below.
    auto second = source_->PrepareMedia(Doc("p1", "Linea 2"), std::nullopt, *snapshot,
                                        first->entry.id, "", "push");
    ASSERT_THAT(second, IsOk());
    auto third = Publish(*source_, Doc("p1", "Linea 3"), second->entry.id);
    ASSERT_THAT(third, IsOk());
    head_ = third->entry.id;
    // Keeps the Git commit of the head revision for RewriteHead to start from.
    ASSERT_EQ(git_oid_fromstr(&head_commit_, third->entry.gitCommit.c_str()), 0);
    members_ = ExportPortable(*source_, head_);
  }

  // The manifest of members_ decoded, changed by `change` and written back.
  void EditManifest(const std::function<void(Portable&)>& change) {
    // A decode failure stops the helper before change runs; on success the manifest member is
    // replaced by the re-encoded text.
    auto m = decodePortable(members_[kManifestMember]);
    ASSERT_THAT(m, IsOk());
    change(*m);
    members_[kManifestMember] = encodePortable(*m);
  }
  // Replaces the pack by `pack`, cut into parts of 8 MiB.
  void SetPack(const std::string& pack) {
    std::vector<std::string> parts;
    // Every part but the last is exactly kPartBytes long; a pack of kPartBytes + 1 bytes gives two
    // parts, the second one byte.
    for (size_t at = 0; at < pack.size(); at += kPartBytes)
      parts.push_back(pack.substr(at, kPartBytes));
    SetParts(parts);
  }
  // Replaces the parts by `parts`, in this order, and lists them in the manifest.
  void SetParts(const std::vector<std::string>& parts) {
    EditManifest([&](Portable& m) {
      // All members but the manifest are dropped before the new parts go in, so no old part
      // outlives the new list.
      std::erase_if(members_, [](const auto& e) { return e.first != kManifestMember; });
      m.parts.clear();
      for (const std::string& part : parts) {
        // Each part is named by its index and listed with the byte count and digest of exactly the
        // bytes stored under that name.
        m.parts.push_back(
            {portablePartName(m.parts.size()), static_cast<int64_t>(part.size()), digest(part)});
        members_[m.parts.back().name] = part;
      }
    });
  }
  // Points the head revision at a commit like its own whose tree `change` makes of the head's,
  // and exports the history again.
  void RewriteHead(const std::function<void(git_treebuilder*)>& change) {
    git_repository* repo = source_->repo();
    git_commit* raw = nullptr;
    // The new commit keeps the head's first parent and takes a tree that change makes from the
    // head's. The reference named after head_ then moves to it, so the revision id stays while its
    // content differs.
    ASSERT_EQ(git_commit_lookup(&raw, repo, &head_commit_), 0);
    Commit head(raw);
    ASSERT_EQ(git_commit_parent(&raw, head.get(), 0), 0);
    Commit parent(raw);
    git_tree* tree_raw = nullptr;
    ASSERT_EQ(git_commit_tree(&tree_raw, head.get()), 0);
    Tree tree(tree_raw);
    git_treebuilder* builder_raw = nullptr;
    ASSERT_EQ(git_treebuilder_new(&builder_raw, repo, tree.get()), 0);
    TreeBuilder builder(builder_raw);
    change(builder.get());
    git_oid tree_id;
    ASSERT_EQ(git_treebuilder_write(&tree_id, builder.get()), 0);
    auto made = source_->gitCommit(tree_id, parent.get(), "", 1700000000, {});
    ASSERT_THAT(made, IsOk());
    ASSERT_THAT(source_->gitReference(std::string(kRevisionRefs) + head_, *made), IsOk());
    members_ = ExportPortable(*source_, head_);
  }

  base::Result<Restored> Restore() {
    // Restores into the fixture's target directory from the current members.
    return RestorePortable(target_.path(), OpenMembers(members_));
  }
  // Nothing of a history is left in the target directory.
  void ExpectNothingLeft() { EXPECT_FALSE(fs::exists(target_.Join(kPrivateFolder))); }

  std::unique_ptr<Store> source_;
  std::string head_;
  git_oid head_commit_;
  Members members_;
  testsupport::TempDir target_;
};

TEST_F(RestoreTest, ARestoredHistoryReadsAsTheOriginal) {
  auto restored = Restore();
  ASSERT_THAT(restored, IsOk());
  EXPECT_EQ(restored->head, head_);
  Store& store = *restored->store;
  auto page = store.Entries(head_, 10);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_THAT(store.MediaBytes(page->entries[1].id, "media/a-t.png"), HasValue("thumb a"));
  auto original = source_->Read(head_);
  auto copy = store.Read(head_);
  ASSERT_THAT(copy, IsOk());
  EXPECT_EQ(*json::Write(copy->document), *json::Write(original->document));
  // After a successful restore no incoming pack file remains.
  EXPECT_FALSE(fs::exists(target_.Join(std::string(kRevisionsFolder) + "/" + kIncomingPack)));
  EXPECT_EQ(target_.ReadFile(std::string(kRevisionsFolder) + "/scope.json"),
            R"({"formatVersion":1,"projectId":"p1","origins":[]})");
  // The restored pack and references compact like any others.
  ASSERT_THAT(store.compactWhen(true), IsOk());
  // The image is read after compaction, so the compacted store must still hold it.
  EXPECT_THAT(store.MediaBytes(page->entries[1].id, "media/a.png"), HasValue("image a"));
  ASSERT_THAT(store.Close(), IsOk());
  // After Close, git fsck --strict --no-dangling must exit 0 over the restored repository: no
  // object is broken and none is left unreachable.
  EXPECT_EQ(RunGit({"--git-dir=" + target_.Join(kRevisionsFolder) + "/git", "fsck", "--strict",
                    "--no-dangling"})
                .status,
            0);
}

TEST_F(RestoreTest, ManifestOf32MiBIsRead) {
  // Padding with spaces to exactly kManifestLimit bytes still restores; one space more is refused.
  // The second attempt uses a fresh directory, since target_ now holds the first restore.
  std::string& manifest = members_[kManifestMember];
  manifest.append(kManifestLimit - manifest.size(), ' ');
  EXPECT_THAT(Restore(), IsOk());
  manifest += ' ';
  testsupport::TempDir other;
  EXPECT_THAT(RestorePortable(other.path(), OpenMembers(members_)), FailsWith(kInvalidManifest));
}

TEST_F(RestoreTest, HostileOrDamagedHistoriesAreRefusedAndLeaveNothing) {
  // The exported parts joined into one pack, for the cases that cut it anew.
  const std::string pack = JoinedPack(members_);
  const Members original = members_;
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string want;
  };
  const Case cases[] = {
      {"manifest missing", [&] { members_.erase(kManifestMember); },
       "missing portable history member"},
      {"manifest undecodable", [&] { members_[kManifestMember] += "{}"; }, kInvalidPortable},
      {"head not published",
       [&] { EditManifest([](Portable& m) { m.head = std::string(64, 'f'); }); },
       kHeadNotPublished},
      {"part out of order",
       [&] {
         // The only part is renamed to index 1 and its bytes stored under that name, so the list
         // no longer starts at part 0.
         EditManifest([](Portable& m) { m.parts[0].name = portablePartName(1); });
         members_[portablePartName(1)] = members_[portablePartName(0)];
       },
       kInvalidPackPart},
      {"short part before the last",
       [&] {
         // A 5-byte part ahead of a full one: only the last part may be short.
         SetParts({"12345", std::string(kPartBytes, 'x')});
       },
       kInvalidPackPart},
      {"part over 8 MiB", [&] { SetParts({std::string(kPartBytes + 1, 'x')}); }, kInvalidPackPart},
      // Parts that pass their checks, of a pack that is none.
      {"parts of 8 MiB and 5 bytes",
       [&] {
         // Sizes and digests agree with the manifest, so only the pack scan, which finds no pack
         // header, can refuse these.
         SetParts({std::string(kPartBytes, 'x'), "12345"});
       },
       kInvalidPackHeader},
      {"one part of 8 MiB", [&] { SetParts({std::string(kPartBytes, 'x')}); }, kInvalidPackHeader},
      {"part missing", [&] { members_.erase(portablePartName(0)); },
       "missing portable history member"},
      {"part one byte longer", [&] { members_[portablePartName(0)] += "x"; }, kPackChecksumDiffers},
      {"part of other bytes", [&] { members_[portablePartName(0)].back() ^= 1; },
       kPackChecksumDiffers},
      {"truncated pack", [&] { SetPack(pack.substr(0, pack.size() - 30)); }, kTruncatedPack},
      {"bytes after the pack", [&] { SetPack(pack + "x"); }, kTrailingPackData},
      {"one object more in the manifest",
       [&] {
         // The manifest lists one object more than the pack holds, so the pack's count no longer
         // matches.
         EditManifest([](Portable& m) {
           m.objects.insert(m.objects.begin(),
                            {std::string(40, '0'), "blob", 1, std::string(64, '0')});
         });
       },
       kUnexpectedPackCount},
      {"delta chain of 65",
       [&] {
         std::string chain;
         {
           // A blob and 65 chained deltas, 66 objects. The manifest gets 66 entries with distinct
           // hashes, so the count agrees and the depth is what fails.
           PackWriter w(66);
           std::string content = "base";
           size_t at = w.Whole(kPackBlob, content);
           for (int i = 0; i < 65; ++i) {
             at = w.Delta(at, AppendDelta(content.size(), "+"));
             content += "+";
           }
           chain = w.Finish();
         }
         EditManifest([](Portable& m) {
           m.objects.resize(66, m.objects.back());
           for (size_t i = 0; i < m.objects.size(); ++i) {
             char hash[41];
             std::snprintf(hash, sizeof hash, "%040zx", i);
             m.objects[i].hash = hash;
           }
         });
         SetPack(chain);
       },
       kInvalidDeltaParent},
      {"objects out of order",
       [&] { EditManifest([](Portable& m) { std::swap(m.objects[0], m.objects[1]); }); },
       kNotClosedGraph},
      {"a stray blob",
       [&] {
         // A blob is written into the source repository while the lease is held, and the history
         // is then exported again.
         auto held = source_->TakeLease();
         ASSERT_THAT(source_->gitBlob("stray"), IsOk());
         members_ = ExportPortable(*source_, head_);
       },
       kNotClosedGraph},
      {"a revision the walk does not reach",
       [&] {
         EditManifest([&](Portable& m) {
           // Whichever of the first and last revision keys is not the head becomes the head, so a
           // revision is listed that the walk from it does not reach.
           m.head = m.revisions.begin()->first == head_ ? m.revisions.rbegin()->first
                                                        : m.revisions.begin()->first;
         });
       },
       kNotClosedGraph},
      {"another project's revisions",
       [&] { EditManifest([](Portable& m) { m.projectId = "p2"; }); }, kCorruptRevision},
      {"extra file in a revision",
       [&] {
         RewriteHead([&](git_treebuilder* b) {
           auto blob = source_->gitBlob("extra");
           ASSERT_THAT(blob, IsOk());
           // Adds a blob named extra.txt at the top of the head's tree.
           git_treebuilder_insert(nullptr, b, "extra.txt", &*blob, GIT_FILEMODE_BLOB);
         });
       },
       kNonAuthoringData},
      {"folder \"files\" in a revision without media",
       [&] {
         RewriteHead([&](git_treebuilder* b) {
           // A folder files holding the record file's blob as a.png, in a revision that has no
           // media.
           auto tree = source_->gitTree(
               {{"a.png", *git_tree_entry_id(git_treebuilder_get(b, kRecordFile))}});
           ASSERT_THAT(tree, IsOk());
           git_treebuilder_insert(nullptr, b, "files", &*tree, GIT_FILEMODE_TREE);
         });
       },
       kNonAuthoringData},
      // The revision is read before its tree is walked: a document it cannot read fails there.
      {"executable document",
       [&] {
         RewriteHead([&](git_treebuilder* b) {
           // Same blob under the same name, now with the executable mode.
           git_oid id = *git_tree_entry_id(git_treebuilder_get(b, kProjectFile));
           git_treebuilder_insert(nullptr, b, kProjectFile, &id, GIT_FILEMODE_BLOB_EXECUTABLE);
         });
       },
       kCorruptDocument},
      {"revision without its document",
       [&] { RewriteHead([](git_treebuilder* b) { git_treebuilder_remove(b, kProjectFile); }); },
       kCorruptDocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the untouched export, so no damage carries over to the next.
    members_ = original;
    c.damage();
    auto restored = RestorePortable(target_.path(), OpenMembers(members_));
    EXPECT_THAT(restored, FailsWith(c.want));
    // Whatever the failure, the private folder must not exist afterwards.
    ExpectNothingLeft();
  }
}

TEST_F(RestoreTest, OriginsLetACopyKeepItsEarlierHistory) {
  // Renamed to p2 with p1 as its origin, the history restores although its revisions were made
  // under p1. The document read back carries p2 as its id, and scope.json records the origin.
  EditManifest([](Portable& m) {
    m.projectId = "p2";
    m.origins = {"p1"};
  });
  auto restored = Restore();
  ASSERT_THAT(restored, IsOk());
  auto copy = restored->store->Read(head_);
  ASSERT_THAT(copy, IsOk());
  EXPECT_EQ(copy->document.Find("id")->Str(), "p2");
  EXPECT_EQ(target_.ReadFile(std::string(kRevisionsFolder) + "/scope.json"),
            R"({"formatVersion":1,"projectId":"p2","origins":["p1"]})");
}

TEST_F(RestoreTest, AFailureKeepsAHistoryThatWasThere) {
  {
    // A history of p1 is created in the target and closed before any restore is tried.
    auto existing = open(target_.path(), "p1", true);
    ASSERT_THAT(existing, IsOk());
    ASSERT_THAT((*existing)->Close(), IsOk());
  }
  const Members original = members_;
  members_[portablePartName(0)] += "x";
  EXPECT_THAT(Restore(), FailsWith(kPackChecksumDiffers));

  // A delta the scan lets through (its instructions are the library's to check) and the
  // library refuses: nothing of it stays among the packs.
  members_ = original;
  PackWriter w(2);
  // A blob abc and a delta stating base 3 and result 3, followed by a single zero byte; the sizes
  // satisfy the scan.
  w.Delta(w.Whole(kPackBlob, "abc"), DeltaVarint(3) + DeltaVarint(3) + std::string(1, '\0'));
  EditManifest([](Portable& m) {
    // The manifest keeps two object entries, the second renamed, so its count agrees with the
    // two-object pack.
    m.objects.resize(2);
    m.objects[1].hash = std::string(40, 'f');
  });
  SetPack(w.Finish());
  // Only the error code is checked, since the refusal comes from the Git library.
  EXPECT_THAT(Restore(), testsupport::FailsWithCode(base::Code::kUnknown));

  // The existing repository remains, no incoming pack is left, and its pack folder is empty.
  EXPECT_TRUE(fs::exists(target_.Join(kRevisionsFolder) + "/git/HEAD"));
  EXPECT_FALSE(fs::exists(target_.Join(std::string(kRevisionsFolder) + "/" + kIncomingPack)));
  EXPECT_TRUE(fs::is_empty(target_.Join(kRevisionsFolder) + "/git/objects/pack"));

  // The history that was there takes the references one by one.
  members_ = original;
  auto restored = Restore();
  ASSERT_THAT(restored, IsOk());
  EXPECT_THAT(restored->store->Entries(head_, 10), IsOk());
  EXPECT_FALSE(fs::exists(target_.Join(kRevisionsFolder) + "/git/packed-refs"));
}

}  // namespace
}  // namespace projecthistory
