/*
 * Checks a compiled-presentation request against the action it names and writes it as JSON.
 * Validate applies its rules in a fixed order: frame policy, status, transfer id and base, then
 * fields that belong to other actions, then the action's own check. The first rule that fails
 * therefore picks the message. Write always emits action and base, and other fields only when they
 * are set.
 */
#include "core/managerwire/presentation_request.h"

#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/managerwire/internal/fields.h"

namespace managerwire {

namespace {

// Frame policy is not tested here because Validate refuses it on status before calling this.
bool StatusOnly(const PresentationRequest& r) {
  return r.transferId.empty() && r.manifestSha256.empty() && r.signatureSha256.empty() &&
         r.objectSha256.empty() && r.projectName.empty() && !r.delta && r.credentials.empty() &&
         !r.replacement && r.base.releaseId.empty() && r.base.presentationId.empty() &&
         r.base.generation == 0;
}

base::Status ValidateBase(const presentation::Base& b) {
  // Generation 0 marks an inactive base, which must carry no ids; any other generation needs both
  // ids to be digests.
  if (b.generation != 0) {
    if (!base::IsDigest(b.releaseId) || !base::IsDigest(b.presentationId)) {
      return Refuse(kErrPresentationBase);
    }
  } else if (!b.releaseId.empty() || !b.presentationId.empty()) {
    return Refuse(kErrInactiveBase);
  }
  return {};
}

base::Status ValidateObject(const PresentationRequest& r) {
  if (!base::IsDigest(r.objectSha256)) return Refuse(kErrPresentationObject);
  if (!r.delta) return {};
  // The delta's own error comes back unchanged and before the output comparison, so an oversized
  // delta for another object reports its size.
  if (auto st = r.delta->Validate(); !st) return st;
  if (r.delta->outputSha256 != r.objectSha256) return Refuse(kErrDeltaOutput);
  return {};
}

base::Status ValidateActivation(const PresentationRequest& r) {
  // Scope is checked before credentials, so a bad name together with duplicate credentials reports
  // the scope error.
  if (!ProjectDisplayNameValid(r.projectName) || (r.replacement && !r.replacement->Validate())) {
    return Refuse(kErrActivationScope);
  }
  return ValidateRuntimeCredentials(r.credentials);
}

}  // namespace

base::Status PresentationRequest::Validate() const {
  // Runs before the action is read, so an invalid policy wins even on a malformed status request.
  if (auto st = FramePolicy::Validate(framePolicy); !st) return st;
  const bool prepare = action == "prepare", activate = action == "activate",
             object = action == "object";
  if (framePolicy && !prepare && !activate) return Refuse(kErrFramePolicyAction);
  // Returning here skips the transfer id check; StatusOnly instead requires the id to be empty.
  if (action == "status")
    return StatusOnly(*this) ? base::Status{} : Refuse(kErrPresentationStatus);
  if (!base::IsUUID(transferId)) return Refuse(kErrTransferId);
  if (auto st = ValidateBase(base); !st) return st;
  if (!activate && (!credentials.empty() || !projectName.empty() || replacement)) {
    return Refuse(kErrActivationData);
  }
  if (!prepare && (!manifestSha256.empty() || !signatureSha256.empty())) {
    return Refuse(kErrEnvelopeMetadata);
  }
  if (!object && (!objectSha256.empty() || delta)) return Refuse(kErrObjectMetadata);
  if (action == "stage" || action == "receipt") return {};
  if (object) return ValidateObject(*this);
  if (prepare) {
    if (!base::IsDigest(manifestSha256) || !base::IsDigest(signatureSha256)) {
      return Refuse(kErrPresentationEnvelope);
    }
    return {};
  }
  if (activate) return ValidateActivation(*this);
  // Action names compare exactly, so "Stage" ends here.
  return Refuse(kErrPresentationAction);
}

void PresentationRequest::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("action", action);
  TextUnlessEmpty(w, "transferId", transferId);
  w.Key("base");
  base.Write(w);
  TextUnlessEmpty(w, "manifestSha256", manifestSha256);
  TextUnlessEmpty(w, "signatureSha256", signatureSha256);
  TextUnlessEmpty(w, "objectSha256", objectSha256);
  RecordUnlessAbsent(w, "delta", delta);
  ListUnlessEmpty(w, "credentials", credentials);
  TextUnlessEmpty(w, "projectName", projectName);
  RecordUnlessAbsent(w, "replacement", replacement);
  RecordUnlessAbsent(w, "framePolicy", framePolicy);
  w.EndObject();
}

void PrintTo(const PresentationRequest& request, std::ostream* os) {
  PresentationRequest shown = request;
  MaskPasswords(shown.credentials);
  PrintJSON(shown, os);
}

}  // namespace managerwire
