// Reading JSON as a stream of tokens in document order: for formats whose meaning depends on the
// order of object members or on repeated keys, which a tree (sorted, last key wins) loses.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace json {

enum class TokenKind {
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kKey,
  kString,
  kNumber,
  kBool,
  kNull
};

// One token; `text` is the unescaped key or string, the number's text or "true"/"false"/"null".
// It stays valid only during the call that receives it.
struct Token {
  TokenKind kind;
  std::string_view text;
};

// Receives each token; a failure stops the walk and is returned by Walk.
using TokenVisitor = std::function<base::Status(const Token&)>;

// Walks exactly one JSON value (only white space may follow it), visiting its tokens in
// document order; object keys keep their order and their repeats. Malformed text fails with
// the same kind of sentence as Parse, after the tokens before the fault were visited.
base::Status Walk(std::string_view text, const TokenVisitor& visit, size_t max_depth = 1024);
// The spare capacity past its end that lets WalkInPlace read a string where it lies.
inline constexpr size_t kReadAhead = 64;
// As Walk, without copying `text` when it has kReadAhead bytes of spare capacity (whatever they
// hold); a large text is then read at no extra cost in memory.
base::Status WalkInPlace(const std::string& text, const TokenVisitor& visit,
                         size_t max_depth = 1024);
// Fails when an object anywhere in the one JSON value of `text` names a member twice, which a
// tree (the last one kept) hides: a strict decoder refuses such a record. Malformed text fails as
// Walk does.
base::Status UniqueMembers(std::string_view text);
// The text of UniqueMembers' failure, before the quoted member name.
inline constexpr char kErrRepeatedKey[] = "invalid JSON: repeated member ";
// The type of the one JSON value in `text` (only white space may follow it), checked whole but
// without building it, its containers nested at most `max_depth` deep; fails as Parse does.
base::Result<Type> Check(std::string_view text, size_t max_depth = 1024);

}  // namespace json
