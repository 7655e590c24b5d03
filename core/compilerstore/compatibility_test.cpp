#include "core/compilerstore/compatibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace compilerstore {
namespace {

using testsupport::IsOk;

std::string Format1(std::string_view platform) {
  return R"({"managedQuenn":{"driver":{"formatVersion":1,"platform":")" + std::string(platform) +
         R"("}}})";
}
std::string Format2(std::string_view hosts) {
  return R"({"managedQuenn":{"driver":{"formatVersion":2,"hosts":)" + std::string(hosts) + "}}}";
}

// A format-1 Linux descriptor with more top-level members.
std::string WithMembers(std::string_view members) {
  return R"({"managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}},)" +
         std::string(members) + "}";
}

TEST(CompatibilityTest, HostVerdicts) {
  using List = std::vector<std::string>;
  const List both = {"linux-amd64", "windows-amd64"};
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCompatibility v = CompilerHostCompatibility(c.descriptor, c.host);
    EXPECT_EQ(v.hostPlatform, c.host);
    EXPECT_EQ(v.platforms, c.platforms);
    EXPECT_EQ(v.supported, c.supported);
    EXPECT_EQ(v.reason, "");
  }
}

std::string Written(const HostCompatibility& c) {
  std::string out;
  json::Writer w(out);
  WriteHostCompatibility(w, c);
  EXPECT_THAT(w.Finish(), IsOk());
  return out;
}

// The keys keep their declared order; an empty reason is left out.
TEST(CompatibilityTest, JSONForm) {
  EXPECT_EQ(Written(CompilerHostCompatibility("not json", "linux-arm64")),
            R"({"hostPlatform":"linux-arm64","platforms":[],"supported":false})");
  HostCompatibility c{"windows-amd64", {"linux-amd64", "windows-amd64"}, false, "perche"};
  EXPECT_EQ(Written(c),
            R"({"hostPlatform":"windows-amd64","platforms":["linux-amd64","windows-amd64"],)"
            R"("supported":false,"reason":"perche"})");
}

}  // namespace
}  // namespace compilerstore
