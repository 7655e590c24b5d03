// What a release archive is and which hosts it runs on: the release info a signed release record
// carries, its compatibility requirements, and the check of those requirements against what a
// program knows of its own host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace selfupdate {

// Texts of the named failures; callers recognise them by their payloads below, also wrapped.
inline constexpr char kErrIncompatible[] = "update release is incompatible with this host";
inline constexpr char kErrMetadataRequired[] = "update compatibility metadata is required";
// Payload of every incompatibility failure.
struct ErrIncompatible {};
// Payload of the failure of a release without compatibility requirements where they are needed.
struct ErrMetadataRequired {};

// What a program knows of its own host.
struct HostCapabilities {
  std::string OS;
  std::string Arch;
  std::string Variant;
  std::string LibcFamily;
  std::string LibcVersion;
  std::string OSVersion;
  int64_t UpdateGuardProtocol = 0;
};

struct LibcRequirement {
  std::string family;
  std::string version;
};

// The hosts a release runs on; optional members are left out of the JSON form when empty.
struct Compatibility {
  int64_t schema = 0;
  std::string os;
  std::string arch;
  std::string variant;
  std::optional<LibcRequirement> libc;
  std::string minimumOsVersion;
  int64_t updateGuardProtocol = 0;
  std::vector<std::string> features;  // carried, not checked

  // The first requirement `host` does not meet, as "update release is incompatible with this
  // host: <what>" carrying ErrIncompatible.
  base::Status Check(const HostCapabilities& host) const;
};

struct CompatibilityPolicy {
  HostCapabilities Host;
  bool RequireMetadata = false;
};

// The identity of a release archive and the hosts it runs on.
struct Info {
  std::string version;
  std::string path;
  std::string sha256;     // 32 bytes (base64 in JSON)
  std::string signature;  // RSA signature over the archive digest (base64 in JSON)
  int64_t size = 0;
  std::string modTime;
  std::optional<selfupdate::Compatibility> compatibility;

  // Passes without a policy; without requirements fails with ErrMetadataRequired when the
  // policy requires them; else Compatibility::Check against the policy's host.
  base::Status CheckCompatibility(const CompatibilityPolicy* policy) const;
};

// -1, 0 or 1: the runs of decimal digits of a and b compared pairwise as integers, a missing run
// counting as 0 ("2.31" equals "2.31.0").
int compareNumericVersion(std::string_view a, std::string_view b);
// True when `required` is empty or equals `actual`, both lower-cased and trimmed.
bool sameOptionalValue(std::string_view required, std::string_view actual);

// Lenient decoding (unknown members ignored, a wrong type fails) of the JSON objects `v`.
base::Status Decode(const json::Value& v, Info& out);
base::Status Decode(const json::Value& v, Compatibility& out);

// JSON forms, keys in the order of the fields; optional members left out when empty.
void Write(json::Writer& w, const Info& r);
void Write(json::Writer& w, const Compatibility& r);
void Write(json::Writer& w, const HostCapabilities& r);

}  // namespace selfupdate
