/*
 * Builds the JSON texts of signed Manager release records, installer descriptors and installer
 * catalogs for tests. The JSON is made by string concatenation with no escaping, so spec fields
 * must hold no quotes or backslashes. ManagerPayload signs the archive bytes with the RSA key and
 * records their SHA-256 in base64, while InstallerJSON gives the content's SHA-256 in hex.
 * ManagerEnvelope and CatalogEnvelope then hand the finished JSON to RSAKey::Envelope.
 */
#include "tests/support/manager_release.h"

#include <string_view>

#include "core/base/base64.h"
#include "core/base/hash.h"

namespace testsupport {

std::string ManagerArtifact(const ManagerReleaseSpec& s) {
  if (!s.artifact.empty()) return s.artifact;
  return "vorn-runtime-manager-" + s.version + "-" + s.platform + ".zip";
}

std::string ManagerPayload(const ManagerReleaseSpec& s, const RSAKey& key) {
  const auto digest = base::Sha256(s.archive);
  const std::string_view digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  // The platform splits at its first hyphen, so "linux-arm64" gives os "linux" and arch "arm64".
  // With no hyphen, find returns npos, and since npos + 1 wraps to 0, both os and arch become the
  // whole string.
  const std::string os = s.platform.substr(0, s.platform.find('-'));
  const std::string arch = s.platform.substr(s.platform.find('-') + 1);
  const std::string artifact = ManagerArtifact(s);
  std::string p = R"({"schema":1,"product":"K58342","component":")" + s.component +
                  R"(","platform":")" + s.platform + R"(","artifact":")" + artifact +
                  R"(","authenticode":)" + (s.authenticode ? "true" : "false") +
                  R"(,"info":{"version":")" + s.version + R"(","path":")" + artifact +
                  R"(","sha256":")" + base::Base64Encode(digest_bytes) + R"(","signature":")" +
                  base::Base64Encode(key.Sign(s.archive)) + R"(","size":)" +
                  std::to_string(s.archive.size()) +
                  R"(,"modTime":"2026-01-01T00:00:00Z","compatibility":{"schema":1,"os":")" + os +
                  R"(","arch":")" + arch + R"("}})";
  // With contract set, a "manager" object is appended before the final brace closes the record.
  // binarySize is fixed at 10 whatever binarySha256 holds.
  if (s.contract) {
    p += R"(,"manager":{"protocol":1,"stateSchema":1,"readableStateSchemas":[1],)"
         R"("binarySha256":")" +
         s.binarySha256 +
         R"(","binarySize":10,"features":["software-update-v1","software-boot-recovery-v1"]})";
  }
  return p + "}";
}

std::string ManagerEnvelope(const ManagerReleaseSpec& s, const RSAKey& key) {
  return key.Envelope(ManagerPayload(s, key));
}

std::string InstallerArtifact(const InstallerSpec& s) {
  if (!s.artifact.empty()) return s.artifact;
  const bool windows = s.platform.starts_with("windows-");
  return "connector-setup-" + s.version + (windows ? ".exe" : ".tar.gz");
}

std::string InstallerJSON(const InstallerSpec& s) {
  const bool windows = s.platform.starts_with("windows-");
  // An explicit format wins. Otherwise a "windows-" platform gives "exe" and any other platform
  // gives "tar.gz".
  const std::string format = !s.format.empty() ? s.format : windows ? "exe" : "tar.gz";
  return R"({"formatVersion":1,"product":"K58342","component":")" + s.component +
         R"(","platform":")" + s.platform + R"(","version":")" + s.version + R"(","artifact":")" +
         InstallerArtifact(s) + R"(","format":")" + format + R"(","bytes":)" +
         std::to_string(s.content.size()) + R"(,"sha256":")" + base::Sha256Hex(s.content) +
         R"(","authenticode":)" + (s.authenticode ? "true" : "false") + R"(,"hostIncluded":)" +
         (s.component == "connector" ? "true" : "false") +
         R"(,"compilerCapsulesIncluded":false,"productionApproved":)" +
         (s.productionApproved ? "true" : "false") + "}";
}

std::string CatalogEnvelope(const std::string& component,
                            const std::vector<std::string>& installers, const RSAKey& key) {
  std::string list;
  // Joins the given objects with commas, so an empty list gives "installers":[].
  for (const std::string& i : installers) list += (list.empty() ? "" : ",") + i;
  return key.Envelope(R"({"formatVersion":1,"product":"K58342","component":")" + component +
                      R"(","installers":[)" + list + "]}");
}

}  // namespace testsupport
