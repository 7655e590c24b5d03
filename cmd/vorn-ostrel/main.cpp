#include <iostream>
#include <string>
#include <vector>

#include "cmd/vorn-ostrel/run.h"
#include "core/platform/memory.h"
#include "core/projectsource/pool.h"

int main(int argc, char** argv) {
  // Before any thread allocates: a busy period must not leave the server at its peak, and the
  // threads that compile a project's drafts side by side must not wait on each other's
  // allocations.
  platform::ReturnMemoryAfterWork(platform::ArenasFor(projectsource::SharedPoolThreads()));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return entry::Run(args, std::cout, std::cerr);
}
