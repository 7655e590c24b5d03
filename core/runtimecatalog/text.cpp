/*
 * Validates a single-line text in order: its encoding, then forbidden characters, then the
 * code-point count, then blankness.
 */
#include "core/runtimecatalog/text.h"

#include "core/base/text.h"

namespace runtimecatalog {

bool Text(std::string_view text, size_t max_chars, bool non_blank) {
  if (!base::ValidUTF8(text)) return false;
  if (base::HasNulOrLineBreak(text)) return false;
  size_t chars = 0;
  for (size_t pos = 0; pos < text.size(); pos += base::DecodeRune(text, pos).len) {
    // Stops at the first code point past the limit, so an overlong text is never decoded to its
    // end.
    if (++chars > max_chars) return false;
  }
  return !non_blank || !base::TrimSpace(text).empty();
}

}  // namespace runtimecatalog
