/*
 * Writes a presentation base and a binary delta descriptor as JSON objects and checks a descriptor
 * in two stages. A malformed field gives kInvalid; only then do the size bounds apply, giving a
 * kLimit error that carries FullTransfer.
 */
#include "core/presentation/presentation.h"

#include "core/base/forms.h"

namespace presentation {

void Base::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("releaseId", releaseId);
  w.Field("presentationId", presentationId);
  w.Key("generation");
  // Written through Uint, so the whole unsigned 64-bit range comes out intact.
  w.Uint(generation);
  w.EndObject();
}

base::Status BinaryDelta::Validate() const {
  if (formatVersion != 1 || algorithm != kDeltaAlgorithm || !base::IsDigest(baseSha256) ||
      !base::IsDigest(outputSha256) || !base::IsDigest(patchSha256) || baseBytes <= 0 ||
      outputBytes <= 0 || patchBytes <= 0) {
    return base::Fail(base::Code::kInvalid, kErrDelta);
  }
  // Reached only by a well-formed descriptor. A patch as large as its output, such as 1200 of 1200
  // bytes, saves nothing, so the full object is asked for.
  if (baseBytes > kMaxObjectBytes || outputBytes > kMaxObjectBytes || patchBytes > kMaxPatchBytes ||
      patchBytes >= outputBytes) {
    auto e = base::FailWith(kErrDeltaUnavailable, FullTransfer{});
    // FailWith attaches the FullTransfer payload, and the code is then set to kLimit.
    e.error().code = base::Code::kLimit;
    return e;
  }
  return {};
}

void BinaryDelta::Write(json::Writer& w) const {
  w.BeginObject();
  w.FieldInt("formatVersion", formatVersion);
  w.Field("algorithm", algorithm);
  w.Field("baseSha256", baseSha256);
  w.FieldInt("baseBytes", baseBytes);
  w.Field("outputSha256", outputSha256);
  w.FieldInt("outputBytes", outputBytes);
  w.Field("patchSha256", patchSha256);
  w.FieldInt("patchBytes", patchBytes);
  w.EndObject();
}

bool NeedsFullTransfer(const base::Error& error) { return error.As<FullTransfer>() != nullptr; }

}  // namespace presentation
