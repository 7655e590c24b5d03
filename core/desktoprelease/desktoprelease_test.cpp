/*
 * Tests how signed desktop installer descriptors and catalogs are verified. Each case builds a
 * descriptor text from the shared test installer and changes one field by replacing text in it. It
 * then signs the text and checks that verification accepts it or fails with one named error. Other
 * cases use a weaker key, a foreign 3072-bit key, oversized data and payloads that are not
 * envelopes or not descriptors, so each is refused at its own check. Catalog cases show that one
 * rejected installer fails the whole catalog with that installer's own error.
 */
#include "core/desktoprelease/desktoprelease.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.h"
#include "tests/support/manager_release.h"
#include "tests/support/matchers.h"
#include "tests/support/rsa_key.h"

namespace desktoprelease {
namespace {

using testsupport::FailsWith;
using testsupport::InstallerJSON;
using testsupport::InstallerSpec;
using testsupport::IsOk;
using testsupport::ReleaseKey;

// Replaces the first occurrence of `from`. If `from` is absent the test is flagged and the text
// comes back unchanged, so a case whose base text no longer holds the field it changes fails
// loudly instead of quietly testing an unaltered descriptor.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Wraps a descriptor in an envelope signed by the release key, whose public PEM the cases then
// pass as the verifying key.
std::string Signed(const std::string& descriptor) { return ReleaseKey().Envelope(descriptor); }

TEST(DesktopInstaller, ValidationRulesInOrder) {
  // The default spec's JSON must hold every text the cases below replace: format exe, version
  // 2.1.0, component connector, platform windows-amd64, the product K58342, capsules false, and
  // Authenticode and production approval both true.
  const std::string win = InstallerJSON({});
  InstallerSpec linux_spec;
  linux_spec.platform = "linux-amd64";
  linux_spec.authenticode = false;
  const std::string lin = InstallerJSON(linux_spec);
  struct Case {
    const char* name;
    std::string descriptor;
    const char* want;  // "" accepts
  } cases[] = {
      {"windows approved and signed", win, ""},
      {"windows engineering installer",
       Replace(Replace(win, R"("authenticode":true)", R"("authenticode":false)"),
               R"("productionApproved":true)", R"("productionApproved":false)"),
       ""},
      {"windows approved without Authenticode",
       Replace(win, R"("authenticode":true)", R"("authenticode":false)"), kErrWindowsInstaller},
      {"windows tar.gz", Replace(win, R"("format":"exe")", R"("format":"tar.gz")"),
       kErrWindowsInstaller},
      {"linux", lin, ""},
      {"linux with Authenticode", Replace(lin, R"("authenticode":false)", R"("authenticode":true)"),
       kErrLinuxInstaller},
      {"linux .tgz", Replace(lin, ".tar.gz\"", ".tgz\""), kErrLinuxInstaller},
      {"leading zero", Replace(win, R"("version":"2.1.0")", R"("version":"01.2.3")"),
       kErrDescriptor},
      {"beyond 32 bits", Replace(win, R"("version":"2.1.0")", R"("version":"4294967296.0.0")"),
       kErrVersionBound},
      {"ostrel carrying the Host",
       Replace(win, R"("component":"connector")", R"("component":"ostrel")"), kErrDescriptor},
      {"capsules",
       Replace(win, R"("compilerCapsulesIncluded":false)", R"("compilerCapsulesIncluded":true)"),
       kErrDescriptor},
      {"other product", Replace(win, "K58342", "K1"), kErrDescriptor},
      {"upper-case digest", Replace(win, R"("sha256":")", R"("sha256":"A)"), kErrDescriptor},
      {"platform darwin", Replace(win, "windows-amd64", "darwin-arm64"), kErrDescriptor},
  };
  // Authenticode is tied to approval here. An unapproved engineering Windows build passes without
  // Authenticode, but an approved one without it fails. A Linux artifact must end in .tar.gz and
  // carry no Authenticode. A version above 32 bits has its own bound error, while a leading zero
  // is a plain descriptor error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = VerifyDesktopInstaller(Signed(c.descriptor), ReleaseKey().PublicPEM());
    // An empty `want` marks a case that must verify.
    if (*c.want == '\0') {
      EXPECT_THAT(d, IsOk());
    } else {
      EXPECT_THAT(d, FailsWith(c.want));
    }
  }
}

// Each case breaks one layer outside the descriptor. 1048577 bytes is one more than
// kMaxSignedBytes. The other cases cover a 2048-bit key, a text that is no envelope, a signature
// by another 3072-bit key, and a properly signed payload that is JSON but not a descriptor.
TEST(DesktopInstaller, EnvelopeKeyAndBounds) {
  const std::string pem = ReleaseKey().PublicPEM();
  const std::string good = Signed(InstallerJSON({}));
  struct Case {
    const char* name;
    std::string data;
    std::string pem;
    const char* want;
  } cases[] = {
      {"oversized", std::string(1048577, ' '), pem, kErrMetadataBound},
      {"2048-bit key", testsupport::WeakReleaseKey().Envelope(InstallerJSON({})),
       testsupport::WeakReleaseKey().PublicPEM(), kErrKey},
      {"no envelope", "[1]", pem, kErrMetadataEnvelope},
      {"another key's signature", testsupport::RSAKey(3072).Envelope(InstallerJSON({})), pem,
       kErrMetadataSignature},
      {"payload not a descriptor", ReleaseKey().Envelope("[1]"), pem, kErrMetadata},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(VerifyDesktopInstaller(c.data, c.pem), FailsWith(c.want));
  }
  // For the same PEM, this Fingerprint must agree with the update package's. It also refuses a
  // 2048-bit key, while a text that is no PEM at all fails with kErrKeyPEM instead of kErrKey.
  auto fp = Fingerprint(pem);
  ASSERT_THAT(fp, IsOk());
  EXPECT_EQ(*fp, *updates::Fingerprint(pem));
  EXPECT_THAT(Fingerprint(testsupport::WeakReleaseKey().PublicPEM()), FailsWith(kErrKey));
  EXPECT_THAT(publicKey("nothing"), FailsWith(kErrKeyPEM));
}

TEST(Catalog, AcceptedWholeOrNotAtAll) {
  const std::string pem = ReleaseKey().PublicPEM();
  InstallerSpec arm;
  arm.platform = "linux-arm64";
  arm.authenticode = false;
  const std::string win = InstallerJSON({}), lin = InstallerJSON(arm);
  // A Windows and a Linux arm64 installer verify together and are kept in the order they were
  // signed.
  auto c = VerifyCatalog(testsupport::CatalogEnvelope("connector", {win, lin}, ReleaseKey()), pem,
                         "connector");
  ASSERT_THAT(c, IsOk());
  ASSERT_EQ(c->installers.size(), 2u);
  EXPECT_EQ(c->installers[1].platform, "linux-arm64");

  // Seventeen descriptors, one more than kMaxCatalogInstallers. Cycling five platforms over 17
  // entries also repeats platforms, yet the case expects kErrCatalogScope, so the count is what
  // this case exercises.
  std::vector<std::string> seventeen;
  const char* platforms[] = {"windows-amd64", "windows-arm64", "linux-amd64", "linux-arm64",
                             "linux-arm"};
  for (int i = 0; i < 17; ++i) {
    InstallerSpec s;
    s.platform = platforms[i % 5];
    // Setting Authenticode only for Windows platforms keeps each descriptor valid by itself.
    s.authenticode = s.platform.starts_with("windows");
    seventeen.push_back(InstallerJSON(s));
  }
  struct Case {
    const char* name;
    std::string data;
    std::string pem;
    const char* want;
  } cases[] = {
      {"oversized", std::string(1048577, ' '), pem, kErrCatalogBound},
      {"2048-bit key",
       testsupport::CatalogEnvelope("connector", {win}, testsupport::WeakReleaseKey()),
       testsupport::WeakReleaseKey().PublicPEM(), kErrKey},
      {"not an envelope", "x", pem, kErrCatalogEnvelope},
      {"another key", testsupport::CatalogEnvelope("connector", {win}, testsupport::RSAKey(3072)),
       pem, kErrCatalogSignature},
      {"other component", testsupport::CatalogEnvelope("ostrel", {}, ReleaseKey()), pem,
       kErrCatalogScope},
      {"17 installers", testsupport::CatalogEnvelope("connector", seventeen, ReleaseKey()), pem,
       kErrCatalogScope},
      {"two windows-amd64", testsupport::CatalogEnvelope("connector", {win, win}, ReleaseKey()),
       pem, kErrCatalogEntry},
      {"one bad installer",
       testsupport::CatalogEnvelope(
           "connector", {win, Replace(lin, R"("authenticode":false)", R"("authenticode":true)")},
           ReleaseKey()),
       pem, kErrLinuxInstaller},
  };
  // Every case asks for the connector component, so a catalog signed for ostrel is out of scope.
  // Two windows-amd64 entries count as a duplicate, and a Linux entry claiming Authenticode fails
  // the catalog with the Linux installer error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(VerifyCatalog(c.data, c.pem, "connector"), FailsWith(c.want));
  }
}

}  // namespace
}  // namespace desktoprelease
