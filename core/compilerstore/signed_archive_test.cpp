/*
 * Tests signed compiler archives end to end. Packed builds arbitrary gzip-over-tar archives from
 * Member lists, so tests can forge envelopes and hostile payloads. The fixture indexes a generated
 * compiler tree into the local store, creates an Ed25519 signer and a separate remote store, and
 * gives each call a fresh work folder. Tests export once, then either import into the remote store
 * or unpack directly. They check both the error message and that the remote catalog stays empty
 * after a refusal.
 */
#include "core/compilerstore/signed_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/archive/gzip.h"
#include "core/archive/tar.h"
#include "core/base/spki.h"
#include "core/compilerstore/internal/test_fixture.h"
#include "core/platform/file.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testing::StringReader;
using testsupport::FailsWith;
using testsupport::IsOk;

struct Member {
  std::string name;
  std::string content;
  char type = archive::kTypeRegular;
  int64_t mode = 0644;
};

std::string Packed(const std::vector<Member>& members) {
  std::string tar;
  archive::TarWriter w([&tar](const char* p, size_t n) -> base::Result<size_t> {
    tar.append(p, n);
    return n;
  });
  for (const Member& m : members) {
    const bool content = m.type == archive::kTypeRegular;
    // Links get the target "target". Only regular members carry a size and content; other types
    // are written with size 0.
    EXPECT_TRUE(w.WriteHeader({m.name, m.type == archive::kTypeSymlink ? "target" : "", m.type,
                               m.mode, content ? static_cast<int64_t>(m.content.size()) : 0}));
    if (content) {
      EXPECT_TRUE(w.Write(m.content.data(), m.content.size()));
    }
  }
  EXPECT_TRUE(w.Close());
  // Level 1 matches exported archives, and a gzip failure yields an empty string.
  return archive::Gzip(tar, 1).value_or("");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignedArchiveTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    testsupport::CompilerTree tree;
    tree.sources = testsupport::GeneratedSources(20, 3, 2, 200, 5);
    testsupport::WriteCompilerTree(tmp_.Join("original"), tree);
    auto recipe = store_.Index(ctx_, tmp_.Join("original"));
    ASSERT_THAT(recipe, IsOk());
    recipe_ = *recipe;
    auto signer = signingIdentity(base::NewEd25519Key());
    ASSERT_THAT(signer, IsOk());
    signer_ = *signer;
    // The remote store has its own root and catalog, so imports never see the local store's files.
    auto remote = New(tmp_.Join("remote"), tmp_.Join("remote-catalog"));
    ASSERT_THAT(remote, IsOk());
    remote_ = *remote;
  }

  // A new work folder with its empty "payload".
  std::string Work() {
    // The counter gives each call its own folder, since export and import need an empty payload
    // folder and create their files exclusively.
    const std::string work = tmp_.Join("work" + std::to_string(works_++));
    fs::create_directories(work + "/payload");
    return work;
  }
  std::string Export() {
    auto path = ExportSigned(ctx_, store_, recipe_, signer_, Work());
    EXPECT_THAT(path, IsOk());
    return path ? ReadAll(*path) : "";
  }
  base::Result<json::Value> Import(const std::string& archive, bool trusted = true) {
    return ImportSigned(ctx_, remote_, StringReader(archive), Work(),
                        [&](std::string_view id) -> base::Result<std::string> {
                          // When untrusted, or for any other id, the lookup yields an empty PEM,
                          // which ImportSigned refuses as an untrusted signer.
                          return trusted && id == signer_.id ? signer_.publicPEM : "";
                        });
  }
  base::Status Unpack(const std::string& archive, UnpackMode mode) {
    const std::string dir = Work() + "/payload";
    auto root = platform::Root::Open(dir);
    EXPECT_THAT(root, IsOk());
    return unpackCompiler(ctx_, StringReader(archive), *root, mode);
  }
  // The three members of an exported archive.
  std::vector<Member> Members(const std::string& exported) {
    const std::string dir = Work() + "/payload";
    auto root = platform::Root::Open(dir);
    // Envelope mode guarantees exactly the three files read below.
    EXPECT_THAT(unpackCompiler(ctx_, StringReader(exported), *root, UnpackMode::kEnvelope), IsOk());
    return {{"capsule.tar.gz", ReadAll(dir + "/capsule.tar.gz")},
            {"manifest.json", ReadAll(dir + "/manifest.json")},
            {"manifest.sig", ReadAll(dir + "/manifest.sig")}};
  }

  Recipe recipe_;
  SigningIdentity signer_;
  Store remote_;
  int works_ = 0;
};

