/*
 * Table tests of the deployment rules: canonical frame origins and their equality, display-name
 * length in code points, the deployment status record, the replacement's consent and expectations,
 * matching a replacement to a deployment, and the install record's JSON. Each table case mutates a
 * fresh fixture and compares the message or result, so cases stay independent; several cases break
 * two rules at once to pin which error is reported first.
 */
#include "core/managerwire/deployment.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/managerwire/internal/fixtures.h"
#include "core/webframes/webframes.h"
#include "tests/support/matchers.h"

namespace managerwire {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

using fixtures::Digest;
using fixtures::MessageOf;
using Origins = std::vector<std::string>;

// A format-1 policy with the given list, the only format CanonicalOrigins accepts.
std::optional<FramePolicy> Policy(Origins origins) { return FramePolicy{1, std::move(origins)}; }

TEST(DeploymentTest, CanonicalOrigins) {
  struct Case {
    const char* name;
    std::optional<FramePolicy> policy;
    Origins want;
    const char* message = "";
  };
  // Thirty-three distinct origins, one over kMaxFrameOrigins; the first 32 sit exactly on the
  // bound.
  Origins many;
  for (int i = 0; i < 33; ++i) many.push_back("https://h" + std::to_string(i) + ".example");
  Origins thirty_two(many.begin(), many.end() - 1);
  Origins sorted_32 = thirty_two;
  std::sort(sorted_32.begin(), sorted_32.end());
  // Entries with any Unicode space are refused by this layer with kErrFrameEntry before parsing;
  // entries that are not one exact HTTP origin get the parser's own error.
  const Case cases[] = {
      {"absent policy", std::nullopt, {}},
      {"empty list", Policy({}), {}},
      {"canonical, distinct, sorted",
       Policy({"https://B.example:443", "http://a.example:8080", "https://b.example"}),
       {"http://a.example:8080", "https://b.example"}},
      {"32 origins", Policy(thirty_two), sorted_32},
      {"33 origins", Policy(many), {}, kErrFramePolicy},
      {"no list", FramePolicy{1, std::nullopt}, {}, kErrFramePolicy},
      {"format 2", FramePolicy{2, Origins{}}, {}, kErrFramePolicy},
      {"empty entry", Policy({"https://a.example", ""}), {}, kErrFrameEntry},
      {"inner blank", Policy({"https://a.example https://b.example"}), {}, kErrFrameEntry},
      {"tab", Policy({"https://a.example\t"}), {}, kErrFrameEntry},
      {"no-break space", Policy({"https://a.example\u00a0"}), {}, kErrFrameEntry},
      {"ideographic space", Policy({"\u3000https://a.example"}), {}, kErrFrameEntry},
      {"not an HTTP origin", Policy({"ftp://a.example"}), {}, webframes::kErrNotExactOrigin},
      {"a path", Policy({"https://a.example/x"}), {}, webframes::kErrNotExactOrigin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FramePolicy::CanonicalOrigins(c.policy);
    EXPECT_EQ(MessageOf(FramePolicy::Validate(c.policy)), c.message);
    // A non-empty message means an error is expected; Validate and CanonicalOrigins are checked
    // together so they cannot drift apart.
    if (*c.message) {
      EXPECT_THAT(got, FailsWith(c.message));
    } else {
      EXPECT_THAT(got, HasValue(c.want));
    }
  }
}

TEST(DeploymentTest, FramePolicyEqual) {
  const auto a = Policy({"https://a.example:443", "http://b.example"});
  const auto same = Policy({"http://b.example", "https://a.example", "https://a.example"});
  const auto other = Policy({"https://a.example"});
  // "a b" holds a blank, so CanonicalOrigins fails and Equal is false even against the same
  // policy.
  const auto broken = Policy({"a b"});
  EXPECT_TRUE(FramePolicy::Equal(std::nullopt, std::nullopt));
  // An absent policy and a present empty one differ, though both yield no origins.
  EXPECT_FALSE(FramePolicy::Equal(std::nullopt, Policy({})));
  EXPECT_FALSE(FramePolicy::Equal(Policy({}), std::nullopt));
  EXPECT_TRUE(FramePolicy::Equal(a, same));
  EXPECT_FALSE(FramePolicy::Equal(a, other));
  EXPECT_FALSE(FramePolicy::Equal(broken, broken));
}

TEST(DeploymentTest, ProjectDisplayNameValid) {
  // Two hundred code points of 3 bytes ("名") and 4 bytes ("𝄞"), 600 and 800 bytes, both pass,
  // showing the limit counts code points, not bytes.
  std::string cjk, astral;
  for (int i = 0; i < 200; ++i) cjk += "名";
  for (int i = 0; i < 200; ++i) astral += "𝄞";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Blank-only names pass because only NUL, CR, LF, invalid UTF-8 and length are refused.
  const Case cases[] = {
      {"empty", "", true},
      {"200 ASCII characters", std::string(200, 'n'), true},
      {"200 CJK characters", cjk, true},
      {"200 characters outside the BMP", astral, true},
      {"201 characters", cjk + "x", false},
      {"line feed", "Linea\n1", false},
      {"carriage return", "Linea\r", false},
      {"NUL", std::string("a\0", 2), false},
      {"invalid UTF-8", "Linea \xff", false},
      {"blank only", "   ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProjectDisplayNameValid(c.text), c.ok);
  }
}

// A deployment that passes every rule; each case below changes one or two fields of it.
ProjectDeployment Deployment() {
  return {.feature = kReplacementFeature,
          .revision = Digest('1'),
          .projectId = "old-project",
          .profileId = "panel-0",
          .projectName = "Linea 1",
          .buildId = "build-41",
          .manifestSha256 = Digest('2'),
          .state = "running"};
}

TEST(DeploymentTest, ProjectDeployment) {
  struct Case {
    const char* name;
    std::function<void(ProjectDeployment&)> change;
    const char* message;
  };
  // Validate refuses an upper-case revision digest (Digest('A')), a feature other than
  // kReplacementFeature, and a name of 201 characters, all with the status error.
  const Case cases[] = {
      {"valid", [](ProjectDeployment&) {}, ""},
      {"no build", [](ProjectDeployment& d) { d.buildId = d.manifestSha256 = ""; }, ""},
      {"build without manifest", [](ProjectDeployment& d) { d.manifestSha256 = ""; },
       kErrDeploymentBuild},
      {"manifest without build", [](ProjectDeployment& d) { d.buildId = ""; }, kErrDeploymentBuild},
      {"bad build identifier", [](ProjectDeployment& d) { d.buildId = "-x"; }, kErrDeploymentBuild},
      {"state of 80 bytes", [](ProjectDeployment& d) { d.state = std::string(80, 's'); }, ""},
      {"state of 81 bytes", [](ProjectDeployment& d) { d.state = std::string(81, 's'); },
       kErrDeploymentStatus},
      {"empty state", [](ProjectDeployment& d) { d.state = ""; }, kErrDeploymentStatus},
      {"state with a line feed", [](ProjectDeployment& d) { d.state = "a\n"; },
       kErrDeploymentStatus},
      {"other feature", [](ProjectDeployment& d) { d.feature = "project-replacement-v2"; },
       kErrDeploymentStatus},
      {"revision in upper case", [](ProjectDeployment& d) { d.revision = Digest('A'); },
       kErrDeploymentStatus},
      {"name of 201 characters",
       [](ProjectDeployment& d) { d.projectName = std::string(201, 'n'); }, kErrDeploymentStatus},
      {"status speaks before build",
       [](ProjectDeployment& d) {
         // An empty projectId breaks the status and an empty buildId with a manifest breaks the
         // build pair; the status error wins because it is checked first.
         d.projectId = "";
         d.buildId = "";
       },
       kErrDeploymentStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectDeployment d = Deployment();
    c.change(d);
    EXPECT_EQ(MessageOf(d.Validate()), c.message);
  }
}

TEST(DeploymentTest, ProjectReplacement) {
  struct Case {
    const char* name;
    std::function<void(ProjectReplacement&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"valid", [](ProjectReplacement&) {}, ""},
      {"without build",
       [](ProjectReplacement& r) { r.expectedBuildId = r.expectedManifestSha256 = ""; }, ""},
      {"not confirmed, before the identifiers",
       [](ProjectReplacement& r) {
         // Consent is checked before the identifiers, so the empty revision never gets reported.
         r.confirmed = false;
         r.expectedRevision = "";
       },
       kErrReplacementConsent},
      {"other data policy", [](ProjectReplacement& r) { r.dataPolicy = "keep"; },
       kErrReplacementConsent},
      {"bad revision", [](ProjectReplacement& r) { r.expectedRevision = "1"; },
       kErrDeploymentStatus},
      {"bad profile", [](ProjectReplacement& r) { r.expectedProfileId = ".p"; },
       kErrDeploymentStatus},
      {"build without manifest", [](ProjectReplacement& r) { r.expectedManifestSha256 = ""; },
       kErrDeploymentBuild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectReplacement r = fixtures::Replacement();
    c.change(r);
    EXPECT_EQ(MessageOf(r.Validate()), c.message);
  }
}

TEST(DeploymentTest, ReplacementMatches) {
  struct Case {
    const char* name;
    std::function<void(ProjectReplacement&, ProjectDeployment&)> change;
    bool match;
  };
  // Matches is false whenever one identifier or digest differs, or either side fails its own
  // validation, even when every identifier agrees.
  const Case cases[] = {
      {"same project", [](ProjectReplacement&, ProjectDeployment&) {}, true},
      {"name and state do not count",
       [](ProjectReplacement&, ProjectDeployment& d) {
         // projectName and state are outside the comparison, so changing them leaves the match
         // intact.
         d.projectName = "";
         d.state = "stopped";
       },
       true},
      {"other revision",
       [](ProjectReplacement&, ProjectDeployment& d) { d.revision = Digest('3'); }, false},
      {"other project", [](ProjectReplacement&, ProjectDeployment& d) { d.projectId = "x"; },
       false},
      {"other profile", [](ProjectReplacement&, ProjectDeployment& d) { d.profileId = "x"; },
       false},
      {"other build", [](ProjectReplacement&, ProjectDeployment& d) { d.buildId = "build-40"; },
       false},
      {"other manifest",
       [](ProjectReplacement&, ProjectDeployment& d) { d.manifestSha256 = Digest('3'); }, false},
      {"invalid deployment", [](ProjectReplacement&, ProjectDeployment& d) { d.state = ""; },
       false},
      {"unconfirmed replacement",
       [](ProjectReplacement& r, ProjectDeployment&) { r.confirmed = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectReplacement r = fixtures::Replacement();
    ProjectDeployment d = Deployment();
    c.change(r, d);
    EXPECT_EQ(r.Matches(d), c.match);
  }
}

TEST(DeploymentTest, InstallLeavesOutEmptyFields) {
  // The install is written twice into one writer: first the fixture, then a copy with empty
  // credentials and name, a null-origins frame policy and a replacement without its build pair.
  ManagerInstall in = fixtures::Install();
  std::string out;
  json::Writer w(out);
  in.Write(w);
  in.credentials.clear();
  in.projectName = "";
  // Write does not validate, so a policy whose origins are absent is still written, with
  // "origins":null.
  in.framePolicy = FramePolicy{1, std::nullopt};
  in.replacement = fixtures::Replacement();
  // With both build fields empty, the replacement's JSON leaves out expectedBuildId and
  // expectedManifestSha256.
  in.replacement->expectedBuildId = in.replacement->expectedManifestSha256 = "";
  in.Write(w);
  ASSERT_THAT(w.Finish(), IsOk());
  const std::string a = Digest('a');
  // The first object has credentials, projectName and framePolicy but no replacement key; the
  // second drops credentials and projectName and carries replacement and framePolicy.
  EXPECT_EQ(out, R"({"package":"pkg-)" + a + R"(.vornpkg","sha256":")" + a +
                     R"(","buildId":"build-42","credentials":[{"ref":"plc-1","type":"opcua",)"
                     R"("username":"operator","password":"secret-password"}],)"
                     R"("projectName":"Linea 1","framePolicy":{"formatVersion":1,)"
                     R"("origins":["https://scada.example"]}})"
                     R"({"package":"pkg-)" +
                     a + R"(.vornpkg","sha256":")" + a +
                     R"(","buildId":"build-42","replacement":{"expectedRevision":")" + Digest('1') +
                     R"(","expectedProjectId":"old-project","expectedProfileId":"panel-0",)"
                     R"("dataPolicy":"new-project-keep-device-access","confirmed":true},)"
                     R"("framePolicy":{"formatVersion":1,"origins":null}})");
}

}  // namespace
}  // namespace managerwire
