// The short single-line texts that a panel's initialisation carries (its name, the fields of its
// first user account).
#pragma once

#include <cstddef>
#include <string_view>

namespace runtimecatalog {

// True when `text` is valid UTF-8 of at most `max_chars` code points without NUL, carriage
// return or line feed, and, when `non_blank`, holds more than Unicode white space.
bool Text(std::string_view text, size_t max_chars, bool non_blank);

}  // namespace runtimecatalog
