// The tokens of machine expressions: what one token at the start of a text is, by a scanner,
// and by the regular expression the rules were first written as (the reference the scanner is
// compared with in tests and under the fuzzer).
#pragma once

#include <cstddef>
#include <string_view>

namespace machineexpr {

// The length of the token that starts `text`; 0 when none does. Tokens: "$" and a lower-case
// ASCII letter then letters, digits, ".", "_" and "-"; decimal numbers with an optional
// exponent; true, false, and, or (the last two in any letter case) ending at a word boundary;
// && || == != <= >=; a double-quoted JSON string; one of ( ) ! + * / = < > ? : -.
size_t TokenLength(std::string_view text);

// TokenLength by the regular expression.
size_t PatternTokenLength(std::string_view text);

}  // namespace machineexpr
