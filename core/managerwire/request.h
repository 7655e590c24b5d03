// The Manager request: the one versioned record that carries every request meant for a panel's
// Manager, with at most the one sub-record its operation allows. The server decides only whether
// a record is well formed; what the Manager does with it lies outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/json/write.h"
#include "core/managerwire/deployment.h"
#include "core/managerwire/presentation_request.h"
#include "core/managerwire/runtime_setup.h"
#include "core/managerwire/signing_trust.h"
#include "core/managerwire/software.h"
#include "core/managerwire/takeover.h"

namespace managerwire {

inline constexpr char kErrIdentity[] = "invalid Manager request identity";
inline constexpr char kErrUnexpectedNative[] = "unexpected native compatibility data";
inline constexpr char kErrNativeScope[] = "only scoped native compatibility review data permitted";
inline constexpr char kErrReadOnly[] = "native compatibility status accepts no mutation data";
inline constexpr char kErrUnexpectedPresentation[] = "unexpected compiled presentation data";
inline constexpr char kErrPresentationScope[] = "only scoped compiled presentation data permitted";
inline constexpr char kErrUnexpectedService[] = "unexpected service-template data";
inline constexpr char kErrUnexpectedMigration[] = "unexpected initial migration recovery data";
inline constexpr char kErrUnexpectedOriginal[] = "unexpected original recovery data";
inline constexpr char kErrUnexpectedHandover[] = "unexpected initial handover data";
inline constexpr char kErrUnexpectedSigningTrust[] = "unexpected signing-trust data";
inline constexpr char kErrUnexpectedInitialization[] = "unexpected Runtime initialization data";
inline constexpr char kErrUnexpectedAbnormal[] = "unexpected abnormal Runtime recovery data";
inline constexpr char kErrUnsupportedOperation[] = "unsupported Manager device operation";
inline constexpr char kErrTransferLimit[] = "Manager request exceeds transfer limit";

// The refusals of the operations' own rules.
inline constexpr char kErrInstallData[] = "unexpected Manager install data";
inline constexpr char kErrPackage[] =
    "content-addressed Manager package and build identity required";
inline constexpr char kErrSoftwareScope[] =
    "only signed software data is permitted for a Manager update";
inline constexpr char kErrRecoveryScope[] = "only scoped recovery refresh data is permitted";
inline constexpr char kErrServiceScope[] = "only scoped service-template identities are permitted";
inline constexpr char kErrSigningTrustScope[] = "only scoped signing-trust data permitted";
inline constexpr char kErrHandoverScope[] = "only exact initial handover data is permitted";
inline constexpr char kErrMigrationScope[] =
    "only scoped initial migration recovery data is permitted";
inline constexpr char kErrOriginalScope[] = "only scoped original recovery data is permitted";
inline constexpr char kErrInitializationScope[] =
    "only scoped first Runtime initialization data permitted";
inline constexpr char kErrAbnormalScope[] = "only scoped abnormal Runtime recovery data permitted";
inline constexpr char kErrStageCredentials[] = "stage cannot provision Runtime credentials";
inline constexpr char kErrReplacementScope[] = "invalid project replacement scope or display name";

// The largest encoded request that may be sent: 1 MiB.
inline constexpr size_t kMaxTransferBytes = size_t{1} << 20;

struct ManagerRequest {
  int64_t formatVersion = 0;
  std::string projectId;
  std::string profileId;
  std::string requestId;  // UUID
  std::string operation;
  std::optional<ManagerInstall> install;
  std::optional<ManagerSoftwareUpdate> software;
  std::optional<ManagerRecoveryRefresh> recovery;
  std::optional<ManagerServiceRefresh> service;
  std::optional<ManagerMigration> migration;
  std::optional<ManagerOriginal> original;
  std::optional<ManagerHandover> handover;
  std::optional<ManagerSigningTrust> signingTrust;
  std::optional<ManagerInitialization> initialization;
  std::optional<AbnormalRecovery> abnormalRecovery;
  std::optional<PresentationRequest> presentation;
  std::optional<ManagerNativeCompatibility> nativeCompatibility;

  // No error when the record may be sent; otherwise the first rule it breaks.
  base::Status Validate() const;
  // Field order; absent sub-records are left out.
  void Write(json::Writer& w) const;
};

// Prints the record with every password masked.
void PrintTo(const ManagerRequest& request, std::ostream* os);

}  // namespace managerwire
