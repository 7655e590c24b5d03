/*
 * Checks a top-level manager request and writes it as JSON. Validate checks identity and turns the
 * engaged sub-records into a bit mask. It then looks the operation up in a table that gives its
 * required sub-record, refusal message and flags, and refuses sub-records owned by other
 * operations in a fixed order. Next it runs the own sub-record's check and, for measured
 * operations, measures the encoded request. Write serves both the wire form and that measurement;
 * PrintTo masks passwords on a copy.
 */
#include "core/managerwire/request.h"

#include <string_view>

#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/managerwire/internal/fields.h"

namespace managerwire {

namespace {

// The sub-records of a request, one bit each.
enum Sub : uint16_t {
  // Each sub-record owns one bit, so Present can OR them into a mask; the twelve bits fit in
  // uint16_t.
  kNone = 0,
  kInstall = 1 << 0,
  kSoftware = 1 << 1,
  kRecovery = 1 << 2,
  kService = 1 << 3,
  kMigration = 1 << 4,
  kOriginal = 1 << 5,
  kHandover = 1 << 6,
  kSigningTrust = 1 << 7,
  kInitialization = 1 << 8,
  kAbnormal = 1 << 9,
  kPresentation = 1 << 10,
  kNative = 1 << 11,
};
// What an operation's own rule refuses besides its required sub-record (the others have been
// refused by then).
constexpr uint16_t kDeploymentData = kInstall | kSoftware | kRecovery;

struct Operation {
  std::string_view name;
  uint16_t required;    // the sub-record it carries; kNone for none
  const char* refusal;  // the message of its own rule
  // It carries exactly its required sub-record (or none), is checked apart from the others'
  // rules, and is not measured.
  bool exclusive;
  bool measured;  // the transfer limit applies
};

// Searched by exact name. Operations that carry nothing share kErrInstallData, which fires only
// when they hold deployment data; the exclusive read-only ones refuse any sub-record with
// kErrReadOnly.
constexpr Operation kOperations[] = {
    {"stop", kNone, kErrInstallData, false, true},
    {"start", kNone, kErrInstallData, false, true},
    {"status", kNone, kErrInstallData, false, true},
    {"recover", kNone, kErrInstallData, false, true},
    {"rollback", kNone, kErrInstallData, false, true},
    {"project-status", kNone, kErrInstallData, false, true},
    {"software-status", kNone, kErrInstallData, false, true},
    {"runtime-endpoint", kNone, kErrInstallData, false, true},
    {"software-recover", kNone, kErrInstallData, false, true},
    {"stage", kInstall, kErrPackage, false, true},
    {"install", kInstall, kErrPackage, false, true},
    {"software-update", kSoftware, kErrSoftwareScope, false, true},
    {"software-refresh-recovery", kRecovery, kErrRecoveryScope, false, true},
    {"software-refresh-service", kService, kErrServiceScope, false, true},
    {"software-recover-service", kService, kErrServiceScope, false, true},
    {"signing-trust", kSigningTrust, kErrSigningTrustScope, false, true},
    {"initial-handover", kHandover, kErrHandoverScope, false, true},
    {"initial-migration", kMigration, kErrMigrationScope, false, true},
    {"original-recovery", kOriginal, kErrOriginalScope, false, true},
    {"initialize-runtime", kInitialization, kErrInitializationScope, false, false},
    {"recover-abnormal", kAbnormal, kErrAbnormalScope, false, false},
    {"presentation", kPresentation, kErrPresentationScope, true, false},
    {"software-refresh-native-compatibility", kNative, kErrNativeScope, true, false},
    {"software-recover-native-compatibility", kNative, kErrNativeScope, true, false},
    {"software-native-compatibility-status", kNone, kErrReadOnly, true, false},
    {"software-native-numeric-compatibility-status", kNone, kErrReadOnly, true, false},
    {"software-native-state-compatibility-status", kNone, kErrReadOnly, true, false},
    {"project-feature-catalog-v2", kNone, kErrReadOnly, true, false},
    {"project-feature-catalog-v3", kNone, kErrReadOnly, true, false},
    {"recover-abnormal-plan", kNone, kErrReadOnly, true, false},
};

// Sub-records that only their own operation may carry, in the order they are refused.
struct Foreign {
  uint16_t sub;
  const char* message;
};
// The first matching entry gives the message: "stop" with service and migration records reports
// the service one. Native data is refused earlier and deployment data through kDeploymentData, so
// neither is listed.
constexpr Foreign kForeign[] = {
    {kPresentation, kErrUnexpectedPresentation},
    {kService, kErrUnexpectedService},
    {kMigration, kErrUnexpectedMigration},
    {kOriginal, kErrUnexpectedOriginal},
    {kHandover, kErrUnexpectedHandover},
    {kSigningTrust, kErrUnexpectedSigningTrust},
    {kInitialization, kErrUnexpectedInitialization},
    {kAbnormal, kErrUnexpectedAbnormal},
};

// The encoding that the transfer limit measures: compact, field order, "<", ">", "&", U+2028 and
// U+2029 escaped.
constexpr json::WriteOptions kTransferEncoding{.escape_html = true, .escape_line_separators = true};

// Returns nullptr for a name not in the table; Validate refuses that only after the foreign
// checks.
const Operation* FindOperation(std::string_view name) {
  for (const Operation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// One bit per engaged optional: install plus presentation gives 1 | 1024 = 1025.
uint16_t Present(const ManagerRequest& r) {
  uint16_t bits = kNone;
  const auto mark = [&bits](bool present, Sub sub) {
    if (present) bits |= sub;
  };
  mark(r.install.has_value(), kInstall);
  mark(r.software.has_value(), kSoftware);
  mark(r.recovery.has_value(), kRecovery);
  mark(r.service.has_value(), kService);
  mark(r.migration.has_value(), kMigration);
  mark(r.original.has_value(), kOriginal);
  mark(r.handover.has_value(), kHandover);
  mark(r.signingTrust.has_value(), kSigningTrust);
  mark(r.initialization.has_value(), kInitialization);
  mark(r.abnormalRecovery.has_value(), kAbnormal);
  mark(r.presentation.has_value(), kPresentation);
  mark(r.nativeCompatibility.has_value(), kNative);
  return bits;
}

// The rule of "stage" and "install", after their own rule has seen the install record present.
base::Status InstallRule(const ManagerRequest& r) {
  // Reached only when the install bit is set, so the dereference holds; the credential count is
  // capped here and the entries are checked last, after the scope rules.
  const ManagerInstall& in = *r.install;
  if (!base::IsDigest(in.sha256) || !IsJoined(in.package, "pkg-", in.sha256, ".vornpkg") ||
      !base::IsManagerIdentifier(in.buildId) || in.credentials.size() > kMaxCredentials) {
    return Refuse(kErrPackage);
  }
  if (auto st = FramePolicy::Validate(in.framePolicy); !st) return st;
  // Stage may not carry credentials, though the same record allows them on install.
  if (r.operation == "stage" && !in.credentials.empty()) return Refuse(kErrStageCredentials);
  if (!ProjectDisplayNameValid(in.projectName)) return Refuse(kErrReplacementScope);
  if (const auto& rep = in.replacement) {
    // A replacement names another project: a different project, or the same one on another
    // profile.
    const bool self =
        rep->expectedProjectId == r.projectId && rep->expectedProfileId == r.profileId;
    // A replacement is allowed only on install, and it may not name the request's own project on
    // the same profile.
    if (r.operation != "install" || !rep->Validate() || self) return Refuse(kErrReplacementScope);
  }
  if (!CheckCredentialEntries(in.credentials)) return Refuse(kErrCredentials);
  return {};
}

// Every case dereferences its optional, so callers pass only a bit known to be present; kNone
// reaches default and passes. Migration and original are checked against the request's project and
// profile ids.
base::Status CheckSubRecord(const ManagerRequest& r, uint16_t sub) {
  switch (sub) {
    case kInstall:
      return InstallRule(r);
    case kSoftware:
      return r.software->Validate();
    case kRecovery:
      return r.recovery->Validate();
    case kService:
      return r.service->Validate();
    case kMigration:
      return r.migration->Validate(r.projectId, r.profileId);
    case kOriginal:
      return r.original->Validate(r.projectId, r.profileId);
    case kHandover:
      return r.handover->Validate();
    case kSigningTrust:
      return r.signingTrust->Validate();
    case kInitialization:
      return r.initialization->Validate();
    case kAbnormal:
      return r.abnormalRecovery->Validate();
    case kPresentation:
      return r.presentation->Validate();
    case kNative:
      return r.nativeCompatibility->Validate();
    default:
      return {};
  }
}

base::Status CheckTransferSize(const ManagerRequest& r) {
  // Measures the same Write output under the escaping options, so escaped characters count at
  // their escaped length; an encoding failure is also reported as the limit, with kLimit rather
  // than a refusal.
  json::Writer w = json::Writer::Measuring(kTransferEncoding);
  r.Write(w);
  if (!w.Finish() || w.Size() > kMaxTransferBytes) {
    return base::Fail(base::Code::kLimit, kErrTransferLimit);
  }
  return {};
}

}  // namespace

base::Status ManagerRequest::Validate() const {
  // formatVersion 1 is the only one accepted, and identity is checked before any operation rule.
  if (formatVersion != 1 || !base::IsManagerIdentifier(projectId) ||
      !base::IsManagerIdentifier(profileId) || !base::IsUUID(requestId)) {
    return Refuse(kErrIdentity);
  }
  const uint16_t present = Present(*this);
  const Operation* op = FindOperation(operation);
  // An unknown operation gets kNone, so any sub-record it carries is refused as foreign before the
  // operation itself.
  const uint16_t own = op ? op->required : uint16_t{kNone};
  // Native review data is refused first, before the query operations that carry nothing.
  if ((present & kNative) && own != kNative) return Refuse(kErrUnexpectedNative);
  if (op && op->exclusive) {
    // The mask must equal the own bit exactly: "presentation" with an install record gives 1025 !=
    // 1024 and is refused with kErrPresentationScope. Exclusive operations skip the foreign list
    // and the size check.
    if (present != own) return Refuse(op->refusal);
    return CheckSubRecord(*this, own);
  }
  // After this loop only deployment data and the operation's own sub-record can remain.
  for (const Foreign& f : kForeign) {
    if ((present & f.sub) && own != f.sub) return Refuse(f.message);
  }
  // Only now is an unknown operation refused: foreign sub-records speak first, whatever it is.
  if (!op) return Refuse(kErrUnsupportedOperation);
  // Refuses a missing required record or deployment data the operation doesn't own: "stop" with a
  // software record gives 2 & ~0 = 2 and is refused with kErrInstallData, while "install" keeps
  // its install bit.
  if ((own != kNone && !(present & own)) || (present & kDeploymentData & ~own)) {
    return Refuse(op->refusal);
  }
  if (auto st = CheckSubRecord(*this, own); !st) return st;
  // The size check comes last, after every content rule has passed.
  return op->measured ? CheckTransferSize(*this) : base::Status{};
}

void ManagerRequest::Write(json::Writer& w) const {
  // Fields go out in this fixed order with absent sub-records left out; CheckTransferSize measures
  // exactly this output.
  w.BeginObject();
  w.FieldInt("formatVersion", formatVersion);
  w.Field("projectId", projectId);
  w.Field("profileId", profileId);
  w.Field("requestId", requestId);
  w.Field("operation", operation);
  RecordUnlessAbsent(w, "install", install);
  RecordUnlessAbsent(w, "software", software);
  RecordUnlessAbsent(w, "recovery", recovery);
  RecordUnlessAbsent(w, "service", service);
  RecordUnlessAbsent(w, "migration", migration);
  RecordUnlessAbsent(w, "original", original);
  RecordUnlessAbsent(w, "handover", handover);
  RecordUnlessAbsent(w, "signingTrust", signingTrust);
  RecordUnlessAbsent(w, "initialization", initialization);
  RecordUnlessAbsent(w, "abnormalRecovery", abnormalRecovery);
  RecordUnlessAbsent(w, "presentation", presentation);
  RecordUnlessAbsent(w, "nativeCompatibility", nativeCompatibility);
  w.EndObject();
}

void PrintTo(const ManagerRequest& request, std::ostream* os) {
  // Masking a copy leaves the caller's request intact; install and presentation credentials, the
  // handover runtime password and the administrator password are masked.
  ManagerRequest shown = request;
  if (shown.install) MaskPasswords(shown.install->credentials);
  if (shown.presentation) MaskPasswords(shown.presentation->credentials);
  if (shown.handover) Mask(shown.handover->runtimePassword);
  if (shown.initialization && shown.initialization->administrator) {
    Mask(shown.initialization->administrator->password);
  }
  PrintJSON(shown, os);
}

}  // namespace managerwire
