// Machine expressions from outside: at every position of any bytes, the scanner and the
// regular expression it replaced find the same token; whole texts parse without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/machineexpr/analyze.h"
#include "core/machineexpr/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < text.size(); ++at) {
    std::string_view rest = text.substr(at);
    size_t scanned = machineexpr::TokenLength(rest);
    size_t matched = machineexpr::PatternTokenLength(rest);
    if (scanned != matched) {
      std::fprintf(stderr, "at %zu: scanner %zu, pattern %zu\n", at, scanned, matched);
      std::abort();
    }
  }
  (void)machineexpr::Analyze(text, "");
  return 0;
}
