// The sub-requests that set up and keep the Runtime of a panel: the creation of its first
// account, the recovery from an abnormal stop, and the review of native compatibility.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/json/write.h"

namespace managerwire {

inline constexpr char kErrInitializationIdentity[] =
    "exact staged Runtime initialization identity required";
inline constexpr char kErrInitializationStatus[] =
    "initialization status must not contain credentials or consent";
inline constexpr char kErrInitializationConsent[] =
    "explicit first Runtime account, panel and confirmation required";
inline constexpr char kErrAdministrator[] =
    "invalid initial administrator; explicit password of 12 to 64 characters required";
inline constexpr char kErrAbnormalRecovery[] =
    "explicit scoped abnormal Runtime recovery and plant-safety acknowledgement required";
inline constexpr char kErrNativeCompatibility[] =
    "reviewed enrollment, Viewer, signed Manager/recovery hashes and explicit Runtime restart "
    "consent required";

// The first Runtime account.
struct InitialAccount {
  std::string name;
  std::string username;
  std::string email;
  std::string password;

  void Write(json::Writer& w) const;
};

// Key `initialization`: the creation of the first Runtime account.
struct ManagerInitialization {
  std::string action;  // "status" or "initialize"
  std::string releaseName;
  std::string buildId;
  std::string manifestSha256;
  bool confirmed = false;                       // left out when false; only with "initialize"
  std::optional<InitialAccount> administrator;  // only with "initialize"
  std::string panelName;                        // left out when empty; only with "initialize"

  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// Key `abnormalRecovery`: the recovery from an abnormal Runtime stop.
struct AbnormalRecovery {
  std::string journalOperationId;
  std::string processRecordSha256;
  std::string buildId;
  std::string hostBootId;
  bool confirmPlantSafe = false;
  bool acknowledgeUnconfirmedClosure = false;

  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// Key `nativeCompatibility`: the review of native compatibility.
struct ManagerNativeCompatibility {
  std::string expectedEnrollmentSha256;
  std::string expectedViewerSha256;
  std::string expectedManagerSha256;
  std::string expectedRecoverySha256;
  bool allowRuntimeRestart = false;
  int64_t targetProtocol = 0;  // 0, 33 or 34; left out when 0

  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// Print the records with the account's password masked.
void PrintTo(const InitialAccount& account, std::ostream* os);
void PrintTo(const ManagerInitialization& initialization, std::ostream* os);

}  // namespace managerwire
