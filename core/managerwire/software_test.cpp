#include "core/managerwire/software.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/parse.h"
#include "core/managerwire/internal/fixtures.h"
#include "tests/support/matchers.h"

namespace managerwire {
namespace {

using testsupport::FailsWith;
using testsupport::HasValue;
using testsupport::IsOk;

using fixtures::Digest;
using fixtures::MessageOf;

// A JSON object of exactly `n` bytes.
std::string JSONOfSize(size_t n) { return R"({"a":")" + std::string(n - 8, 'x') + R"("})"; }

TEST(SoftwareTest, SoftwareUpdate) {
  struct Case {
    const char* name;
    std::function<void(ManagerSoftwareUpdate&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"valid", [](ManagerSoftwareUpdate&) {}, true},
      {"envelope of 32,768 bytes", [](ManagerSoftwareUpdate& s) { s.envelope = JSONOfSize(32768); },
       true},
      {"envelope of 32,769 bytes", [](ManagerSoftwareUpdate& s) { s.envelope = JSONOfSize(32769); },
       false},
      {"envelope that is not JSON", [](ManagerSoftwareUpdate& s) { s.envelope = "{payload}"; },
       false},
      {"envelope with a second value", [](ManagerSoftwareUpdate& s) { s.envelope = "{} {}"; },
       false},
      {"envelope with invalid UTF-8",
       [](ManagerSoftwareUpdate& s) { s.envelope = "{\"a\":\"\xff\"}"; }, false},
      {"empty envelope", [](ManagerSoftwareUpdate& s) { s.envelope = ""; }, false},
      {"scalar envelope", [](ManagerSoftwareUpdate& s) { s.envelope = "7"; }, true},
      {"envelope nested 16,384 deep",
       [](ManagerSoftwareUpdate& s) {
         s.envelope = std::string(16384, '[') + std::string(16384, ']');
       },
       false},
      {"package of the install form",
       [](ManagerSoftwareUpdate& s) { s.package = "pkg-" + s.sha256 + ".zip"; }, false},
      {"package of another archive",
       [](ManagerSoftwareUpdate& s) { s.package = "update-" + Digest('9') + ".zip"; }, false},
      {"archive digest in upper case",
       [](ManagerSoftwareUpdate& s) {
         s.sha256 = Digest('B');
         s.package = "update-" + s.sha256 + ".zip";
       },
       false},
      {"no expected binary", [](ManagerSoftwareUpdate& s) { s.expectedBinarySha256 = ""; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerSoftwareUpdate s = fixtures::SoftwareUpdate();
    c.change(s);
    EXPECT_EQ(MessageOf(s.Validate()), c.ok ? "" : kErrSoftwareUpdate);
  }
}

TEST(SoftwareTest, RecoveryRefresh) {
  EXPECT_EQ(MessageOf(ManagerRecoveryRefresh{Digest('c'), ""}.Validate()), "");
  EXPECT_EQ(MessageOf(ManagerRecoveryRefresh{Digest('c'), Digest('d')}.Validate()), "");
  EXPECT_EQ(MessageOf(ManagerRecoveryRefresh{Digest('c'), Digest('D')}.Validate()),
            kErrRecoveryRefresh);
  EXPECT_EQ(MessageOf(ManagerRecoveryRefresh{"", Digest('d')}.Validate()), kErrRecoveryRefresh);
}

TEST(SoftwareTest, ServiceRefresh) {
  struct Case {
    const char* name;
    std::function<void(ManagerServiceRefresh&)> change;
    const char* message;
  };
  auto host = [](ManagerServiceRefresh& s) {
    s.enableHostControl = true;
    s.expectedConfigSha256 = Digest('1');
    s.expectedPrivateSha256 = Digest('2');
  };
  const Case cases[] = {
      {"template only", [](ManagerServiceRefresh&) {}, ""},
      {"with host control", host, ""},
      {"host control without private settings",
       [&](ManagerServiceRefresh& s) {
         host(s);
         s.expectedPrivateSha256 = "";
       },
       kErrHostControlIdentities},
      {"settings without host control",
       [](ManagerServiceRefresh& s) { s.expectedConfigSha256 = Digest('1'); },
       kErrUnexpectedHostControl},
      {"no unit", [](ManagerServiceRefresh& s) { s.expectedUnitSha256 = ""; },
       kErrServiceIdentities},
      {"identities speak first",
       [&](ManagerServiceRefresh& s) {
         host(s);
         s.expectedConfigSha256 = "";
         s.expectedTemplateSha256 = Digest('E');
       },
       kErrServiceIdentities},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerServiceRefresh s = fixtures::ServiceRefresh();
    c.change(s);
    EXPECT_EQ(MessageOf(s.Validate()), c.message);
  }
}

template <class T>
std::string Encode(const T& record) {
  std::string out;
  json::Writer w(out);
  record.Write(w);
  EXPECT_THAT(w.Finish(), IsOk());
  return out;
}

TEST(SoftwareTest, WritesLeftOutFieldsAndReadsThemBack) {
  SoftwareSelection sel;
  sel.kind = "manager-recover";
  EXPECT_EQ(Encode(sel),
            R"({"kind":"manager-recover","confirmed":false,"expectedBinarySha256":""})");
  sel = {"manager-refresh-service",
         true,
         "1.2.3",
         Digest('a'),
         Digest('b'),
         Digest('c'),
         Digest('d'),
         Digest('e'),
         true,
         Digest('f'),
         Digest('0')};
  const std::string full = Encode(sel);
  EXPECT_EQ(full, R"({"kind":"manager-refresh-service","confirmed":true,"version":"1.2.3",)"
                  R"("archiveSha256":")" +
                      Digest('a') + R"(","expectedBinarySha256":")" + Digest('b') +
                      R"(","expectedRecoverySha256":")" + Digest('c') +
                      R"(","expectedUnitSha256":")" + Digest('d') +
                      R"(","expectedTemplateSha256":")" + Digest('e') +
                      R"(","enableHostControl":true,"expectedConfigSha256":")" + Digest('f') +
                      R"(","expectedPrivateSha256":")" + Digest('0') + R"("})");
  auto back = SoftwareSelection::Decode(*json::Parse(full));
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(Encode(*back), full);

  SoftwareOffer offer{"1.2.3", Digest('a'), Digest('b'), "SHA256:k", "a.zip", "{\"x\":1}\n"};
  const std::string offer_json = Encode(offer);
  EXPECT_EQ(offer_json, R"({"version":"1.2.3","sha256":")" + Digest('a') + R"(","binarySha256":")" +
                            Digest('b') +
                            R"(","keyFingerprint":"SHA256:k","artifact":"a.zip",)"
                            R"("envelope":"eyJ4IjoxfQo="})");
  auto offer_back = SoftwareOffer::Decode(*json::Parse(offer_json));
  ASSERT_THAT(offer_back, IsOk());
  EXPECT_EQ(offer_back->envelope, offer.envelope);
  EXPECT_EQ(Encode(*offer_back), offer_json);

