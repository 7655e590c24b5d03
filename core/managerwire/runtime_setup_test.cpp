#include "core/managerwire/runtime_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/managerwire/internal/fixtures.h"
#include "tests/support/matchers.h"

namespace managerwire {
namespace {

using fixtures::Digest;
using fixtures::MessageOf;
using testsupport::IsOk;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RuntimeSetupTest, Initialization) {
  struct Case {
    const char* name;
    std::function<void(ManagerInitialization&)> change;
    const char* message;
  };
  auto password = [](std::string p) {
    return [p](ManagerInitialization& i) { i.administrator->password = p; };
  };
  auto status = [](ManagerInitialization& i) {
    i.action = "status";
    i.confirmed = false;
    i.administrator.reset();
    i.panelName = "";
  };
  const Case cases[] = {
      {"initialize", [](ManagerInitialization&) {}, ""},
      {"status", status, ""},
      {"status with consent",
       [&](ManagerInitialization& i) {
         status(i);
         i.confirmed = true;
       },
       kErrInitializationStatus},
      {"status with a panel name",
       [&](ManagerInitialization& i) {
         status(i);
         i.panelName = "p";
       },
       kErrInitializationStatus},
      {"bad release name", [](ManagerInitialization& i) { i.releaseName = "r 1"; },
       kErrInitializationIdentity},
      {"identity before status",
       [&](ManagerInitialization& i) {
         status(i);
         i.confirmed = true;
         i.manifestSha256 = "";
       },
       kErrInitializationIdentity},
      {"other action", [](ManagerInitialization& i) { i.action = "reset"; },
       kErrInitializationConsent},
      {"not confirmed", [](ManagerInitialization& i) { i.confirmed = false; },
       kErrInitializationConsent},
      {"no administrator", [](ManagerInitialization& i) { i.administrator.reset(); },
       kErrInitializationConsent},
      {"panel name of 120 characters",
       [](ManagerInitialization& i) { i.panelName = Repeat("ä", 120); }, ""},
      {"panel name of 121 characters",
       [](ManagerInitialization& i) { i.panelName = Repeat("ä", 121); }, kErrInitializationConsent},
      {"blank panel name", [](ManagerInitialization& i) { i.panelName = " \u3000\t"; },
       kErrInitializationConsent},
      {"consent before administrator",
       [](ManagerInitialization& i) {
         i.panelName = "";
         i.administrator->password = "";
       },
       kErrInitializationConsent},
      {"password of 11 characters", password("abcdefghijk"), kErrAdministrator},
      {"password of 12 characters", password("abcdefghijkl"), ""},
      {"password of 12 characters outside the BMP", password(Repeat("😀", 12)), ""},
      {"password of 32 characters outside the BMP (64 UTF-16 units)", password(Repeat("😀", 32)),
       ""},
      {"password of 33 characters outside the BMP (66 UTF-16 units)", password(Repeat("😀", 33)),
       kErrAdministrator},
      {"password of 40 characters outside the BMP (80 UTF-16 units)", password(Repeat("😀", 40)),
       kErrAdministrator},
      {"password of 64 characters", password(std::string(64, 'p')), ""},
      {"password of 65 characters", password(std::string(65, 'p')), kErrAdministrator},
      {"password of white space", password(Repeat("\u2003", 12)), kErrAdministrator},
      {"password with inner blanks", password("correct horse battery"), ""},
      {"password with a line feed", password("abcdefghijkl\n"), kErrAdministrator},
      {"password of invalid UTF-8", password("abcdefghijk\xc3"), kErrAdministrator},
      {"empty email", [](ManagerInitialization& i) { i.administrator->email = ""; }, ""},
      {"email of 65 characters",
       [](ManagerInitialization& i) { i.administrator->email = std::string(65, 'e'); },
       kErrAdministrator},
      {"blank user name", [](ManagerInitialization& i) { i.administrator->username = "  "; },
       kErrAdministrator},
      {"no name", [](ManagerInitialization& i) { i.administrator->name = ""; }, kErrAdministrator},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerInitialization i = fixtures::Initialization();
    c.change(i);
    base::Status st = i.Validate();
    EXPECT_EQ(MessageOf(st), c.message);
    // Neither the message nor the printed record shows the password.
    const std::string printed = ::testing::PrintToString(i);
    if (i.administrator && !i.administrator->password.empty()) {
      EXPECT_EQ(printed.find(i.administrator->password), std::string::npos) << printed;
    }
  }
}

TEST(RuntimeSetupTest, AbnormalRecovery) {
  struct Case {
    const char* name;
    std::function<void(AbnormalRecovery&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"valid", [](AbnormalRecovery&) {}, true},
      {"plant not confirmed safe", [](AbnormalRecovery& a) { a.confirmPlantSafe = false; }, false},
      {"closure not acknowledged",
       [](AbnormalRecovery& a) { a.acknowledgeUnconfirmedClosure = false; }, false},
      {"journal operation", [](AbnormalRecovery& a) { a.journalOperationId = "j"; }, false},
      {"process record", [](AbnormalRecovery& a) { a.processRecordSha256 = Digest('X'); }, false},
      {"build", [](AbnormalRecovery& a) { a.buildId = ""; }, false},
      {"boot", [](AbnormalRecovery& a) { a.hostBootId = Digest('1'); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AbnormalRecovery a{fixtures::kOtherId, Digest('5'), "build-42", fixtures::kThirdId, true, true};
    c.change(a);
    EXPECT_EQ(MessageOf(a.Validate()), c.ok ? "" : kErrAbnormalRecovery);
  }
}

TEST(RuntimeSetupTest, NativeCompatibility) {
  struct Case {
    const char* name;
    std::function<void(ManagerNativeCompatibility&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"protocol 34", [](ManagerNativeCompatibility&) {}, true},
      {"protocol 33", [](ManagerNativeCompatibility& n) { n.targetProtocol = 33; }, true},
      {"no protocol", [](ManagerNativeCompatibility& n) { n.targetProtocol = 0; }, true},
      {"protocol 32", [](ManagerNativeCompatibility& n) { n.targetProtocol = 32; }, false},
      {"protocol -34", [](ManagerNativeCompatibility& n) { n.targetProtocol = -34; }, false},
      {"no restart consent", [](ManagerNativeCompatibility& n) { n.allowRuntimeRestart = false; },
       false},
      {"enrollment digest", [](ManagerNativeCompatibility& n) { n.expectedEnrollmentSha256 = ""; },
       false},
      {"recovery digest", [](ManagerNativeCompatibility& n) { n.expectedRecoverySha256 += "0"; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerNativeCompatibility n = fixtures::NativeCompatibility();
    c.change(n);
    EXPECT_EQ(MessageOf(n.Validate()), c.ok ? "" : kErrNativeCompatibility);
  }
}

TEST(RuntimeSetupTest, LeftOutFields) {
  std::string out;
  json::Writer w(out);
  ManagerNativeCompatibility n = fixtures::NativeCompatibility();
  n.targetProtocol = 0;
  n.Write(w);
  ManagerInitialization i = fixtures::Initialization();
  i.action = "status";
  i.confirmed = false;
  i.administrator.reset();
  i.panelName = "";
  i.Write(w);
  ASSERT_THAT(w.Finish(), IsOk());
  EXPECT_EQ(out, R"({"expectedEnrollmentSha256":")" + Digest('1') +
                     R"(","expectedViewerSha256":")" + Digest('2') +
                     R"(","expectedManagerSha256":")" + Digest('3') +
                     R"(","expectedRecoverySha256":")" + Digest('4') +
                     R"(","allowRuntimeRestart":true})"
                     R"({"action":"status","releaseName":"runtime-2.4.0","buildId":"build-42",)"
                     R"("manifestSha256":")" +
                     Digest('9') + R"("})");
}

}  // namespace
}  // namespace managerwire
