// The one-off procedures that bring a panel under the Manager: the initial handover from its
// earlier owner, the initial migration of that owner's data with a saved recovery copy, and the
// capture and recovery of the original project copy with its recovery key.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/write.h"
#include "core/originalcopy/challenge.h"
#include "core/originalcopy/copy.h"
#include "core/recoverycopy/recoverycopy.h"

namespace managerwire {

inline constexpr char kErrHandoverIdentity[] =
    "exact signed initial handover and bounded Runtime authentication required";
inline constexpr char kErrHandoverStatusState[] = "status cannot claim prior handover state";
inline constexpr char kErrHandoverState[] = "reviewed initial handover state required";
inline constexpr char kErrHandoverAction[] = "unsupported initial handover action";
inline constexpr char kErrRuntimeUser[] = "explicit Runtime administrator required";
inline constexpr char kErrUnexpectedRuntimeAuth[] =
    "unexpected Runtime authentication for initial handover";
inline constexpr char kErrPasswordInIntent[] =
    "Runtime password must be entered only on the operator PC";
inline constexpr char kErrPasswordMissing[] =
    "Runtime administrator password required on the operator PC";

inline constexpr char kErrMigrationStatus[] =
    "migration status cannot contain mutation or transfer data";
inline constexpr char kErrMigrationIdentities[] =
    "exact migration and stopped old-owner identities required";
inline constexpr char kErrMigrationExport[] = "migration export cannot confirm an existing receipt";
inline constexpr char kErrMigrationReceipt[] =
    "verified saved recovery copy with the exact migration scope required";
inline constexpr char kErrMigrationAction[] = "unsupported initial migration recovery action";

inline constexpr char kErrCutover[] =
    "exact legacy operation UUID and signed release name required";
inline constexpr char kErrCaptureIdentity[] = "exact original-capture identity required";
inline constexpr char kErrCutoverSelection[] =
    "exact original recovery preparation selection required";
inline constexpr char kErrUnexpectedCutover[] =
    "unexpected original recovery preparation selection";
inline constexpr char kErrKeyRequest[] = "exact original recovery-key challenge UUID required";
inline constexpr char kErrIssuedKeyProof[] = "exact issued original recovery-key proof required";
inline constexpr char kErrUnexpectedKeyProof[] = "unexpected original recovery-key proof data";
inline constexpr char kErrOriginalReceipt[] = "exact saved original-copy receipt required";
inline constexpr char kErrUnexpectedOriginalCopy[] = "unexpected original-copy receipt";
inline constexpr char kErrOriginalAction[] = "unsupported original recovery helper action";

// Key `handover`: the initial handover from the panel's earlier owner.
struct ManagerHandover {
  std::string action;  // "status", "check-candidate", "prepare-data", "install-data", "stop",
                       // "resume", "complete-stop" or "abort-data"
  std::string legacyRequestId;
  std::string releaseName;
  std::string buildId;
  std::string expectedStateSha256;  // left out when empty; empty exactly with "status"
  std::string runtimeUser;          // left out when empty; only with "stop" and "resume"
  std::string runtimePassword;      // left out when empty; only with "stop" and "resume"

  base::Status Validate() const;
  // Validate, and no password: an intent names the administrator only.
  base::Status ValidateIntent() const;
  // Validate, and a password with "stop" and "resume", added on the operator PC.
  base::Status ValidateExecution() const;
  // True for "stop" and "resume".
  bool NeedsRuntimeAuth() const;
  void Write(json::Writer& w) const;
};

// Key `migration`: the initial migration of the earlier owner's data.
struct ManagerMigration {
  std::string action;                                 // "status", "export" or "confirm-copy"
  std::string migrationId;                            // left out when empty
  std::string legacyRequestId;                        // left out when empty
  std::optional<recoverycopy::Receipt> recoveryCopy;  // only with "confirm-copy"

  base::Status Validate(std::string_view projectId, std::string_view profileId) const;
  // The recovery-copy scope of this migration for the request's project and profile.
  recoverycopy::Scope Scope(std::string_view projectId, std::string_view profileId) const;
  void Write(json::Writer& w) const;
};

// What an original recovery is prepared for.
struct OriginalCutoverSelection {
  std::string legacyRequestId;
  std::string releaseName;

  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// Key `original`: the capture and recovery of the original project copy.
struct ManagerOriginal {
  std::string action;  // "status", "capture", "verify", "export", "confirm-copy",
                       // "key-challenge", "confirm-key" or "prepare-cutover"
  std::string captureId;
  std::optional<originalcopy::Receipt> originalCopy;  // only with "confirm-copy"
  std::string keyRequestId;                           // left out when empty; only "key-challenge"
  std::optional<originalcopy::KeyProof> keyProof;     // only with "confirm-key"
  std::optional<OriginalCutoverSelection> cutover;    // only with "prepare-cutover"

  base::Status Validate(std::string_view projectId, std::string_view profileId) const;
  // The original-copy scope of this capture for the request's project and profile.
  originalcopy::Scope Scope(std::string_view projectId, std::string_view profileId) const;
  void Write(json::Writer& w) const;
};

// Prints the record with its password masked.
void PrintTo(const ManagerHandover& handover, std::ostream* os);

}  // namespace managerwire
