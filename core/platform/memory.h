// The allocator's hold on freed memory. glibc keeps a pool (arena) for each thread that
// allocates, up to eight per core, and hands little of what is freed in them back to the system:
// after a busy period of large requests the process keeps its peak. Bounding the pools and
// trimming them once the work has settled gives the memory back without costing the busy period.
// Threads that share a pool take turns at its lock for every allocation, so threads that work
// side by side on one task each need a pool of their own.
#pragma once

#include <chrono>

namespace platform {

// Pools for the threads that serve requests to share two, and for each of `workers` threads that
// work side by side (a compile pool) to have one of its own.
constexpr int ArenasFor(unsigned workers) { return 2 + static_cast<int>(workers); }

// For the whole process: at most `arenas` allocator pools (0: as many as the allocator makes),
// each keeping at most a few MiB free at its end while busy, and the free memory of all of them
// handed back `quiet` after the last work noted. Call once at start, before threads run; a second
// call does nothing.
void ReturnMemoryAfterWork(int arenas = 2,
                           std::chrono::milliseconds quiet = std::chrono::milliseconds(1000));
// Notes that work which may have freed memory has just ended (a request served). Does nothing
// unless ReturnMemoryAfterWork was called.
void NoteWork();

// Notes work when it goes out of scope, however the scope is left.
class WorkScope {
 public:
  WorkScope() = default;
  ~WorkScope() { NoteWork(); }
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;
};

}  // namespace platform
