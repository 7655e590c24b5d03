// The syntax of member paths that documents carry as texts: indexed-reference member paths
// ("axis.speed[2]") and member-metadata keys ("[3].limits.max").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace authoring {

// A text read as a signed 32-bit decimal number.
struct arrayIndex {
  int32_t N = 0;
  bool Canonical = false;  // writing N in decimal gives the text exactly (no "+", no leading 0)
};
arrayIndex indexedArrayIndex(std::string_view text);

// True for "" and for dot-separated names (not empty, not padded with white space, without
// brackets, control characters or the names "__proto__", "prototype", "constructor"), each
// optionally followed by bracketed canonical signed 32-bit indexes.
bool indexedMemberPath(std::string_view path);

// True for "0", digits without a leading zero up to 4294967295, and negative signed 32-bit
// numbers written canonically.
bool canonicalMemberIndex(std::string_view text);

// True for a canonical member-metadata key: an optional leading bracketed index, then
// dot-separated names as for indexedMemberPath whose indexes are canonical member indexes.
bool isMemberMetadataPath(std::string_view key);

// A member path in the dotted form of reference ids: every "[n]" (n an optional minus sign and
// digits) written ".n", then one leading "." dropped ("[1].speed" gives "1.speed", "limits[2]"
// gives "limits.2").
std::string DottedMemberPath(std::string_view path);

}  // namespace authoring
