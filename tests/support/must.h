// For benchmarks: the value of a step a benchmark cannot go on without; its failure ends the
// program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/base/error.h"

namespace testsupport {

template <class T>
T Must(base::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    std::abort();
  }
  return std::move(*r);
}
inline void Must(const base::Status& s) {
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message.c_str());
    std::abort();
  }
}

}  // namespace testsupport
