// The allocator's hold on freed memory. glibc keeps a pool (arena) for each thread that
// allocates, up to eight per core, and hands little of what is freed in them back to the system:
// after a busy period of large requests the process keeps its peak. Bounding the pools and
// trimming them once the work has settled gives the memory back without costing the busy period.
#pragma once

#include <chrono>

namespace platform {

// For the whole process: at most `arenas` allocator pools (0: as many as the allocator makes),
// and the free memory of all of them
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
