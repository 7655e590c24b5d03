/*
 * Checks signed update metadata for desktop installers: a catalog listing one installer per
 * platform for a component, or a single installer descriptor. Both paths bound the input size,
 * read an RSA public key from PEM, parse the signed envelope and verify its RSA-SHA256 signature
 * over the payload, then decode JSON through selfupdate::Fields and run DesktopInstaller::Validate
 * on each installer. Rejections are kInvalid errors with fixed messages, except that VerifyCatalog
 * passes key errors through and both pass Validate errors through. WriteFields writes the same
 * thirteen fields DecodeInstaller reads.
 */
#include "core/desktoprelease/desktoprelease.h"

#include <charconv>
#include <set>

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/base/pattern.h"
#include "core/base/pem.h"
#include "core/base/text.h"
#include "core/json/parse.h"
#include "lib/selfupdate/fields.h"

namespace desktoprelease {
namespace {

// Every rejection here carries kInvalid with a fixed message.
std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// Non-objects are rejected before any field is read; each call reads one field into d, and a
// problem Fields recorded fails the whole decode at Done.
base::Result<DesktopInstaller> DecodeInstaller(const json::Value& v) {
  if (!v.IsObject()) return Refuse(kErrMetadata);
  DesktopInstaller d;
  selfupdate::Fields f("installer", v);
  f.Int("formatVersion", d.formatVersion);
  f.Text("product", d.product);
  f.Text("component", d.component);
  f.Text("platform", d.platform);
  f.Text("version", d.version);
  f.Text("artifact", d.artifact);
  f.Text("format", d.format);
  f.Int("bytes", d.bytes);
  f.Text("sha256", d.sha256);
  f.Bool("authenticode", d.authenticode);
  f.Bool("hostIncluded", d.hostIncluded);
  f.Bool("compilerCapsulesIncluded", d.compilerCapsulesIncluded);
  f.Bool("productionApproved", d.productionApproved);
  if (auto s = f.Done(); !s) return std::unexpected(s.error());
  return d;
}

// The signature of an envelope proved over its payload with `key`.
bool Signed(const Envelope& e, const base::PublicKey& key) {
  // Fails on base64 that does not decode or an empty payload before any RSA check runs.
  auto signature = base::Base64Decode(e.signature);
  return signature && !e.payload.empty() && base::VerifyRSASHA256(key, e.payload, *signature);
}

}  // namespace

// Also requires hostIncluded to be true exactly for "connector" and compilerCapsulesIncluded to be
// false. The version pattern forbids leading zeros: "1.2.3" passes, "1.02.3" fails.
base::Status DesktopInstaller::Validate() const {
  static const RE2& platform_re =
      base::MustCompile("^(linux-(amd64|arm64|arm)|windows-(amd64|arm64))$");
  static const RE2& version_re = base::MustCompile(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  // An alphanumeric first character plus 1 to 179 more, so 2 to 180 characters.
  static const RE2& artifact_re = base::MustCompile("^[A-Za-z0-9][A-Za-z0-9_.-]{1,179}$");
  const bool known =
      component == "connector" || component == "ostrel" || component == "runtime-manager";
  if (formatVersion != 1 || product != updates::kProduct || !known ||
      !RE2::FullMatch(platform, platform_re) || !RE2::FullMatch(version, version_re) ||
      !RE2::FullMatch(artifact, artifact_re) || bytes < 1 || bytes > kMaxInstallerBytes ||
      !base::IsSha256Hex(sha256) || hostIncluded != (component == "connector") ||
      compilerCapsulesIncluded) {
    return Refuse(kErrDescriptor);
  }
  // Windows installers must be .exe, and approved ones must carry authenticode; the rest must be
  // .tar.gz without authenticode.
  if (platform.starts_with("windows-")) {
    if (format != "exe" || !artifact.ends_with(".exe") || (productionApproved && !authenticode)) {
      return Refuse(kErrWindowsInstaller);
    }
  } else if (format != "tar.gz" || !artifact.ends_with(".tar.gz") || authenticode) {
    return Refuse(kErrLinuxInstaller);
  }
  // The pattern allows any number of digits, so each part must also fit uint32: "4294967296.0.0"
  // matches but overflows and gets kErrVersionBound.
  for (std::string_view part : base::Split(version, '.')) {
    uint32_t n = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), n);
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return Refuse(kErrVersionBound);
  }
  return {};
}

