/*
 * Table-driven tests fix how a descriptor JSON string and a host platform become a
 * HostCompatibility verdict. They cover which platforms a format-1 or format-2 descriptor yields,
 * when the host counts as supported, how a verdict is written as JSON, and how dotted connector
 * versions compare. They also cover how a minimum version, required capabilities and a qualified
 * Windows host add a reason on top of the host verdict. Helpers build descriptors by concatenating
 * text, so each case spells out only the part it varies, and SCOPED_TRACE names the failing row.
 */
#include "core/compilerstore/compatibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

using testsupport::IsOk;

// Format1("linux-amd64") yields
// {"managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}}}.
std::string Format1(std::string_view platform) {
  return R"({"managedQuenn":{"driver":{"formatVersion":1,"platform":")" + std::string(platform) +
         R"("}}})";
}
// `hosts` is spliced in raw, so the cases can put objects, null, arrays or text under each host
// name; it must still be valid JSON text or the whole descriptor stops parsing.
std::string Format2(std::string_view hosts) {
  return R"({"managedQuenn":{"driver":{"formatVersion":2,"hosts":)" + std::string(hosts) + "}}}";
}

// A format-1 Linux descriptor with more top-level members.
std::string WithMembers(std::string_view members) {
  // A comma is placed after the managedQuenn object, so `members` must not be empty or the text
  // would end in ",}".
  return R"({"managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}},)" +
         std::string(members) + "}";
}

TEST(CompatibilityTest, HostVerdicts) {
  using List = std::vector<std::string>;
  // The expected platform list when a format-2 descriptor names exactly linux-amd64 and
  // windows-amd64; "format 2 reversed" shows the order is the same whichever way the hosts object
  // lists them.
  const List both = {"linux-amd64", "windows-amd64"};
  // `platforms` is the list the verdict must carry even when `supported` is false; it is empty
  // where the descriptor is rejected outright, and only partly filled where one host member is not
  // an object (null or text keeps linux-amd64, an array keeps nothing).
  struct Case {
    std::string name, descriptor, host;
    List platforms;
    bool supported;
  } cases[] = {
      {"format 1 on linux", Format1("linux-amd64"), "linux-amd64", {"linux-amd64"}, true},
      {"format 1 on windows", Format1("linux-amd64"), "windows-amd64", {"linux-amd64"}, false},
      {"format 1 on both", Format1("linux-amd64"), "", {"linux-amd64"}, false},
      {"format 1 windows only", Format1("windows-amd64"), "windows-amd64", {}, false},
      {"format 2", Format2(R"({"windows-amd64":{},"linux-amd64":{}})"), "windows-amd64", both,
       true},
      {"format 2 reversed", Format2(R"({"linux-amd64":{"x":1},"windows-amd64":{}})"), "", both,
       true},
      {"format 2 one host", Format2(R"({"linux-amd64":{}})"), "linux-amd64", {}, false},
      {"format 2 three hosts",
       Format2(R"({"linux-amd64":{},"windows-amd64":{},"linux-arm64":{}})"),
       "",
       {},
       false},
      {"format 2 arm",
       Format2(R"({"linux-arm64":{},"windows-amd64":{}})"),
       "windows-amd64",
       {},
       false},
      {"format 2 null host",
       Format2(R"({"linux-amd64":{},"windows-amd64":null})"),
       "linux-amd64",
       {"linux-amd64"},
       false},
      {"format 2 array host", Format2(R"({"linux-amd64":[],"windows-amd64":{}})"), "", {}, false},
      {"format 2 text host",
       Format2(R"({"linux-amd64":{},"windows-amd64":"x"})"),
       "",
       {"linux-amd64"},
       false},
      {"unknown host", Format2(R"({"linux-amd64":{},"windows-amd64":{}})"), "linux-arm64", both,
       false},
      {"not JSON", "{", "linux-amd64", {}, false},
      {"fraction format",
       R"({"managedQuenn":{"driver":{"formatVersion":1.0,"platform":"linux-amd64"}}})",
       "linux-amd64",
       {},
       false},
      {"wrong type",
       R"({"managedQuenn":{"driver":{"formatVersion":1,"platform":7}}})",
       "linux-amd64",
       {},
       false},
      {"null driver", R"({"managedQuenn":{"driver":null}})", "linux-amd64", {}, false},
      // The Connector members are read with the driver: a wrong type spoils the descriptor.
      {"minimum version not text",
       WithMembers(R"("minimumConnectorVersion":42)"),
       "linux-amd64",
       {},
       false},
      {"capabilities not an array",
       WithMembers(R"("requiredConnectorCapabilities":"windows-qualified-compiler-host-v1")"),
       "linux-amd64",
       {},
       false},
      {"capability not text",
       WithMembers(R"("requiredConnectorCapabilities":["a",1])"),
       "linux-amd64",
       {},
       false},
      {"Connector members of their types",
       WithMembers(R"("minimumConnectorVersion":"0.42.29","requiredConnectorCapabilities":["a"],)"
                   R"("managedQuennX":1)"),
       "linux-amd64",
       {"linux-amd64"},
       true},
      {"Connector members null",
       WithMembers(R"("minimumConnectorVersion":null,"requiredConnectorCapabilities":null)"),
       "linux-amd64",
       {"linux-amd64"},
       true},
      {"compiled presentation of any type",
       R"({"managedQuenn":{"compiledPresentation":[1],"driver":{"formatVersion":1,)"
       R"("platform":"linux-amd64"}}})",
       "linux-amd64",
       {"linux-amd64"},
       true},
      {"format 3", R"({"managedQuenn":{"driver":{"formatVersion":3}}})", "", {}, false},
  };
  // Every case also checks that the requested host is echoed back unchanged, including the empty
  // host.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCompatibility v = CompilerHostCompatibility(c.descriptor, c.host);
    EXPECT_EQ(v.hostPlatform, c.host);
    EXPECT_EQ(v.platforms, c.platforms);
    EXPECT_EQ(v.supported, c.supported);
    // The host-only check never fills in a reason; reasons come from
    // CompilerConnectorCompatibility alone.
    EXPECT_EQ(v.reason, "");
  }
}

