// Manager records from outside: the engineer's software selection (a request body), the software
// status a Manager reports and the signed offer, through the plan that builds a Manager request.
// Decoding ends with a verdict, a decoded record writes as one that decodes to itself, and a
// request the plan builds passes the request's own rules and writes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/managerwire/plan.h"
#include "core/managerwire/request.h"
#include "core/managerwire/software.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"

VO_FUZZ_JSON_MUTATOR("selection", "status", "offer", "kind", "confirmed", "version",
                     "archiveSha256", "expectedBinarySha256", "expectedRecoverySha256",
                     "expectedUnitSha256", "expectedTemplateSha256", "enableHostControl",
                     "expectedConfigSha256", "expectedPrivateSha256", "sha256", "binarySha256",
                     "keyFingerprint", "artifact", "envelope", "capabilities", "platform",
                     "current", "health", "healthError", "recovery", "service", "pending",
                     "requestId", "input", "state", "fixedBaseline", "error", "currentSha256",
                     "templateSha256", "canRefresh", "matchesTemplate", "hostControl", "enabled",
                     "canEnable", "configSha256", "privateSha256", "manager-update",
                     "manager-recover", "manager-refresh-service", "manager-recover-service",
                     "manager-refresh-recovery", "manager-software-control-v1",
                     "manager-service-refresh-v1", "manager-host-setup-v1",
                     "manager-recovery-refresh-v1", "inactive", "linux-arm64")

using fuzzsupport::Require;

namespace {

template <class T>
std::string Written(const T& r) {
  std::string out;
  json::Writer w(out);
  r.Write(w);
  Require(w.Finish().has_value(), "a record writes");
  return out;
}

// A decoded record writes as one that decodes to the same bytes again.
template <class T>
void RoundTrip(const T& r) {
  const std::string written = Written(r);
  auto tree = json::Parse(written);
  Require(tree.has_value(), "a written record is JSON");
  auto again = T::Decode(*tree);
  Require(again && Written(*again) == written, "a written record decodes to itself");
}

constexpr char kRequestId[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  auto selection = managerwire::SoftwareSelection::Decode(*body);
  if (selection) RoundTrip(*selection);
  if (auto service = managerwire::ManagerServiceRefresh::Decode(*body)) RoundTrip(*service);

  std::optional<managerwire::SoftwareOffer> offer;
  if (const json::Value* o = body->Find("offer")) {
    if (auto decoded = managerwire::SoftwareOffer::Decode(*o)) {
      RoundTrip(*decoded);
      offer = std::move(*decoded);
    }
  }
  if (!selection) return 0;
  const json::Value* status = body->Find("status");
  const json::Value none;
  auto request = managerwire::PrepareSoftwareRequest("project-1", "device-1", kRequestId,
                                                     status ? *status : none,
                                                     offer ? &*offer : nullptr, *selection);
  if (!request) return 0;
  Require(request->Validate().has_value(), "a prepared request passes its rules");
  std::string text;
  json::Writer w(text);
  request->Write(w);
  Require(w.Finish() && json::Parse(text), "a prepared request writes as JSON");
  return 0;
}
