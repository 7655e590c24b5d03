// Reading JSON text into a tree through simdjson's on-demand parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/walk.h"

namespace json {

struct ParseOptions {
  // Containers may nest this deep (the root container is level 1).
  size_t max_depth = 1024;
  // Numbers become doubles (an out-of-range number fails) instead of their exact text.
  bool numbers_as_doubles = false;
};

// Reads exactly one JSON value; only white space may follow it. Objects keep the last of a
// repeated key. Errors are sentences such as "invalid JSON: ... at byte N".
base::Result<Value> Parse(std::string_view text, const ParseOptions& options = {});
// As Parse, without copying `text` when it has kReadAhead bytes of spare capacity (whatever they
// hold), as WalkInPlace reads it: a large document is read where it lies.
base::Result<Value> ParseInPlace(const std::string& text, const ParseOptions& options = {});

// Where the first JSON value of `text` ends, judged by brackets and quotes only (the value's
// validity is the parser's to judge); npos when the text runs out first. A value that is not a
// container ends only at white space or, when `at_end`, at the end of the text: "1x" and "\"a\"1"
// are one malformed value, not a value and a second one.
size_t FirstValueEnd(std::string_view text, bool at_end);
// True when `text` holds one complete, valid JSON value followed by something else, which tells
// trailing content apart from a malformed value.
bool ValidValueThenMore(std::string_view text, bool at_end);

// The exact bytes of the value of `key` in the top-level object of `text` (a signed payload),
// after checking the whole text as Parse does. A missing key or a non-object root fails.
base::Result<std::string_view> RawMember(std::string_view text, std::string_view key);
// RawMember for a `text` that Parse has already turned into `parsed`.
base::Result<std::string_view> RawMember(std::string_view text, const Value& parsed,
                                         std::string_view key);

// A member of an object: its unescaped key and the exact bytes of its value.
struct RawField {
  std::string key;
  std::string_view raw;
};
// Every member of the top-level object of `text` in text order, repeated keys included, after
// checking the whole text as Parse does; a non-object root fails.
base::Result<std::vector<RawField>> RawMembers(std::string_view text);
// RawMembers for a `text` that Parse has already turned into `parsed`.
base::Result<std::vector<RawField>> RawMembers(std::string_view text, const Value& parsed);
// The exact bytes of every element of the top-level array of `text`, checked as RawMembers.
base::Result<std::vector<std::string_view>> RawElements(std::string_view text);
// RawElements for a `text` that Parse has already turned into `parsed`.
base::Result<std::vector<std::string_view>> RawElements(std::string_view text, const Value& parsed);

}  // namespace json
