/*
 * Checks and serializes the request records of three takeover procedures: the handover from the
 * earlier owner, the migration of its data with a saved recovery copy, and the capture and
 * recovery of the original copy. Each Validate returns the first refusal it meets, and it checks
 * identities before it checks the action. Migration and original records are checked against a
 * scope built from the caller's project and profile. Any receipt or key proof they carry must
 * match that same scope. PrintTo prints a handover with its password masked.
 */
#include "core/managerwire/takeover.h"

#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/managerwire/internal/fields.h"

namespace managerwire {

namespace {

// These are byte limits counted with size(): a 64-byte user passes, and a 65-byte one is refused
// with kErrHandoverIdentity.
constexpr size_t kMaxRuntimeUser = 64;
constexpr size_t kMaxRuntimePassword = 256;

}  // namespace

base::Status ManagerHandover::Validate() const {
  if (!base::IsUUID(legacyRequestId) || !base::IsManagerIdentifier(releaseName) ||
      !base::IsManagerIdentifier(buildId) || runtimeUser.size() > kMaxRuntimeUser ||
      runtimePassword.size() > kMaxRuntimePassword || base::HasNulOrLineBreak(runtimeUser) ||
      base::HasNulOrLineBreak(runtimePassword)) {
    return Refuse(kErrHandoverIdentity);
  }
  // Only "status" may omit the state digest, and it must omit it. Each of the seven other listed
  // actions needs a digest that base::IsDigest accepts. Any other action text is unsupported.
  if (action == "status") {
    if (!expectedStateSha256.empty()) return Refuse(kErrHandoverStatusState);
  } else if (action == "check-candidate" || action == "prepare-data" || action == "install-data" ||
             action == "stop" || action == "resume" || action == "complete-stop" ||
             action == "abort-data") {
    if (!base::IsDigest(expectedStateSha256)) return Refuse(kErrHandoverState);
  } else {
    return Refuse(kErrHandoverAction);
  }
  // Only the user is required here, because whether a password must be present depends on the
  // caller choosing ValidateIntent or ValidateExecution. Every other action refuses any
  // credential, even a lone password.
  if (NeedsRuntimeAuth()) {
    if (runtimeUser.empty()) return Refuse(kErrRuntimeUser);
  } else if (!runtimeUser.empty() || !runtimePassword.empty()) {
    return Refuse(kErrUnexpectedRuntimeAuth);
  }
  return {};
}

base::Status ManagerHandover::ValidateIntent() const {
  // Both stricter checks run the shared Validate first, so its error wins: a stop record with
  // neither user nor password reports kErrRuntimeUser.
  if (auto st = Validate(); !st) return st;
  if (!runtimePassword.empty()) return Refuse(kErrPasswordInIntent);
  return {};
}

base::Status ManagerHandover::ValidateExecution() const {
  if (auto st = Validate(); !st) return st;
  if (NeedsRuntimeAuth() && runtimePassword.empty()) return Refuse(kErrPasswordMissing);
  return {};
}

bool ManagerHandover::NeedsRuntimeAuth() const { return action == "stop" || action == "resume"; }

void ManagerHandover::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("action", action);
  w.Field("legacyRequestId", legacyRequestId);
  w.Field("releaseName", releaseName);
  w.Field("buildId", buildId);
  TextUnlessEmpty(w, "expectedStateSha256", expectedStateSha256);
  TextUnlessEmpty(w, "runtimeUser", runtimeUser);
  TextUnlessEmpty(w, "runtimePassword", runtimePassword);
  w.EndObject();
}

void PrintTo(const ManagerHandover& handover, std::ostream* os) {
  ManagerHandover shown = handover;
  Mask(shown.runtimePassword);
  PrintJSON(shown, os);
}

