/*
 * Checks the compilerstore record layer: the exact bytes Encode writes for each record, strict
 * decode within a byte bound, safeName, the limits of Recipe::Validate,
 * ComponentManifest::validate against its Component, and the order of checks in VerifyEnvelope.
 * Most tests are tables of cases run in a loop under SCOPED_TRACE, with each case naming the edge
 * it probes. NewComponent and ValidRecipe build the recipe that the recipe and envelope tests
 * change one rule at a time. Its digest is kDigestA, which is also the digest the envelope test
 * passes as expected.
 */
#include "core/compilerstore/records.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "core/base/spki.h"
#include "core/compilerstore/envelope.h"
#include "tests/support/ed25519.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// Sixty-four repeated hex letters give well-formed digest text where only its shape matters. In
// ValidRecipe, kDigestA is the recipe digest and kDigestB the toolchain digest.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

TEST(EncodeTest, WritesEachRecordInItsCanonicalBytes) {
  const File odd{"q\"b\\s\n\b\f\r\t\x01\x1f<>&\xE2\x80\xA8\xE2\x80\xA9\xFF\x7F", "abc", 5, true};
  const File plain{"source/a.txt", kDigestA, 0, false};
  const Component component{kDigestA, kDigestB, 10, 20, 2, "group & <co>"};
  const Compiler compiler{"vorn-web", "1.0.0", "web-linux-amd64", "3"};
  std::string bare_component = Encode(component);
  bare_component.pop_back();  // without its line feed, as an element of a list
  struct Case {
    const char* record;
    std::string encoded;
    std::string want;
  } cases[] = {
      {"File with every escape", Encode(odd),
       R"({"name":"q\"b\\s\n\b\f\r\t\u0001\u001f<>&\u2028\u2029\ufffd)"
       "\x7F"
       R"(","sha256":"abc","bytes":5,"executable":true})"
       "\n"},
      {"ComponentManifest", Encode(ComponentManifest{1, "metadata", {plain, plain}}),
       R"({"formatVersion":1,"group":"metadata","files":[{"name":"source/a.txt","sha256":")" +
           kDigestA + R"(","bytes":0,"executable":false},{"name":"source/a.txt","sha256":")" +
           kDigestA +
           R"(","bytes":0,"executable":false}]})"
           "\n"},
      {"ComponentManifest without files", Encode(ComponentManifest{1, "g", {}}),
       "{\"formatVersion\":1,\"group\":\"g\",\"files\":[]}\n"},
      {"Component", Encode(component),
       R"({"digest":")" + kDigestA + R"(","archiveSha256":")" + kDigestB +
           R"(","bytes":10,"expandedBytes":20,"files":2,"group":"group & <co>"})"
           "\n"},
      {"Compiler", Encode(compiler),
       "{\"id\":\"vorn-web\",\"version\":\"1.0.0\",\"target\":\"web-linux-amd64\","
       "\"protocolVersion\":\"3\"}\n"},
      {"Recipe",
       Encode(Recipe{2, std::string(kRecipeKind), kDigestB, compiler, kDigestA, {component}}),
       R"({"formatVersion":2,"kind":"vorn-toolchain-components","digest":")" + kDigestB +
           R"(","compiler":{"id":"vorn-web","version":"1.0.0","target":"web-linux-amd64",)"
           R"("protocolVersion":"3"},"toolchainSha256":")" +
           kDigestA + R"(","components":[)" + bare_component + "]}\n"},
      {"Envelope", Encode(Envelope{"abc", std::string("\0\1", 2), "0123"}),
       "{\"manifest\":\"YWJj\",\"signature\":\"AAE=\",\"signingKeyId\":\"0123\"}\n"},
  };
  // Comparison is byte for byte: members follow declaration order with no blanks, and each record
  // ends in one line feed, because digests are taken over these exact bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(c.encoded, c.want);
  }
  // Every digest in these tests comes from SHA, which returns 64 lower-case hex characters.
  EXPECT_EQ(SHA("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// decode takes the text, the record to fill and a byte bound. The cases show that trailing white
// space is accepted and that the bound is inclusive: size() passes and size()-1 fails. Empty input
// counts as a bound failure, and anything after the first value fails as trailing.
TEST(DecodeTest, ReadsOneRecordStrictly) {
  const std::string file = R"({"name":"source/a","sha256":"x","bytes":7,"executable":true})";
  struct Case {
    const char* what;
    std::string bytes;
    size_t bound;
    const char* error;  // "" when it decodes
  } cases[] = {
      {"exact record", file, 1000, ""},
      {"white space after it", file + " \n\t\r\n", 1000, ""},
      {"exactly the bound", file, file.size(), ""},
      {"one byte over the bound", file, file.size() - 1, kErrBoundedRecord},
      {"no bytes", "", 1000, kErrBoundedRecord},
      {"two values", file + file, 1000, kErrTrailingRecord},
      {"a value and garbage", file + " x", 1000, kErrTrailingRecord},
      {"a value and an open object", file + "{", 1000, kErrTrailingRecord},
      {"undeclared member", R"({"name":"a","mode":420})", 1000, "json: unknown field \"mode\""},
      {"member of another case", R"({"Name":"a"})", 1000, "json: unknown field \"Name\""},
      {"string for a number", R"({"bytes":"7"})", 1000,
       "json: cannot read string into File.bytes of type int64"},
      {"fraction for a number", R"({"bytes":7.0})", 1000,
       "json: cannot read number into File.bytes of type int64"},
      {"number beyond int64", R"({"bytes":9223372036854775808})", 1000,
       "json: cannot read number into File.bytes of type int64"},
      {"number for a boolean", R"({"executable":1})", 1000,
       "json: cannot read number into File.executable of type bool"},
      {"array for the record", "[]", 1000, "json: cannot read array into File of type object"},
      {"malformed", R"({"name":"a",})", 1000, "invalid JSON: "},
      {"cut short", R"({"name":"a")", 1000, "invalid JSON: "},
      // Digests are taken over the bytes: a reader keeping the first value would see another
      // record.
      {"member named twice", R"({"name":"a","sha256":"x","name":"b"})", 1000,
       "invalid JSON: repeated member \"name\""},
      {"member named twice, same value", file.substr(0, file.size() - 1) + R"(,"bytes":7})", 1000,
       "invalid JSON: repeated member \"bytes\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File f;
    auto s = decode(c.bytes, f, c.bound);
    // An empty error marks a case that decodes. Each such case must yield the identical File, so
    // trailing white space changes nothing.
    if (c.error[0] == '\0') {
      ASSERT_THAT(s, IsOk());
      EXPECT_EQ(f, (File{"source/a", "x", 7, true}));
    } else {
      // Errors match by prefix, so the "invalid JSON: " cases accept any parser detail after it.
      EXPECT_THAT(s, FailsWith(::testing::StartsWith(c.error)));
    }
  }

  // Null and missing members leave their fields as they were; null is an empty list.
  Recipe r;
  // kind and two components are filled in first. Without them, a null member that keeps its field
  // could not be told apart from one that resets it.
  r.kind = "kept";
  r.components.resize(2);
  ASSERT_TRUE(decode(R"({"formatVersion":2,"kind":null,"components":null})", r, 1000));
  EXPECT_EQ(r.formatVersion, 2);
  EXPECT_EQ(r.kind, "kept");
  EXPECT_TRUE(r.components.empty());
  // Members of nested records are held to the same rules.
  auto nested = decode(R"({"compiler":{"id":"a","extra":1}})", r, 1000);
  ASSERT_THAT(nested, FailsWith("json: unknown field \"extra\""));
  // Repeated members are refused in every record type and inside nested objects, not only at the
  // top level of a File.
  ComponentManifest inventory;
  EXPECT_THAT(decode(R"({"formatVersion":1,"group":"a","group":"b"})", inventory, 1000),
              FailsWith("invalid JSON: repeated member \"group\""));
  EXPECT_THAT(decode(R"({"compiler":{"id":"a","id":"b"}})", r, 1000),
              FailsWith("invalid JSON: repeated member \"id\""));
  // The envelope's manifest is base64, so a line feed after its four characters fails the decode
  // and is reported at offset 4.
  Envelope e;
  auto base64 = decode(R"({"manifest":"YWJj\n"})", e, 1000);
  ASSERT_THAT(base64, FailsWith("illegal base64 data at input byte 4"));
}

// The cases show that a name is at most 1024 bytes of '/'-separated elements. No element may be
// empty, "." or "..", end in a dot, or start or end with an ASCII or Unicode blank. Backslash,
// colon, NUL, CR, LF and a tab at an element's start are refused.
TEST(SafeNameTest, AcceptsOnlyPlainRelativeNames) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"a", true},
      {"source/lib/x.js", true},
      {"a b/c d", true},  // blanks inside an element
      {"caf\xC3\xA9/\xE6\x97\xA5", true},
      {"..a/b.c", true},
      {std::string(1024, 'n'), true},
      {std::string(1025, 'n'), false},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a/../b", false},
      {"../a", false},
      {"a./b", false},
      {"a/b.", false},
      {" a", false},
      {"a ", false},
      {"a/\tb", false},
      {"a\xC2\xA0", false},  // no-break space at the end
      {"\xE3\x80\x80"
       "a",
       false},  // ideographic space at the start
      {"a\\b", false},
      {"c:a", false},
      {std::string("a\0b", 3), false},
      {"a\rb", false},
      {"a\nb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeName(c.name), c.safe);
  }
}

// Digest and archive digest are SHA of text containing i, so distinct i give distinct digests. The
// defaults are 100 archive bytes, 1000 expanded bytes and 10 files. They stay inside the
// per-component and total limits the recipe test exercises, even for 512 components.
Component NewComponent(int i, std::string group, int64_t bytes = 100, int64_t expanded = 1000,
                       int64_t files = 10) {
  return Component{SHA("component " + std::to_string(i)),
                   SHA("archive " + std::to_string(i)),
                   bytes,
                   expanded,
                   files,
                   std::move(group)};
}

// The result passes Validate: format 2 and kRecipeKind, with component 0 in the "metadata" group
// and the rest in g1, g2 and so on, so no group or digest repeats. n of 0 still yields one
// component.
Recipe ValidRecipe(size_t n) {
  Recipe r{2,        std::string(kRecipeKind),
           kDigestA, Compiler{"vorn-web", "1.0.0", "web-linux-amd64", "3"},
           kDigestB, {}};
  r.components.push_back(NewComponent(0, "metadata"));
  for (size_t i = 1; i < n; ++i) r.components.push_back(NewComponent(i, "g" + std::to_string(i)));
  return r;
}

// Each case changes ValidRecipe(3) and expects Validate's error; a null error means valid.
// Per-component faults win over totals: 200,001 files in one component reports
// kErrInvalidComponent. That is why the "200,000 files" case starts from ValidRecipe(1), since
// three components would total 200,020.
TEST(RecipeTest, ValidatesEveryRuleAtItsEdge) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  struct Case {
    const char* what;
    std::function<void(Recipe&)> change;
    const char* error;
  } cases[] = {
      {"valid", [](Recipe&) {}, nullptr},
      {"512 components", [](Recipe& r) { r = ValidRecipe(512); }, nullptr},
      {"513 components", [](Recipe& r) { r = ValidRecipe(513); }, kErrInvalidRecipe},
      {"no component", [](Recipe& r) { r.components.clear(); }, kErrInvalidRecipe},
      {"format 1", [](Recipe& r) { r.formatVersion = 1; }, kErrInvalidRecipe},
      {"other kind", [](Recipe& r) { r.kind = "vorn-toolchain"; }, kErrInvalidRecipe},
      {"upper-case digest", [](Recipe& r) { r.digest = std::string(64, 'A'); }, kErrInvalidRecipe},
      {"short toolchain digest", [](Recipe& r) { r.toolchainSha256.pop_back(); },
       kErrInvalidRecipe},
      {"no protocol version", [](Recipe& r) { r.compiler.protocolVersion.clear(); },
       kErrInvalidRecipe},
      {"archive of 2 GiB", [&](Recipe& r) { r.components[1].bytes = 2 * kGiB; }, nullptr},
      {"archive over 2 GiB", [&](Recipe& r) { r.components[1].bytes = 2 * kGiB + 1; },
       kErrInvalidComponent},
      {"archive of 0 bytes", [](Recipe& r) { r.components[1].bytes = 0; }, kErrInvalidComponent},
      {"16 GiB expanded",
       [&](Recipe& r) {
         // The total is exactly 16 GiB, all in component 0, with the other two at zero. So the
         // total limit is inclusive and zero expanded bytes are allowed.
         r.components[0].expandedBytes = 16 * kGiB;
         r.components[1].expandedBytes = r.components[2].expandedBytes = 0;
       },
       nullptr},
      {"negative expanded", [](Recipe& r) { r.components[1].expandedBytes = -1; },
       kErrInvalidComponent},
      {"200,000 files", [](Recipe& r) { r = ValidRecipe(1), r.components[0].files = 200000; },
       nullptr},
      {"200,001 files", [](Recipe& r) { r.components[0].files = 200001; }, kErrInvalidComponent},
      {"no files", [](Recipe& r) { r.components[1].files = 0; }, kErrInvalidComponent},
      {"unsafe group", [](Recipe& r) { r.components[1].group = "a/../b"; }, kErrInvalidComponent},
      {"bad archive digest", [](Recipe& r) { r.components[1].archiveSha256 = "x"; },
       kErrInvalidComponent},
      {"same group, other digest", [](Recipe& r) { r.components[1].group = "metadata"; },
       kErrInvalidComponent},
      {"same digest, other group",
       [](Recipe& r) { r.components[1].digest = r.components[0].digest; }, kErrInvalidComponent},
      {"files adding up to 200,001",
       [](Recipe& r) { r.components[0].files = 100000, r.components[1].files = 100001; },
       kErrRecipeBounds},
      {"expanded bytes adding up past 16 GiB",
       [&](Recipe& r) { r.components[0].expandedBytes = r.components[1].expandedBytes = 9 * kGiB; },
       kErrRecipeBounds},
      {"archives adding up past 8 GiB",
       [&](Recipe& r) {
         // Five archives at the 2 GiB per-archive maximum total 10 GiB. That is past the 8 GiB
         // total even though each archive alone is valid.
         r = ValidRecipe(5);
         for (auto& c : r.components) c.bytes = 2 * kGiB;
       },
       kErrRecipeBounds},
      {"no metadata group", [](Recipe& r) { r.components[0].group = "runtime"; }, kErrRecipeBounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recipe r = ValidRecipe(3);
    c.change(r);
    auto s = r.Validate();
    if (c.error == nullptr) {
      EXPECT_THAT(s, IsOk());
    } else {
      ASSERT_THAT(s, FailsWith(c.error));
    }
  }
  // Parsing is strict decoding within 2 MiB, then these rules.
  EXPECT_TRUE(ParseRecipe(Encode(ValidRecipe(3))));
  Recipe bad = ValidRecipe(3);
  bad.components[0].group = "runtime";
  EXPECT_THAT(ParseRecipe(Encode(bad)), FailsWith(kErrRecipeBounds));
  // Padding a valid encoding with kRecipeBound blanks fails as out of bounds, although trailing
  // white space alone decodes. The bound counts every input byte.
  EXPECT_THAT(ParseRecipe(Encode(ValidRecipe(3)) + std::string(kRecipeBound, ' ')),
              FailsWith(kErrBoundedRecord));
}

// The cases show which names validate accepts: names under "source/", the two record files and the
// three listed base images. Names must be strictly ascending and must stay distinct when case is
// ignored, including non-ASCII case. Sizes run from 0 to 1 GiB, and digests must be well formed.
TEST(InventoryTest, ValidatesEveryRuleAgainstItsRecord) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  const auto entry = [](std::string name, int64_t bytes = 1) {
    return File{std::move(name), kDigestA, bytes, false};
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::function<void(ComponentManifest&, Component&)> change;
    const char* error;
  } cases[] = {
      {"record files and sources",
       {entry("source-digests.json"), entry("source/a"), entry("toolchain.json")},
       {},
       nullptr},
      {"legacy base images",
       {entry("mysql.image.tar"), entry("nginx.image.tar"), entry("node.image.tar")},
       {},
       nullptr},
      {"a file of 1 GiB", {entry("source/a", kGiB)}, {}, nullptr},
      {"a file over 1 GiB", {entry("source/a", kGiB + 1)}, {}, kErrUnsafeInventory},
      {"a negative size", {entry("source/a", -1), entry("source/b", 2)}, {}, kErrUnsafeInventory},
      {"descending names", {entry("source/b"), entry("source/a")}, {}, kErrUnsafeInventory},
      {"a repeated name", {entry("source/a"), entry("source/a")}, {}, kErrUnsafeInventory},
      {"names differing in case", {entry("source/A"), entry("source/a")}, {}, kErrUnsafeInventory},
      {"names differing in non-ASCII case",
       {entry("source/\xC3\x89t\xC3\xA9"), entry("source/\xC3\xA9t\xC3\xA9")},
       {},
       kErrUnsafeInventory},
      {"another file", {entry("lib/a.so")}, {}, kErrUnsafeInventory},
      {"another base image", {entry("redis.image.tar")}, {}, kErrUnsafeInventory},
      {"unsafe name", {entry("source/../a")}, {}, kErrUnsafeInventory},
      {"bad digest", {File{"source/a", "ABC", 1, false}}, {}, kErrUnsafeInventory},
      {"format 2",
       {entry("source/a")},
       [](ComponentManifest& m, Component&) { m.formatVersion = 2; },
       kErrInventoryMismatch},
      {"other group",
       {entry("source/a")},
       [](ComponentManifest&, Component& c) { c.group = "runtime"; },
       kErrInventoryMismatch},
      {"other count",
       {entry("source/a")},
       [](ComponentManifest&, Component& c) { c.files = 2; },
       kErrInventoryMismatch},
      {"other expanded size",
       {entry("source/a")},
       [](ComponentManifest&, Component& c) { c.expandedBytes += 1; },
       kErrExpandedSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComponentManifest m{1, "sdk", c.files};
    int64_t expanded = 0;
    // expanded is the sum of file sizes. For "a negative size" it is -1 + 2 = 1, so the record
    // agrees and only the negative entry can fail.
    for (const auto& f : c.files) expanded += f.bytes;
    // The record is made to match the manifest: the digest of its encoding, the summed sizes and
    // the file count. Because this happens before change runs, editing the manifest also leaves
    // this digest stale.
    Component record{SHA(Encode(m)), kDigestB, 1, expanded, static_cast<int64_t>(c.files.size()),
                     "sdk"};
    // With no change, manifest and record agree, so any failure comes from the file list alone.
    if (c.change) c.change(m, record);
    auto s = m.validate(record);
    if (c.error == nullptr) {
      EXPECT_THAT(s, IsOk());
    } else {
      ASSERT_THAT(s, FailsWith(c.error));
    }
  }
}

// An EC public key: a valid key of another algorithm.
constexpr char kECKey[] = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEWsdcbNLuG4KWL2AwT7E1BklJS2ss
k90R3F3FtqGrBJAGuy1XEK9gD9kx5HBfqjIlfLguGzK//KHQFTHIeOJj9Q==
-----END PUBLIC KEY-----
)";

