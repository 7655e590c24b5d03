#include "core/platform/target.h"

#include <string_view>

namespace platform {

bool Target::Matches(const Target& other) const {
  return Host == other.Host && EffectivePort() == other.EffectivePort() && User == other.User &&
         Fingerprint == other.Fingerprint;
}

json::Value Target::ToJSON() const {
  json::Value v = json::Value::NewObject(8);
  auto text = [&v](std::string_view key, const std::string& s, bool omit_empty) {
    if (!omit_empty || !s.empty()) v.Obj().Set(key, json::Value::String(s));
  };
  text("id", ID, true);
  text("host", Host, false);
  v.Obj().Set("sshPort", json::Value::Int(Port));
  text("sshUser", User, false);
  text("hostFingerprint", Fingerprint, false);
  text("credentialRef", CredentialRef, true);
  text("transport", Transport, true);
  text("runtimePlatform", RuntimePlatform, true);
  return v;
}

}  // namespace platform
