// Signed Manager releases for tests: the release record of a Manager archive for one device
// platform, signed with a test key, as a feed or an offline release folder carries it.
#pragma once

#include <string>
#include <vector>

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

// A desktop installer descriptor for tests; its digest and size are those of `content`.
struct InstallerSpec {
  std::string component = "connector";
  std::string platform = "windows-amd64";
  std::string version = "2.1.0";
  std::string content = "installer bytes";
  std::string artifact;  // empty: "connector-setup-<version>.exe" or ".tar.gz" by platform
  bool authenticode = true;
  bool productionApproved = true;
  std::string format;  // empty: "exe" or "tar.gz" by platform
};

std::string InstallerArtifact(const InstallerSpec& s);
// The descriptor's JSON object.
std::string InstallerJSON(const InstallerSpec& s);
// A signed catalog of `component` listing `installers` (JSON objects).
std::string CatalogEnvelope(const std::string& component,
                            const std::vector<std::string>& installers, const RSAKey& key);

}  // namespace testsupport
