/*
 * Table-driven tests of the three takeover records' validation. Each case starts from a valid base
 * record, either the Handover fixture for an action or an original record with captureId kOtherId.
 * It then applies one change and compares the returned message, where an empty string means
 * success. The helpers build receipts and a key proof whose scopes use kProject and kProfile, so a
 * case makes the scope match or differ by its choice of migration or capture id. Several cases pin
 * the order of checks, which decides the message when more than one rule is broken.
 */
#include "core/managerwire/takeover.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/managerwire/internal/fixtures.h"

namespace managerwire {
namespace {

using fixtures::Digest;
using fixtures::Handover;
using fixtures::kOtherId;
using fixtures::kRequestId;
using fixtures::kThirdId;
using fixtures::MessageOf;

// Any project and profile would do, as long as the receipts and proofs below use the same pair,
// because scope equality decides acceptance.
constexpr char kProject[] = "plant-7";
constexpr char kProfile[] = "panel-1";

TEST(TakeoverTest, HandoverValidate) {
  struct Case {
    const char* name;
    const char* action;
    // The change is applied after the fixture is built, so each case states only how it departs
    // from the valid record.
    std::function<void(ManagerHandover&)> change;
    const char* message;
  };
  // Resume without a password is accepted because Validate never asks for a password; that check
  // belongs to ValidateExecution. The 256- and 257-byte passwords sit on either side of the limit.
  const Case cases[] = {
      {"status", "status", [](ManagerHandover&) {}, ""},
      {"check-candidate", "check-candidate", [](ManagerHandover&) {}, ""},
      {"abort-data", "abort-data", [](ManagerHandover&) {}, ""},
      {"stop", "stop", [](ManagerHandover&) {}, ""},
      {"resume without password", "resume", [](ManagerHandover& h) { h.runtimePassword = ""; }, ""},
      {"status with a state digest", "status",
       [](ManagerHandover& h) { h.expectedStateSha256 = Digest('f'); }, kErrHandoverStatusState},
      {"install-data without state", "install-data",
       [](ManagerHandover& h) { h.expectedStateSha256 = ""; }, kErrHandoverState},
      {"unknown action", "pause", [](ManagerHandover&) {}, kErrHandoverAction},
      {"stop without user", "stop", [](ManagerHandover& h) { h.runtimeUser = ""; },
       kErrRuntimeUser},
      {"install-data with a user", "install-data",
       [](ManagerHandover& h) { h.runtimeUser = "admin"; }, kErrUnexpectedRuntimeAuth},
      {"status with a password", "status", [](ManagerHandover& h) { h.runtimePassword = "pw"; },
       kErrUnexpectedRuntimeAuth},
      {"password of 256 bytes", "stop",
       [](ManagerHandover& h) { h.runtimePassword = std::string(256, 'p'); }, ""},
      {"password of 257 bytes", "stop",
       [](ManagerHandover& h) { h.runtimePassword = std::string(257, 'p'); }, kErrHandoverIdentity},
      {"user of 65 bytes", "stop", [](ManagerHandover& h) { h.runtimeUser = std::string(65, 'u'); },
       kErrHandoverIdentity},
      {"password with a line feed", "stop",
       [](ManagerHandover& h) { h.runtimePassword = "pass\nword"; }, kErrHandoverIdentity},
      {"user with NUL", "stop", [](ManagerHandover& h) { h.runtimeUser = std::string("a\0", 2); },
       kErrHandoverIdentity},
      {"legacy request not a UUID", "stop", [](ManagerHandover& h) { h.legacyRequestId = "x"; },
       kErrHandoverIdentity},
      {"identity speaks before the action", "pause", [](ManagerHandover& h) { h.releaseName = ""; },
       kErrHandoverIdentity},
  };
  // SCOPED_TRACE labels any failure with the case name, since all cases share one EXPECT.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerHandover h = Handover(c.action);
    c.change(h);
    EXPECT_EQ(MessageOf(h.Validate()), c.message);
  }
}

TEST(TakeoverTest, HandoverIntentNamesTheUserAndExecutionAddsThePassword) {
  // A stop fixture carries both user and password, so it passes as an execution but not as an
  // intent. Removing the password flips both results, and removing the user as well lets the
  // shared Validate report first.
  ManagerHandover stop = Handover("stop");
  EXPECT_TRUE(stop.NeedsRuntimeAuth());
  EXPECT_EQ(MessageOf(stop.ValidateExecution()), "");
  EXPECT_EQ(MessageOf(stop.ValidateIntent()), kErrPasswordInIntent);
  stop.runtimePassword = "";
  EXPECT_EQ(MessageOf(stop.ValidateIntent()), "");
  EXPECT_EQ(MessageOf(stop.ValidateExecution()), kErrPasswordMissing);
  stop.runtimeUser = "";
  EXPECT_EQ(MessageOf(stop.ValidateIntent()), kErrRuntimeUser);

  // prepare-data needs no credentials, so the intent and execution checks agree.
  ManagerHandover prepare = Handover("prepare-data");
  EXPECT_FALSE(prepare.NeedsRuntimeAuth());
  EXPECT_EQ(MessageOf(prepare.ValidateIntent()), "");
  EXPECT_EQ(MessageOf(prepare.ValidateExecution()), "");

  // PrintToString reaches the PrintTo overload, so the printed stop fixture must not contain the
  // text handover-secret.
  const std::string printed = ::testing::PrintToString(Handover("stop"));
  EXPECT_EQ(printed.find("handover-secret"), std::string::npos) << printed;
}

// Builds a receipt for migration `migration` with legacy request kThirdId, which matches a
// migration record only when both ids agree with the record's.
recoverycopy::Receipt RecoveryReceipt(std::string migration) {
  return {{.formatVersion = 1,
           .scope = {kProject, kProfile, std::move(migration), kThirdId},
           .snapshotId = kRequestId,
           .sha256 = Digest('1'),
           .bytes = 10,
           .challenge = Digest('2')},
          Digest('3')};
}

TEST(TakeoverTest, MigrationValidate) {
  struct Case {
    const char* name;
    ManagerMigration migration;
    const char* message;
  };
  // Records are listed as action, migrationId, legacyRequestId, recoveryCopy. The last case breaks
  // both the identity and the action, which shows that the scope is checked first.
  const Case cases[] = {
      {"status", {"status", "", "", std::nullopt}, ""},
      {"status with a migration", {"status", kOtherId, "", std::nullopt}, kErrMigrationStatus},
      {"status with a receipt", {"status", "", "", RecoveryReceipt(kOtherId)}, kErrMigrationStatus},
      {"export", {"export", kOtherId, kThirdId, std::nullopt}, ""},
      {"export without legacy request",
       {"export", kOtherId, "", std::nullopt},
       kErrMigrationIdentities},
      {"export with a receipt",
       {"export", kOtherId, kThirdId, RecoveryReceipt(kOtherId)},
       kErrMigrationExport},
      {"confirm-copy", {"confirm-copy", kOtherId, kThirdId, RecoveryReceipt(kOtherId)}, ""},
      {"confirm-copy of another migration",
       {"confirm-copy", kOtherId, kThirdId, RecoveryReceipt(kRequestId)},
       kErrMigrationReceipt},
      {"confirm-copy without receipt",
       {"confirm-copy", kOtherId, kThirdId, std::nullopt},
       kErrMigrationReceipt},
      {"unknown action", {"import", kOtherId, kThirdId, std::nullopt}, kErrMigrationAction},
      {"identities speak before the action",
       {"import", "", kThirdId, std::nullopt},
       kErrMigrationIdentities},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf(c.migration.Validate(kProject, kProfile)), c.message);
  }
  // A receipt that fails its own rule is refused with the migration's sentence.
  ManagerMigration m{"confirm-copy", kOtherId, kThirdId, RecoveryReceipt(kOtherId)};
  m.recoveryCopy->proof = "";
  EXPECT_EQ(MessageOf(m.Validate(kProject, kProfile)), kErrMigrationReceipt);
  // Scope places the caller's project and profile next to the record's two ids.
  EXPECT_EQ(m.Scope(kProject, kProfile),
            (recoverycopy::Scope{kProject, kProfile, kOtherId, kThirdId}));
}

