// Multipart bodies from outside, read in pieces whose size the first byte chooses: every part
// stays within its limit plus one byte, the part cap holds, and the reader ends with a verdict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http/multipart.h"
#include "fuzz/support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::StreamBody body(fuzzsupport::Pieces(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 1 + data[0] % 64));
  auto form = http::MultipartReader::Open("multipart/form-data; boundary=B", &body,
                                          {.body = 1 << 20, .parts = 4});
  if (!form) __builtin_trap();
  for (size_t parts = 0;; ++parts) {
    auto part = form->Next();
    if (!part || !*part) return 0;
    if (parts >= 4) __builtin_trap();
    std::string content;
    if (!form->ReadPart(100, content)) return 0;
    if (content.size() > 101) __builtin_trap();
  }
}
