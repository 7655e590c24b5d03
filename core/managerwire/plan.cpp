/*
 * Turns a software job the engineer selected into a single ManagerRequest after checking the job
 * against the software status object the Manager reported. PrepareSoftwareRequest fills in the
 * identity fields and wraps the status in a Device that keeps pointers into it. It then applies a
 * gate shared by every kind and passes the Device, the selection and the request to the one Plan
 * function that matches selection.kind. That function sets the operation and its sub-record; when
 * the job continues a pending one, it also replaces the request identifier with the pending one.
 * Any mismatch with the status is a kConflict refusal carrying kErrStateChanged. The finished
 * request must then pass ManagerRequest::Validate.
 */
#include "core/managerwire/plan.h"

#include <array>
#include <charconv>
#include <string>

#include "core/base/forms.h"

namespace managerwire {

namespace {

// These are the capability entries the status must list: one for the shared gate, one for a
// service refresh, one for host-control setup and one for a recovery refresh.
constexpr std::string_view kControlCapability = "manager-software-control-v1";
constexpr std::string_view kServiceCapability = "manager-service-refresh-v1";
constexpr std::string_view kHostSetupCapability = "manager-host-setup-v1";
constexpr std::string_view kRecoveryCapability = "manager-recovery-refresh-v1";

// The status as the plan reads it: a member that is missing, null or of another type than the
// one asked for counts as absent, and an absent text reads as the empty text. Each reader takes
// the object it looks into, or nullptr when that is absent itself.
const json::Value* Present(const json::Value* v, std::string_view key) {
  // A null `v` carries through, so lookups chain without checks: ObjectAt(ObjectAt(&s, "service"),
  // "hostControl") is nullptr when either level is absent.
  const json::Value* m = v ? v->Find(key) : nullptr;
  return m && !m->IsNull() ? m : nullptr;
}
const json::Value* ObjectAt(const json::Value* v, std::string_view key) {
  const json::Value* m = Present(v, key);
  return m && m->IsObject() ? m : nullptr;
}
std::string_view TextAt(const json::Value* v, std::string_view key) {
  const json::Value* m = Present(v, key);
  return m && m->IsString() ? m->Str() : std::string_view();
}
bool IsTrue(const json::Value* v, std::string_view key) {
  const json::Value* m = Present(v, key);
  // Only a JSON true counts. The text "true" or the number 1 reads as false.
  return m && m->IsBool() && m->AsBool();
}
// An error member: present and not the empty text.
bool HasError(const json::Value* v, std::string_view key) {
  const json::Value* m = Present(v, key);
  // Any present non-text value counts as an error, including false, 0, {} and []. So does any
  // nonempty text. Only a missing member, null and "" mean no error; for example, healthError {}
  // refuses.
  return m && !(m->IsString() && m->Str().empty());
}

// The parts of the status that the kinds share.
struct Device {
  const json::Value* status;
  const json::Value* current;
  const json::Value* health;
  const json::Value* recovery;
  const json::Value* service;

  // Device holds pointers into `s` and must not outlive it. Each sub-object pointer is nullptr
  // when that member is missing, null or not an object.
  explicit Device(const json::Value& s)
      : status(&s),
        current(ObjectAt(&s, "current")),
        health(ObjectAt(&s, "health")),
        recovery(ObjectAt(&s, "recovery")),
        service(ObjectAt(&s, "service")) {}

