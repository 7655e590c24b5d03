/*
 * Builds signed release records for feed tests. OstrelFiles supplies a bundle's files, and
 * OstrelRelease zips them behind their inventory and reads the archive back. It then hashes the
 * inventory and launcher into a contract and has ReleaseKey sign the archive. Finally it wraps the
 * JSON from ReleasePayload in an envelope.
 */
#include "tests/support/ostrel_release.h"

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "tests/support/rsa_key.h"

namespace testsupport {

std::string Script(std::string body) { return "#!/bin/sh\n" + body + "\n"; }

std::map<std::string, BundleFile> OstrelFiles(const std::string& platform, std::string launcher) {
  // Only platforms named "windows-..." give the programs an ".exe" suffix.
  const std::string exe = platform.starts_with("windows-") ? ".exe" : "";
  return {{"vorn-ostrel-desktop" + exe, {launcher, true}},
          {"vorn-ostrel" + exe, {Script("echo server"), true}},
          {"ui/index.html", {"<html></html>"}},
          {"ui/app.js", {"run()"}}};
}

std::string ReleasePayload(const std::string& component, const std::string& platform,
                           const std::string& version, const std::string& archive,
                           const std::string& contract, const std::string& signature) {
  // "linux-x64" splits into os "linux" and arch "x64". Without a '-', find returns npos: os
  // becomes the whole name, and npos + 1 wraps to 0, so arch is the whole name as well.
  const std::string os = platform.substr(0, platform.find('-'));
  const std::string arch = platform.substr(platform.find('-') + 1);
  // The JSON is joined as text with no escaping, so the arguments must hold no quotes or
  // backslashes. The sha256 member is the Base64 of the 32 raw digest bytes, not hex. The contract
  // text is spliced in just before the final closing brace.
  return R"({"schema":1,"product":"K58342","component":")" + component + R"(","platform":")" +
         platform + R"(","artifact":")" + component + "-" + version + R"(.zip","authenticode":)" +
         (os == "windows" ? "true" : "false") + R"(,"info":{"version":")" + version +
         R"(","path":")" + component + "-" + version + R"(.zip","sha256":")" +
         base::Base64Encode(
             std::string_view(reinterpret_cast<const char*>(base::Sha256(archive).data()), 32)) +
         R"(","signature":")" + base::Base64Encode(signature) + R"(","size":)" +
         std::to_string(archive.size()) +
         R"(,"modTime":"2026-01-01T00:00:00Z","compatibility":{"schema":1,"os":")" + os +
         R"(","arch":")" + arch + R"("}})" + contract + "}";
}

Published OstrelRelease(const TempDir& tmp, const std::string& platform, const std::string& version,
                        std::map<std::string, BundleFile> files) {
  // An empty map falls back to OstrelFiles, which has a launcher that passes its self-test.
  if (files.empty()) files = OstrelFiles(platform);
  const std::string zip = tmp.Join("build-" + platform + "-" + version + ".zip");
  // When the zip cannot be written, the result has all three fields empty.
  if (!WriteZip(zip, BundleEntries("ostrel", version, files))) return {};
  const std::string archive = ReadWholeFile(zip);
  const std::string exe = platform.starts_with("windows-") ? ".exe" : "";
  // at() throws when `files` lacks the launcher name for this platform, so custom file maps must
  // include it.
  const std::string launcher = files.at("vorn-ostrel-desktop" + exe).content;
  // Hashes the same InventoryJSON text that BundleEntries stored in the archive, so the contract
  // agrees with the archive's inventory.
  const std::string contract =
      R"(,"ostrel":{"protocol":1,"directory":"Application","inventorySha256":")" +
      base::Sha256Hex(InventoryJSON("ostrel", version, files)) + R"(","binarySha256":")" +
      base::Sha256Hex(launcher) + R"(","binarySize":)" + std::to_string(launcher.size()) + "}";
  // The signature covers the archive bytes, while the envelope wraps the payload that carries that
  // signature.
  return {archive,
          ReleaseKey().Envelope(ReleasePayload("ostrel", platform, version, archive, contract,
                                               ReleaseKey().Sign(archive))),
          platform};
}

}  // namespace testsupport
