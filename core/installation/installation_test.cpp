/*
 * Exercises the installation package end to end on folders and zip archives that the test-support
 * helpers build in a temporary directory. Table-driven cases first check the name rules and the
 * strict JSON reading. They then run Verify on a written release folder damaged one way per case,
 * Extract on archives built or patched byte by byte, and CheckConnector on connector bundles whose
 * compiler-host descriptor disagrees with its folder. Each case expects one exact error constant,
 * so a change in the order of checks inside Verify or Extract shows up here as a different message
 * even when the input is still refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/hash.h"
#include "core/installation/connector.h"
#include "core/installation/extract.h"
#include "core/installation/inventory.h"
#include "core/installation/zip.h"
#include "tests/support/release_bundle.h"
#include "tests/support/tempdir.h"

namespace installation {
namespace {

namespace fs = std::filesystem;
using testsupport::BundleFile;
using testsupport::ZipEntry;

// Four files, two marked executable. That is at least kMinFiles, so a bundle built from them
// passes the file-count rule, and the nested ui paths make Verify expect the folders ui and
// ui/assets.
std::map<std::string, BundleFile> OstrelFiles() {
  return {{"vorn-ostrel", {"#!/bin/sh\necho server\n", true}},
          {"vorn-ostrel-desktop", {"#!/bin/sh\necho desktop\n", true}},
          {"ui/index.html", {"<html></html>"}},
          {"ui/assets/app.js", {"console.log(1)"}}};
}

// "auxiliary.txt" passes because a device name must stand alone or before a dot, and "com10"
// passes because COM takes a single digit. "a." and "a /b" fail on an element ending in a dot or a
// space, and "a//b", "a/" and "./a" fail because they differ from their clean form.
TEST(ArchiveName, Rules) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"a.txt", true},
      {"ui/assets/app.js", true},
      {"auxiliary.txt", true},
      {"", false},
      {".", false},
      {"./a", false},
      {"a//b", false},
      {"a/", false},
      {"/a", false},
      {"../a", false},
      {"a/../b", false},
      {"a\\b", false},
      {"c:a", false},
      {"a\nb", false},
      {"a.", false},
      {"a /b", false},
      {"aux.txt", false},
      {"lpt1", false},
      {"dir/Con", false},
      {"COM9.log", false},
      {"com10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archiveName(c.name), c.ok);
  }
}

// Only structure is judged here, so the first case decodes though no value rule is applied.
// Unknown keys, a second document after the first, repeated keys at either level, a "mode" member,
// a fractional or quoted number and a truncated object all fail, while trailing white space alone
// is accepted.
TEST(DecodeInventory, StrictReading) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"formatVersion":1,"component":"ostrel","version":"1.0.0","files":{}})", true},
      {R"({"formatVersion":1,"extra":0})", false},
      {R"({"formatVersion":1} {})", false},
      {R"({"formatVersion":1,"formatVersion":1})", false},
      {R"({"files":{"a":{"sha256":"x","bytes":1},"a":{"sha256":"y","bytes":1}}})", false},
      {R"({"files":{"a":{"sha256":"x","sha256":"y","bytes":1}}})", false},
      {R"({"files":{"a":{"sha256":"x","bytes":1,"bytes":2}}})", false},
      {R"({"files":{"a":{"sha256":"x","bytes":1,"mode":1}}})", false},
      {R"({"files":{"a":{"sha256":"x","bytes":1.5}}})", false},
      {R"({"formatVersion":"1"})", false},
      {R"({"formatVersion":1)", false},
      {"{}\n\t ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeInventory(c.text).has_value(), c.ok);
  }
}

// Writes a fresh ostrel 1.2.3 release into tmp/release before each test. VerifyError gives an
// empty string on success and the error message otherwise.
class InstalledRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.Join("release");
    fs::create_directory(dir_);
    testsupport::WriteBundle(dir_, "ostrel", "1.2.3", OstrelFiles());
  }
  std::string VerifyError(std::string_view version = "1.2.3") {
    auto r = Verify(dir_, "ostrel", version);
    return r ? std::string() : r.error().message;
  }
  testsupport::TempDir tmp_;
  std::string dir_;
};

// A wrong version or a wrong component both give kErrInvalidInventory because they are judged
// after decoding, while "runtime" is refused before anything is read. A trailing slash or a
// relative path differs from its clean absolute form.
TEST_F(InstalledRelease, VerifiesExactFolder) {
  auto r = Verify(dir_, "ostrel");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->files.size(), 4u);
  EXPECT_EQ(r->version, "1.2.3");
  EXPECT_EQ(VerifyError("1.2.4"), kErrInvalidInventory);
  EXPECT_EQ(Verify(dir_, "connector").error().message, kErrInvalidInventory);
  EXPECT_EQ(Verify(dir_, "runtime").error().message, kErrUnknownComponent);
  EXPECT_EQ(Verify(dir_ + "/", "ostrel").error().message, kErrCanonicalRelease);
  EXPECT_EQ(Verify("release", "ostrel").error().message, kErrCanonicalRelease);
}

// Each case damages a fresh copy one way and expects the first refusal Verify reaches. "changed
// byte" keeps the length at 13, so the size check passes and only the digest fails, whereas "grown
// file" fails on size before any hashing.
TEST_F(InstalledRelease, RefusesTampering) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> tamper;
    const char* error;
  } cases[] = {
      {"extra empty folder", [](const std::string& d) { fs::create_directory(d + "/logs"); },
       kErrUnexpectedDirectory},
      {"extra file", [](const std::string& d) { std::ofstream(d + "/ui/x.css") << "x"; },
       kErrMemberChanged},
      {"changed byte",
       [](const std::string& d) { std::ofstream(d + "/ui/index.html") << "<html></htmX>"; },
       kErrMemberIntegrity},
      {"grown file",
       [](const std::string& d) { std::ofstream(d + "/ui/index.html", std::ios::app) << "!"; },
       kErrMemberChanged},
      {"missing file", [](const std::string& d) { fs::remove(d + "/ui/assets/app.js"); },
       kErrIncomplete},
      {"link at the top",
       [](const std::string& d) { fs::create_symlink("vorn-ostrel", d + "/other"); }, kErrLinks},
      {"link replacing a file",
       [](const std::string& d) {
         // The real file is moved beside the release folder, outside it, and reached through a
         // relative link, so the link resolves to matching content and is refused only for being a
         // link.
         fs::rename(d + "/ui/index.html", d + "/../index.real");
         fs::create_symlink("../../index.real", d + "/ui/index.html");
       },
       kErrLinks},
      {"link two deep",
       [](const std::string& d) { fs::create_symlink("/etc", d + "/ui/assets/etc"); }, kErrLinks},
      {"linked folder",
       [](const std::string& d) {
         // The ui folder becomes a link to its renamed copy; it must be refused as a link rather
         // than followed into content that would match.
         fs::rename(d + "/ui", d + "/ui.real");
         fs::create_directory_symlink("ui.real", d + "/ui");
       },
       kErrLinks},
      {"fifo", [](const std::string& d) { ::mkfifo((d + "/ui/pipe").c_str(), 0600); },
       kErrIrregular},
      {"inventory link",
       [](const std::string& d) {
         // The inventory is reachable only through a link, and the examination before opening must
         // refuse it as not a bounded regular file.
         fs::rename(d + "/release-inventory.json", d + "/../inv.json");
         fs::create_symlink("../inv.json", d + "/release-inventory.json");
       },
       kErrInventoryFile},
  };
  // Removing the leftovers placed beside the folder keeps one case's renamed files from blocking
  // the next case's rename.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::remove(tmp_.Join("inv.json"));
    fs::remove(tmp_.Join("index.real"));
    fs::create_directory(dir_);
    testsupport::WriteBundle(dir_, "ostrel", "1.2.3", OstrelFiles());
    c.tamper(dir_);
    EXPECT_EQ(VerifyError(), c.error);
  }
}

// The inventory is overwritten while the folder keeps its real files. Every case is refused by the
// checks on listed paths and sizes, which run before the walk, so file contents never matter.
TEST_F(InstalledRelease, RefusesUnsafeInventories) {
  // Any well-formed lower-case digest serves, since no listed file is reached for hashing.
  const std::string digest = base::Sha256Hex("x");
  auto entry = [&](const std::string& path, int64_t bytes = 1) {
    return "\"" + path + "\":{\"sha256\":\"" + digest + "\",\"bytes\":" + std::to_string(bytes) +
           "}";
  };
  // In order: fewer than kMinFiles; the inventory listing itself; "B" colliding with "b" once
  // lowered; a ".." element; a path not in clean form; a device name; one byte over kMaxFileBytes.
  // The last case has four files at kMaxFileBytes, summing to exactly kMaxTotalBytes, which is
  // still allowed, plus one byte that makes the running total exceed it.
  struct Case {
    std::string files;
    const char* error;
  } cases[] = {
      {entry("a") + "," + entry("b"), kErrInvalidInventory},  // two files are too few
      {entry("a") + "," + entry("b") + "," + entry("release-inventory.json"), kErrUnsafeMember},
      {entry("a") + "," + entry("b") + "," + entry("B"), kErrUnsafeMember},
      {entry("a") + "," + entry("b") + "," + entry("../c"), kErrUnsafeMember},
      {entry("a") + "," + entry("b") + "," + entry("c/./d"), kErrUnsafeMember},
      {entry("a") + "," + entry("b") + "," + entry("nul.txt"), kErrUnsafeMember},
      {entry("a") + "," + entry("b") + "," + entry("c", 268435457), kErrUnsafeMember},
      {entry("a", 268435456) + "," + entry("b", 268435456) + "," + entry("c", 268435456) + "," +
           entry("d", 268435456) + "," + entry("e", 1),
       kErrSizeBound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    std::ofstream(dir_ + "/release-inventory.json", std::ios::trunc)
        << R"({"formatVersion":1,"component":"ostrel","version":"1.2.3","files":{)" << c.files
        << "}}";
    EXPECT_EQ(VerifyError(), c.error);
  }
  std::string many;
  // Entries f0 through f30000 make 30001 files, one over kMaxFiles. At under a hundred bytes each,
  // the text stays below kMaxInventoryBytes, so it decodes and the count rule refuses it.
  for (int i = 0; i <= 30000; ++i) many += (i ? "," : "") + entry("f" + std::to_string(i));
  std::ofstream(dir_ + "/release-inventory.json", std::ios::trunc)
      << R"({"formatVersion":1,"component":"ostrel","version":"1.2.3","files":{)" << many << "}}";
  EXPECT_EQ(VerifyError(), kErrInvalidInventory);
}

// Writes each archive under a new name (r0.zip, r1.zip, ...) and extracts with a pin equal to the
// archive's own digest, so every failure comes from something other than the pin.
class Extraction : public ::testing::Test {
 protected:
  std::string Archive(const std::vector<ZipEntry>& entries) {
    std::string path = tmp_.Join("r" + std::to_string(n_++) + ".zip");
    EXPECT_TRUE(testsupport::WriteZip(path, entries));
    return path;
  }
  std::string ExtractError(const std::string& archive, const std::string& dest) {
    auto s = Extract(archive, base::Sha256Hex(testsupport::ReadWholeFile(archive)), dest, "ostrel",
                     "1.2.3");
    return s ? std::string() : s.error().message;
  }
  testsupport::TempDir tmp_;
  int n_ = 0;
};

// Files marked executable come out 0700, the others 0600, and the destination folder itself 0700.
TEST_F(Extraction, UnpacksAndVerifies) {
  std::string archive = Archive(testsupport::BundleEntries("ostrel", "1.2.3", OstrelFiles()));
  std::string dest = tmp_.Join("out");
  ASSERT_EQ(ExtractError(archive, dest), "");
  struct stat st;
  ASSERT_EQ(::stat((dest + "/vorn-ostrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dest + "/ui/index.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The same destination again: refused before the archive is read.
  EXPECT_EQ(ExtractError(archive, dest), kErrDestinationExists);
  // An existing destination is refused even when it is an empty folder.
  fs::create_directory(tmp_.Join("empty"));
  EXPECT_EQ(ExtractError(archive, tmp_.Join("empty")), kErrDestinationExists);
}

// `with` appends entries to a valid bundle, so each case carries one fault. Three entries are
// refused by count, while four reach the inventory lookup. After every refusal the destination
// must not exist, not even as a dangling link, which symlink_status would still report.
TEST_F(Extraction, RefusesBadArchivesAndLeavesNothing) {
  auto with = [](std::vector<ZipEntry> extra) {
    auto e = testsupport::BundleEntries("ostrel", "1.2.3", OstrelFiles());
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  };
  auto files = OstrelFiles();
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* error;
  } cases[] = {
      {"folder entry", with({{"ui/", "", 0040755}}), kErrUnsafeArchiveMember},
      {"link entry", with({{"link", "", 0100644, "vorn-ostrel"}}), kErrUnsafeArchiveMember},
      {"case twin", with({{"VORN-OSTREL", "x"}}), kErrUnsafeArchiveMember},
      {"device name", with({{"aux.txt", "x"}}), kErrUnsafeArchiveMember},
      {"trailing dot", with({{"a.", "x"}}), kErrUnsafeArchiveMember},
      {"three entries",
       {{"release-inventory.json", "{}"}, {"a", "a"}, {"b", "b"}},
       kErrArchiveEntries},
      {"no inventory", {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}}, kErrInventoryMissing},
      {"file outside the inventory", with({{"extra.txt", "x"}}), kErrMemberChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // dest uses n_ before Archive increments it, so each case gets its own destination.
    std::string dest = tmp_.Join(std::string("out-") + std::to_string(n_));
    EXPECT_EQ(ExtractError(Archive(c.entries), dest), c.error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
  }
}

// A member whose local header names another method than the central directory's deflate: PPMd
// would allocate what its first bytes ask for. Refused before its data is read.
TEST_F(Extraction, RefusesMembersNeitherStoredNorDeflated) {
  // Each method number is written into the second local header of a fresh archive. The zip format
  // keeps the method as a little-endian 16-bit field eight bytes after the local header signature,
  // hence the two patched bytes.
  for (uint16_t method : {12, 14, 95, 98}) {
    SCOPED_TRACE(method);
    const std::string path = Archive(testsupport::BundleEntries("ostrel", "1.2.3", OstrelFiles()));
    std::string bytes = testsupport::ReadWholeFile(path);
    // Searching from offset 4 skips the header at the start of the file and finds the next
    // member's.
    const size_t second = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    bytes[second + 8] = static_cast<char>(method & 0xff);
    bytes[second + 9] = static_cast<char>(method >> 8);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const std::string dest = tmp_.Join("out-" + std::to_string(method));
    EXPECT_EQ(ExtractError(path, dest), kErrZipMethod);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
  }
}

// A pin that is not a digest and a relative destination both give kErrPinnedDestination. A
// well-formed but wrong digest gives kErrArchiveIntegrity, and a destination under a linked or
// missing folder gives kErrAncestors.
TEST_F(Extraction, RefusesPinsAndPlaces) {
  std::string archive = Archive(testsupport::BundleEntries("ostrel", "1.2.3", OstrelFiles()));
  const std::string digest = base::Sha256Hex(testsupport::ReadWholeFile(archive));
  EXPECT_EQ(Extract(archive, "ABC", tmp_.Join("o1"), "ostrel", "1.2.3").error().message,
            kErrPinnedDestination);
  EXPECT_EQ(Extract(archive, digest, "o1", "ostrel", "1.2.3").error().message,
            kErrPinnedDestination);
  EXPECT_EQ(Extract(archive, base::Sha256Hex("other"), tmp_.Join("o2"), "ostrel", "1.2.3")
                .error()
                .message,
            kErrArchiveIntegrity);
  fs::create_directory(tmp_.Join("real"));
  fs::create_directory_symlink("real", tmp_.Join("linked"));
  EXPECT_EQ(Extract(archive, digest, tmp_.Join("linked/o3"), "ostrel", "1.2.3").error().message,
            kErrAncestors);
  EXPECT_EQ(Extract(archive, digest, tmp_.Join("missing/o4"), "ostrel", "1.2.3").error().message,
            kErrAncestors);
  // An empty file with its own matching digest passes the pin check and is then refused as an
  // archive.
  std::ofstream(tmp_.Join("empty.zip"));
  EXPECT_EQ(Extract(tmp_.Join("empty.zip"), base::Sha256Hex(""), tmp_.Join("o5"), "ostrel", "1.2.3")
                .error()
                .message,
            kErrArchiveFile);
  // The version mismatch is found by the verification after unpacking, and the destination must
  // not be left behind.
  EXPECT_EQ(Extract(archive, digest, tmp_.Join("o6"), "ostrel", "1.2.4").error().message,
            kErrInvalidInventory);
  EXPECT_FALSE(fs::exists(tmp_.Join("o6")));
}

// Builds a connector bundle: the executable, a compiler-host descriptor listing each host file
// with its digest, and connector-install.json binding that descriptor by its SHA-256. host_extra
// entries are listed in the descriptor but never written to the folder. drop_host_file leaves the
// node binary out of the folder while the descriptor still lists it.
std::map<std::string, BundleFile> ConnectorFiles(const std::string& platform,
                                                 std::map<std::string, std::string> host_extra = {},
                                                 bool drop_host_file = false) {
  // Windows platforms get node.exe, and the descriptor names the same path as the folder.
  const std::string node = platform.starts_with("windows-") ? "bin/node.exe" : "bin/node";
  std::map<std::string, std::string> host_files{{node, "node-binary"},
                                                {std::string(kHostEntry), "export {}"}};
  std::string host = R"({"formatVersion":1,"platform":")" + platform + R"(","node":")" + node +
                     R"(","entry":")" + std::string(kHostEntry) + R"(","files":{)";
  bool first = true;
  std::map<std::string, std::string> listed = host_files;
  for (auto& [k, v] : host_extra) listed[k] = v;
  for (const auto& [path, content] : listed) {
    host += std::string(first ? "" : ",") + "\"" + path + "\":\"" + base::Sha256Hex(content) + "\"";
    first = false;
  }
  host += "}}";
  std::map<std::string, BundleFile> files{
      {ExecutableName("vorn-connector", platform), {"connector", true}},
      {"CompilerHost/compiler-host.json", {host}},
      {"connector-install.json",
       {R"({"formatVersion":1,"component":"connector","version":"2.0.0","hostDirectory":"CompilerHost","hostSHA256":")" +
        base::Sha256Hex(host) + "\"}"}}};
  for (const auto& [path, content] : host_files) {
    if (drop_host_file && path == node) continue;
    files["CompilerHost/" + path] = {content};
  }
  return files;
}

// On success the result points at the CompilerHost folder and carries the descriptor's digest.
// Each failure case breaks one agreement between platform, descriptor and folder content.
TEST(CheckConnector, BindsTheHost) {
  struct Case {
    const char* what;
    std::map<std::string, BundleFile> files;
    const char* platform;
    const char* error;
  } cases[] = {
      {"linux", ConnectorFiles("linux-amd64"), "linux-amd64", nullptr},
      {"windows", ConnectorFiles("windows-amd64"), "windows-amd64", nullptr},
      {"other platform", ConnectorFiles("linux-amd64"), "linux-arm64", kErrHostIdentity},
      {"descriptor lists one more", ConnectorFiles("linux-amd64", {{"lib/x.js", "x"}}),
       "linux-amd64", kErrHostIncomplete},
      {"host file not described",
       [] {
         // An extra file in the host folder that the descriptor does not list.
         auto f = ConnectorFiles("linux-amd64");
         f["CompilerHost/lib/y.js"] = {"y"};
         return f;
       }(),
       "linux-amd64", kErrHostFiles},
      {"node missing from the folder", ConnectorFiles("linux-amd64", {}, true), "linux-amd64",
       kErrHostIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir tmp;
    testsupport::WriteBundle(tmp.path(), "connector", "2.0.0", c.files);
    auto r = CheckConnector(tmp.path(), "2.0.0", c.platform);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->root, tmp.path() + "/CompilerHost");
      EXPECT_EQ(r->sha256, base::Sha256Hex(c.files.at("CompilerHost/compiler-host.json").content));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace installation
