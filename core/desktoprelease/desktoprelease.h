// Desktop installers handed to engineers' PCs: the signed descriptor of one installer, the signed
// catalog of a component's installers, and their verification against the desktop release key
// (RSA of at least 3072 bits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/spki.h"
#include "core/json/write.h"
#include "core/updates/envelope.h"
#include "core/updates/transfer.h"

namespace desktoprelease {

inline constexpr char kErrDescriptor[] = "invalid complete desktop installer descriptor";
inline constexpr char kErrWindowsInstaller[] =
    "Windows installer requires the declared format and EV admission";
inline constexpr char kErrLinuxInstaller[] = "Linux installer format/signature scope invalid";
inline constexpr char kErrVersionBound[] = "bounded semantic version required";
inline constexpr char kErrCatalogBound[] = "bounded signed installer catalog required";
inline constexpr char kErrCatalogEnvelope[] = "installer catalog envelope invalid";
inline constexpr char kErrCatalogSignature[] = "installer catalog signature invalid";
inline constexpr char kErrCatalogScope[] = "installer catalog scope invalid";
inline constexpr char kErrCatalogEntry[] = "duplicate or foreign installer in catalog";
inline constexpr char kErrMetadataBound[] = "bounded desktop installer metadata required";
inline constexpr char kErrKey[] = "RSA3072 desktop release key required";
inline constexpr char kErrKeyPEM[] = "public release key required";
inline constexpr char kErrMetadataEnvelope[] = "desktop installer signature envelope invalid";
inline constexpr char kErrMetadataSignature[] = "desktop installer metadata signature invalid";
inline constexpr char kErrMetadata[] = "desktop installer metadata invalid";

// The named failure of an installer not approved for production, shared with the update package.
using updates::ErrNotProductionApproved;
inline constexpr const char* kErrNotProductionApproved = updates::kErrNotProductionApproved;

inline constexpr int64_t kMaxInstallerBytes = 536870912;
inline constexpr size_t kMaxSignedBytes = 1048576;
inline constexpr size_t kMaxCatalogInstallers = 16;

using Envelope = updates::Envelope;

struct DesktopInstaller {
  int64_t formatVersion = 0;
  std::string product;
  std::string component;
  std::string platform;
  std::string version;
  std::string artifact;
  std::string format;
  int64_t bytes = 0;
  std::string sha256;
  bool authenticode = false;
  bool hostIncluded = false;
  bool compilerCapsulesIncluded = false;
  bool productionApproved = false;

  base::Status Validate() const;
  // Every field under its own key, in this order, inside an object the caller opened.
  void WriteFields(json::Writer& w) const;
};

struct Catalog {
  int64_t formatVersion = 0;
  std::string product;
  std::string component;
  std::vector<DesktopInstaller> installers;
};

// The RSA key of a PEM text, of at least 3072 bits.
base::Result<base::PublicKey> publicKey(std::string_view pem);
// "SHA256:" and the unpadded base64 of the SHA-256 of the key's DER form.
base::Result<std::string> Fingerprint(std::string_view pem);

base::Result<Catalog> VerifyCatalog(std::string_view data, std::string_view pem,
                                    std::string_view component);
base::Result<DesktopInstaller> VerifyDesktopInstaller(std::string_view data, std::string_view pem);

}  // namespace desktoprelease
