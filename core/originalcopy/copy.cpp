/*
 * Validates the metadata of an original copy and writes it, its scope, reference and receipt as
 * JSON in a fixed field order. Metadata::Validate checks the given scope, then the reference and
 * counts, then each trusted key's name, size and PEM form. Receipt::Validate runs that check
 * before looking at its proof. TransferDigest validates the metadata against its own scope, writes
 * it with HTML and line-separator escaping and hashes those bytes, so the digest depends on field
 * order, map order and the escape settings.
 */
#include "core/originalcopy/copy.h"

#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/base/pem.h"
#include "core/base/random.h"
#include "core/base/spki.h"
#include "core/base/text.h"

namespace originalcopy {

namespace {

// Compared with size(), so it bounds bytes, not characters.
constexpr size_t kMaxProtocolVersion = 32;

void WriteScopeFields(json::Writer& w, const Scope& s) {
  w.Field("projectId", s.projectId);
  w.Field("profileId", s.profileId);
  w.Field("captureId", s.captureId);
}

// Every reference and count bound feeds one boolean, so any failure gives the same kErrMetadata.
// The reference must repeat the metadata's project and profile but carries no capture; bytes must
// lie in 1..kMaxBytes.
bool BoundedReference(const Metadata& m) {
  const Reference& r = m.reference;
  return m.formatVersion == 1 && r.formatVersion == 1 && r.projectId == m.scope.projectId &&
         r.profileId == m.scope.profileId && base::IsUUID(r.id) &&
         base::IsManagerIdentifier(r.buildId) && !r.protocolVersion.empty() &&
         r.protocolVersion.size() <= kMaxProtocolVersion &&
         !base::HasNulOrLineBreak(r.protocolVersion) && r.bytes >= 1 && r.bytes <= kMaxBytes &&
         base::IsDigest(r.sha256) && base::IsDigest(m.challenge) && !m.trustedKeys.empty() &&
         m.trustedKeys.size() <= kMaxKeys;
}

// The whole text, white space around it aside, is one "PUBLIC KEY" block without header fields
// holding an Ed25519 key.
bool IsEd25519PublicKeyPEM(std::string_view pem) {
  std::string_view text = base::TrimSpace(pem);
  auto block = base::DecodePEM(text);
  // begin != 0 rejects text before the block once trimmed, the check after end rejects a second
  // block or trailing text, and requiring no headers rejects fields such as "Comment: x".
  if (!block || block->begin != 0 || block->type != "PUBLIC KEY" || !block->headers.empty() ||
      !base::TrimSpace(text.substr(block->end)).empty()) {
    return false;
  }
  auto key = base::ParsePublicKey(block->bytes);
  return key && key->Algorithm() == base::KeyAlgorithm::kEd25519;
}

}  // namespace

base::Status Scope::Validate() const {
  if (!base::IsManagerIdentifier(projectId) || !base::IsManagerIdentifier(profileId) ||
      !base::IsUUID(captureId)) {
    return base::Fail(base::Code::kInvalid, kErrScope);
  }
  return {};
}

void Scope::Write(json::Writer& w) const {
  w.BeginObject();
  WriteScopeFields(w, *this);
  w.EndObject();
}

void Reference::Write(json::Writer& w) const {
  w.BeginObject();
  w.FieldInt("formatVersion", formatVersion);
  w.Field("projectId", projectId);
  w.Field("profileId", profileId);
  w.Field("id", id);
  w.Field("buildId", buildId);
  w.Field("protocolVersion", protocolVersion);
  w.FieldInt("bytes", bytes);
  w.Field("sha256", sha256);
  w.EndObject();
}

base::Status Metadata::Validate(const Scope& want) const {
  // want.Validate runs first, so an invalid scope fails with kErrMetadata even when it equals the
  // metadata's own.
  if (!want.Validate() || want != scope || !BoundedReference(*this)) {
    return base::Fail(base::Code::kInvalid, kErrMetadata);
  }
  // Keys are checked in map order and the first faulty one returns; name and size come before
  // parsing, so oversized text is never decoded.
  for (const auto& [name, pem] : trustedKeys) {
    if (!base::IsManagerIdentifier(name) || pem.size() > kMaxKeyBytes) {
      return base::Fail(base::Code::kInvalid, kErrKeyBounds);
    }
    if (!IsEd25519PublicKeyPEM(pem)) return base::Fail(base::Code::kInvalid, kErrKeyForm);
  }
  return {};
}

void Metadata::Write(json::Writer& w) const {
  w.BeginObject();
  w.FieldInt("formatVersion", formatVersion);
  WriteScopeFields(w, scope);
  w.Key("reference");
  reference.Write(w);
  w.Key("trustedKeys");
  w.BeginObject();
  for (const auto& [name, pem] : trustedKeys) w.Field(name, pem);
  w.EndObject();
  w.Field("challenge", challenge);
  w.EndObject();
}

base::Status Receipt::Validate(const Scope& scope) const {
  if (auto st = metadata.Validate(scope); !st) return st;
  if (!base::IsDigest(proof)) return base::Fail(base::Code::kInvalid, kErrProof);
  return {};
}

void Receipt::Write(json::Writer& w) const {
  w.BeginObject();
  w.Key("metadata");
  metadata.Write(w);
  w.Field("proof", proof);
  w.EndObject();
}

base::Result<std::string> TransferDigest(const Metadata& metadata) {
  if (auto st = metadata.Validate(metadata.scope); !st) return std::unexpected(st.error());
  std::string bytes;
  // These escape options are part of the hashed bytes; changing them changes every digest and
  // breaks the match with issued challenges.
  json::Writer w(bytes, {.escape_html = true, .escape_line_separators = true});
  metadata.Write(w);
  // An error from Finish is passed on as it is, and no digest is returned.
  if (auto st = w.Finish(); !st) return std::unexpected(st.error());
  return base::Sha256Hex(bytes);
}

}  // namespace originalcopy
