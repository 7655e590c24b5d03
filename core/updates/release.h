// The release record an application release envelope carries, its bundle contracts, version
// comparison, and the verification of a signed release record against the identity of the
// program that asks (its release source).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/write.h"
#include "lib/selfupdate/selfupdate.h"

namespace updates {

// Failures of Manager::Verify.
// The maker's public signed release feed: the server's default and the desktop's server feed.
inline constexpr char kDefaultReleaseFeed[] = "https://releases.vorn-technology.com/k58342/alpha";
inline constexpr char kErrNoNewerRelease[] = "no newer release available";
inline constexpr char kErrSignatureInvalid[] = "release metadata signature invalid";
inline constexpr char kErrScope[] = "release scope/platform mismatch";
inline constexpr char kErrManagerContract[] = "unsupported Manager control/state contract";
inline constexpr char kErrManagerBinary[] = "signed Manager binary identity required";
inline constexpr char kErrManagerFeatures[] = "Manager software lifecycle capabilities required";
inline constexpr char kErrForeignManager[] = "Manager contract on another application component";
inline constexpr char kErrConnectorContract[] =
    "unsupported Connector application/Host bundle contract";
inline constexpr char kErrOstrelContract[] = "complete Ostrel application bundle contract required";
inline constexpr char kErrMetadata[] = "invalid signed release metadata";
inline constexpr char kErrNoAuthenticode[] =
    "Windows release lacks Authenticode; automatic update refused";
inline constexpr char kErrDowngrade[] = "release is older; downgrade refused";
// Payload of the failure kErrNoNewerRelease, which callers recognise also when wrapped.
struct ErrNoNewerRelease {};

inline constexpr std::string_view kProduct = "K58342";

struct ManagerContract {
  int64_t protocol = 0;
  int64_t stateSchema = 0;
  std::vector<int64_t> readableStateSchemas;
  std::string binarySha256;
  int64_t binarySize = 0;
  std::vector<std::string> features;
};

struct ConnectorContract {
  int64_t protocol = 0;
  std::string directory;
  std::string inventorySha256;
  std::string hostSha256;
  std::string binarySha256;
  int64_t binarySize = 0;
};

struct OstrelContract {
  int64_t protocol = 0;
  std::string directory;
  std::string inventorySha256;
  std::string binarySha256;
  int64_t binarySize = 0;
};

struct Release {
  int64_t schema = 0;
  std::string product;
  std::string component;
  std::string platform;
  std::string artifact;
  bool authenticode = false;
  selfupdate::Info info;
  std::optional<ManagerContract> manager;
  std::optional<ConnectorContract> connector;
  std::optional<OstrelContract> ostrel;
  // The complete envelope bytes it was verified from; never written.
  std::string envelope;
};

// Lenient decoding of a release payload: unknown members ignored, a wrong type fails.
base::Result<Release> DecodeRelease(std::string_view payload);
// The record as JSON, keys in the order of the fields, absent contracts left out.
void Write(json::Writer& w, const Release& r);

// The identity a release record is verified against.
struct Source {
  std::string Ostrel;
  std::string PublicKey;  // PEM
  std::string Component;
  std::string Version;  // the running version, x.y.z
  std::string FeedBaseURL;
  selfupdate::HostCapabilities Host;
  bool AllowUnsignedWindowsTest = false;
};

// The host record of the running server: os "linux", the machine's architecture ("amd64",
// "arm64", "arm", others as uname names them), variant "quenn", update-guard protocol 1 and the C
// library's family and version.
selfupdate::HostCapabilities ServerHost();
// The host record of the server on Windows: "windows", "amd64", "quenn", guard protocol 1.
selfupdate::HostCapabilities WindowsHost();
// The architecture name of releases for a machine name of uname ("x86_64" -> "amd64").
std::string ReleaseArch(std::string_view machine);

// True when `candidate` is strictly higher than `current` (major.minor.patch, each an integer
// with an optional sign, text after the third ignored); false when either cannot be read.
bool newer(std::string_view candidate, std::string_view current);
// At most 16 unique names of "^[a-z0-9-]{1,64}$", including "software-update-v1" and
// "software-boot-recovery-v1".
bool managerFeaturesValid(const std::vector<std::string>& features);
// Present, protocol 1, directory "Application", its digests 64 lower-case hex characters and its
// executable size 1 to 128 MiB.
bool validConnectorContract(const std::optional<ConnectorContract>& c);
bool validOstrelContract(const std::optional<OstrelContract>& c);

}  // namespace updates
