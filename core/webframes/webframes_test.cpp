/*
 * Table tests of Parse: accepted policies against their canonical origin lists, refused ones
 * against the error constant of the first failing check, and a count test one field past the
 * limit.
 */
#include "core/webframes/webframes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/matchers.h"

namespace webframes {
namespace {

using List = std::vector<std::string>;

using testsupport::FailsWith;
using testsupport::HasValue;

// Cases cover case folding, default-port removal, leading-zero ports, IPv6 zero-run compression, a
// no-break space as separator, and duplicates that only match after canonicalization.
TEST(WebFramesTest, CanonicalOrigins) {
  struct Case {
    std::string policy;
    List origins;
  } cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"HTTPS://Panel.Example.COM:443", {"https://panel.example.com"}},
      {"http://panel:80 http://panel:8080 http://panel:08080",
       {"http://panel", "http://panel:8080"}},
      {"https://panel:80", {"https://panel:80"}},
      {"http://[::1]:80", {"http://[::1]"}},
      {"http://[0:0:0:0:0:0:0:1] https://[2001:DB8:0:0:1:0:0:1]:8443",
       {"http://[::1]", "https://[2001:db8::1:0:0:1]:8443"}},
      {"http://[2001:db8:0:1:1:1:1:1]", {"http://[2001:db8:0:1:1:1:1:1]"}},
      {"http://127.0.0.1:3000\u00a0http://10.1.2.3", {"http://127.0.0.1:3000", "http://10.1.2.3"}},
      {"https://a.example https://b.example https://A.example:443",
       {"https://a.example", "https://b.example"}},
      {"http://xn--bcher-kva.example", {"http://xn--bcher-kva.example"}},
      {"http://a.0x1g", {"http://a.0x1g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    auto got = Parse(c.policy);
    // HasValue compares the whole list, so the order and the dropping of duplicates are checked
    // too.
    EXPECT_THAT(got, HasValue(c.origins));
  }
}

TEST(WebFramesTest, Refusals) {
  struct Case {
    std::string policy;
    const char* error;
  } cases[] = {
      {std::string(8193, ' '), kErrPolicyTooLong},
      {"https://panel/", kErrNotExactOrigin},
      {"https://panel?", kErrNotExactOrigin},
      {"https://panel#x", kErrNotExactOrigin},
      {"https://user@panel", kErrNotExactOrigin},
      {"ftp://panel", kErrNotExactOrigin},
      {"https:panel", kErrNotExactOrigin},
      {"https://*.panel", kErrNotExactOrigin},
      {"https://pa%6eel", kErrNotExactOrigin},
      {"https://panel:", kErrNotExactOrigin},
      {"https://panel:8a", kErrNotExactOrigin},
      {"https://", kErrNotExactOrigin},
      {"panel.example", kErrNotExactOrigin},
      {"https://" + std::string(510, 'a'), kErrNotExactOrigin},
      {"https://panel:0", kErrInvalidPort},
      {"https://panel:65536", kErrInvalidPort},
      {"https://-panel.example", kErrInvalidHostname},
      {"https://panel-.example", kErrInvalidHostname},
      {"https://pa_nel.example", kErrInvalidHostname},
      {"https://a..example", kErrInvalidHostname},
      {"https://" + std::string(64, 'a') + ".example", kErrInvalidHostname},
      {"https://" + std::string(200, 'a') + "." + std::string(60, 'b'), kErrHostnameTooLong},
      {"https://256.1.1.1", kErrAmbiguousIP},
      {"https://01.2.3.4", kErrAmbiguousIP},
      {"https://panel.0x1f", kErrAmbiguousIP},
      {"https://panel.0o17", kErrAmbiguousIP},
      {"https://panel.0b101", kErrAmbiguousIP},
      {"https://[1.2.3.4]", kErrInvalidIPv6},
      {"https://[panel]", kErrInvalidIPv6},
      {"https://[::ffff:1.2.3.4]", kErrScopedIP},
      // The first bad origin wins, even after good ones.
      {"https://ok.example https://bad_host", kErrInvalidHostname},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE names the failing policy in any failure message.
    SCOPED_TRACE(c.policy);
    auto got = Parse(c.policy);
    EXPECT_THAT(got, FailsWith(c.error));
  }
  // Thirty-three distinct valid origins, one over the limit, so only the count can refuse them.
  std::string many;
  // A trailing separator adds no field, as the whitespace-only accepted case shows.
  for (int i = 0; i < 33; ++i) many += "https://p" + std::to_string(i) + ".example ";
  auto got = Parse(many);
  EXPECT_THAT(got, FailsWith(kErrTooManyOrigins));
}

}  // namespace
}  // namespace webframes
