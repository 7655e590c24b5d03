#include "core/base/pattern.h"

#include <cstdio>
#include <cstdlib>

namespace base {

const RE2& MustCompile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // Never freed: matchers may still run on other threads while the program exits.
  const auto* re = new RE2(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    std::fprintf(stderr, "invalid built-in pattern %s: %s\n", re->pattern().c_str(),
                 re->error().c_str());
    std::abort();
  }
  return *re;
}

}  // namespace base
