/*
 * Checks a signed runtime-manager release offered for a device platform and sums it up.
 * InspectManagerTransfer bounds the offer, reads the unverified payload only to learn its claimed
 * version and digests, and builds a ManagerSelection from those claims and the key's fingerprint.
 * managerTransferRelease then checks the key, verifies the signature through a Manager set up for
 * the target platform, and accepts the release only if every signed field equals the selection.
 * The summary returned therefore holds only values the signature proved.
 */
#include "core/updates/transfer.h"

#include <algorithm>
#include <array>

#include "core/base/hash.h"
#include "core/updates/envelope.h"
#include "core/updates/manager.h"

namespace updates {
namespace {

// Each platform is an "os-arch" pair that managerTransferRelease splits at its first dash.
constexpr std::array<std::string_view, 4> kDevicePlatforms = {"linux-amd64", "linux-arm",
                                                              "linux-arm64", "windows-amd64"};

// Every refusal here carries kInvalid.
std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// Digest bytes as hex text, the form the selection compares.
std::string HexOf(std::string_view bytes) {
  return base::Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

base::Error NotProductionApproved() {
  return base::FailWith(kErrNotProductionApproved, ErrNotProductionApproved{}).error();
}

bool devicePlatform(std::string_view platform) {
  return std::find(kDevicePlatforms.begin(), kDevicePlatforms.end(), platform) !=
         kDevicePlatforms.end();
}

std::string managerArchiveName(std::string_view version, std::string_view platform) {
  return "vorn-runtime-manager-" + std::string(version) + "-" + std::string(platform) + ".zip";
}

base::Result<ManagerTransfer> InspectManagerTransfer(std::string_view data, std::string_view pem,
                                                     std::string_view platform) {
  // Empty, oversized (above kMaxManagerOffer, 32768 bytes) or non-device offers are refused before
  // any parsing.
  if (!devicePlatform(platform) || data.empty() || data.size() > kMaxManagerOffer) {
    return Refuse(kErrBoundedOffer);
  }
  auto envelope = ParseEnvelope(data);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  // Only to learn what the offer claims; the claims are proved against the signature below.
  auto claimed = DecodeRelease(envelope->payload);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (!claimed->manager) return Refuse(kErrContractRequired);
  auto fingerprint = Fingerprint(pem);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  // Built from the claims themselves, so proving it below checks that the signed release says what
  // the payload claimed and that pem has this fingerprint.
  const ManagerSelection selection{.Platform = std::string(platform),
                                   .Version = claimed->info.version,
                                   .KeyFingerprint = *fingerprint,
                                   .SHA256 = HexOf(claimed->info.sha256),
                                   .BinarySHA256 = claimed->manager->binarySha256};
  auto proved = managerTransferRelease(data, pem, selection);
  if (!proved) return std::unexpected(std::move(proved.error()));
  // Size, artifact and binary size come from the verified release, not from the claimed one.
  const Release& release = proved->second;
  return ManagerTransfer{.Platform = selection.Platform,
                         .Version = selection.Version,
                         .KeyFingerprint = selection.KeyFingerprint,
                         .SHA256 = selection.SHA256,
                         .BinarySHA256 = selection.BinarySHA256,
                         .Artifact = release.artifact,
                         .Size = release.info.size,
                         .BinarySize = release.manager->binarySize};
}

base::Result<std::pair<base::PublicKey, Release>> managerTransferRelease(
    std::string_view data, std::string_view pem, const ManagerSelection& selection) {
  if (!devicePlatform(selection.Platform) || data.empty() || data.size() > kMaxManagerOffer ||
      pem.size() > kMaxManagerOffer) {
    return Refuse(kErrBoundedSelection);
  }
  auto key = PublicKey(pem);
  // Only RSA keys of at least kStrongKeyBits are accepted.
  if (!key || key->Algorithm() != base::KeyAlgorithm::kRSA || key->Bits() < kStrongKeyBits) {
    return Refuse(kErrTransferKey);
  }
  auto fingerprint = Fingerprint(pem);
  if (!fingerprint || *fingerprint != selection.KeyFingerprint) {
    return Refuse(kErrTransferFingerprint);
  }
  // The device's platform, never this server's own host.
  const size_t dash = selection.Platform.find('-');
  Source source;
  source.PublicKey = std::string(pem);
  source.Component = "runtime-manager";
  source.Version = "0.0.0";
  source.Host.OS = selection.Platform.substr(0, dash);
  source.Host.Arch = selection.Platform.substr(dash + 1);
  source.Host.Variant = "quenn";
  source.Host.UpdateGuardProtocol = 1;
  // This Manager, with version "0.0.0" and empty Paths, is used only to call Verify.
  const Manager manager = New(std::move(source), platform::Paths{});
  auto release = manager.Verify(data);
  if (!release) return std::unexpected(std::move(release.error()));
  // The artifact must also equal both the name managerArchiveName builds from version and platform
  // and the release's path.
  if (release->info.version != selection.Version ||
      HexOf(release->info.sha256) != selection.SHA256 || !release->manager ||
      release->manager->binarySha256 != selection.BinarySHA256 ||
      release->artifact != managerArchiveName(selection.Version, selection.Platform) ||
      release->info.path != release->artifact) {
    return Refuse(kErrTransferDiffers);
  }
  return std::pair{std::move(*key), std::move(*release)};
}

}  // namespace updates
