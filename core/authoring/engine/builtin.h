// The authoring contract built into the program.
#pragma once

#include <string_view>

namespace authoring {

// The text of the built-in contract document (never read from a file at run time).
std::string_view builtinContractText();

}  // namespace authoring
