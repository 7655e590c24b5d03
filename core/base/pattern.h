// Regular expressions (RE2 syntax, linear-time matching) that a package compiles once and then
// only reads, from any number of threads.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace base {

// `pattern` compiled for the rest of the program; one that does not compile is a fault of the
// program, which stops with the pattern and RE2's reason on standard error.
const RE2& MustCompile(std::string_view pattern);

}  // namespace base
