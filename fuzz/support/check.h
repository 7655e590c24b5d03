// What the fuzz programs share to state their rules and to feed their readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/read.h"
#include "core/http/http.h"

namespace fuzzsupport {

// Aborts, naming `what`, when `ok` is false: a rule of the reader broke.
void Require(bool ok, const char* what);

// A stream over `bytes` (which must outlive it) in pieces of at most `piece` bytes, so that what
// it feeds meets data split anywhere; failing at the end instead of ending when `breaks`.
base::ReadFunc Pieces(std::string_view bytes, size_t piece = SIZE_MAX, bool breaks = false);

// A request body read from a stream.
class StreamBody : public http::BodyReader {
 public:
  explicit StreamBody(base::ReadFunc read) : read_(std::move(read)) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return read_(buf, n); }

 private:
  base::ReadFunc read_;
};

}  // namespace fuzzsupport
