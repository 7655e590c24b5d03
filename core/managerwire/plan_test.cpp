/*
 * Drives PrepareSoftwareRequest through each software job kind starting from one status document.
 * BaseStatus builds a status in which the checks of every kind except manager-recover pass. Each
 * Case lists dotted-path Edits that Apply makes to a fresh copy, plus an optional change to the
 * Selection and Offer built for the kind. RunPlan runs the cases, compares the returned message
 * (empty on success) with the expected one and checks the operation of each built request.
 * softwareNewer is tested separately against a table of version pairs.
 */
#include "core/managerwire/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/managerwire/internal/fixtures.h"
#include "tests/support/matchers.h"

namespace managerwire {
namespace {

using testsupport::FailsWith;
using testsupport::IsOk;

using fixtures::Digest;
using fixtures::kOtherId;
using fixtures::kRequestId;

// These digests are shared by BaseStatus, Selection and the cases. The digests the cases swap in
// (Digest('5') to '9' and 'c') differ from all of them, so each swap is a real mismatch.
const std::string kBinary = Digest('b');
const std::string kArchive = Digest('a');
const std::string kRecoveryCopy = Digest('f');
const std::string kUnit = Digest('1');
const std::string kTemplate = Digest('2');
const std::string kConfig = Digest('3');
const std::string kPrivate = Digest('4');

// A panel where every kind but a recovery could run.
json::Value BaseStatus() {
  // The capability list ends in the number 7, which Has skips. healthError "" means no error, and
  // recovery.error null counts as absent. With no "pending" member, manager-recover is refused.
  // The running version 1.4.2 is older than the offered 1.5.0.
  const std::string text = R"({
    "capabilities": ["manager-software-control-v1", "manager-service-refresh-v1",
                     "manager-host-setup-v1", "manager-recovery-refresh-v1", 7],
    "platform": "linux-arm64",
    "current": {"sha256": ")" +
                           kBinary + R"(", "version": "1.4.2"},
    "health": {"state": "inactive"},
    "healthError": "",
    "keyFingerprint": "SHA256:release-key",
    "recovery": {"sha256": ")" +
                           kRecoveryCopy + R"(", "fixedBaseline": false, "error": null},
    "service": {"currentSha256": ")" +
                           kUnit + R"(", "templateSha256": ")" + kTemplate + R"(",
                "canRefresh": true, "matchesTemplate": false,
                "hostControl": {"enabled": false, "canEnable": true,
                                "configSha256": ")" +
                           kConfig + R"(",
                                "privateSha256": ")" +
                           kPrivate + R"(",
                                "templateSha256": ")" +
                           kTemplate + R"("}}
  })";
  // Parsing this fixed text is expected to succeed, so the result is dereferenced without a check.
  return *json::Parse(text);
}

// One change of the status: the member at a dotted path set to a JSON text, or removed when the
// text is empty.
struct Edit {
  std::string path;
  std::string json;
};

// Walks every dotted segment except the last. ASSERT_TRUE inside a void helper returns only from
// Apply, so a bad path fails the test and leaves that edit unmade.
void Apply(json::Value& root, const Edit& e) {
  json::Value* at = &root;
  std::string_view path = e.path;
  for (size_t dot; (dot = path.find('.')) != std::string_view::npos; path.remove_prefix(dot + 1)) {
    at = at->Find(path.substr(0, dot));
    ASSERT_TRUE(at && at->IsObject()) << e.path;
  }
  // An empty text removes the member, so setting an empty string needs R"("")". Several cases
  // remove a text member, which the plan reads the same as an empty text.
  if (e.json.empty()) {
    at->Obj().Erase(path);
  } else {
    at->Obj().Set(path, *json::Parse(e.json));
  }
}

// Fills only the digests the kind needs, each matching BaseStatus. The "-service" branch covers
// both manager-refresh-service and manager-recover-service.
SoftwareSelection Selection(std::string kind) {
  SoftwareSelection s;
  s.kind = std::move(kind);
  s.confirmed = true;
  s.expectedBinarySha256 = kBinary;
  if (s.kind == "manager-update") {
    s.version = "1.5.0";
    s.archiveSha256 = kArchive;
  } else if (s.kind == "manager-refresh-recovery") {
    s.expectedRecoverySha256 = kRecoveryCopy;
  } else if (s.kind.ends_with("-service")) {
    s.expectedUnitSha256 = kUnit;
    s.expectedTemplateSha256 = kTemplate;
  }
  return s;
}

