// The text forms that stores and routes share (identifiers, digests, versions, origins...). Each
// matcher takes the whole text: it answers true only when all of `s` has the form, never for a
// part of it.
#pragma once

#include <array>
#include <string_view>

namespace base {

// major.minor.patch, decimal numbers without leading zeros ("0.8.105", not "01.2.3").
bool IsVersion(std::string_view s);
// "SHA256:" and 43 characters of unpadded base64 ([A-Za-z0-9+/]).
bool IsKeyFingerprint(std::string_view s);
// 36 characters of lower-case hexadecimal digits and "-", in any arrangement.
bool IsUUIDText(std::string_view s);
// 64 lower-case hexadecimal digits (a SHA-256).
bool IsDigest(std::string_view s);
// 1 to 120 characters of [A-Za-z0-9_.-] starting with a letter or digit: project, store,
// shared-project, profile, device, credential and vault identifiers.
bool IsIdentifier(std::string_view s);
// The same shape of 1 to 201 characters: the project, profile, build and release identifiers,
// credential references and key names of Manager records.
bool IsManagerIdentifier(std::string_view s);
// A non-project file of a snapshot: "media/<name>", "history/<name>.json" or
// "history/revisions-<5 digits>.gitpack", where <name> is [A-Za-z0-9][A-Za-z0-9_.-]*.
bool IsSnapshotFileName(std::string_view s);

// The OPC UA security policies a connection may ask for.
inline constexpr std::array<std::string_view, 6> kSecurityPolicies = {
    "None",           "Basic128Rsa15",         "Basic256",
    "Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"};
// True when `s` is exactly one of kSecurityPolicies.
bool IsSecurityPolicy(std::string_view s);

// A bare browser origin in canonical form: "http" or "https", "://", a host (a registered name or
// a bracketed IPv6 address) and an optional ":" and port digits; no user information, path, query
// or fragment, and nothing a URL parser would rewrite (an upper-case scheme, a raw non-ASCII byte).
bool IsExactOrigin(std::string_view s);

}  // namespace base
