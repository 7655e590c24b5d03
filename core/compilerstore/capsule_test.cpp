/*
 * Tests componentGroup, compact and capturedInputs through case tables. inspectCapsule is tested
 * through folders that testsupport::WriteCompilerTree writes from a CompilerTree description. The
 * CapsuleTest fixture starts every test from two sources, one of them in an SDK folder. A test
 * edits the description, writes the folder and inspects it through Inspect.
 * RefusesInconsistentRecords gives each case a fresh folder and a copy of the description, changes
 * either one before or after writing, then expects one particular refusal message.
 */
#include "core/compilerstore/capsule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/compilerstore/tree.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"

namespace compilerstore {
namespace {

namespace fs = std::filesystem;
using testsupport::CompilerTree;
using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

// The first block gives one example per rule. Each near miss breaks a guard of a rule, so the name
// falls to a later rule; "k58342.c-sdk-arm/tools" has two elements where the tools rule needs
// three.
TEST(ComponentGroup, FollowsTheFirstMatchingRule) {
  struct Case {
    const char* name;
    const char* group;
  };
  const Case cases[] = {
      // One example per rule.
      {"source/k58342.quenn-sdk-windows-amd64/bin/x", "sdk/k58342.quenn-sdk-windows-amd64"},
      {"source/k58342.c-sdk-arm/tools/gcc/bin/cc", "sdk/k58342.c-sdk-arm/tools/gcc"},
      {"source/k58342.c-sdk-arm/readme.txt", "metadata/k58342.c-sdk-arm"},
      {"source/k58342.native/rt-sdk.tar.gz", "sdk/rt-sdk"},
      {"source/k58342.native/webview-hosts/windows-arm64/WebView2Loader.dll",
       "dependencies/webview2/windows-arm64"},
      {"source/k58342.compiler/bin/native-inspectors/linux/x",
       "dependencies/k58342.compiler/bin/native-inspectors/linux"},
      {"source/k58342.compiler/bin/tool.exe", "dependencies/k58342.compiler/bin/tool.exe"},
      {"source/app/node_modules/@vorn/ui/index.js", "dependencies/app/node_modules/@vorn/ui"},
      {"source/app/vendor/vorn-technology.com/k58342/quenn/x/y.go",
       "dependencies/app/vendor/vorn-technology.com/k58342/quenn"},
      {"source/app/node_modules/left-pad/index.js", "dependencies/app/node_modules"},
      {"source/app/vendor/lib/a.c", "dependencies/app/vendor"},
      {"source/k58342.packages/motion/a.json", "sources/k58342.packages/motion"},
      {"source/README.md", "sources/README.md"},
      {"mysql.image.tar", "legacy-bases/mysql"},
      {"toolchain.json", "metadata"},
      {"source-digests.json", "metadata"},
      // Near misses: each falls through to a later rule.
      {"source/k58342.quenn-sd/x", "sources/k58342.quenn-sd"},
      {"source/K58342.quenn-sdk/x", "sources/K58342.quenn-sdk"},
      {"source/k58342.c-sdk-arm/tools", "metadata/k58342.c-sdk-arm"},
      {"source/k58342.c-sdk-arm/Tools/gcc/cc", "metadata/k58342.c-sdk-arm"},
      {"source/k58342.native/rt-sdk.tar", "sources/k58342.native"},
      {"source/k58342.native/webview-hosts/windows-x86/WebView2Loader.dll",
       "sources/k58342.native"},
      {"source/k58342.native/webview-hosts/windows-arm64/WebView2Loader.dll/x",
       "sources/k58342.native"},
      {"source/k58342.compiler/bin", "dependencies/k58342.compiler/bin"},
      {"source/k58342.compiler/bin/native-inspectors",
       "dependencies/k58342.compiler/bin/native-inspectors"},
      {"source/k58342.compiler/lib/x", "sources/k58342.compiler"},
      {"source/app/node_modules/@vorn", "dependencies/app/node_modules"},
      {"source/app/node_modules/@other/ui/index.js", "dependencies/app/node_modules"},
      {"source/a/b/node_modules/@vorn/ui/i.js", "dependencies/a/b/node_modules/@vorn/ui"},
      {"source/app/vendor/vorn-technology.com/k58342/quenn", "dependencies/app/vendor"},
      {"source/app/vendor/vorn-technology.com/k58342/other/x/y", "dependencies/app/vendor"},
      {"source/a/b/vendor/x", "sources/a"},
      {"source/app/bin/tool", "dependencies/app/bin"},
      {"source/node_modules/x", "dependencies/node_modules"},
      {"source/k58342.packages", "sources/k58342.packages"},
      {"source/p8147_3362.packages/m/a", "sources/p8147_3362.packages/m"},
      {"image.tar", "metadata"},
      {"a.image.tar", "legacy-bases/a"},
  };
  for (const Case& c : cases) {
    // Names the case in any failure, which the loop would otherwise hide.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(componentGroup(c.name), c.group);
  }
}

TEST(Compact, DropsWhiteSpaceOutsideStringsOnly) {
  // The space inside "a b" and the escaped quote survive; the spaces, newline, tab and carriage
  // return outside strings are dropped.
  EXPECT_THAT(compact(" { \"a b\" :\n[1 ,\t\"x\\\" y\"] }\r\n"),
              HasValue(std::string(R"({"a b":[1,"x\" y"]})")));
  // Numbers are copied as written, not normalized.
  EXPECT_THAT(compact("{\"a\":1.50}"), HasValue(std::string("{\"a\":1.50}")));
  // Invalid JSON fails before any scanning.
  EXPECT_FALSE(compact("{\"a\":}"));
}

TEST(CapturedInputs, FollowTheIdentityRules) {
  using Members = std::map<std::string, std::string, std::less<>>;
  // Compacts to {"a":"x"}, the "files" member of every expected result.
  const std::string files = R"({ "a": "x" })";
  struct Case {
    const char* what;
    Members members;
    const char* captured;
  };
  // "baseImages" appears in every result, as {} when it is absent, null or empty. Identity members
  // such as "digest" and "version" are never captured. The ordered case fills the map
  // alphabetically yet expects kCapturedMembers' order.
  const Case cases[] = {
      {"no member", {}, R"({"files":{"a":"x"},"baseImages":{}})"},
      {"baseImages null", {{"baseImages", "null"}}, R"({"files":{"a":"x"},"baseImages":{}})"},
      {"baseImages empty", {{"baseImages", "{ }"}}, R"({"files":{"a":"x"},"baseImages":{}})"},
      {"identity members only",
       {{"digest", "\"d\""},
        {"id", "\"i\""},
        {"version", "\"1\""},
        {"target", "\"t\""},
        {"protocolVersion", "\"3\""},
        {"other", "1"}},
       R"({"files":{"a":"x"},"baseImages":{}})"},
      {"captured members in their order",
       {{"managedQuenn", "true"},
        {"native", "{\"k\": [1, 2]}"},
        {"sourceLayout", "\"flat\""},
        {"nodeVersion", "\"18.1\""},
        {"baseImageIds", "{}"},
        {"baseArchives", "{}"},
        {"baseImages", "{\"n\": \"i\"}"}},
       R"({"files":{"a":"x"},"baseImages":{"n":"i"},"baseArchives":{},"baseImageIds":{},)"
       R"("nodeVersion":"18.1","sourceLayout":"flat","native":{"k":[1,2]},"managedQuenn":true})"},
      {"a null captured member is kept",
       {{"nodeVersion", "null"}},
       R"({"files":{"a":"x"},"baseImages":{},"nodeVersion":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(capturedInputs(files, c.members), HasValue(std::string(c.captured)));
  }
}

// An original compiler folder written from a tree description.
class CapsuleTest : public ::testing::Test {
 protected:
  // Two sources, so the inventory is non-empty unless a case clears it.
  CapsuleTest() { tree_.sources = {{"app/main.js", "main"}, {"k58342.quenn-sdk-x/lib.a", "lib"}}; }
  // Opens dir as a platform root and passes its error through unchanged.
  static base::Result<capsule> Inspect(const std::string& dir) {
    auto root = platform::Root::Open(dir);
    if (!root) return std::unexpected(root.error());
    return inspectCapsule(base::Context::Background(), *root);
  }
  testsupport::TempDir tmp_;
  CompilerTree tree_;
};

TEST_F(CapsuleTest, InspectsAConsistentCompiler) {
  // nodeVersion is a captured member, so it must also come back raw in c->toolchain.
  tree_.baseImages = {{"node.image.tar", "node image"}};
  tree_.identityMembers = {{"nodeVersion", "\"18\""}};
  const std::string digest = testsupport::WriteCompilerTree(tmp_.path(), tree_);
  // A receipt beside the compiler files is neither refused nor listed: the names expected below
  // leave it out.
  tmp_.WriteFile(std::string(kReceiptFile), "ignored");
  auto c = Inspect(tmp_.path());
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->digest, digest);
  EXPECT_EQ(c->toolchainSha256, SHA(testsupport::ToolchainJson(tree_)));
  EXPECT_EQ(c->compiler, (Compiler{"vorn-web", "1.0.0", "web-linux-amd64", "3"}));
  EXPECT_EQ(c->toolchain.at("nodeVersion"), "\"18\"");
  std::vector<std::string> names;
  for (const File& f : c->files) names.push_back(f.name);
  // Ascending byte order: '-' (0x2D) sorts before '/' (0x2F), so "source-digests.json" comes
  // before "source/...", and "node.image.tar" comes first of all.
  EXPECT_EQ(names,
            (std::vector<std::string>{"node.image.tar", "source-digests.json", "source/app/main.js",
                                      "source/k58342.quenn-sdk-x/lib.a", "toolchain.json"}));
  // 4 is the length of "main"; capsule files are never executable.
  EXPECT_EQ(c->files[2], (File{"source/app/main.js", SHA("main"), 4, false}));
}

// version is not a captured member, so two folders that differ only in it share a digest, while
// nodeVersion is captured and changes the digest.
TEST_F(CapsuleTest, DigestFollowsCapturedInputsOnly) {
  const std::string first = testsupport::WriteCompilerTree(tmp_.Join("a"), tree_);
  tree_.version = "1.0.1";
  EXPECT_EQ(testsupport::WriteCompilerTree(tmp_.Join("b"), tree_), first);
  tree_.identityMembers = {{"nodeVersion", "\"18\""}};
  EXPECT_NE(testsupport::CompilerDigest(tree_), first);
}

TEST_F(CapsuleTest, RefusesInconsistentRecords) {
  using Dir = const testsupport::TempDir&;
  struct Case {
    const char* what;
    std::function<void(CompilerTree&)> before;  // changes the description before writing
    std::function<void(Dir)> after;             // changes the folder after writing
    std::string message;
  };
  // Each message ties a case to one check: SourceInventory, the digest presence check,
  // readIdentity's type error, the captured-input comparison, safeName, BaseArchives, and
  // verifyCapsuleTree's changed, unexpected and missing inputs.
  const Case cases[] = {
      {"empty inventory", [](CompilerTree& t) { t.sources.clear(); }, {}, kErrSourceInventory},
      {"inventory of numbers",
       {},
       [](Dir d) { d.WriteFile("source-digests.json", "{\"app/main.js\":1}"); },
       kErrSourceInventory},
      {"no digest",
       {},
       [](Dir d) { d.WriteFile("toolchain.json", "{\"id\":\"x\"}"); },
       kErrCompilerDigest},
      {"identity of the wrong type",
       {},
       [](Dir d) { d.WriteFile("toolchain.json", "{\"id\":1}"); },
       "json: cannot read number into Compiler.id of type string"},
      {"digest of other inputs",
       [](CompilerTree& t) { t.digestOverride = SHA("other"); },
       {},
       kErrCapturedInputs},
      {"unsafe source name",
       [](CompilerTree& t) {
         // Refused by safeName once prefixed as "source/a/../b".
         t.sources.push_back({"a/../b", "b"});
       },
       {},
       kErrUnsafeSource},
      {"unknown base archive",
       [](CompilerTree& t) {
         // Not among kBaseArchives.
         t.baseImages = {{"redis.image.tar", "r"}};
       },
       {},
       kErrBaseArchive},
      {"source changed after capture",
       {},
       [](Dir d) { d.WriteFile("source/app/main.js", "mainx"); },
       "immutable compiler input changed: source/app/main.js"},
      {"source added after capture",
       {},
       [](Dir d) { d.WriteFile("source/extra", "x"); },
       "unexpected compiler input: source/extra"},
      {"base image missing",
       [](CompilerTree& t) {
         // The image is recorded and then deleted, so the records still agree and only the folder
         // check can refuse.
         t.baseImages = {{"mysql.image.tar", "m"}};
       },
       [](Dir d) { fs::remove(d.Join("mysql.image.tar")); }, kErrInputsMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case keeps one case's files from reaching another.
    testsupport::TempDir tmp;
    // A copy, so before never changes the fixture's description for later cases.
    CompilerTree tree = tree_;
    if (c.before) c.before(tree);
    // The returned digest is ignored; the refusal comes from the folder as written.
    testsupport::WriteCompilerTree(tmp.path(), tree);
    if (c.after) c.after(tmp);
    EXPECT_THAT(Inspect(tmp.path()), FailsWith(c.message));
  }
}

}  // namespace
}  // namespace compilerstore
