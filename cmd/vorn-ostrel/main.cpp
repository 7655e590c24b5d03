#include <iostream>
#include <string>
#include <vector>

#include "cmd/vorn-ostrel/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return entry::Run(args, std::cout, std::cerr);
}
