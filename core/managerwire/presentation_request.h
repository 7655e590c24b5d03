// Key `presentation`: a compiled presentation transferred to a panel object by object, prepared
// and activated.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/json/write.h"
#include "core/managerwire/credential.h"
#include "core/managerwire/deployment.h"
#include "core/presentation/presentation.h"

namespace managerwire {

inline constexpr char kErrFramePolicyAction[] =
    "frame policy is permitted only on preparation and activation";
inline constexpr char kErrPresentationStatus[] = "presentation status accepts no mutation data";
inline constexpr char kErrTransferId[] = "compiled presentation transfer UUID required";
inline constexpr char kErrPresentationBase[] = "exact compiled presentation base required";
inline constexpr char kErrInactiveBase[] = "inactive presentation base must be empty";
inline constexpr char kErrActivationData[] =
    "only presentation activation may provision scoped credentials";
inline constexpr char kErrEnvelopeMetadata[] = "unexpected presentation envelope metadata";
inline constexpr char kErrObjectMetadata[] = "unexpected presentation object metadata";
inline constexpr char kErrPresentationObject[] = "exact compiled presentation object required";
inline constexpr char kErrDeltaOutput[] = "delta output differs from declared object";
inline constexpr char kErrPresentationEnvelope[] =
    "exact signed compiled presentation envelope required";
inline constexpr char kErrActivationScope[] =
    "invalid presentation project display/replacement scope";
inline constexpr char kErrPresentationAction[] = "unsupported compiled presentation action";

struct PresentationRequest {
  std::string action;           // "status", "stage", "object", "prepare", "receipt" or "activate"
  std::string transferId;       // left out when empty
  presentation::Base base;      // always written
  std::string manifestSha256;   // left out when empty; only with "prepare"
  std::string signatureSha256;  // left out when empty; only with "prepare"
  std::string objectSha256;     // left out when empty; only with "object"
  std::optional<presentation::BinaryDelta> delta;  // only with "object"
  std::vector<RuntimeCredential> credentials;      // left out when empty; only with "activate"
  std::string projectName;                         // left out when empty; only with "activate"
  std::optional<ProjectReplacement> replacement;   // only with "activate"
  std::optional<FramePolicy> framePolicy;          // only with "prepare" and "activate"

  base::Status Validate() const;
  void Write(json::Writer& w) const;
};

// Prints the record with the credentials' passwords masked.
void PrintTo(const PresentationRequest& request, std::ostream* os);

}  // namespace managerwire
