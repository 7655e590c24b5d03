// Signed Manager releases for tests: the release record of a Manager archive for one device
// platform, signed with a test key, as a feed or an offline release folder carries it.
#pragma once

#include <string>

#include "tests/support/rsa_key.h"

namespace testsupport {

struct ManagerReleaseSpec {
  std::string version = "1.4.2";
  std::string platform = "linux-arm64";
  std::string archive = "manager archive bytes";  // the archive the record describes
  std::string binarySha256 = std::string(64, 'b');
  bool authenticode = false;
  std::string component = "runtime-manager";
  std::string artifact;  // empty: the Manager archive name of version and platform
  bool contract = true;  // with the "manager" contract
};

// The archive name of `s`.
std::string ManagerArtifact(const ManagerReleaseSpec& s);
// The release record of `s`, its archive signed with `key`.
std::string ManagerPayload(const ManagerReleaseSpec& s, const RSAKey& key);
// The envelope of ManagerPayload, signed with `key`.
std::string ManagerEnvelope(const ManagerReleaseSpec& s, const RSAKey& key);

}  // namespace testsupport
