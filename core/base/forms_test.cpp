/*
 * Table-driven tests for the text-form matchers. Each test hands Check a matcher and a list of
 * strings with the expected answer. The cases cover accepted shapes, each length bound and its
 * neighbour, and inputs that differ from a valid one by a single character, case, prefix or
 * trailing byte.
 */
#include "core/base/forms.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// One input and the answer the matcher must give for it. text is a std::string so cases can hold
// built strings and embedded NUL bytes.
struct Case {
  std::string text;
  bool want;
};

// Runs every case through the same matcher and keeps going after a mismatch. The trace names the
// quoted input, so a failure shows which text was misjudged.
void Check(bool (*match)(std::string_view), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(match(c.text), c.want);
  }
}

// Cases cover leading zeros in each of the three parts, too few and too many parts, and empty
// parts. They also cover a trailing space or newline that a prefix match would let through.
TEST(PatternsTest, Version) {
  Check(IsVersion, {
                       {"0.0.0", true},
                       {"0.8.105", true},
                       {"10.20.30", true},
                       {"01.2.3", false},
                       {"1.02.3", false},
                       {"1.2.00", false},
                       {"1.2", false},
                       {"1.2.3.4", false},
                       {"1..3", false},
                       {".1.2", false},
                       {"1.2.3 ", false},
                       {"1.2.3\n", false},
                       {"v1.2.3", false},
                       {"1.2.-3", false},
                       {"", false},
                   });
}

TEST(PatternsTest, KeyFingerprint) {
  const std::string body(43, 'A');
  // The body must be exactly 43 characters from [A-Za-z0-9+/]: 42 or 44 fail, as do the padding
  // "=" and the "-". The prefix is case-sensitive, and "SHA1:" with 45 body characters has the
  // right total length of 50 but the wrong prefix.
  Check(IsKeyFingerprint, {
                              {"SHA256:" + body, true},
                              {"SHA256:" + std::string(41, 'z') + "+/", true},
                              {"SHA256:" + std::string(42, '9'), false},
                              {"SHA256:" + body + "A", false},
                              {"SHA256:" + std::string(42, 'A') + "=", false},
                              {"SHA256:" + std::string(42, 'A') + "-", false},
                              {"sha256:" + body, false},
                              {"SHA1:" + body + "AA", false},
                          });
}