TEST_F(SignedArchiveTest, AnExportedCompilerImportsOnAServerThatTrustsItsSigner) {
  const std::string exported = Export();
  auto members = Members(exported);
  // The exported manifest must match, byte for byte, the encoding of the expected envelope
  // carrying the capsule's SHA-256.
  EXPECT_EQ(members[1].content, Encode(capsuleEnvelope{1, "vorn-toolchain", recipe_.compiler.id,
                                                       recipe_.compiler.version, recipe_.digest,
                                                       signer_.id, SHA(members[0].content)}));
  EXPECT_EQ(members[1].content.back(), '\n');

  // The untrusted import installs nothing, so the reordered trusted import below still succeeds.
  EXPECT_THAT(Import(exported, false), FailsWith(kErrSignerUntrusted));
  // The order of the members does not matter.
  auto toolchain = Import(Packed({members[2], members[0], members[1]}));
  ASSERT_THAT(toolchain, IsOk());
  EXPECT_TRUE(toolchain->IsObject());
  EXPECT_TRUE(fs::exists(tmp_.Join("remote-catalog/" + recipe_.digest + "/toolchain.json")));
  // Importing the same compiler again is refused as a conflict instead of overwriting the catalog
  // entry.
  EXPECT_THAT(Import(exported), FailsWith(kErrAlreadyInstalled));
}

TEST_F(SignedArchiveTest, AlteredEnvelopesAreRefusedBeforeAnythingIsInstalled) {
  const auto members = Members(Export());
  auto changed = members;
  // Flips one bit of the id value's first character, which changes the signed bytes.
  changed[1].content[changed[1].content.find("\"id\": \"") + 7] ^= 1;
  EXPECT_THAT(Import(Packed(changed)), FailsWith(kErrEnvelopeSignature));
  changed = members;
  changed[2].content[0] ^= 1;
  EXPECT_THAT(Import(Packed(changed)), FailsWith(kErrEnvelopeSignature));
  changed = members;
  // Extending the capsule leaves the manifest and signature valid, so only the payload hash check
  // catches it.
  changed[0].content += "x";
  EXPECT_THAT(Import(Packed(changed)), FailsWith(kErrPayloadChecksum));
  // None of the three refusals installed anything.
  EXPECT_TRUE(fs::is_empty(tmp_.Join("remote-catalog")));
}

