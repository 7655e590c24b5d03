/*
 * Turns a role name into its token. Each UTF-8 code point is decomposed canonically, and each
 * resulting code point is lower-cased and kept only if it is an ASCII letter or digit. Any run of
 * other input collapses to one dash, and that dash is written only between two kept characters.
 */
#include "core/authoring/module/internal/definefields.h"

#include <utf8proc.h>

#include <vector>

namespace authoring {

std::string roleToken(std::string_view role) {
  std::string token;
  bool run = false;  // a run of other characters waits to be written as "-"
  auto add = [&](utf8proc_int32_t cp) {
    if (cp >= 0x300 && cp <= 0x36f) return;
    cp = utf8proc_tolower(cp);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      // The empty-token test keeps a leading run from writing a dash. A trailing run is never
      // written, because a dash is only added before the next kept character: "  A--b  " gives
      // "a-b".
      if (run && !token.empty()) token += '-';
      run = false;
      token += static_cast<char>(cp);
    } else {
      run = true;
    }
  };
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(role.data());
  const auto size = static_cast<utf8proc_ssize_t>(role.size());
  // utf8proc_decompose_char returns the length it needs when the buffer is too small, so the loop
  // grows the buffer to that length and decomposes again.
  std::vector<utf8proc_int32_t> parts(8);
  for (utf8proc_ssize_t at = 0; at < size;) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + at, size - at, &cp);
    if (len <= 0) {  // a byte that is no UTF-8 counts as another character
      run = true;
      ++at;
      continue;
    }
    at += len;
    utf8proc_ssize_t n;
    while ((n = utf8proc_decompose_char(
                cp, parts.data(), static_cast<utf8proc_ssize_t>(parts.size()), UTF8PROC_DECOMPOSE,
                nullptr)) > static_cast<utf8proc_ssize_t>(parts.size())) {
      parts.resize(static_cast<size_t>(n));
    }
    // A negative length is an error code; the code point then counts as an "other" character.
    if (n < 0) {
      run = true;
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) add(parts[static_cast<size_t>(i)]);
  }
  return token;
}

}  // namespace authoring
