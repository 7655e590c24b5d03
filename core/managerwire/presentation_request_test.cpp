/*
 * Pins PresentationRequest's validation messages, the delta error it passes through, and its JSON
 * form. Each table case starts from the fixture request for its action, applies one change and
 * expects the exact message, with an empty message meaning success. Cases with two faults fix
 * which rule is checked first.
 */
#include "core/managerwire/presentation_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/managerwire/internal/fixtures.h"
#include "tests/support/matchers.h"

namespace managerwire {
namespace {

using fixtures::Credential;
using fixtures::Digest;
using fixtures::MessageOf;
using fixtures::Presentation;
using testsupport::IsOk;

// Its output digest is Digest('2'), so object cases that declare Digest('2') accept it.
presentation::BinaryDelta Delta() {
  return {1, presentation::kDeltaAlgorithm, Digest('1'), 1000, Digest('2'), 1200, Digest('3'), 100};
}

TEST(PresentationRequestTest, Validate) {
  struct Case {
    const char* name;
    const char* action;
    std::function<void(PresentationRequest&)> change;
    const char* message;
  };
  const FramePolicy policy{1, std::vector<std::string>{"https://hmi.example"}};
  const Case cases[] = {
      {"status", "status", [](PresentationRequest& r) { r.transferId = ""; }, ""},
      {"status with an active base", "status",
       [](PresentationRequest& r) {
         // The fixture carries a transfer id, which status refuses, so status cases meant to reach
         // a later rule clear it.
         r.transferId = "";
         // Empty ids at generation 1 would also fail the base check, but status refuses first.
         r.base.generation = 1;
       },
       kErrPresentationStatus},
      {"status with a transfer", "status", [](PresentationRequest&) {}, kErrPresentationStatus},
      {"status with a frame policy", "status",
       [&](PresentationRequest& r) {
         r.transferId = "";
         // The policy itself is valid; status is refused only for carrying one, before StatusOnly
         // runs.
         r.framePolicy = policy;
       },
       kErrFramePolicyAction},
      {"bad frame policy speaks first", "status",
       [](PresentationRequest& r) {
         // The transfer id stays set, so the policy error must win over the status refusal.
         r.framePolicy = FramePolicy{2, std::nullopt};
       },
       kErrFramePolicy},
      {"stage", "stage", [](PresentationRequest&) {}, ""},
      {"receipt", "receipt", [](PresentationRequest&) {}, ""},
      {"stage on an active base", "stage",
       [](PresentationRequest& r) {
         r.base = {Digest('4'), Digest('5'), 7};
       },
       ""},
      {"active base with a short id", "stage",
       [](PresentationRequest& r) {
         // Generation 7 makes the base active, so "p" must be a digest.
         r.base = {Digest('4'), "p", 7};
       },
       kErrPresentationBase},
      {"inactive base with a release", "stage",
       [](PresentationRequest& r) { r.base.releaseId = "r"; }, kErrInactiveBase},
      {"stage with a frame policy", "stage",
       [&](PresentationRequest& r) { r.framePolicy = policy; }, kErrFramePolicyAction},
      {"transfer id of 35 characters", "stage",
       [](PresentationRequest& r) {
         // 35 characters cannot be a UUID; the bad release id added next shows that the transfer
         // id is checked before the base.
         r.transferId.pop_back();
         r.base.releaseId = "r";
       },
       kErrTransferId},
      {"stage with credentials", "stage",
       [](PresentationRequest& r) { r.credentials = {Credential("c")}; }, kErrActivationData},
      {"prepare with a project name", "prepare",
       [](PresentationRequest& r) { r.projectName = "x"; }, kErrActivationData},
      {"object with a replacement", "object",
       [](PresentationRequest& r) { r.replacement = fixtures::Replacement(); }, kErrActivationData},
      {"object with a manifest", "object",
       [](PresentationRequest& r) { r.manifestSha256 = Digest('6'); }, kErrEnvelopeMetadata},
      {"stage with an object", "stage",
       [](PresentationRequest& r) { r.objectSha256 = Digest('2'); }, kErrObjectMetadata},
      {"prepare with a delta", "prepare", [](PresentationRequest& r) { r.delta = Delta(); },
       kErrObjectMetadata},
      {"object", "object", [](PresentationRequest& r) { r.objectSha256 = Digest('2'); }, ""},
      {"object with its delta", "object",
       [](PresentationRequest& r) {
         r.objectSha256 = Digest('2');
         r.delta = Delta();
       },
       ""},
      {"object without digest", "object", [](PresentationRequest&) {}, kErrPresentationObject},
      {"delta of another object", "object",
       [](PresentationRequest& r) {
         // Digest('9') differs from the delta's output, Digest('2').
         r.objectSha256 = Digest('9');
         r.delta = Delta();
       },
       kErrDeltaOutput},
      {"delta too large", "object",
       [](PresentationRequest& r) {
         r.objectSha256 = Digest('9');
         r.delta = Delta();
         // A patch as large as the output fails the delta's own check, which runs before the
         // Digest('9') mismatch is seen.
         r.delta->patchBytes = r.delta->outputBytes;
       },
       presentation::kErrDeltaUnavailable},
      {"malformed delta", "object",
       [](PresentationRequest& r) {
         r.objectSha256 = Digest('2');
         r.delta = Delta();
         r.delta->algorithm = "zstd";
       },
       presentation::kErrDelta},
      {"prepare", "prepare",
       [&](PresentationRequest& r) {
         r.manifestSha256 = Digest('6');
         r.signatureSha256 = Digest('7');
         r.framePolicy = policy;
       },
       ""},
      {"prepare without signature", "prepare",
       [](PresentationRequest& r) { r.manifestSha256 = Digest('6'); }, kErrPresentationEnvelope},
      {"activate", "activate",
       [&](PresentationRequest& r) {
         r.credentials = {Credential("c1"), Credential("c2", "mysql")};
         r.projectName = "Linea 2";
         r.replacement = fixtures::Replacement();
         r.framePolicy = policy;
       },
       ""},
      {"activate may replace the request's own project", "activate",
       [](PresentationRequest& r) {
         r.replacement = fixtures::Replacement();
         // This record holds no project id to compare with, unlike the install rule in
         // request.cpp, so naming a project here passes.
         r.replacement->expectedProjectId = "plant-7";
       },
       ""},
      {"activate with a name of 201 characters", "activate",
       [](PresentationRequest& r) { r.projectName = std::string(201, 'n'); }, kErrActivationScope},
      {"activate with an unconfirmed replacement", "activate",
       [](PresentationRequest& r) {
         r.replacement = fixtures::Replacement();
         // Refused by the replacement's own check and reported as a scope error.
         r.replacement->confirmed = false;
       },
       kErrActivationScope},
      {"activate with 129 credentials", "activate",
       [](PresentationRequest& r) {
         // Names stay distinct, so only the count can fail.
         for (int i = 0; i < 129; ++i) r.credentials.push_back(Credential("c" + std::to_string(i)));
       },
       kErrTooManyCredentials},
      {"activate with a duplicate credential", "activate",
       [](PresentationRequest& r) {
         r.credentials = {Credential("c"), Credential("c")};
       },
       kErrCredentials},
      {"scope speaks before credentials", "activate",
       [](PresentationRequest& r) {
         r.projectName = "a\nb";
         r.credentials = {Credential("c"), Credential("c")};
       },
       kErrActivationScope},
      {"unknown action", "cancel", [](PresentationRequest&) {}, kErrPresentationAction},
      {"action in another case", "Stage", [](PresentationRequest&) {}, kErrPresentationAction},
  };
  // Each case gets a fresh fixture and a trace label, so a failure names its case and no change
  // leaks into the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresentationRequest r = Presentation(c.action);
    c.change(r);
    EXPECT_EQ(MessageOf(r.Validate()), c.message);
  }
}

TEST(PresentationRequestTest, FullTransferErrorKeepsItsPayload) {
  PresentationRequest r = Presentation("object");
  r.objectSha256 = Digest('2');
  r.delta = Delta();
  // Validate must return the delta's error as is, so callers can still tell that a full transfer
  // is needed.
  r.delta->baseBytes = presentation::kMaxObjectBytes + 1;
  base::Status st = r.Validate();
  ASSERT_FALSE(st);
  EXPECT_TRUE(presentation::NeedsFullTransfer(st.error()));
}

TEST(PresentationRequestTest, WritesTheBaseAlwaysAndLeavesOutTheRest) {
  std::string out;
  json::Writer w(out);
  // The fixture's status request keeps its transfer id and would fail Validate, yet Write emits it
  // because Write does no checking; the inactive base is still written in full.
  Presentation("status").Write(w);
  ASSERT_THAT(w.Finish(), IsOk());
  EXPECT_EQ(out, std::string(R"({"action":"status","transferId":")") + fixtures::kOtherId +
                     R"(","base":{"releaseId":"","presentationId":"","generation":0}})");
}

}  // namespace
}  // namespace managerwire