TEST(PatternsTest, UUIDText) {
  // The valid UUID and its 35- and 37-character neighbours show the length rule. The upper-case
  // copy and the "g" show the alphabet rule.
  Check(IsUUIDText, {
                        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
                        // The pattern only fixes the alphabet and the length.
                        {std::string(36, '-'), true},
                        {std::string(36, 'a'), true},
                        {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
                        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
                        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
                        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
                    });
}

TEST(PatternsTest, Digest) {
  // A 64-character mix of "a" and "f" passes. One wrong character at the end, whether upper-case
  // "A" or out-of-range "g", fails.
  Check(IsDigest, {
                      {std::string(64, '0'), true},
                      {std::string(32, 'a') + std::string(32, 'f'), true},
                      {std::string(63, 'a'), false},
                      {std::string(65, 'a'), false},
                      {std::string(63, 'a') + "A", false},
                      {std::string(63, 'a') + "g", false},
                  });
}

// The bound is checked at 120 and 121 characters. A first character that is not a letter or digit
// is refused, as are path separators, whitespace and UTF-8 bytes.
TEST(PatternsTest, Identifier) {
  Check(IsIdentifier, {
                          {"a", true},
                          {"0", true},
                          {"Z", true},
                          {"a" + std::string(119, '-'), true},
                          {"a" + std::string(120, 'b'), false},
                          {"proj_1.v-2", true},
                          {"", false},
                          {"-a", false},
                          {"_a", false},
                          {".a", false},
                          {"..", false},
                          {"a/b", false},
                          {"a b", false},
                          {"a\n", false},
                          {"\xc3\xa9", false},
                      });
}

TEST(PatternsTest, ManagerIdentifier) {
  // Same shape as IsIdentifier with the bound moved to 201. The two-byte string with an embedded
  // NUL checks that the whole length is examined, not a C-string view of it.
  Check(IsManagerIdentifier, {
                                 {"a" + std::string(200, '-'), true},
                                 {"a" + std::string(201, 'b'), false},
                                 {"Project_1.v-2", true},
                                 {"", false},
                                 {"_a", false},
                                 {"a b", false},
                                 {std::string("a\0", 2), false},
                             });
}

TEST(PatternsTest, SnapshotFileName) {
  // Media names have no length bound (300 characters pass) but may not start with "." or contain
  // "/". History names must end in lower-case ".json" with a non-empty name. Pack names need
  // exactly five digits and nothing after ".gitpack".
  Check(IsSnapshotFileName, {
                                {"media/a", true},
                                {"media/logo.png", true},
                                {"media/" + std::string(300, 'x'), true},
                                {"media/", false},
                                {"media/.png", false},
                                {"media/a/b", false},
                                {"media/../x", false},
                                {"history/a.json", true},
                                {"history/a.json.json", true},
                                {"history/a.b-c_d.json", true},
                                {"history/.json", false},
                                {"history/a.JSON", false},
                                {"history/a", false},
                                {"history/revisions-00001.gitpack", true},
                                {"history/revisions-1.gitpack", false},
                                {"history/revisions-000001.gitpack", false},
                                {"history/revisions-0000a.gitpack", false},
                                {"history/revisions-00001.gitpackx", false},
                                {"history/revisions-00001.json", true},
                                {"project.json", false},
                                {"/media/a", false},
                                {"Media/a", false},
                            });
}

// Accepts each listed policy. Refuses an empty string, a lower-case spelling, a trailing space and
// a name that mixes two real policies.
TEST(PatternsTest, SecurityPolicy) {
  for (std::string_view p : {"None", "Basic128Rsa15", "Basic256", "Basic256Sha256",
                             "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"}) {
    EXPECT_TRUE(IsSecurityPolicy(p)) << p;
  }
  for (std::string_view p : {"", "none", "Basic256Sha256 ", "Aes256_Sha256_RsaOaep"}) {
    EXPECT_FALSE(IsSecurityPolicy(p)) << p;
  }
}

// Each accepted form is paired with near misses: a path, query, fragment, user information, empty
// host, empty or non-numeric port, or a second port. Others add whitespace, a raw UTF-8 byte,
// lower-case or short escapes, an escaped ASCII letter, an unclosed or non-address bracket, a zone
// identifier or a leading space.
TEST(PatternsTest, ExactOrigin) {
  Check(IsExactOrigin, {
                           {"http://localhost", true},
                           {"https://panel.local", true},
                           {"https://panel.local:8443", true},
                           {"http://127.0.0.1:18308", true},
                           {"http://[::1]", true},
                           {"http://[::1]:5173", true},
                           {"http://[2001:db8::1]:80", true},
                           // A URL parser keeps the host's case and upper-case escapes as given.
                           {"http://Panel.Local", true},
                           {"http://caf%C3%A9.local", true},
                           {"https://panel.local/", false},
                           {"https://panel.local/app", false},
                           {"HTTP://panel.local", false},
                           {"Https://panel.local", false},
                           {"ftp://panel.local", false},
                           {"http:panel.local", false},
                           {"http:/panel.local", false},
                           {"http://", false},
                           {"http://:80", false},
                           {"http://user@panel.local", false},
                           {"http://@panel.local", false},
                           {"http://panel.local?x=1", false},
                           {"http://panel.local?", false},
                           {"http://panel.local#", false},
                           {"http://panel.local#top", false},
                           {"http://panel.local:", false},
                           {"http://panel.local:8x", false},
                           {"http://panel.local:80:80", false},
                           {"http://pan el.local", false},
                           {"http://panel.local\n", false},
                           {"http://caf\xc3\xa9.local", false},
                           {"http://caf%c3%a9.local", false},
                           {"http://a%41b", false},
                           {"http://a%4", false},
                           {"http://[::1", false},
                           {"http://[::1]x", false},
                           {"http://[not-ip]", false},
                           {"http://[fe80::1%25eth0]", false},
                           {" http://panel.local", false},
                       });
}

}  // namespace
}  // namespace base