// Serializes a verdict to text, failing the test if the writer reports an error at Finish.
std::string Written(const HostCompatibility& c) {
  std::string out;
  json::Writer w(out);
  WriteHostCompatibility(w, c);
  EXPECT_THAT(w.Finish(), IsOk());
  return out;
}

// The keys keep their declared order; an empty reason is left out.
TEST(CompatibilityTest, JSONForm) {
  // Even an unparsable descriptor gives a verdict that echoes the host and writes an empty
  // platform array; the empty reason key is omitted.
  EXPECT_EQ(Written(CompilerHostCompatibility("not json", "linux-arm64")),
            R"({"hostPlatform":"linux-arm64","platforms":[],"supported":false})");
  // Aggregate order is hostPlatform, platforms, supported, reason, which is also the key order
  // expected in the output.
  HostCompatibility c{"windows-amd64", {"linux-amd64", "windows-amd64"}, false, "perche"};
  EXPECT_EQ(Written(c),
            R"({"hostPlatform":"windows-amd64","platforms":["linux-amd64","windows-amd64"],)"
            R"("supported":false,"reason":"perche"})");
}

// The version must be exactly three dot-separated plain decimal parts. A leading zero, a sign, a
// suffix, or an extra, missing or empty part makes the answer false. Each part must fit 32 bits
// unsigned, so 4294967295 passes and 4294967296 fails. A minimum that does not parse ("0.42")
// makes every version fail.
TEST(CompatibilityTest, ConnectorAtLeast) {
  struct Case {
    const char* version;
    const char* minimum;
    bool want;
  } cases[] = {
      {"0.42.29", "0.42.29", true},
      {"0.43.0", "0.42.29", true},
      {"1.0.0", "0.42.29", true},
      {"0.42.9", "0.42.29", false},
      {"0.41.99", "0.42.29", false},
      {"0.042.29", "0.42.29", false},
      {"0.42.29.1", "0.42.29", false},
      {"+0.42.29", "0.42.29", false},
      {"0.42.29-rc1", "0.42.29", false},
      {"", "0.42.29", false},
      {"0.42", "0.42.29", false},
      {"0..29", "0.42.29", false},
      {"4294967295.0.0", "0.42.29", true},
      {"4294967296.0.0", "0.42.29", false},
      {"9.9.9", "0.42", false},
      {"0.0.0", "0.0.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " >= " + c.minimum);
    // Parts are compared as numbers, not as text: "0.42.9" is below "0.42.29" because 9 < 29.
    EXPECT_EQ(connectorAtLeast(c.version, c.minimum), c.want);
  }
}

TEST(CompatibilityTest, ConnectorVerdicts) {
  using List = std::vector<std::string>;
  const std::string both =
      R"("managedQuenn":{"driver":{"formatVersion":2,"hosts":{"linux-amd64":{},"windows-amd64":{}}}})";
  // `more` is appended as top-level members; `managed_more` goes inside managedQuenn. pop_back
  // drops managedQuenn's closing brace, and the members are added before it is closed again. For
  // example, descriptor("", R"("compiledPresentation":{})") puts compiledPresentation beside
  // driver.
  auto descriptor = [&](std::string_view more, std::string_view managed_more = "") {
    std::string d = "{" + both;
    if (!managed_more.empty()) {
      d.pop_back();
      d += "," + std::string(managed_more) + "}";
    }
    if (!more.empty()) d += "," + std::string(more);
    return d + "}";
  };
  const List qualified = {"windows-qualified-compiler-host-v1"};
  // Expected reason when the minimum is not met; the minimum text from the descriptor is embedded
  // verbatim, as "minimum unparsable" shows with "1.0".
  const std::string version_reason = "Aggiornare Vorn Connector alla versione 0.42.29 o successiva";
  struct Case {
    std::string name, descriptor, host, version;
    List capabilities;
    std::string reason;  // "" supported
  } cases[] = {
      {"no requirements", descriptor(""), "windows-amd64", "", {}, ""},
      {"minimum met",
       descriptor(R"("minimumConnectorVersion":"0.42.29")"),
       "linux-amd64",
       "0.43.0",
       {},
       ""},
      {"minimum missed",
       descriptor(R"("minimumConnectorVersion":"0.42.29")"),
       "linux-amd64",
       "0.42.9",
       {},
       version_reason},
      {"no version",
       descriptor(R"("minimumConnectorVersion":"0.42.29")"),
       "linux-amd64",
       "",
       {},
       version_reason},
      {"minimum unparsable",
       descriptor(R"("minimumConnectorVersion":"1.0")"),
       "linux-amd64",
       "9.9.9",
       {},
       "Aggiornare Vorn Connector alla versione 1.0 o successiva"},
      {"capability present",
       descriptor(R"("requiredConnectorCapabilities":["a","b"])"),
       "linux-amd64",
       "",
       {"b", "a"},
       ""},
      {"capability case",
       descriptor(R"("requiredConnectorCapabilities":["a","B"])"),
       "linux-amd64",
       "",
       {"a", "b"},
       "Host compilazione privo della funzionalita richiesta: B"},
      {"empty capability",
       descriptor(R"("requiredConnectorCapabilities":[""])"),
       "linux-amd64",
       "",
       {""},
       "Host compilazione privo della funzionalita richiesta: "},
      {"qualified host", descriptor("", R"("compiledPresentation":{})"), "windows-amd64", "0.42.29",
       qualified, ""},
      {"older qualified host", descriptor("", R"("compiledPresentation":{})"), "windows-amd64",
       "0.42.28", qualified,
       "Il compilatore modulare Windows richiede Connector 0.42.29 e un Host qualificato"},
      {"unqualified host",
       descriptor("", R"("compiledPresentation":true)"),
       "windows-amd64",
       "0.42.29",
       {},
       "Il compilatore modulare Windows richiede Connector 0.42.29 e un Host qualificato"},
      {"compiled presentation on linux",
       descriptor("", R"("compiledPresentation":{})"),
       "linux-amd64",
       "",
       {},
       ""},
      {"compiled presentation null",
       descriptor("", R"("compiledPresentation":null)"),
       "windows-amd64",
       "",
       {},
       ""},
      {"version before capability before qualified host",
       descriptor(R"("minimumConnectorVersion":"0.42.29","requiredConnectorCapabilities":["x"])",
                  R"("compiledPresentation":{})"),
       "windows-amd64",
       "0.1.0",
       {},
       version_reason},
      {"capability before qualified host",
       descriptor(R"("requiredConnectorCapabilities":["x"])", R"("compiledPresentation":{})"),
       "windows-amd64",
       "0.1.0",
       {},
       "Host compilazione privo della funzionalita richiesta: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCompatibility v =
        CompilerConnectorCompatibility(c.descriptor, c.host, c.version, c.capabilities);
    // All descriptors here share the same two hosts, so the platform list is always both, whatever
    // the reason.
    EXPECT_EQ(v.platforms, (List{"linux-amd64", "windows-amd64"}));
    EXPECT_EQ(v.supported, c.reason.empty());
    EXPECT_EQ(v.reason, c.reason);
  }
  // An unsupported host verdict comes back as it is, without a reason.
  HostCompatibility arm = CompilerConnectorCompatibility(descriptor(""), "linux-arm64", "", {});
  EXPECT_FALSE(arm.supported);
  EXPECT_EQ(arm.reason, "");
  HostCompatibility bad = CompilerConnectorCompatibility("[", "linux-amd64", "", {});
  EXPECT_FALSE(bad.supported);
  EXPECT_EQ(bad.reason, "");
}

// The host must be windows-amd64, the version at least 0.42.29, and the capability list must
// contain the qualifying capability in exactly that letter case; other members of the list do not
// matter.
TEST(CompatibilityTest, QualifiedWindowsConnector) {
  const std::vector<std::string> qualified = {"x", "windows-qualified-compiler-host-v1"};
  EXPECT_TRUE(QualifiedWindowsConnector("windows-amd64", "0.42.29", qualified));
  EXPECT_FALSE(QualifiedWindowsConnector("linux-amd64", "0.42.29", qualified));
  EXPECT_FALSE(QualifiedWindowsConnector("windows-amd64", "0.42.28", qualified));
  EXPECT_FALSE(QualifiedWindowsConnector("windows-amd64", "0.42.29",
                                         {"Windows-qualified-compiler-host-v1"}));
}

}  // namespace
}  // namespace compilerstore