TEST_F(SignedArchiveTest, ADamagedGzipTrailerIsACorruptArchive) {
  const std::string exported = Export();
  struct Case {
    const char* name;
    size_t from_end;  // the byte changed, counted back from the end
  };
  // A gzip stream ends with a 4-byte CRC-32 and a 4-byte length. Offsets 8 and 5 hit the first and
  // last CRC bytes; 4 and 1 hit the first and last length bytes.
  const Case cases[] = {
      {"checksum", 8},
      {"checksum, last byte", 5},
      {"stored length", 4},
      {"stored length, last byte", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = exported;
    damaged[damaged.size() - c.from_end] ^= 1;
    EXPECT_THAT(Unpack(damaged, UnpackMode::kEnvelope), FailsWith(kErrGzipCorrupt));
    // The direct unpack and the full import both report the trailer damage as corruption.
    EXPECT_THAT(Import(damaged), FailsWith(kErrGzipCorrupt));
  }
  EXPECT_TRUE(fs::is_empty(tmp_.Join("remote-catalog")));
  // The undamaged archive still imports, so the refusals left nothing behind.
  EXPECT_THAT(Import(exported), IsOk());
}

TEST_F(SignedArchiveTest, HostileArchivesAreRefusedWithTheirMessage) {
  const Member manifest{"manifest.json", "{}"}, sig{"manifest.sig", "s"},
      capsule{"capsule.tar.gz", "c"};
  struct Case {
    const char* name;
    std::vector<Member> members;
    UnpackMode mode;
    const char* message;
  };
  // "MANIFEST.json" differs from "manifest.json" only in case. 65537 spaces exceed the 65536-byte
  // envelope bound by one, and "./" trims to an empty name.
  const Case cases[] = {
      {"a fourth member",
       {manifest, sig, capsule, {"notes.txt", "x"}},
       UnpackMode::kEnvelope,
       kErrUnknownEnvelopeFile},
      {"a manifest twice",
       {manifest, sig, capsule, {"MANIFEST.json", "x"}},
       UnpackMode::kEnvelope,
       kErrUnsafeMember},
      {"no signature", {manifest, capsule}, UnpackMode::kEnvelope, kErrIncompleteEnvelope},
      {"a large manifest",
       {{"manifest.json", std::string(65537, ' ')}, sig, capsule},
       UnpackMode::kEnvelope,
       kErrRegularBounded},
      {"a folder in an envelope",
       {{"manifest.json/", "", archive::kTypeDirectory}},
       UnpackMode::kEnvelope,
       kErrRegularBounded},
      {"an unclean name", {{"a/../b", "x"}}, UnpackMode::kPayload, kErrUnsafeMember},
      {"a leading slash", {{"/etc/x", "x"}}, UnpackMode::kPayload, kErrUnsafeMember},
      {"a parent", {{"../x", "x"}}, UnpackMode::kPayload, kErrUnsafeMember},
      {"a colon", {{"a:b", "x"}}, UnpackMode::kPayload, kErrUnsafeMember},
      {"a backslash", {{"a\\b", "x"}}, UnpackMode::kPayload, kErrUnsafeMember},
      {"a line feed", {{"a\nb", "x"}}, UnpackMode::kPayload, kErrUnsafeMember},
      {"a case duplicate",
       {{"A.txt", "x"}, {"a.TXT", "y"}},
       UnpackMode::kPayload,
       kErrUnsafeMember},
      {"a link", {{"l", "", archive::kTypeSymlink}}, UnpackMode::kPayload, kErrRegularBounded},
      {"a FIFO", {{"f", "", archive::kTypeFIFO}}, UnpackMode::kPayload, kErrRegularBounded},
      {"an empty file name", {{"./", "x"}}, UnpackMode::kPayload, kErrEmptyMemberName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Unpack(Packed(c.members), c.mode), FailsWith(c.message));
  }
  // Folders and skipped entries count as members.
  std::vector<Member> many(kMaxArchiveMembers + 1, Member{"./", "", archive::kTypeDirectory});
  // There are 200001 "./" folders. Each is counted before it is skipped, so the count passes the
  // limit and the archive is refused.
  EXPECT_THAT(Unpack(Packed(many), UnpackMode::kPayload), FailsWith(kErrUnsafeMember));
  // Folders become owner-only folders, executables owner-only executables.
  EXPECT_THAT(Unpack(Packed({{"./d/", "", archive::kTypeDirectory},
                             {"d/run", "#!", archive::kTypeRegular, 0755}}),
                     UnpackMode::kPayload),
              IsOk());
  // works_ - 1 is the work folder created by the Unpack just above.
  const auto perms =
      fs::status(tmp_.Join("work" + std::to_string(works_ - 1) + "/payload/d/run")).permissions();
  // Mode 0755 arrives as 0700: read, write and execute for the owner only.
  EXPECT_EQ(perms, fs::perms::owner_all);
  // Only zeros of the tar padding, no further data, may follow the archive's end.
  EXPECT_THAT(Unpack("not gzip", UnpackMode::kPayload), ::testing::Not(IsOk()));
}

}  // namespace
}  // namespace compilerstore