// The version, archive digest, key fingerprint and artifact name agree with BaseStatus on
// linux-arm64, so an unchanged manager-update builds a request.
SoftwareOffer Offer() {
  return {"1.5.0",
          kArchive,
          Digest('9'),
          "SHA256:release-key",
          "vorn-runtime-manager-1.5.0-linux-arm64.zip",
          R"({"payload":{},"signature":""})"};
}

struct Case {
  std::string name;
  std::vector<Edit> edits;
  const char* message;  // "" when the plan builds a request
  // Runs on the built selection and offer just before the call.
  std::function<void(SoftwareSelection&, SoftwareOffer&)> change = nullptr;
};

// Runs the cases of one kind; a request that is built must name `operation`.
void RunPlan(const char* kind, const std::vector<Edit>& base, const std::vector<Case>& cases,
             const char* operation) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value status = BaseStatus();
    for (const auto& e : base) Apply(status, e);
    for (const auto& e : c.edits) Apply(status, e);
    SoftwareSelection sel = Selection(kind);
    SoftwareOffer offer = Offer();
    // Only manager-update is given an offer; every other kind receives nullptr.
    bool with_offer = std::string_view(kind) == "manager-update";
    if (c.change) c.change(sel, offer);
    auto got = PrepareSoftwareRequest("plant-7", "panel-1", kRequestId, status,
                                      with_offer ? &offer : nullptr, sel);
    // Success and refusal are compared through one string, with "" meaning a request was built.
    EXPECT_EQ(got ? "" : got.error().message, c.message);
    if (got) {
      EXPECT_EQ(got->operation, operation);
    }
  }
}

constexpr const char* kChanged = kErrStateChanged;

TEST(PlanTest, CommonGateForEveryKind) {
  for (const char* kind :
       {"manager-update", "manager-recover", "manager-refresh-service", "manager-recover-service",
        "manager-refresh-recovery", "manager-install"}) {
    SCOPED_TRACE(kind);
    // Each case fails at the shared gate whatever the kind, so every kind, including the unknown
    // manager-install, expects kChanged. In the upper-case case the status and the selection
    // agree, so only the digest-form check refuses.
    RunPlan(
        kind, {{"pending", "{}"}},
        {
            {"not confirmed",
             {},
             kChanged,
             [](SoftwareSelection& s, SoftwareOffer&) { s.confirmed = false; }},
            {"windows panel", {{"platform", R"("windows-amd64")"}}, kChanged},
            {"platform of another type", {{"platform", "1"}}, kChanged},
            {"no control capability",
             {{"capabilities", R"(["manager-service-refresh-v1"])"}},
             kChanged},
            {"capabilities not a list",
             {{"capabilities", R"("manager-software-control-v1")"}},
             kChanged},
            {"other running program", {{"current.sha256", '"' + Digest('c') + '"'}}, kChanged},
            {"no running program", {{"current", ""}}, kChanged},
            {"digests in upper case",
             {{"current.sha256", '"' + Digest('B') + '"'}},
             kChanged,
             [](SoftwareSelection& s, SoftwareOffer&) { s.expectedBinarySha256 = Digest('B'); }},
        },
        "");
  }
  // With no edits the gate passes, so the unknown kind reaches the dispatch and gets
  // kErrUnsupportedJob.
  RunPlan("manager-install", {}, {{"unknown kind behind a passing gate", {}, kErrUnsupportedJob}},
          "");
}