base::Status ManagerMigration::Validate(std::string_view projectId,
                                        std::string_view profileId) const {
  // A status request must carry no migration, no legacy request and no receipt, and it skips the
  // scope check entirely.
  if (action == "status") {
    if (!migrationId.empty() || !legacyRequestId.empty() || recoveryCopy) {
      return Refuse(kErrMigrationStatus);
    }
    return {};
  }
  // The scope is validated before the action is recognized, so an unknown action with an empty
  // migrationId reports kErrMigrationIdentities rather than kErrMigrationAction.
  const recoverycopy::Scope scope = Scope(projectId, profileId);
  if (!scope.Validate()) return Refuse(kErrMigrationIdentities);
  if (action == "export") {
    if (recoveryCopy) return Refuse(kErrMigrationExport);
    return {};
  }
  if (action == "confirm-copy") {
    if (!recoveryCopy || !recoveryCopy->Validate(scope)) return Refuse(kErrMigrationReceipt);
    return {};
  }
  return Refuse(kErrMigrationAction);
}

recoverycopy::Scope ManagerMigration::Scope(std::string_view projectId,
                                            std::string_view profileId) const {
  return {std::string(projectId), std::string(profileId), migrationId, legacyRequestId};
}

void ManagerMigration::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("action", action);
  TextUnlessEmpty(w, "migrationId", migrationId);
  TextUnlessEmpty(w, "legacyRequestId", legacyRequestId);
  RecordUnlessAbsent(w, "recoveryCopy", recoveryCopy);
  w.EndObject();
}

base::Status OriginalCutoverSelection::Validate() const {
  if (!base::IsUUID(legacyRequestId) || !base::IsManagerIdentifier(releaseName))
    return Refuse(kErrCutover);
  return {};
}

void OriginalCutoverSelection::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("legacyRequestId", legacyRequestId);
  w.Field("releaseName", releaseName);
  w.EndObject();
}

base::Status ManagerOriginal::Validate(std::string_view projectId,
                                       std::string_view profileId) const {
  // Each stage below refuses one kind of field on every action that fell past it. First a cutover
  // is refused outside prepare-cutover, then key data outside the two key actions, then a receipt
  // outside confirm-copy. So an unknown action carrying a keyRequestId reports
  // kErrUnexpectedKeyProof.
  const originalcopy::Scope scope = Scope(projectId, profileId);
  if (!scope.Validate()) return Refuse(kErrCaptureIdentity);
  if (action == "prepare-cutover") {
    if (originalCopy || keyProof || !keyRequestId.empty() || !cutover || !cutover->Validate()) {
      return Refuse(kErrCutoverSelection);
    }
    return {};
  }
  if (cutover) return Refuse(kErrUnexpectedCutover);
  if (action == "key-challenge") {
    if (originalCopy || keyProof || !base::IsUUID(keyRequestId)) return Refuse(kErrKeyRequest);
    return {};
  }
  if (action == "confirm-key") {
    // The proof's challenge must name this exact project, profile and capture, so a well-formed
    // proof issued for another capture still fails.
    if (originalCopy || !keyRequestId.empty() || !keyProof || !keyProof->Validate() ||
        keyProof->challenge.scope != scope) {
      return Refuse(kErrIssuedKeyProof);
    }
    return {};
  }
  if (keyProof || !keyRequestId.empty()) return Refuse(kErrUnexpectedKeyProof);
  if (action == "confirm-copy") {
    if (!originalCopy || !originalCopy->Validate(scope)) return Refuse(kErrOriginalReceipt);
    return {};
  }
  if (originalCopy) return Refuse(kErrUnexpectedOriginalCopy);
  if (action == "export" || action == "status" || action == "verify" || action == "capture") {
    return {};
  }
  return Refuse(kErrOriginalAction);
}

originalcopy::Scope ManagerOriginal::Scope(std::string_view projectId,
                                           std::string_view profileId) const {
  return {std::string(projectId), std::string(profileId), captureId};
}

void ManagerOriginal::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("action", action);
  w.Field("captureId", captureId);
  RecordUnlessAbsent(w, "originalCopy", originalCopy);
  TextUnlessEmpty(w, "keyRequestId", keyRequestId);
  RecordUnlessAbsent(w, "keyProof", keyProof);
  RecordUnlessAbsent(w, "cutover", cutover);
  w.EndObject();
}

}  // namespace managerwire
