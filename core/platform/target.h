// platform::Target: the device a job or a Manager request is meant for.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/write.h"

namespace platform {

// The SSH port used when a target names none.
inline constexpr int64_t kDefaultSSHPort = 22;

struct Target {
  std::string ID;               // "id", left out when empty
  std::string Host;             // "host"
  int64_t Port = 0;             // "sshPort"; 0 means kDefaultSSHPort
  std::string User;             // "sshUser"
  std::string Fingerprint;      // "hostFingerprint": the SSH host key fingerprint
  std::string CredentialRef;    // "credentialRef", left out when empty: the vault credential
  std::string Transport;        // "transport", left out when empty
  std::string RuntimePlatform;  // "runtimePlatform", left out when empty

  // The SSH port to use.
  int64_t EffectivePort() const { return Port == 0 ? kDefaultSSHPort : Port; }
  // True when both name the same device: host, effective port, SSH user and host key fingerprint.
  bool Matches(const Target& other) const;
  // Writes the JSON form: the keys above, in that order.
  void Write(json::Writer& w) const;
};

}  // namespace platform
