#include "fuzz/support/check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzzsupport {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

base::ReadFunc Pieces(std::string_view bytes, size_t piece, bool breaks) {
  // Copies of the stream share its place, as copies of a file's reader do.
  auto at = std::make_shared<size_t>(0);
  return [bytes, piece, breaks, at](char* p, size_t n) -> base::Result<size_t> {
    if (*at == bytes.size() && breaks) return base::Fail("connection reset");
    n = std::min({n, piece, bytes.size() - *at});
    std::memcpy(p, bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

}  // namespace fuzzsupport