void DesktopInstaller::WriteFields(json::Writer& w) const {
  w.FieldInt("formatVersion", formatVersion);
  w.Field("product", product);
  w.Field("component", component);
  w.Field("platform", platform);
  w.Field("version", version);
  w.Field("artifact", artifact);
  w.Field("format", format);
  w.FieldInt("bytes", bytes);
  w.Field("sha256", sha256);
  w.FieldBool("authenticode", authenticode);
  w.FieldBool("hostIncluded", hostIncluded);
  w.FieldBool("compilerCapsulesIncluded", compilerCapsulesIncluded);
  w.FieldBool("productionApproved", productionApproved);
}

// Takes one PEM block of type PUBLIC KEY with only whitespace after it; ParsePublicKey's errors
// pass through, and non-RSA keys or keys under kStrongKeyBits are refused.
base::Result<base::PublicKey> publicKey(std::string_view pem) {
  auto block = base::DecodePEM(pem);
  if (!block || block->type != "PUBLIC KEY" || !base::TrimSpace(pem.substr(block->end)).empty()) {
    return Refuse(kErrKeyPEM);
  }
  auto key = base::ParsePublicKey(block->bytes);
  if (!key) return key;
  if (key->Algorithm() != base::KeyAlgorithm::kRSA || key->Bits() < updates::kStrongKeyBits) {
    return Refuse(kErrKey);
  }
  return key;
}

// SHA-256 of the key's DER in unpadded base64: 32 digest bytes give 43 characters after "SHA256:".
base::Result<std::string> Fingerprint(std::string_view pem) {
  auto key = publicKey(pem);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto digest = base::Sha256(key->DER());
  return "SHA256:" + base::Base64RawEncode(std::string_view(
                         reinterpret_cast<const char*>(digest.data()), digest.size()));
}

base::Result<Catalog> VerifyCatalog(std::string_view data, std::string_view pem,
                                    std::string_view component) {
  // The size bound comes before any key or envelope parsing.
  if (data.size() > kMaxSignedBytes) return Refuse(kErrCatalogBound);
  auto key = publicKey(pem);
  if (!key) return std::unexpected(std::move(key.error()));
  auto envelope = updates::ParseEnvelope(data);
  if (!envelope) return Refuse(kErrCatalogEnvelope);
  if (!Signed(*envelope, *key)) return Refuse(kErrCatalogSignature);
  auto doc = json::Parse(envelope->payload);
  Catalog c;
  const json::Value* list = nullptr;
  if (doc && doc->IsObject()) {
    selfupdate::Fields f("catalog", *doc);
    f.Int("formatVersion", c.formatVersion);
    f.Text("product", c.product);
    f.Text("component", c.component);
    if (!f.Done()) return Refuse(kErrCatalogScope);
    list = doc->Find("installers");
  }
  // "installers" may be absent or null, giving an empty catalog; any other non-array is refused,
  // as is a catalog naming another component or listing more than kMaxCatalogInstallers.
  if (!doc || !doc->IsObject() || (list != nullptr && !list->IsNull() && !list->IsArray()) ||
      c.formatVersion != 1 || c.product != updates::kProduct || c.component != component ||
      (list != nullptr && list->IsArray() && list->Arr().size() > kMaxCatalogInstallers)) {
    return Refuse(kErrCatalogScope);
  }
  // Each platform may appear once: a second linux-amd64 entry is refused with kErrCatalogEntry.
  std::set<std::string> platforms;
  if (list != nullptr && list->IsArray()) {
    for (const json::Value& entry : list->Arr()) {
      auto d = DecodeInstaller(entry);
      if (!d) return Refuse(kErrCatalogScope);
      // Validate's own error passes through, and each entry must name the requested component.
      if (auto s = d->Validate(); !s) return std::unexpected(s.error());
      if (d->component != component || !platforms.insert(d->platform).second) {
        return Refuse(kErrCatalogEntry);
      }
      c.installers.push_back(std::move(*d));
    }
  }
  return c;
}

base::Result<DesktopInstaller> VerifyDesktopInstaller(std::string_view data, std::string_view pem) {
  if (data.size() > kMaxSignedBytes) return Refuse(kErrMetadataBound);
  auto key = publicKey(pem);
  // Unlike VerifyCatalog, every key failure becomes kErrKey here.
  if (!key) return Refuse(kErrKey);
  auto envelope = updates::ParseEnvelope(data);
  if (!envelope) return Refuse(kErrMetadataEnvelope);
  if (!Signed(*envelope, *key)) return Refuse(kErrMetadataSignature);
  auto doc = json::Parse(envelope->payload);
  if (!doc) return Refuse(kErrMetadata);
  auto d = DecodeInstaller(*doc);
  if (!d) return Refuse(kErrMetadata);
  if (auto s = d->Validate(); !s) return std::unexpected(s.error());
  return d;
}

}  // namespace desktoprelease