TEST(PlanTest, Update) {
  // pending false counts as pending, and "1.10.0" is compared as a number and so beats 1.5.0. An
  // envelope that is not JSON passes the plan but fails the final Validate with
  // kErrSoftwareUpdate.
  RunPlan("manager-update", {},
          {
              {"valid", {}, ""},
              {"health error of null", {{"healthError", "null"}}, ""},
              {"pending of null", {{"pending", "null"}}, ""},
              {"a pending operation", {{"pending", "false"}}, kChanged},
              {"a pending recovery refresh", {{"recovery.pending", "{}"}}, kChanged},
              {"a health error", {{"healthError", R"("disk")"}}, kChanged},
              {"no health", {{"health", ""}}, kChanged},
              {"health of another type", {{"health", R"("ok")"}}, kChanged},
              {"offered version already running", {{"current.version", R"("1.5.0")"}}, kChanged},
              {"running version newer", {{"current.version", R"("1.10.0")"}}, kChanged},
              {"running version unknown", {{"current.version", ""}}, kChanged},
              {"status signed by another key", {{"keyFingerprint", R"("SHA256:other")"}}, kChanged},
              {"no key in the status", {{"keyFingerprint", ""}}, kChanged},
              {"offer of another version",
               {},
               kChanged,
               [](SoftwareSelection& s, SoftwareOffer&) { s.version = "1.6.0"; }},
              {"artifact of another platform",
               {},
               kChanged,
               [](SoftwareSelection&, SoftwareOffer& o) {
                 o.artifact = "vorn-runtime-manager-1.5.0-linux-amd64.zip";
               }},
              {"archive other than reviewed",
               {},
               kChanged,
               [](SoftwareSelection& s, SoftwareOffer&) { s.archiveSha256 = Digest('8'); }},
              {"offered binary digest malformed",
               {},
               kChanged,
               [](SoftwareSelection&, SoftwareOffer& o) { o.binarySha256 = "x"; }},
              {"envelope that is not JSON",
               {},
               kErrSoftwareUpdate,
               [](SoftwareSelection&, SoftwareOffer& o) { o.envelope = "signed"; }},
          },
          "software-update");

  // An update without an offer is a conflict even on a status where it would otherwise build.
  auto got = PrepareSoftwareRequest("plant-7", "panel-1", kRequestId, BaseStatus(), nullptr,
                                    Selection("manager-update"));
  EXPECT_THAT(got, FailsWith(kChanged));

  SoftwareOffer offer = Offer();
  got = PrepareSoftwareRequest("plant-7", "panel-1", kRequestId, BaseStatus(), &offer,
                               Selection("manager-update"));
  ASSERT_THAT(got, IsOk());
  ASSERT_TRUE(got->software);
  // The package name is built from the offer's archive digest.
  EXPECT_EQ(got->software->package, "update-" + kArchive + ".zip");
  EXPECT_EQ(got->software->sha256, kArchive);
  // The expected binary is the running one, kBinary, and not the offer's binary digest.
  EXPECT_EQ(got->software->expectedBinarySha256, kBinary);
  EXPECT_EQ(got->software->envelope, offer.envelope);
  // The caller's request identifier is kept, because an update never takes a pending one.
  EXPECT_EQ(got->requestId, kRequestId);
  EXPECT_EQ(got->projectId, "plant-7");
}

TEST(PlanTest, Recover) {
  // Any non-null pending value lets the recovery build, even a whole record; null counts as
  // nothing pending.
  RunPlan("manager-recover", {},
          {
              {"a pending operation", {{"pending", R"({"operation":"software-update"})"}}, ""},
              {"nothing pending", {}, kChanged},
              {"pending of null", {{"pending", "null"}}, kChanged},
          },
          "software-recover");
  // A minimal status holding the gate members and pending 1 is enough, because the recovery looks
  // at nothing else.
  auto got =
      PrepareSoftwareRequest("plant-7", "panel-1", kRequestId,
                             *json::Parse(R"({"pending":1,"platform":"linux-arm",)"
                                          R"("capabilities":["manager-software-control-v1"],)"
                                          R"("current":{"sha256":")" +
                                          kBinary + R"("}})"),
                             nullptr, Selection("manager-recover"));
  ASSERT_THAT(got, IsOk());
  // A recovery carries no sub-record of its own.
  EXPECT_FALSE(got->software || got->service || got->recovery);
}