  ManagerServiceRefresh service = fixtures::ServiceRefresh();
  EXPECT_THAT(ManagerServiceRefresh::Decode(*json::Parse(Encode(service))), HasValue(service));
}

TEST(SoftwareTest, DecodersIgnoreUnknownKeysAndRefuseWrongTypes) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;  // "" when it decodes
  };
  const Case cases[] = {
      {"unknown keys and nulls",
       R"({"kind":"manager-update","confirmed":true,"profileId":"p","extra":{"a":[1]},)"
       R"("version":null,"enableHostControl":null})",
       ""},
      {"null", "null", ""},
      {"not an object", "[]", "software selection: a JSON object is required"},
      {"confirmed as text", R"({"confirmed":"true"})",
       "software selection: \"confirmed\" must be true or false"},
      {"kind as number", R"({"kind":7})", "software selection: \"kind\" must be text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SoftwareSelection::Decode(*json::Parse(c.json));
    EXPECT_EQ(got ? "" : got.error().message, c.error);
  }
  auto sel = SoftwareSelection::Decode(*json::Parse(cases[0].json));
  ASSERT_THAT(sel, IsOk());
  EXPECT_EQ(sel->kind, "manager-update");
  EXPECT_TRUE(sel->confirmed);
  EXPECT_EQ(sel->version, "");

  EXPECT_THAT(SoftwareOffer::Decode(*json::Parse(R"({"envelope":"not base64!"})")),
              FailsWith("software offer: \"envelope\" must be base64 text"));
  EXPECT_THAT(ManagerServiceRefresh::Decode(*json::Parse(R"({"enableHostControl":1})")),
              FailsWith("service refresh: \"enableHostControl\" must be true or false"));
}

}  // namespace
}  // namespace managerwire
