// The allocator of a benchmark process, set up before any thread allocates.
#pragma once

#include <cstdlib>

#include "core/platform/memory.h"
#include "core/projectsource/pool.h"

namespace benchsupport {

// As the server sets it up (an arena for each compile thread besides the request threads), unless
// the run compares with glibc's own (VO_DEFAULT_ALLOCATOR=1) or tries another bound of its arenas
// (VO_ARENAS=n).
inline void ServerAllocator() {
  if (std::getenv("VO_DEFAULT_ALLOCATOR") != nullptr) return;
  const char* arenas = std::getenv("VO_ARENAS");
  platform::ReturnMemoryAfterWork(arenas != nullptr
                                      ? std::atoi(arenas)
                                      : platform::ArenasFor(projectsource::SharedPoolThreads()));
}

}  // namespace benchsupport
