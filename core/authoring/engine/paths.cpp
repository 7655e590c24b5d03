/*
 * Checks and rewrites member path texts. dottedNames splits a path on '.', checks each name with
 * validName, and passes any bracketed indexes after a name to a predicate chosen by the caller.
 * indexedMemberPath uses signed 32-bit canonical indexes. isMemberMetadataPath also allows one
 * leading bracketed index and accepts unsigned values up to 4294967295. DottedMemberPath rewrites
 * bracket indexes as dotted segments without validating the path.
 */
#include "core/authoring/engine/paths.h"

#include <charconv>
#include <string>

#include "core/authoring/engine/jsonops.h"
#include "core/base/text.h"

namespace authoring {

namespace {

bool validName(std::string_view name) {
  // Rejects names that trimText would change, such as " a".
  if (name.empty() || trimText(name) != name) return false;
  if (name == "__proto__" || name == "prototype" || name == "constructor") return false;
  for (size_t i = 0; i < name.size();) {
    base::Rune r = base::DecodeRune(name, i);
    // Only code points below 0x20 are refused, so DEL is accepted. Brackets are refused because
    // they delimit indexes.
    if (r.cp < 0x20 || r.cp == '[' || r.cp == ']') return false;
    i += r.len;
  }
  return true;
}

// One or more "[n]" whose n `index` accepts, covering all of `s`.
bool bracketIndexes(std::string_view s, bool (*index)(std::string_view)) {
  if (s.empty()) return false;
  while (!s.empty()) {
    size_t close = s.find(']');
    // The '[' check comes first, so when it passes, close is at least 1 and close - 1 cannot wrap.
    // "[]" hands an empty text to index, which rejects it.
    if (s[0] != '[' || close == std::string_view::npos || !index(s.substr(1, close - 1))) {
      return false;
    }
    s.remove_prefix(close + 1);
  }
  return true;
}

// Dot-separated names, each optionally followed by bracketed indexes that `index` accepts.
bool dottedNames(std::string_view path, bool (*index)(std::string_view)) {
  while (true) {
    size_t dot = path.find('.');
    // An empty segment, as in "a.", ".a" or "a..b", fails validName.
    std::string_view segment = path.substr(0, dot);
    size_t open = segment.find('[');
    if (!validName(segment.substr(0, open))) return false;
    if (open != std::string_view::npos && !bracketIndexes(segment.substr(open), index)) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    path.remove_prefix(dot + 1);
  }
}

bool canonicalInt32(std::string_view text) { return indexedArrayIndex(text).Canonical; }

}  // namespace

arrayIndex indexedArrayIndex(std::string_view text) {
  int32_t n = 0;
  // from_chars refuses a leading '+', white space and values outside int32. "-0" and "007" parse,
  // but to_string gives "0" and "7", so they are not canonical while N still holds the parsed
  // number.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Unparsable text returns N 0 and Canonical false.
  if (ec != std::errc() || end != text.data() + text.size()) return {};
  return {n, std::to_string(n) == text};
}

bool indexedMemberPath(std::string_view path) {
  // The empty path is accepted as a whole, though dottedNames itself would reject it.
  return path.empty() || dottedNames(path, canonicalInt32);
}

bool canonicalMemberIndex(std::string_view text) {
  if (text.empty()) return false;
  // Negative texts are limited to the int32 range, and non-negative ones to the uint32 range.
  if (text[0] == '-') return canonicalInt32(text);
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // "00" parses to 0, but "0" != "00", so it is rejected.
  return ec == std::errc() && end == text.data() + text.size() && std::to_string(n) == text;
}

bool isMemberMetadataPath(std::string_view key) {
  // A bracket is allowed only at the very start. After it comes either the end or a '.' followed
  // by names, so "[1]." and "[1].[2]" fail on an empty name.
  if (key.starts_with('[')) {
    size_t close = key.find(']');
    if (close == std::string_view::npos || !canonicalMemberIndex(key.substr(1, close - 1))) {
      return false;
    }
    key.remove_prefix(close + 1);
    if (key.empty()) return true;
    if (key[0] != '.') return false;
    key.remove_prefix(1);
  }
  // Unlike indexedMemberPath, an empty key fails here because validName rejects it.
  return dottedNames(key, canonicalMemberIndex);
}

std::string DottedMemberPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '[') {
      size_t j = i + 1;
      if (j < path.size() && path[j] == '-') ++j;
      size_t digits = j;
      while (j < path.size() && path[j] >= '0' && path[j] <= '9') ++j;
      // Rewrites only '[', an optional '-', at least one digit and ']'. Anything else, such as
      // "a[x]" or "a[-]", is copied character by character. Leading zeros are not checked.
      if (j > digits && j < path.size() && path[j] == ']') {
        out += '.';
        out.append(path.substr(i + 1, j - i - 1));
        i = j;
        continue;
      }
    }
    out += path[i];
  }
  // A leading index leaves one leading dot, so "[2]" becomes ".2" and then "2".
  if (!out.empty() && out[0] == '.') out.erase(0, 1);
  return out;
}

}  // namespace authoring
