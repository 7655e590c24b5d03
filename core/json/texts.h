// Reading an object member by member without building it: the bytes of each member for a reader
// that decodes some members its own way, and objects of texts whose texts are unescaped straight
// into strings of their own (JSON documents that travel as text inside a message).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/parse.h"

namespace json {

// `in_place` below: kReadAhead bytes past the end of `text` are readable (whatever they hold), so
// it is read where it lies, however large, instead of in a copy.

// The members of the object that `text` holds (only white space may follow it), in text order,
// repeated keys included: each unescaped key and the exact bytes of its value. The values are
// stepped over by their structure alone, unchecked: each is for the caller to read (Parse, Check,
// ReadTexts), which checks it. Fails when `text` holds no object or its structure is broken.
base::Result<std::vector<RawField>> UncheckedMembers(std::string_view text, bool in_place);

// Metadata texts by name: a text, or null.
using TextMap = std::map<std::string, std::optional<std::string>>;

// A member read as texts (ReadTexts) in the pass over its object's members.
struct TextsField {
  size_t member = 0;  // its place among the members
  TextMap texts;
  std::optional<std::string> other;
};
// UncheckedMembers, but the value of each member whose key `named` accepts is, when it is an
// object, also read as ReadTexts reads one (to `max_depth`, that object being level 1) in the
// same pass: `texts` gets each such member in text order, and a failure of one fails the whole.
// One reading of the bytes for the members and the texts.
base::Result<std::vector<RawField>> UncheckedMembers(
    std::string_view text, bool in_place, const std::function<bool(std::string_view key)>& named,
    size_t max_depth, std::vector<TextsField>& texts);
// Reads the object of `text`, checked as Parse checks it, whose members are texts or null, into
// `out` (a repeated key: the last one counts, as in a tree): each text unescaped once, straight
// into its own string, which keeps kReadAhead bytes of room past its end. A member of another
// kind is left out and `other` names it (the first such key in key order, as a tree lists them);
// the rest of the object is still read and checked.
// `max_depth` bounds the nesting as ParseOptions::max_depth does, the object itself being level 1.
base::Status ReadTexts(std::string_view text, bool in_place, TextMap& out,
                       std::optional<std::string>& other,
                       size_t max_depth = ParseOptions{}.max_depth);

}  // namespace json
