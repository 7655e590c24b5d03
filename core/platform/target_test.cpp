/*
 * Tests that Matches looks only at host, effective port, user and fingerprint, and that Write
 * keeps the key order and drops only the empty optional keys.
 */
#include "core/platform/target.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "tests/support/matchers.h"

namespace platform {
namespace {

using testsupport::IsOk;

TEST(TargetTest, SameDeviceIgnoresIdentityAndCredentials) {
  Target a;
  a.ID = "a";
  a.Host = "10.0.0.5";
  a.User = "panel";
  a.Fingerprint = "SHA256:x";
  Target b = a;
  b.ID = "b";
  // 22 is the default port, so a's Port of 0 and b's explicit 22 still count as the same device.
  b.Port = 22;
  b.CredentialRef = "cred";
  b.Transport = "ssh";
  b.RuntimePlatform = "linux-arm64";
  EXPECT_EQ(a.EffectivePort(), 22);
  EXPECT_TRUE(a.Matches(b));
  // Each case changes one compared field on a copy of a, and each change alone must break the
  // match.
  struct Case {
    const char* name;
    void (*change)(Target&);
  } cases[] = {
      {"host", [](Target& t) { t.Host = "10.0.0.6"; }},
      {"port", [](Target& t) { t.Port = 2222; }},
      {"user", [](Target& t) { t.User = "root"; }},
      {"fingerprint", [](Target& t) { t.Fingerprint = "SHA256:y"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target other = a;
    c.change(other);
    EXPECT_FALSE(a.Matches(other));
  }
}

// Serializes t into a fresh string and also checks that the writer finishes without error.
std::string Written(const Target& t) {
  std::string out;
  json::Writer w(out);
  t.Write(w);
  EXPECT_THAT(w.Finish(), IsOk());
  return out;
}

TEST(TargetTest, JSONFormKeepsTheKeyOrderAndLeavesOutEmptyOptionalKeys) {
  Target t;
  t.Host = "panel";
  t.User = "u";
  // The empty Fingerprint is still written, and the unset port appears as 0, not 22.
  EXPECT_EQ(Written(t), R"({"host":"panel","sshPort":0,"sshUser":"u","hostFingerprint":""})");
  t.ID = "d1";
  t.CredentialRef = "c";
  t.Transport = "ssh";
  t.RuntimePlatform = "linux-arm64";
  EXPECT_EQ(Written(t), R"({"id":"d1","host":"panel","sshPort":0,"sshUser":"u",)"
                        R"("hostFingerprint":"","credentialRef":"c","transport":"ssh",)"
                        R"("runtimePlatform":"linux-arm64"})");
}

}  // namespace
}  // namespace platform
