/*
 * Tests each receipt check against its exact message, and the exact JSON text written for a
 * receipt. Each case starts from valid values and changes one thing, so the message shows which
 * rule rejected it.
 */
#include "core/recoverycopy/recoverycopy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace recoverycopy {
namespace {

// 64 lower-case hex characters pass as a digest; upper-case or 63 characters fail.
const std::string kDigest(64, 'a');
const std::string kMigration = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kLegacy = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
const std::string kSnapshot = "11111111-2222-4333-8444-555555555555";

Scope ValidScope() { return {"plant-1", "panel.A", kMigration, kLegacy}; }

Metadata ValidMetadata() {
  return {.formatVersion = 1,
          .scope = ValidScope(),
          .snapshotId = kSnapshot,
          .sha256 = kDigest,
          .bytes = 4096,
          .challenge = std::string(64, 'c')};
}

// The message of a check; "" when it passes.
std::string MessageOf(const base::Status& st) { return st ? "" : st.error().message; }

// Boundaries of the identifier checks: a project of 201 characters passes and one of 202 fails. A
// UUID in braces or after a URN:UUID: prefix passes, while one shortened to 35 characters fails.
TEST(RecoveryCopyTest, Scope) {
  struct Case {
    const char* name;
    std::function<void(Scope&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"valid", [](Scope&) {}, true},
      {"project of 201 characters", [](Scope& s) { s.projectId = std::string(201, 'p'); }, true},
      {"project of 202 characters", [](Scope& s) { s.projectId = std::string(202, 'p'); }, false},
      {"profile starting with a dot", [](Scope& s) { s.profileId = ".panel"; }, false},
      {"empty profile", [](Scope& s) { s.profileId = ""; }, false},
      {"migration in braces", [](Scope& s) { s.migrationId = "{" + kMigration + "}"; }, true},
      {"migration as URN", [](Scope& s) { s.migrationId = "URN:UUID:" + kMigration; }, true},
      {"migration of 35 characters", [](Scope& s) { s.migrationId.pop_back(); }, false},
      {"legacy request not a UUID", [](Scope& s) { s.legacyRequestId = kDigest; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scope s = ValidScope();
    c.change(s);
    // A failing case must give exactly kErrScope, not just any failure.
    EXPECT_EQ(MessageOf(s.Validate()), c.ok ? "" : kErrScope);
  }
}

// A change may alter both the receipt and the scope given to Validate, to test mismatched and
// equal-but-invalid scopes.
TEST(RecoveryCopyTest, MetadataAndReceipt) {
  struct Case {
    const char* name;
    std::function<void(Receipt&, Scope&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"valid", [](Receipt&, Scope&) {}, ""},
      {"2 GiB", [](Receipt& r, Scope&) { r.metadata.bytes = int64_t{1} << 31; }, ""},
      {"2 GiB and one byte", [](Receipt& r, Scope&) { r.metadata.bytes = (int64_t{1} << 31) + 1; },
       kErrMetadata},
      {"no bytes", [](Receipt& r, Scope&) { r.metadata.bytes = 0; }, kErrMetadata},
      {"negative size", [](Receipt& r, Scope&) { r.metadata.bytes = -1; }, kErrMetadata},
      {"other migration", [](Receipt& r, Scope&) { r.metadata.scope.migrationId = kSnapshot; },
       kErrMetadata},
      {"invalid scope given, though equal",
       [](Receipt& r, Scope& s) { s.projectId = r.metadata.scope.projectId = "_x"; }, kErrMetadata},
      {"format 2", [](Receipt& r, Scope&) { r.metadata.formatVersion = 2; }, kErrMetadata},
      {"snapshot not a UUID", [](Receipt& r, Scope&) { r.metadata.snapshotId = "x"; },
       kErrMetadata},
      {"upper-case digest", [](Receipt& r, Scope&) { r.metadata.sha256 = std::string(64, 'A'); },
       kErrMetadata},
      {"short challenge", [](Receipt& r, Scope&) { r.metadata.challenge.pop_back(); },
       kErrMetadata},
      {"upper-case proof", [](Receipt& r, Scope&) { r.proof = std::string(64, 'B'); }, kErrProof},
      {"metadata speaks before the proof",
       [](Receipt& r, Scope&) {
         // Both the size and the proof are broken, and the metadata message wins.
         r.metadata.bytes = 0;
         r.proof = "";
       },
       kErrMetadata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proof reuses kDigest, which is itself a valid digest.
    Receipt r{ValidMetadata(), kDigest};
    Scope scope = ValidScope();
    c.change(r, scope);
    EXPECT_EQ(MessageOf(r.Validate(scope)), c.message);
  }
}

// Fixes the exact member order, with the scope's fields flat inside metadata right after
// formatVersion.
TEST(RecoveryCopyTest, WritesFieldsInOrderWithTheScopeAtTheTop) {
  std::string out;
  json::Writer w(out);
  Receipt{ValidMetadata(), kDigest}.Write(w);
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(out, R"({"metadata":{"formatVersion":1,"projectId":"plant-1","profileId":"panel.A",)"
                 R"("migrationId":")" +
                     kMigration + R"(","legacyRequestId":")" + kLegacy + R"(","snapshotId":")" +
                     kSnapshot + R"(","sha256":")" + kDigest + R"(","bytes":4096,"challenge":")" +
                     std::string(64, 'c') + R"("},"proof":")" + kDigest + R"("})");
}

}  // namespace
}  // namespace recoverycopy
