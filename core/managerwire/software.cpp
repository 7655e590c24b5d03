#include "core/managerwire/software.h"

#include "core/base/base64.h"
#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/json/walk.h"
#include "core/managerwire/internal/fields.h"

namespace managerwire {

namespace {

constexpr char kNotObject[] = "a JSON object is required";
constexpr char kNotText[] = "must be text";
constexpr char kNotBool[] = "must be true or false";
constexpr char kNotBase64[] = "must be base64 text";

// Reads the members of a record's JSON form: null or missing members are left as they are,
// members of another type are the first error.
class Members {
 public:
  Members(const json::Value& v, std::string_view record) : v_(v), record_(record) {
    if (!v.IsNull() && !v.IsObject()) error_ = record_ + ": " + kNotObject;
  }
  void Text(std::string_view key, std::string& out) {
    const json::Value* m = Find(key);
    if (!m) return;
    if (!m->IsString()) return Bad(key, kNotText);
    out = m->Str();
  }
  void Bool(std::string_view key, bool& out) {
    const json::Value* m = Find(key);
    if (!m) return;
    if (!m->IsBool()) return Bad(key, kNotBool);
    out = m->AsBool();
  }
  void Bytes(std::string_view key, std::string& out) {
    const json::Value* m = Find(key);
    if (!m) return;
    if (!m->IsString()) return Bad(key, kNotBase64);
    auto bytes = base::Base64Decode(m->Str());
    if (!bytes) return Bad(key, kNotBase64);
    out = std::move(*bytes);
  }
  base::Status Done() const {
    if (!error_.empty()) return base::Fail(base::Code::kInvalid, error_);
    return {};
  }

 private:
  const json::Value* Find(std::string_view key) const {
    if (!error_.empty()) return nullptr;
    const json::Value* m = v_.Find(key);
    return m && !m->IsNull() ? m : nullptr;
  }
  void Bad(std::string_view key, const char* what) {
    error_ = record_ + ": " + base::Quote(key) + " " + what;
  }

  const json::Value& v_;
  std::string record_;
  std::string error_;
};

template <class T>
base::Result<T> Finish(T record, const Members& m) {
  if (auto st = m.Done(); !st) return std::unexpected(st.error());
  return record;
}

}  // namespace

base::Status ManagerSoftwareUpdate::Validate() const {
  if (!base::IsDigest(sha256) || !IsJoined(package, "update-", sha256, ".zip") ||
      !base::IsDigest(expectedBinarySha256) || envelope.empty() ||
      envelope.size() > kMaxEnvelopeBytes || !json::Check(envelope)) {
    return Refuse(kErrSoftwareUpdate);
  }
  return {};
}

void ManagerSoftwareUpdate::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("package", package);
  w.Field("sha256", sha256);
  w.Field("expectedBinarySha256", expectedBinarySha256);
  w.Key("envelope");
  w.Base64(envelope);
  w.EndObject();
}

base::Status ManagerRecoveryRefresh::Validate() const {
  if (!base::IsDigest(expectedBinarySha256) ||
      !(expectedRecoverySha256.empty() || base::IsDigest(expectedRecoverySha256))) {
    return Refuse(kErrRecoveryRefresh);
  }
  return {};
}

void ManagerRecoveryRefresh::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("expectedBinarySha256", expectedBinarySha256);
  w.Field("expectedRecoverySha256", expectedRecoverySha256);
  w.EndObject();
}

base::Status ManagerServiceRefresh::Validate() const {
  if (!base::IsDigest(expectedBinarySha256) || !base::IsDigest(expectedUnitSha256) ||
      !base::IsDigest(expectedTemplateSha256)) {
    return Refuse(kErrServiceIdentities);
  }
  if (enableHostControl) {
    if (!base::IsDigest(expectedConfigSha256) || !base::IsDigest(expectedPrivateSha256)) {
      return Refuse(kErrHostControlIdentities);
    }
  } else if (!expectedConfigSha256.empty() || !expectedPrivateSha256.empty()) {
    return Refuse(kErrUnexpectedHostControl);
  }
  return {};
}

