// Proof of a Manager release offered for a device platform: the signed record, its scope and the
// archive and executable it promises, summed up before the offer travels towards a panel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/spki.h"
#include "core/updates/release.h"

namespace updates {

inline constexpr char kErrBoundedOffer[] = "bounded supported Manager offer required";
inline constexpr char kErrContractRequired[] = "Manager software contract required";
inline constexpr char kErrBoundedSelection[] = "bounded signed Manager transfer selection required";
inline constexpr char kErrTransferKey[] =
    "Manager transfer requires a verified RSA key of at least 3072 bits";
inline constexpr char kErrTransferFingerprint[] =
    "Manager signing key differs from the selected fingerprint";
inline constexpr char kErrTransferDiffers[] =
    "signed Manager release differs from the selected transfer";
// A desktop installer that is not approved for production while engineering installers are off;
// callers recognise it by its payload ErrNotProductionApproved, also when wrapped.
inline constexpr char kErrNotProductionApproved[] =
    "desktop installer is not approved for production distribution";
struct ErrNotProductionApproved {};
// The named failure kErrNotProductionApproved.
base::Error NotProductionApproved();

// The largest signed Manager release record taken from a feed.
inline constexpr size_t kMaxManagerOffer = 32768;

// The device platforms of panels.
bool devicePlatform(std::string_view platform);
// "vorn-runtime-manager-" + version + "-" + platform + ".zip".
std::string managerArchiveName(std::string_view version, std::string_view platform);

struct ManagerTransfer {
  std::string Platform;
  std::string Version;
  std::string KeyFingerprint;
  std::string SHA256;        // the archive, lower-case hex
  std::string BinarySHA256;  // the Manager executable, from the contract
  std::string Artifact;
  int64_t Size = 0;
  int64_t BinarySize = 0;
};

// What the transfer must be: the platform it goes to and the identities it was chosen by.
struct ManagerSelection {
  std::string Platform;
  std::string Version;
  std::string KeyFingerprint;
  std::string SHA256;
  std::string BinarySHA256;
};

// The summary of the signed Manager offer `data` for `platform`, verified with the key `pem`.
base::Result<ManagerTransfer> InspectManagerTransfer(std::string_view data, std::string_view pem,
                                                     std::string_view platform);
// The key and the verified release of `data` once it proves to be exactly `selection`.
base::Result<std::pair<base::PublicKey, Release>> managerTransferRelease(
    std::string_view data, std::string_view pem, const ManagerSelection& selection);

}  // namespace updates