  bool Has(std::string_view capability) const {
    const json::Value* list = Present(status, "capabilities");
    if (!list || !list->IsArray()) return false;
    // Non-text entries in the list are skipped rather than refused.
    for (const json::Value& c : list->Arr()) {
      if (c.IsString() && c.Str() == capability) return true;
    }
    return false;
  }
  std::string_view Platform() const { return TextAt(status, "platform"); }
  // Any non-null value means pending, including false, 0 and []. Only a missing member or null
  // means nothing is pending.
  bool Pending() const { return Present(status, "pending"); }
  bool RecoveryPending() const { return Present(recovery, "pending"); }
  bool HealthError() const { return HasError(status, "healthError"); }
};

std::unexpected<base::Error> Changed() {
  return base::Fail(base::Code::kConflict, kErrStateChanged);
}

bool IsLinuxPlatform(std::string_view p) {
  return p == "linux-amd64" || p == "linux-arm" || p == "linux-arm64";
}

base::Status PlanUpdate(const Device& d, const SoftwareOffer* offer, const SoftwareSelection& sel,
                        ManagerRequest& r) {
  // Every failure here gives the same conflict. The artifact name is rebuilt from the offer's
  // version and the status platform: version "1.5.0" on "linux-arm64" must read
  // "vorn-runtime-manager-1.5.0-linux-arm64.zip". The running version must be strictly older than
  // the offer, and a missing running version reads as "", which softwareNewer rejects.
  if (d.Pending() || d.RecoveryPending() || d.HealthError() || !d.health || !offer ||
      offer->version != sel.version ||
      !softwareNewer(offer->version, TextAt(d.current, "version")) ||
      offer->artifact !=
          "vorn-runtime-manager-" + offer->version + "-" + std::string(d.Platform()) + ".zip" ||
      offer->sha256 != sel.archiveSha256 ||
      offer->keyFingerprint != TextAt(d.status, "keyFingerprint") ||
      !base::IsDigest(offer->binarySha256)) {
    return Changed();
  }
  r.operation = "software-update";
  // expectedBinarySha256 comes from the selection, which the gate matched to the running binary.
  // The offer's binarySha256 is checked only for its form. The envelope is copied unread, and the
  // final Validate judges it.
  r.software = ManagerSoftwareUpdate{.package = "update-" + offer->sha256 + ".zip",
                                     .sha256 = offer->sha256,
                                     .expectedBinarySha256 = sel.expectedBinarySha256,
                                     .envelope = offer->envelope};
  return {};
}

base::Status PlanRecover(const Device& d, ManagerRequest& r) {
  // A recovery is offered only while a Manager operation is pending.
  if (!d.Pending()) return Changed();
  // No sub-record is set; the Manager finishes the operation it already has pending.
  r.operation = "software-recover";
  return {};
}

// The host-control or template state of the service matches what the engineer reviewed.
bool ServiceAsReviewed(const json::Value* service, const SoftwareSelection& sel) {
  // With host control on, the service's canRefresh and matchesTemplate are not consulted. Only the
  // hostControl object's state and its three digests decide.
  if (sel.enableHostControl) {
    const json::Value* host = ObjectAt(service, "hostControl");
    return !IsTrue(host, "enabled") && IsTrue(host, "canEnable") && !HasError(host, "error") &&
           TextAt(host, "configSha256") == sel.expectedConfigSha256 &&
           TextAt(host, "privateSha256") == sel.expectedPrivateSha256 &&
           TextAt(host, "templateSha256") == sel.expectedTemplateSha256;
  }
  return IsTrue(service, "canRefresh") && !IsTrue(service, "matchesTemplate") &&
         TextAt(service, "templateSha256") == sel.expectedTemplateSha256;
}

base::Status PlanService(const Device& d, const SoftwareSelection& sel, ManagerRequest& r) {
  // The pending and capability checks come first, so a changed device reports a conflict before
  // Validate does. Validate then refuses, with its own message, host-control digests that do not
  // fit enableHostControl.
  if (d.Pending() || !d.service || !d.Has(kServiceCapability)) return Changed();
  ManagerServiceRefresh refresh{.expectedBinarySha256 = sel.expectedBinarySha256,
                                .expectedUnitSha256 = sel.expectedUnitSha256,
                                .expectedTemplateSha256 = sel.expectedTemplateSha256,
                                .enableHostControl = sel.enableHostControl,
                                .expectedConfigSha256 = sel.expectedConfigSha256,
                                .expectedPrivateSha256 = sel.expectedPrivateSha256};
  if (auto st = refresh.Validate(); !st) return st;
  if (sel.enableHostControl && !d.Has(kHostSetupCapability)) return Changed();
  const json::Value* pending = Present(d.service, "pending");
  // The recovery path skips the health, service-error and unit checks. It needs only a pending
  // refresh whose decoded input equals the refresh built from the selection.
  if (sel.kind == "manager-recover-service") {
    // Finishes the refresh the Manager has pending, under that refresh's request identifier.
    const json::Value* input = pending ? pending->Find("input") : nullptr;
    auto requested = ManagerServiceRefresh::Decode(input ? *input : json::Value());
    if (!requested || *requested != refresh) return Changed();
    // A missing or non-text requestId reads as "", and the final r.Validate refuses the request.
    r.requestId = TextAt(pending, "requestId");
    r.operation = "software-recover-service";
  } else {
    // A new refresh needs nothing pending in the service, the recovery or the status, no errors,
    // the Runtime "inactive" and the installed unit equal to the reviewed one.
    if (pending || HasError(d.service, "error") || d.RecoveryPending() || d.HealthError() ||
        TextAt(d.health, "state") != "inactive" ||
        TextAt(d.service, "currentSha256") != sel.expectedUnitSha256 ||
        !ServiceAsReviewed(d.service, sel)) {
      return Changed();
    }
    r.operation = "software-refresh-service";
  }
  r.service = std::move(refresh);
  return {};
}

base::Status PlanRecoveryRefresh(const Device& d, const SoftwareSelection& sel, ManagerRequest& r) {
  if (d.Pending() || !d.recovery || IsTrue(d.recovery, "fixedBaseline") ||
      !d.Has(kRecoveryCapability) || d.HealthError() || !d.health ||
      HasError(d.recovery, "error")) {
    return Changed();
  }
  const json::Value* pending = Present(d.recovery, "pending");
  // A pending mark that is not an object, such as true, counts as no refresh in progress and falls
  // through to the digest comparison below.
  if (pending && pending->IsObject()) {
    // A refresh in progress: it must be this one, and goes on under its request identifier.
    const json::Value* input = ObjectAt(pending, "input");
    // While a refresh is in progress, recovery.sha256 is not compared at all; only the pending
    // input must match the selection.
    if (TextAt(input, "expectedBinarySha256") != sel.expectedBinarySha256 ||
        TextAt(input, "expectedRecoverySha256") != sel.expectedRecoverySha256) {
      return Changed();
    }
    r.requestId = TextAt(pending, "requestId");
  } else if (TextAt(d.recovery, "sha256") != sel.expectedRecoverySha256) {
    return Changed();
  }
  r.operation = "software-refresh-recovery";
  r.recovery = ManagerRecoveryRefresh{.expectedBinarySha256 = sel.expectedBinarySha256,
                                      .expectedRecoverySha256 = sel.expectedRecoverySha256};
  return {};
}

// The three numbers of a version, each "0" or digits without a leading zero.
bool SplitVersion(std::string_view v, std::array<std::string_view, 3>& parts) {
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? v.find('.') : v.size();
    if (dot == std::string_view::npos) return false;
    std::string_view n = v.substr(0, dot);
    // Leading zeros are refused: "01" and "00" fail, while a lone "0" passes.
    if (n.empty() || (n.size() > 1 && n[0] == '0') ||
        n.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    parts[i] = n;
    v = i < 2 ? v.substr(dot + 1) : std::string_view();
  }
  return true;
}

bool ParseUint64(std::string_view s, uint64_t& out) {
  // from_chars reports result_out_of_range for values above 18446744073709551615, and a partial
  // parse leaves `end` short of the input; both give false.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

base::Result<ManagerRequest> PrepareSoftwareRequest(
    std::string_view projectId, std::string_view profileId, std::string_view requestId,
    const json::Value& status, const SoftwareOffer* offer, const SoftwareSelection& selection) {
  ManagerRequest r;
  r.formatVersion = 1;
  r.projectId = projectId;
  r.profileId = profileId;
  r.requestId = requestId;
  const Device d(status);
  // The gate runs before the kind is looked at, so an unknown kind behind a failing gate reports a
  // conflict rather than kErrUnsupportedJob.
  if (!selection.confirmed || !d.Has(kControlCapability) || !IsLinuxPlatform(d.Platform()) ||
      !base::IsDigest(selection.expectedBinarySha256) ||
      TextAt(d.current, "sha256") != selection.expectedBinarySha256) {
    return Changed();
  }
  const std::string& kind = selection.kind;
  base::Status planned;
  if (kind == "manager-update") {
    planned = PlanUpdate(d, offer, selection, r);
  } else if (kind == "manager-recover") {
    planned = PlanRecover(d, r);
  } else if (kind == "manager-refresh-service" || kind == "manager-recover-service") {
    planned = PlanService(d, selection, r);
  } else if (kind == "manager-refresh-recovery") {
    planned = PlanRecoveryRefresh(d, selection, r);
  } else {
    return base::Fail(base::Code::kInvalid, kErrUnsupportedJob);
  }
  // A planning refusal is passed on with its own code and message.
  if (!planned) return std::unexpected(planned.error());
  // The whole request is checked last, including any requestId taken from the status, so a
  // malformed pending identifier refuses the job here.
  if (auto st = r.Validate(); !st) return std::unexpected(st.error());
  return r;
}

bool softwareNewer(std::string_view candidate, std::string_view current) {
  std::array<std::string_view, 3> a, b;
  if (!SplitVersion(candidate, a) || !SplitVersion(current, b)) return false;
  // Each pair is parsed only when it is reached, so an overflowing later part is never read once
  // an earlier part differs. For example, "1.3.0" against "1.2.99999999999999999999" gives true,
  // while "1.2.1" against it gives false.
  for (size_t i = 0; i < 3; ++i) {
    uint64_t x, y;
    if (!ParseUint64(a[i], x) || !ParseUint64(b[i], y)) return false;
    if (x != y) return x > y;
  }
  // Equal versions are not newer.
  return false;
}

}  // namespace managerwire
