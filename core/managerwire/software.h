// The software sub-records that the server builds for a Manager software job, and the two
// records of such a job: the engineer's reviewed selection and the signed offer.
#pragma once

#include <string>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace managerwire {

inline constexpr char kErrSoftwareUpdate[] =
    "content-addressed signed Manager update and expected current binary required";
inline constexpr char kErrRecoveryRefresh[] =
    "expected current/recovery binary identities required; empty recovery means absent";
inline constexpr char kErrServiceIdentities[] =
    "expected signed Manager, existing unit and generated template identities required";
inline constexpr char kErrHostControlIdentities[] =
    "reviewed host enrollment and private-settings identities required";
inline constexpr char kErrUnexpectedHostControl[] = "unexpected host-control enrollment data";

// The largest signed release record carried in an update.
inline constexpr size_t kMaxEnvelopeBytes = 32768;

// Key `software`: install a new signed Manager release.
struct ManagerSoftwareUpdate {
  std::string package;  // "update-" + sha256 + ".zip"
  std::string sha256;   // the release archive
  std::string expectedBinarySha256;
  std::string envelope;  // the signed release record as received; base64 in JSON

  // Shapes, size and JSON form only: the envelope's signature is not checked here.
  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// Key `recovery`: refresh the panel's recovery copy of the Manager program.
struct ManagerRecoveryRefresh {
  std::string expectedBinarySha256;
  std::string expectedRecoverySha256;  // empty when the panel has none

  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// Key `service`: replace the Manager's service unit by the generated template.
struct ManagerServiceRefresh {
  std::string expectedBinarySha256;
  std::string expectedUnitSha256;
  std::string expectedTemplateSha256;
  bool enableHostControl = false;     // left out when false
  std::string expectedConfigSha256;   // left out when empty
  std::string expectedPrivateSha256;  // left out when empty

  base::Status Validate() const;
  void Write(json::Writer& w) const;
  // Reads the JSON form; unknown keys are ignored, null or missing members stay empty.
  static base::Result<ManagerServiceRefresh> Decode(const json::Value& v);
  bool operator==(const ManagerServiceRefresh&) const = default;
};

// What the engineer chose and reviewed for a software job.
struct SoftwareSelection {
  std::string kind;           // "manager-update", "manager-recover", "manager-refresh-service",
                              // "manager-recover-service" or "manager-refresh-recovery"
  bool confirmed = false;     // always written
  std::string version;        // left out when empty
  std::string archiveSha256;  // left out when empty
  std::string expectedBinarySha256;    // always written
  std::string expectedRecoverySha256;  // left out when empty
  std::string expectedUnitSha256;      // left out when empty
  std::string expectedTemplateSha256;  // left out when empty
  bool enableHostControl = false;      // left out when false
  std::string expectedConfigSha256;    // left out when empty
  std::string expectedPrivateSha256;   // left out when empty

  void Write(json::Writer& w) const;
  // Reads the JSON form; unknown keys are ignored, null or missing members stay empty.
  static base::Result<SoftwareSelection> Decode(const json::Value& v);
};

// A signed Manager release offered for one platform.
struct SoftwareOffer {
  std::string version;
  std::string sha256;        // the release archive
  std::string binarySha256;  // the Manager program inside the release
  std::string keyFingerprint;
  std::string artifact;  // file name of the release archive
  std::string envelope;  // the signed release record as read; base64 in JSON

  void Write(json::Writer& w) const;
  // Reads the JSON form; unknown keys are ignored, null or missing members stay empty.
  static base::Result<SoftwareOffer> Decode(const json::Value& v);
};

}  // namespace managerwire
