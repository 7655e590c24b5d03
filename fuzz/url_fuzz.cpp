// URLs from outside (release sources and members, frame origin policies, origins): the parts of a
// split URL put back together give the URL, escaping reads back as what was escaped, a member's
// address is itself a canonical release source, and a frame policy's origins are canonical.
// The input is a URL, then optionally a line feed and a release member.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/forms.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/distribution/distribution.h"
#include "core/webframes/webframes.h"
#include "fuzz/support/check.h"

using fuzzsupport::Require;

namespace {

// Rebuilds a split URL from its parts and requires the result to equal the input. The scheme is
// cut from the raw text, so it keeps its case, while SplitURL's scheme must be its lower-cased
// form.
void CheckSplit(std::string_view url) {
  auto p = base::SplitURL(url);
  if (!p) return;
  // With no colon, find returns npos and substr takes the whole text.
  const std::string_view scheme = url.substr(0, url.find(':'));
  Require(base::ToLowerASCII(scheme) == p->scheme, "the scheme is the URL's, lower-cased");
  Require(p->port.find_first_not_of("0123456789") == std::string::npos, "a port is digits");
  Require(p->has_port || p->port.empty(), "no port without its colon");
  Require(p->host.find_first_of("/?#") == std::string::npos, "a host stops at / ? #");
  Require(p->path.find_first_of("?#") == std::string::npos, "a path stops at ? #");
  Require(p->query.find('#') == std::string::npos, "a query stops at #");
  // The user part is not kept, so such a URL is held only to the part rules above.
  if (p->has_user) return;  // the user part is not kept
  std::string whole(scheme);
  whole += ':';
  // An opaque URL is rebuilt as scheme, colon and path, with no "//".
  if (p->opaque) {
    Require(p->host.empty() && !p->has_port, "an opaque URL has no host");
    whole += p->path;
  } else {
    // A port that is present but empty, as in "h:", keeps its colon because has_port decides, not
    // the port text.
    whole += "//" + p->host + (p->has_port ? ":" + p->port : "") + p->path;
  }
  if (p->has_query) whole += "?" + p->query;
  if (p->has_fragment) whole += "#" + p->fragment;
  Require(whole == url, "the parts make the URL");
}

// Text escaped whole or as one segment must unescape to itself, and a segment escape must leave no
// "/", ";" or ",".
void CheckEscapes(std::string_view text) {
  auto escaped = base::EscapePath(text);
  auto back = base::UnescapePath(escaped);
  Require(back && *back == text, "an escaped path reads back");
  auto segment = base::EscapePathSegment(text);
  Require(segment.find_first_of("/;,") == std::string::npos, "an escaped segment is one segment");
  back = base::UnescapePath(segment);
  Require(back && *back == text, "an escaped segment reads back");
  // Only text that unescapes without error is checked the other way round.
  if (auto plain = base::UnescapePath(text)) {
    auto again = base::UnescapePath(base::EscapePath(*plain));
    Require(again && *again == *plain, "escaping is undone");
  }
}

// When an address can be made from the source and member, it must be plain HTTPS whose unescaped
// path ends in "/" and the member.
void CheckMember(std::string_view source, std::string_view member) {
  auto url = distribution::URL(source, member);
  if (!url) return;
  auto p = base::SplitURL(*url);
  Require(p && p->scheme == "https" && !p->has_query && !p->has_fragment && !p->has_user,
          "a member's address is plain HTTPS");
  auto path = base::UnescapePath(p->path);
  Require(path && path->ends_with("/" + std::string(member)), "the address ends in the member");
  // The address must itself be accepted as a source.
  Require(distribution::URL(*url, "x").has_value(), "a member's address is a canonical source");
  // Sources with and without a final slash must give the same address.
  auto slashed = distribution::URL(std::string(source) + "/", member);
  Require(slashed && *slashed == *url, "a source's final slash changes nothing");
}

// Each parsed origin must parse alone as itself, and the origins joined by blanks must parse back
// as the same list.
void CheckFrames(std::string_view policy) {
  auto origins = webframes::Parse(policy);
  if (!origins) return;
  std::string joined;
  for (const std::string& o : *origins) {
    (void)base::IsExactOrigin(o);
    auto one = webframes::Parse(o);
    Require(one && one->size() == 1 && one->front() == o, "a canonical origin is its own form");
    // The blank after the last origin is part of what must still parse.
    joined += o + " ";
  }
  auto again = webframes::Parse(joined);
  Require(again && *again == *origins, "a policy of canonical origins reads as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t lf = text.find('\n');
  const std::string_view url = text.substr(0, lf);
  // Without a line feed the member is "x", while CheckFrames always gets the whole input.
  const std::string_view member = lf == std::string_view::npos ? "x" : text.substr(lf + 1);
  CheckSplit(url);
  CheckEscapes(url);
  CheckMember(url, member);
  CheckFrames(text);
  (void)base::IsExactOrigin(url);
  return 0;
}