void ManagerServiceRefresh::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("expectedBinarySha256", expectedBinarySha256);
  w.Field("expectedUnitSha256", expectedUnitSha256);
  w.Field("expectedTemplateSha256", expectedTemplateSha256);
  TrueOnly(w, "enableHostControl", enableHostControl);
  TextUnlessEmpty(w, "expectedConfigSha256", expectedConfigSha256);
  TextUnlessEmpty(w, "expectedPrivateSha256", expectedPrivateSha256);
  w.EndObject();
}

base::Result<ManagerServiceRefresh> ManagerServiceRefresh::Decode(const json::Value& v) {
  ManagerServiceRefresh r;
  Members m(v, "service refresh");
  m.Text("expectedBinarySha256", r.expectedBinarySha256);
  m.Text("expectedUnitSha256", r.expectedUnitSha256);
  m.Text("expectedTemplateSha256", r.expectedTemplateSha256);
  m.Bool("enableHostControl", r.enableHostControl);
  m.Text("expectedConfigSha256", r.expectedConfigSha256);
  m.Text("expectedPrivateSha256", r.expectedPrivateSha256);
  return Finish(std::move(r), m);
}

void SoftwareSelection::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("kind", kind);
  w.FieldBool("confirmed", confirmed);
  TextUnlessEmpty(w, "version", version);
  TextUnlessEmpty(w, "archiveSha256", archiveSha256);
  w.Field("expectedBinarySha256", expectedBinarySha256);
  TextUnlessEmpty(w, "expectedRecoverySha256", expectedRecoverySha256);
  TextUnlessEmpty(w, "expectedUnitSha256", expectedUnitSha256);
  TextUnlessEmpty(w, "expectedTemplateSha256", expectedTemplateSha256);
  TrueOnly(w, "enableHostControl", enableHostControl);
  TextUnlessEmpty(w, "expectedConfigSha256", expectedConfigSha256);
  TextUnlessEmpty(w, "expectedPrivateSha256", expectedPrivateSha256);
  w.EndObject();
}

base::Result<SoftwareSelection> SoftwareSelection::Decode(const json::Value& v) {
  SoftwareSelection s;
  Members m(v, "software selection");
  m.Text("kind", s.kind);
  m.Bool("confirmed", s.confirmed);
  m.Text("version", s.version);
  m.Text("archiveSha256", s.archiveSha256);
  m.Text("expectedBinarySha256", s.expectedBinarySha256);
  m.Text("expectedRecoverySha256", s.expectedRecoverySha256);
  m.Text("expectedUnitSha256", s.expectedUnitSha256);
  m.Text("expectedTemplateSha256", s.expectedTemplateSha256);
  m.Bool("enableHostControl", s.enableHostControl);
  m.Text("expectedConfigSha256", s.expectedConfigSha256);
  m.Text("expectedPrivateSha256", s.expectedPrivateSha256);
  return Finish(std::move(s), m);
}

void SoftwareOffer::Write(json::Writer& w) const {
  w.BeginObject();
  w.Field("version", version);
  w.Field("sha256", sha256);
  w.Field("binarySha256", binarySha256);
  w.Field("keyFingerprint", keyFingerprint);
  w.Field("artifact", artifact);
  w.Key("envelope");
  w.Base64(envelope);
  w.EndObject();
}

base::Result<SoftwareOffer> SoftwareOffer::Decode(const json::Value& v) {
  SoftwareOffer o;
  Members m(v, "software offer");
  m.Text("version", o.version);
  m.Text("sha256", o.sha256);
  m.Text("binarySha256", o.binarySha256);
  m.Text("keyFingerprint", o.keyFingerprint);
  m.Text("artifact", o.artifact);
  m.Bytes("envelope", o.envelope);
  return Finish(std::move(o), m);
}

}  // namespace managerwire