// Builds a key proof whose challenge scope names `capture`. The confirm-key cases pass kOtherId to
// match the base record or kThirdId to mismatch it.
originalcopy::KeyProof Proof(std::string capture) {
  originalcopy::KeyProof p;
  p.challenge = {.formatVersion = 1,
                 .scope = {kProject, kProfile, std::move(capture)},
                 .id = kRequestId,
                 .transferSha256 = Digest('1'),
                 .nonce = Digest('2'),
                 .issuedAt = "2026-03-01T10:00:00Z",
                 .expiresAt = "2026-03-01T10:10:00Z"};
  p.proof = Digest('3');
  return p;
}

// Builds an original-copy receipt scoped to `capture`, used the same way as Proof for the
// confirm-copy cases.
originalcopy::Receipt CopyReceipt(std::string capture) {
  originalcopy::Receipt r;
  r.metadata = {.formatVersion = 1,
                .scope = {kProject, kProfile, capture},
                .reference = {1, kProject, kProfile, kThirdId, "build-42", "33", 100, Digest('4')},
                .trustedKeys = {{"ops", fixtures::kEd25519PEM}},
                .challenge = Digest('5')};
  r.proof = Digest('6');
  return r;
}

TEST(TakeoverTest, OriginalValidate) {
  struct Case {
    const char* name;
    const char* action;
    std::function<void(ManagerOriginal&)> change;
    const char* message;
  };
  // The lambdas that set this selection capture it by reference, and it outlives both the table
  // and the loop.
  const OriginalCutoverSelection cutover{kThirdId, "runtime-2.4.0"};
  const Case cases[] = {
      {"capture", "capture", [](ManagerOriginal&) {}, ""},
      {"status", "status", [](ManagerOriginal&) {}, ""},
      {"verify", "verify", [](ManagerOriginal&) {}, ""},
      {"export", "export", [](ManagerOriginal&) {}, ""},
      {"capture id not a UUID", "capture", [](ManagerOriginal& o) { o.captureId = "c"; },
       kErrCaptureIdentity},
      {"prepare-cutover", "prepare-cutover", [&](ManagerOriginal& o) { o.cutover = cutover; }, ""},
      {"prepare-cutover without selection", "prepare-cutover", [](ManagerOriginal&) {},
       kErrCutoverSelection},
      {"prepare-cutover with a bad release name", "prepare-cutover",
       [&](ManagerOriginal& o) {
         o.cutover = cutover;
         // Only the release name is broken, so the refusal comes from the selection's own
         // Validate.
         o.cutover->releaseName = "";
       },
       kErrCutoverSelection},
      {"prepare-cutover with a key request", "prepare-cutover",
       [&](ManagerOriginal& o) {
         o.cutover = cutover;
         // A key request id on prepare-cutover is refused with the cutover message, because that
         // branch forbids every other kind of field.
         o.keyRequestId = kThirdId;
       },
       kErrCutoverSelection},
      {"verify with a selection", "verify", [&](ManagerOriginal& o) { o.cutover = cutover; },
       kErrUnexpectedCutover},
      {"key-challenge", "key-challenge", [](ManagerOriginal& o) { o.keyRequestId = kThirdId; }, ""},
      {"key-challenge without UUID", "key-challenge", [](ManagerOriginal&) {}, kErrKeyRequest},
      {"key-challenge with a proof", "key-challenge",
       [](ManagerOriginal& o) {
         o.keyRequestId = kThirdId;
         o.keyProof = Proof(kOtherId);
       },
       kErrKeyRequest},
      {"confirm-key", "confirm-key", [](ManagerOriginal& o) { o.keyProof = Proof(kOtherId); }, ""},
      {"confirm-key of an expired challenge is not judged here", "confirm-key",
       [](ManagerOriginal& o) {
         o.keyProof = Proof(kOtherId);
         // Times moved far into the past still pass, so Validate here does not compare the
         // challenge's times with a clock.
         o.keyProof->challenge.issuedAt = "2000-01-01T00:00:00Z";
         o.keyProof->challenge.expiresAt = "2000-01-01T00:10:00Z";
       },
       ""},
      {"confirm-key for another capture", "confirm-key",
       [](ManagerOriginal& o) { o.keyProof = Proof(kThirdId); }, kErrIssuedKeyProof},
      {"confirm-key with a bad proof", "confirm-key",
       [](ManagerOriginal& o) {
         o.keyProof = Proof(kOtherId);
         o.keyProof->proof = "";
       },
       kErrIssuedKeyProof},
      {"confirm-key with a key request", "confirm-key",
       [](ManagerOriginal& o) {
         o.keyProof = Proof(kOtherId);
         // A key request beside a valid proof breaks confirm-key's rule that keyRequestId be
         // empty.
         o.keyRequestId = kThirdId;
       },
       kErrIssuedKeyProof},
      {"capture with a key request", "capture",
       [](ManagerOriginal& o) { o.keyRequestId = kThirdId; }, kErrUnexpectedKeyProof},
      {"confirm-copy with a proof", "confirm-copy",
       [](ManagerOriginal& o) {
         o.originalCopy = CopyReceipt(kOtherId);
         // The proof is rejected before the receipt is examined, so the message is
         // kErrUnexpectedKeyProof even though the receipt is valid.
         o.keyProof = Proof(kOtherId);
       },
       kErrUnexpectedKeyProof},
      {"confirm-copy", "confirm-copy",
       [](ManagerOriginal& o) { o.originalCopy = CopyReceipt(kOtherId); }, ""},
      {"confirm-copy of another capture", "confirm-copy",
       [](ManagerOriginal& o) { o.originalCopy = CopyReceipt(kThirdId); }, kErrOriginalReceipt},
      {"confirm-copy without receipt", "confirm-copy", [](ManagerOriginal&) {},
       kErrOriginalReceipt},
      {"export with a receipt", "export",
       [](ManagerOriginal& o) { o.originalCopy = CopyReceipt(kOtherId); },
       kErrUnexpectedOriginalCopy},
      {"unknown action", "import", [](ManagerOriginal&) {}, kErrOriginalAction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record is built for each case, so no change leaks into the next one.
    ManagerOriginal o;
    o.action = c.action;
    o.captureId = kOtherId;
    c.change(o);
    EXPECT_EQ(MessageOf(o.Validate(kProject, kProfile)), c.message);
  }
  ManagerOriginal o;
  o.captureId = kOtherId;
  EXPECT_EQ(o.Scope(kProject, kProfile), (originalcopy::Scope{kProject, kProfile, kOtherId}));
  // An id of "x" is not a UUID, so the selection alone is refused.
  EXPECT_EQ(MessageOf(OriginalCutoverSelection{"x", "r"}.Validate()), kErrCutover);
}

}  // namespace
}  // namespace managerwire
