/*
 * Validates and encodes the Runtime setup sub-records: creating the first account, recovering from
 * an abnormal stop, and reviewing native compatibility. Each Validate checks identity fields first
 * and returns through Refuse with a message specific to the record or the stage that failed. Write
 * emits fields in a fixed order and leaves optional ones out, so an unset value is absent from the
 * JSON. PrintTo works on a copy, masks the password, then prints it as JSON.
 */
#include "core/managerwire/runtime_setup.h"

#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/managerwire/internal/fields.h"
#include "core/runtimecatalog/text.h"

namespace managerwire {

namespace {

constexpr size_t kMaxPanelName = 120;
constexpr size_t kMaxAccountText = 64;
constexpr size_t kMinPasswordRunes = 12;
constexpr size_t kMaxPasswordUTF16 = 64;

// The email is checked with the flag false, unlike the other three fields. The password must have
// at least 12 runes and at most 64 UTF-16 units. For example, "short" has 5 runes and fails, and
// 40 characters outside the BMP have 40 runes but 80 units and also fail.
bool ValidAdministrator(const InitialAccount& a) {
  return runtimecatalog::Text(a.name, kMaxAccountText, true) &&
         runtimecatalog::Text(a.username, kMaxAccountText, true) &&
         runtimecatalog::Text(a.email, kMaxAccountText, false) &&
         runtimecatalog::Text(a.password, kMaxAccountText, true) &&
         base::RuneCount(a.password) >= kMinPasswordRunes &&
         base::UTF16Length(a.password) <= kMaxPasswordUTF16;
}

}  // namespace

void InitialAccount::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("name", name);
  w.Field("username", username);
  w.Field("email", email);
  w.Field("password", password);
  w.EndObject();
}

void PrintTo(const InitialAccount& account, std::ostream* os) {
  // A copy is masked so the caller's record keeps its password.
  InitialAccount shown = account;
  Mask(shown.password);
  PrintJSON(shown, os);
}

base::Status ManagerInitialization::Validate() const {
  // Identity comes first, so a bad build ID is reported even on a status request.
  if (!base::IsManagerIdentifier(releaseName) || !base::IsManagerIdentifier(buildId) ||
      !base::IsDigest(manifestSha256)) {
    return Refuse(kErrInitializationIdentity);
  }
  // A status request must carry no consent, account or panel name. Any one of them gives
  // kErrInitializationStatus.
  if (action == "status") {
    if (confirmed || administrator || !panelName.empty()) return Refuse(kErrInitializationStatus);
    return {};
  }
  // Any action other than "status" or "initialize" also lands here, with the consent message.
  if (action != "initialize" || !confirmed || !administrator ||
      !runtimecatalog::Text(panelName, kMaxPanelName, true)) {
    return Refuse(kErrInitializationConsent);
  }
  // The account is checked only after consent and panel name pass, so kErrAdministrator implies
  // the rest is valid.
  if (!ValidAdministrator(*administrator)) return Refuse(kErrAdministrator);
  return {};
}

void ManagerInitialization::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("action", action);
  w.Field("releaseName", releaseName);
  w.Field("buildId", buildId);
  w.Field("manifestSha256", manifestSha256);
  // With "status", confirmed, administrator and panelName are all unset, so only the four identity
  // fields are written.
  TrueOnly(w, "confirmed", confirmed);
  RecordUnlessAbsent(w, "administrator", administrator);
  TextUnlessEmpty(w, "panelName", panelName);
  w.EndObject();
}

void PrintTo(const ManagerInitialization& initialization, std::ostream* os) {
  // Masked on a copy; a record without an administrator prints unchanged.
  ManagerInitialization shown = initialization;
  if (shown.administrator) Mask(shown.administrator->password);
  PrintJSON(shown, os);
}

base::Status AbnormalRecovery::Validate() const {
  // Every fault, including either missing acknowledgement, gives the one kErrAbnormalRecovery
  // message. Both flags must be true.
  if (!base::IsUUID(journalOperationId) || !base::IsDigest(processRecordSha256) ||
      !base::IsManagerIdentifier(buildId) || !base::IsUUID(hostBootId) || !confirmPlantSafe ||
      !acknowledgeUnconfirmedClosure) {
    return Refuse(kErrAbnormalRecovery);
  }
  return {};
}

void AbnormalRecovery::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("journalOperationId", journalOperationId);
  w.Field("processRecordSha256", processRecordSha256);
  w.Field("buildId", buildId);
  w.Field("hostBootId", hostBootId);
  // Both flags are written even though only true passes Validate.
  w.FieldBool("confirmPlantSafe", confirmPlantSafe);
  w.FieldBool("acknowledgeUnconfirmedClosure", acknowledgeUnconfirmedClosure);
  w.EndObject();
}

base::Status ManagerNativeCompatibility::Validate() const {
  // targetProtocol 0 means unset. Otherwise only 33 or 34 pass, so 35 is refused, and restart
  // consent must be true.
  if (!allowRuntimeRestart ||
      (targetProtocol != 0 && targetProtocol != 33 && targetProtocol != 34) ||
      !base::IsDigest(expectedEnrollmentSha256) || !base::IsDigest(expectedViewerSha256) ||
      !base::IsDigest(expectedManagerSha256) || !base::IsDigest(expectedRecoverySha256)) {
    return Refuse(kErrNativeCompatibility);
  }
  return {};
}

void ManagerNativeCompatibility::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("expectedEnrollmentSha256", expectedEnrollmentSha256);
  w.Field("expectedViewerSha256", expectedViewerSha256);
  w.Field("expectedManagerSha256", expectedManagerSha256);
  w.Field("expectedRecoverySha256", expectedRecoverySha256);
  w.FieldBool("allowRuntimeRestart", allowRuntimeRestart);
  // Zero is left out to match the unset case that Validate accepts.
  if (targetProtocol != 0) w.FieldInt("targetProtocol", targetProtocol);
  w.EndObject();
}

}  // namespace managerwire
