// Multipart bodies from outside, read in pieces whose size the first byte chooses: every part
// stays within its limit plus one byte, the part cap holds, and the reader ends with a verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/http/multipart.h"

namespace {

class Pieces : public http::BodyReader {
 public:
  Pieces(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t take = std::min({n, piece_, data_.size()});
    std::memcpy(buf, data_.data(), take);
    data_.remove_prefix(take);
    return take;
  }

 private:
  std::string_view data_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Pieces body(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
              1 + data[0] % 64);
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
