/*
 * Checks and writes the three parts of a recovery copy receipt. Scope validation checks the shape
 * of its four identifiers. Metadata validation checks the given scope first and then requires that
 * the metadata's scope equals it. Receipt validation runs the metadata check before the proof. The
 * scope's fields are written inline by one helper, so they appear nested in a Scope object but
 * flat inside the metadata object.
 */
#include "core/recoverycopy/recoverycopy.h"

#include "core/base/forms.h"
#include "core/base/random.h"

namespace recoverycopy {

namespace {

// Writes only the four members; the caller opens and closes the object around them.
void WriteScopeFields(json::Writer& w, const Scope& s) {
  w.Field("projectId", s.projectId);
  w.Field("profileId", s.profileId);
  w.Field("migrationId", s.migrationId);
  w.Field("legacyRequestId", s.legacyRequestId);
}

}  // namespace

base::Status Scope::Validate() const {
  if (!base::IsManagerIdentifier(projectId) || !base::IsManagerIdentifier(profileId) ||
      !base::IsUUID(migrationId) || !base::IsUUID(legacyRequestId)) {
    return base::Fail(base::Code::kInvalid, kErrScope);
  }
  return {};
}

void Scope::Write(json::Writer& w) const {
  w.BeginObject();
  WriteScopeFields(w, *this);
  w.EndObject();
}

// The given scope is validated first, so a receipt whose scope equals an invalid one still fails.
// bytes must be from 1 to kMaxBytes inclusive, and only formatVersion 1 is accepted.
base::Status Metadata::Validate(const Scope& want) const {
  if (!want.Validate() || want != scope || formatVersion != 1 || !base::IsUUID(snapshotId) ||
      !base::IsDigest(sha256) || !base::IsDigest(challenge) || bytes < 1 || bytes > kMaxBytes) {
    return base::Fail(base::Code::kInvalid, kErrMetadata);
  }
  return {};
}

void Metadata::Write(json::Writer& w) const {
  w.BeginObject();
  w.FieldInt("formatVersion", formatVersion);
  // The scope's members sit among the metadata's own members, between formatVersion and
  // snapshotId.
  WriteScopeFields(w, scope);
  w.Field("snapshotId", snapshotId);
  w.Field("sha256", sha256);
  w.FieldInt("bytes", bytes);
  w.Field("challenge", challenge);
  w.EndObject();
}

base::Status Receipt::Validate(const Scope& scope) const {
  // A metadata failure is returned unchanged, so a receipt that also has a bad proof reports the
  // metadata message.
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

}  // namespace recoverycopy