TEST(PlanTest, RefreshService) {
  // Turns on host control with the reviewed host digests, which match BaseStatus's hostControl
  // object.
  auto host = [](SoftwareSelection& s, SoftwareOffer&) {
    s.enableHostControl = true;
    s.expectedConfigSha256 = kConfig;
    s.expectedPrivateSha256 = kPrivate;
  };
  // Combines `host` with one further selection change, so a case can break a single host setting
  // after host control is enabled.
  auto with_host = [&](std::function<void(SoftwareSelection&)> more) {
    return [host, more](SoftwareSelection& s, SoftwareOffer& o) {
      host(s, o);
      more(s);
    };
  };
  // "with host control" passes even though matchesTemplate is true, because the host path ignores
  // it. The last two cases get Validate's own messages, since the device checks before Validate
  // pass. Removing a hostControl digest reads as "" and mismatches the reviewed one.
  RunPlan(
      "manager-refresh-service", {},
      {
          {"valid", {}, ""},
          {"a pending operation", {{"pending", "0"}}, kChanged},
          {"no service", {{"service", ""}}, kChanged},
          {"no service capability",
           {{"capabilities", R"(["manager-software-control-v1"])"}},
           kChanged},
          {"a pending service refresh", {{"service.pending", "{}"}}, kChanged},
          {"a service error", {{"service.error", R"("unit")"}}, kChanged},
          {"a pending recovery refresh", {{"recovery.pending", "true"}}, kChanged},
          {"a health error", {{"healthError", "{}"}}, kChanged},
          {"the Runtime active", {{"health.state", R"("active")"}}, kChanged},
          {"no health", {{"health", ""}}, kChanged},
          {"other installed unit", {{"service.currentSha256", '"' + Digest('5') + '"'}}, kChanged},
          {"cannot refresh", {{"service.canRefresh", "false"}}, kChanged},
          {"refresh unknown", {{"service.canRefresh", ""}}, kChanged},
          {"already the template", {{"service.matchesTemplate", "true"}}, kChanged},
          {"other template", {{"service.templateSha256", '"' + Digest('6') + '"'}}, kChanged},
          {"with host control", {{"service.matchesTemplate", "true"}}, "", host},
          {"host control already enabled",
           {{"service.hostControl.enabled", "true"}},
           kChanged,
           host},
          {"host control cannot be enabled",
           {{"service.hostControl.canEnable", "false"}},
           kChanged,
           host},
          {"host control error", {{"service.hostControl.error", R"("x")"}}, kChanged, host},
          {"other host settings", {{"service.hostControl.configSha256", R"("")"}}, kChanged, host},
          {"other private settings", {{"service.hostControl.privateSha256", ""}}, kChanged, host},
          {"other host template", {{"service.hostControl.templateSha256", ""}}, kChanged, host},
          {"host control without setup capability",
           {{"capabilities", R"(["manager-software-control-v1","manager-service-refresh-v1"])"}},
           kChanged,
           host},
          {"host control without reviewed settings",
           {},
           kErrHostControlIdentities,
           with_host([](SoftwareSelection& s) { s.expectedConfigSha256 = ""; })},
          {"settings without host control",
           {},
           kErrUnexpectedHostControl,
           [](SoftwareSelection& s, SoftwareOffer&) { s.expectedPrivateSha256 = kPrivate; }},
      },
      "software-refresh-service");
}

TEST(PlanTest, RecoverService) {
  // The pending input has an extra "note" member, which the cases expect the decode to accept. Its
  // enableHostControl false matches the selection, so the decoded refresh equals the planned one.
  const std::string input = R"({"expectedBinarySha256":")" + kBinary +
                            R"(","expectedUnitSha256":")" + kUnit +
                            R"(","expectedTemplateSha256":")" + kTemplate +
                            R"(","enableHostControl":false,"note":"kept aside"})";
  // The base edit puts a refresh pending under kOtherId. "active" health still passes because the
  // recovery path ignores health. A requestId that is missing or like "job-1" gets through the
  // plan and fails the final Validate with kErrIdentity.
  RunPlan("manager-recover-service",
          {{"service.pending",
            R"({"requestId":")" + std::string(kOtherId) + R"(","input":)" + input + "}"}},
          {
              {"valid, whatever the health", {{"health.state", R"("active")"}}, ""},
              {"a pending operation", {{"pending", "{}"}}, kChanged},
              {"pending input of another template",
               {{"service.pending.input.expectedTemplateSha256", '"' + Digest('6') + '"'}},
               kChanged},
              {"pending input with host control",
               {{"service.pending.input.enableHostControl", "true"}},
               kChanged},
              {"pending input of a wrong type",
               {{"service.pending.input.enableHostControl", R"("no")"}},
               kChanged},
              {"no pending input", {{"service.pending.input", ""}}, kChanged},
              {"nothing pending", {{"service.pending", ""}}, kChanged},
              {"pending without request id", {{"service.pending.requestId", ""}}, kErrIdentity},
              {"pending request id not a UUID",
               {{"service.pending.requestId", R"("job-1")"}},
               kErrIdentity},
          },
          "software-recover-service");

  json::Value status = BaseStatus();
  Apply(status, {"service.pending",
                 R"({"requestId":")" + std::string(kOtherId) + R"(","input":)" + input + "}"});
  auto got = PrepareSoftwareRequest("plant-7", "panel-1", kRequestId, status, nullptr,
                                    Selection("manager-recover-service"));
  ASSERT_THAT(got, IsOk());
  // The request takes the pending refresh's identifier, not the caller's kRequestId.
  EXPECT_EQ(got->requestId, kOtherId);
  ASSERT_TRUE(got->service);
  // Host control is off and both host digests are empty, matching the decoded pending input.
  const ManagerServiceRefresh want{kBinary, kUnit, kTemplate, false, "", ""};
  EXPECT_EQ(*got->service, want);
}

