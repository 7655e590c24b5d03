/*
 * Each validation case mutates a fresh two-entry list and compares the resulting error message, an
 * empty message meaning success; a second test checks JSON field order and that printing hides the
 * password.
 */
#include "core/managerwire/credential.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/managerwire/internal/fixtures.h"
#include "tests/support/matchers.h"

namespace managerwire {
namespace {

using fixtures::Credential;
using fixtures::MessageOf;
using testsupport::IsOk;

TEST(CredentialTest, ValidateRuntimeCredentials) {
  struct Case {
    const char* name;
    std::function<void(std::vector<RuntimeCredential>&)> change;
    const char* message;
  };
  using List = std::vector<RuntimeCredential>;
  // Limits are tried on both sides: a password of 8,192 bytes passes and 8,193 fails, a mysql CA
  // of 65,536 passes and 65,537 fails; line breaks pass because only NUL is refused.
  const Case cases[] = {
      {"two valid", [](List&) {}, ""},
      {"none", [](List& l) { l.clear(); }, ""},
      {"same reference twice", [](List& l) { l[1].ref = l[0].ref; }, kErrCredentials},
      {"same reference three apart",
       [](List& l) {
         // The list becomes plc-1, recipes, c, plc-1, so the duplicates are not neighbours in
         // input order and are caught only because references are sorted first.
         l.push_back(Credential("c"));
         l.push_back(Credential("plc-1"));
       },
       kErrCredentials},
      {"opcua with a CA", [](List& l) { l[0].ca = "ca"; }, kErrCredentials},
      {"type MySQL", [](List& l) { l[1].type = "MySQL"; }, kErrCredentials},
      {"no type", [](List& l) { l[1].type = ""; }, kErrCredentials},
      {"reference not an identifier", [](List& l) { l[0].ref = "plc 1"; }, kErrCredentials},
      {"password of 8,192 bytes", [](List& l) { l[0].password = std::string(8192, 'p'); }, ""},
      {"password of 8,193 bytes", [](List& l) { l[0].password = std::string(8193, 'p'); },
       kErrCredentials},
      {"user name of 4,097 bytes", [](List& l) { l[0].username = std::string(4097, 'u'); },
       kErrCredentials},
      {"mysql CA of 65,536 bytes", [](List& l) { l[1].ca = std::string(65536, 'c'); }, ""},
      {"mysql CA of 65,537 bytes", [](List& l) { l[1].ca = std::string(65537, 'c'); },
       kErrCredentials},
      {"NUL in a user name", [](List& l) { l[0].username = std::string("a\0b", 3); },
       kErrCredentials},
      {"NUL in a password", [](List& l) { l[1].password += '\0'; }, kErrCredentials},
      {"NUL in a CA", [](List& l) { l[1].ca = std::string(1, '\0'); }, kErrCredentials},
      {"line breaks are allowed", [](List& l) { l[0].password = "a\r\nb"; }, ""},
      {"128 entries",
       [](List& l) {
         l.clear();
         for (int i = 0; i < 128; ++i) l.push_back(Credential("c" + std::to_string(i)));
       },
       ""},
      {"129 entries, the count speaks first",
       [](List& l) {
         l.clear();
         // Every entry repeats one reference, so two rules fail at once; the count error is
         // expected because the count is checked first.
         for (int i = 0; i < 129; ++i) l.push_back(Credential("same"));
       },
       kErrTooManyCredentials},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same list: an opcua entry and a mysql entry, the only type allowed
    // a CA.
    List list = {Credential("plc-1"), Credential("recipes", "mysql")};
    c.change(list);
    EXPECT_EQ(MessageOf(ValidateRuntimeCredentials(list)), c.message);
  }
}

TEST(CredentialTest, WritesFieldsInOrderAndPrintsWithoutThePassword) {
  RuntimeCredential c = Credential("db", "mysql");
  std::string out;
  json::Writer w(out);
  // One writer takes both records, first without a CA, so its key is left out, then with one,
  // giving two objects back to back.
  c.Write(w);
  c.ca = "CA";
  c.Write(w);
  ASSERT_THAT(w.Finish(), IsOk());
  EXPECT_EQ(out, R"({"ref":"db","type":"mysql","username":"operator","password":"secret-password"})"
                 R"({"ref":"db","type":"mysql","username":"operator","password":"secret-password",)"
                 R"("ca":"CA"})");
  // PrintToString goes through PrintTo, which masks a copy; c still holds the password it wrote
  // above.
  const std::string printed = ::testing::PrintToString(c);
  EXPECT_EQ(printed.find("secret-password"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"("password":"<redacted>")"), std::string::npos) << printed;
}

}  // namespace
}  // namespace managerwire
