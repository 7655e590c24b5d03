/*
 * Tests the version comparison, the optional-value match, Compatibility::Check,
 * Info::CheckCompatibility, and the JSON decoding and writing of the records. Requirement cases
 * are written as JSON text and turned into Compatibility through Parsed, so each Check case also
 * exercises Decode. Hosts come from Windows(), with a libc and an OS version added where a case
 * needs them. Failure checks compare the full message and, for incompatibility, confirm that the
 * payload is still found after wrapping.
 */
#include "lib/selfupdate/selfupdate.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.h"
#include "tests/support/matchers.h"

namespace selfupdate {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

// The server's own host.
HostCapabilities Windows() {
  // This host has no libc and no OS version, so any libc requirement or minimum OS version fails
  // on it.
  HostCapabilities h;
  h.OS = "windows";
  h.Arch = "amd64";
  h.Variant = "quenn";
  h.UpdateGuardProtocol = 1;
  return h;
}

// Failures of parsing or decoding are reported without stopping the test, and the decoded
// requirements are returned.
Compatibility Parsed(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_THAT(v, IsOk());
  Compatibility c;
  EXPECT_THAT(Decode(*v, c), IsOk());
  return c;
}

TEST(CompareNumericVersion, ComparesDigitRunsAsIntegers) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"10.0.19045", "10.0.17763", 1},
      {"2.31", "2.31.0", 0},
      {"1.2", "1.10", -1},
      {"glibc 2.36-9", "2.36.9", 0},
      {"007.1", "7.1", 0},
      {"99999999999999999999999", "99999999999999999999998", 1},
      {"", "0.0", 0},
      {"", "0.1", -1},
  };
  // Each case is also checked with its arguments swapped, expecting the opposite sign. The
  // 23-digit runs exceed int64 and still compare, since runs are compared as text. An empty
  // version has no runs and equals "0.0".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareNumericVersion(c.a, c.b), c.want);
    EXPECT_EQ(compareNumericVersion(c.b, c.a), -c.want);
  }
}

TEST(SameOptionalValue, TrimsAndIgnoresCase) {
  EXPECT_TRUE(sameOptionalValue("  WINDOWS\t", "windows"));
  EXPECT_TRUE(sameOptionalValue("", "anything"));
  EXPECT_TRUE(sameOptionalValue(" ", "anything"));
  EXPECT_FALSE(sameOptionalValue("linux", "windows"));
  EXPECT_FALSE(sameOptionalValue("windows", ""));
}

TEST(CompatibilityCheck, FirstUnmetRequirementInOrder) {
  // Copies the default host and adds glibc 2.36 and an OS version, for the libc and minimum OS
  // cases.
  HostCapabilities glibc = Windows();
  glibc.LibcFamily = "glibc";
  glibc.LibcVersion = "2.36";
  glibc.OSVersion = "10.0.19045";
  // Each want is the message text after kErrIncompatible. The cases show the order of Check:
  // schema 2 is reported before its os, and os before arch. A glibc requirement on the default
  // host fails on the family because that host reports none. "2.36.0" meets 2.36 since the missing
  // run counts as 0, and features are never checked.
  struct Case {
    const char* requirements;
    const HostCapabilities& host;
    const char* want;  // "" passes
  } cases[] = {
      {R"({"schema":1})", Windows(), ""},
      {R"({"schema":1,"os":" Windows ","arch":"AMD64","variant":"quenn"})", Windows(), ""},
      {R"({"schema":2,"os":"linux"})", Windows(), ": unsupported compatibility schema 2"},
      {R"({"schema":1,"os":"linux","arch":"arm64"})", Windows(),
       ": operating system \"linux\" is required"},
      {R"({"schema":1,"arch":"arm64"})", Windows(), ": architecture \"arm64\" is required"},
      {R"({"schema":1,"variant":"x\"y"})", Windows(), ": variant \"x\\\"y\" is required"},
      {R"({"schema":1,"libc":{"family":"glibc","version":" "}})", glibc,
       ": incomplete libc requirement"},
      {R"({"schema":1,"libc":{"family":"musl","version":"1.2"}})", glibc,
       ": libc family \"musl\" is required"},
      {R"({"schema":1,"libc":{"family":"glibc","version":"2.37"}})", glibc,
       ": glibc 2.37 or newer is required"},
      {R"({"schema":1,"libc":{"family":"glibc","version":"2.36.0"}})", glibc, ""},
      {R"({"schema":1,"libc":{"family":"glibc","version":"2.1"}})", Windows(),
       ": libc family \"glibc\" is required"},
      {R"({"schema":1,"minimumOsVersion":"10.0.17763"})", glibc, ""},
      {R"({"schema":1,"minimumOsVersion":"10.0.17763"})", Windows(),
       ": operating system version 10.0.17763 or newer is required"},
      {R"({"schema":1,"minimumOsVersion":"10.0.22000"})", glibc,
       ": operating system version 10.0.22000 or newer is required"},
      {R"({"schema":1,"updateGuardProtocol":2})", Windows(),
       ": update guard protocol 2 is required"},
      {R"({"schema":1,"updateGuardProtocol":1,"features":["x"]})", Windows(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requirements);
    auto s = Parsed(c.requirements).Check(c.host);
    if (*c.want == '\0') {
      EXPECT_THAT(s, IsOk());
      continue;
    }
    // ASSERT stops the test here, so s.error() is only read when the check failed.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, std::string(kErrIncompatible) + c.want);
    // Callers recognise it after wrapping.
    EXPECT_NE(base::Wrap(s.error(), "verify").As<ErrIncompatible>(), nullptr);
  }
}

