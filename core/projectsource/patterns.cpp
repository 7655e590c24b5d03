#include "core/projectsource/internal/patterns.h"

namespace projectsource {

const Patterns& SharedPatterns() {
  static const Patterns shared;
  return shared;
}

bool Matches(const RE2& pattern, std::string_view text) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

namespace {
// Compiled while the program starts, before any request can race to be the first.
[[maybe_unused]] const Patterns& kCompiledAtStart = SharedPatterns();
}  // namespace

}  // namespace projectsource