// VerifyEnvelope takes the envelope bytes, a PEM key and the expected recipe digest. The key id
// must equal, in case and length, the first 24 hex characters of SHA over the exact PEM text.
// Unsigned garbage and a validly signed oversized manifest both fail as kErrSignature, while a
// signed invalid recipe fails on its own rule.
TEST(EnvelopeTest, VerifiesKeyIdAndSignatureBeforeTheRecipe) {
  const testsupport::Ed25519Key key, other;
  const std::string pem = key.PublicPEM();
  const Recipe recipe = ValidRecipe(2);
  const std::string manifest = Encode(recipe);
  const auto envelope = [&](const std::string& m, const std::string& signed_pem,
                            const testsupport::Ed25519Key& by) {
    // The key id comes from signed_pem and the signature from by, so a case can pair one key's id
    // with another key's signature.
    return Encode(Envelope{m, by.Sign(m), SHA(signed_pem).substr(0, 24)});
  };
  const std::string id = SHA(pem).substr(0, 24);
  std::string upper_id = id;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // (32767 - size) '#' bytes plus a line feed plus the PEM make exactly 32,768 bytes. long_pem is
  // one byte more.
  const std::string padded_pem = std::string(32767 - pem.size(), '#') + "\n" + pem;
  const std::string long_pem = "#" + padded_pem;
  Recipe invalid = recipe;
  invalid.kind = "other";
  struct Case {
    const char* what;
    std::string envelope;
    std::string pem;
    std::string want;  // the error, or "" for the recipe
  } cases[] = {
      {"valid", envelope(manifest, pem, key), pem, ""},
      {"PEM with a preamble at 32,768 bytes", envelope(manifest, padded_pem, key), padded_pem, ""},
      {"PEM of 32,769 bytes", envelope(manifest, long_pem, key), long_pem, kErrSigningKey},
      {"white space after the block", envelope(manifest, pem + " \n\n", key), pem + " \n\n", ""},
      {"text after the block", envelope(manifest, pem + "x", key), pem + "x", kErrSigningKey},
      {"no block", envelope(manifest, "key", key), "key", kErrSigningKey},
      {"another block type", envelope(manifest, pem, key),
       "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n", kErrSigningKey},
      {"malformed key", envelope(manifest, pem, key),
       "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", base::kInvalidPublicKey},
      {"a key of another algorithm", envelope(manifest, kECKey, key), kECKey, kErrSignature},
      {"key id in upper case", Encode(Envelope{manifest, key.Sign(manifest), upper_id}), pem,
       kErrSignature},
      {"key id of 23 characters", Encode(Envelope{manifest, key.Sign(manifest), id.substr(0, 23)}),
       pem, kErrSignature},
      {"signed by another key", envelope(manifest, pem, other), pem, kErrSignature},
      {"signature over other bytes", Encode(Envelope{manifest, key.Sign(manifest + " "), id}), pem,
       kErrSignature},
      {"garbage signed by another key", envelope("not json", pem, other), pem, kErrSignature},
      {"signed recipe over 2 MiB", envelope(manifest + std::string(kRecipeBound, ' '), pem, key),
       pem, kErrSignature},
      {"signed invalid recipe", envelope(Encode(invalid), pem, key), pem, kErrInvalidRecipe},
      {"signed recipe of another compiler",
       envelope(Encode([&] {
                  Recipe r = recipe;
                  r.digest = kDigestB;
                  return r;
                }()),
                pem, key),
       pem, kErrOtherCompiler},
      {"undeclared envelope member", R"({"manifest":"","extra":1})", pem,
       "json: unknown field \"extra\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = VerifyEnvelope(c.envelope, c.pem, kDigestA);
    if (c.want.empty()) {
      ASSERT_THAT(got, IsOk());
      // A success returns the recipe, and it re-encodes to exactly the signed bytes.
      EXPECT_EQ(Encode(*got), manifest);
    } else {
      ASSERT_THAT(got, FailsWith(c.want));
    }
  }
}

}  // namespace
}  // namespace compilerstore
