// The Manager software plan: proves that a software job fits the panel as the Manager reported
// it a moment ago, and builds the one request that the job stands for.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/managerwire/request.h"
#include "core/managerwire/software.h"

namespace managerwire {

inline constexpr char kErrStateChanged[] =
    "Manager selection or device state changed; verify the device before retrying";
inline constexpr char kErrUnsupportedJob[] = "unsupported Manager software job";

// The request of the job that `selection` describes, for the panel whose Manager reported the
// software object `status` in the inspection `requestId`; `offer` (nullptr for none) is the signed
// release of an update. The request has passed ManagerRequest::Validate.
base::Result<ManagerRequest> PrepareSoftwareRequest(
    std::string_view projectId, std::string_view profileId, std::string_view requestId,
    const json::Value& status, const SoftwareOffer* offer, const SoftwareSelection& selection);

// True when both versions are three decimal numbers joined by "." without leading zeros, and
// `candidate` is the greater, compared from the left as unsigned 64-bit numbers; a number that
// does not fit gives false.
bool softwareNewer(std::string_view candidate, std::string_view current);

}  // namespace managerwire
