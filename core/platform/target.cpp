/*
 * Decides whether two targets name the same device and writes a target as one JSON object, leaving
 * out the optional text keys when they are empty.
 */
#include "core/platform/target.h"

#include <string_view>

namespace platform {

bool Target::Matches(const Target& other) const {
  // Compares EffectivePort, so a Port of 0 matches an explicit 22, while ID, CredentialRef,
  // Transport and RuntimePlatform play no part.
  return Host == other.Host && EffectivePort() == other.EffectivePort() && User == other.User &&
         Fingerprint == other.Fingerprint;
}

void Target::Write(json::Writer& w) const {
  auto text = [&w](std::string_view key, const std::string& s, bool omit_empty) {
    if (!omit_empty || !s.empty()) w.Field(key, s);
  };
  w.BeginObject();
  text("id", ID, true);
  text("host", Host, false);
  // Writes the stored Port rather than EffectivePort, so an unset port comes out as 0.
  w.FieldInt("sshPort", Port);
  text("sshUser", User, false);
  text("hostFingerprint", Fingerprint, false);
  text("credentialRef", CredentialRef, true);
  text("transport", Transport, true);
  text("runtimePlatform", RuntimePlatform, true);
  w.EndObject();
}

}  // namespace platform