TEST(InfoCheckCompatibility, MetadataRequiredOnlyWhenThePolicySaysSo) {
  Info info;
  // The default Info has no requirements, so it passes without a policy and with a lenient one.
  // Only the strict policy reports missing metadata, with its payload.
  EXPECT_THAT(info.CheckCompatibility(nullptr), IsOk());
  CompatibilityPolicy lenient{Windows(), false};
  EXPECT_THAT(info.CheckCompatibility(&lenient), IsOk());
  CompatibilityPolicy strict{Windows(), true};
  auto s = info.CheckCompatibility(&strict);
  EXPECT_THAT(s, FailsWith(kErrMetadataRequired));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().As<ErrMetadataRequired>(), nullptr);

  // Once requirements are present, a null policy still skips them, while the strict policy checks
  // them against the host.
  info.compatibility = Parsed(R"({"schema":1,"os":"linux"})");
  EXPECT_THAT(info.CheckCompatibility(nullptr), IsOk());
  EXPECT_THAT(
      info.CheckCompatibility(&strict),
      FailsWith(std::string(kErrIncompatible) + ": operating system \"linux\" is required"));
}

TEST(InfoJSON, DecodesLenientlyAndWritesInFieldOrder) {
  // The input lists members out of order and includes an unknown one. Decoding ignores the unknown
  // member, and the output follows field order, including family before version inside libc.
  auto v = json::Parse(R"({"unknown":[1],"size":7,"sha256":"AAEC","signature":"AQ==",
      "version":"1.2.3","path":"a.zip","modTime":"2026-01-01T00:00:00Z",
      "compatibility":{"features":["b"],"schema":1,"os":"windows","libc":{"version":"2","family":"g"}}})");
  ASSERT_THAT(v, IsOk());
  Info info;
  ASSERT_THAT(Decode(*v, info), IsOk());
  // The sha256 base64 text yields three bytes, including a zero byte, which is why the expected
  // string is built with an explicit length.
  EXPECT_EQ(info.sha256, std::string("\x00\x01\x02", 3));
  std::string text;
  json::Writer w(text);
  Write(w, info);
  ASSERT_THAT(w.Finish(), IsOk());
  EXPECT_EQ(text,
            R"({"version":"1.2.3","path":"a.zip","sha256":"AAEC","signature":"AQ==","size":7,)"
            R"("modTime":"2026-01-01T00:00:00Z","compatibility":{"schema":1,"os":"windows",)"
            R"("libc":{"family":"g","version":"2"},"features":["b"]}})");

  // Each bad document fails on its first wrong member: a quoted number or a fraction is not an
  // integer, undecodable text is not base64, and an array is not an object. A nested error names
  // its own record.
  struct Case {
    const char* text;
    const char* want;
  } bad[] = {
      {R"({"size":"7"})", "decode info: \"size\" must be an integer"},
      {R"({"size":1.5})", "decode info: \"size\" must be an integer"},
      {R"({"sha256":"%%%"})", "decode info: \"sha256\" must be a base64 string"},
      {R"({"compatibility":[]})", "decode info: \"compatibility\" must be an object"},
      {R"({"compatibility":{"features":[1]}})",
       "decode compatibility: \"features\" must be a list of strings"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text);
    auto doc = json::Parse(c.text);
    ASSERT_THAT(doc, IsOk());
    Info out;
    EXPECT_THAT(Decode(*doc, out), FailsWith(c.want));
  }
}

TEST(HostCapabilitiesJSON, LeavesOutEmptyMembers) {
  std::string text;
  json::Writer w(text);
  Write(w, Windows());
  ASSERT_THAT(w.Finish(), IsOk());
  // Empty libc and OS version members are left out, while os and arch are always written.
  EXPECT_EQ(text, R"({"os":"windows","arch":"amd64","variant":"quenn","updateGuardProtocol":1})");
}

}  // namespace
}  // namespace selfupdate