TEST(PlanTest, RefreshRecovery) {
  // A refresh in progress whose input matches the digests that Selection fills for this kind.
  const std::string pending = R"({"requestId":")" + std::string(kOtherId) +
                              R"(","input":{"expectedBinarySha256":")" + kBinary +
                              R"(","expectedRecoverySha256":")" + kRecoveryCopy + R"("}})";
  auto no_copy = [](SoftwareSelection& s, SoftwareOffer&) { s.expectedRecoverySha256 = ""; };
  // With the recovery program removed and an empty expected digest, the request still builds. A
  // refresh in progress builds without recovery.sha256 because that digest is not compared then. A
  // numeric requestId reads as "" and fails with kErrIdentity. A pending mark of true is no
  // refresh, so the digest comparison applies.
  RunPlan(
      "manager-refresh-recovery", {},
      {
          {"valid", {}, ""},
          {"no recovery program yet", {{"recovery.sha256", ""}}, "", no_copy},
          {"a recovery error of empty text", {{"recovery.error", R"("")"}}, ""},
          {"a pending operation", {{"pending", "[]"}}, kChanged},
          {"no recovery", {{"recovery", ""}}, kChanged},
          {"fixed baseline", {{"recovery.fixedBaseline", "true"}}, kChanged},
          {"no recovery capability",
           {{"capabilities", R"(["manager-software-control-v1"])"}},
           kChanged},
          {"a health error", {{"healthError", R"("x")"}}, kChanged},
          {"no health", {{"health", ""}}, kChanged},
          {"a recovery error", {{"recovery.error", R"("copy")"}}, kChanged},
          {"other recovery program", {{"recovery.sha256", '"' + Digest('7') + '"'}}, kChanged},
          {"a refresh in progress", {{"recovery.pending", pending}, {"recovery.sha256", ""}}, ""},
          {"a refresh in progress of another copy",
           {{"recovery.pending", pending}, {"recovery.pending.input.expectedRecoverySha256", ""}},
           kChanged},
          {"a refresh in progress without a UUID",
           {{"recovery.pending", pending}, {"recovery.pending.requestId", "12"}},
           kErrIdentity},
          {"a pending mark that is no refresh", {{"recovery.pending", "true"}}, ""},
      },
      "software-refresh-recovery");

  json::Value status = BaseStatus();
  Apply(status, {"recovery.pending", pending});
  auto got = PrepareSoftwareRequest("plant-7", "panel-1", kRequestId, status, nullptr,
                                    Selection("manager-refresh-recovery"));
  ASSERT_THAT(got, IsOk());
  // The request takes the identifier of the refresh in progress.
  EXPECT_EQ(got->requestId, kOtherId);
  ASSERT_TRUE(got->recovery);
  EXPECT_EQ(got->recovery->expectedRecoverySha256, kRecoveryCopy);
}

TEST(PlanTest, SoftwareNewer) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Versions with leading zeros, the wrong number of parts, empty parts, prefixes, suffixes, signs
  // or trailing spaces are all refused. 18446744073709551615, the largest unsigned 64-bit value,
  // still parses, while twenty nines overflow. An overflow matters only in the first part where
  // the two versions differ or in a part that is reached.
  const Case cases[] = {
      {"1.10.0", "1.9.9", true},
      {"2.0.0", "2.0.0", false},
      {"2.0.1", "2.0.0", true},
      {"2.0.0", "10.0.0", false},
      {"0.0.1", "0.0.0", true},
      {"01.2.3", "1.0.0", false},
      {"1.2.3", "01.0.0", false},
      {"1.2", "1.0.0", false},
      {"1.2.3.4", "1.0.0", false},
      {"1.2.", "1.0.0", false},
      {"1..3", "1.0.0", false},
      {"v1.2.3", "1.0.0", false},
      {"1.2.3-rc1", "1.0.0", false},
      {"+1.2.3", "1.0.0", false},
      {"1.2.3 ", "1.0.0", false},
      {"", "", false},
      {"1.2.18446744073709551615", "1.2.0", true},
      {"1.2.99999999999999999999", "1.2.0", false},
      {"1.3.0", "1.2.99999999999999999999", true},
      {"1.2.1", "1.2.99999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
    EXPECT_EQ(softwareNewer(c.candidate, c.current), c.newer);
  }
}

}  // namespace
}  // namespace managerwire
