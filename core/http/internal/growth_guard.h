// Internal to core/http: a read buffer whose growth may fail for want of memory without taking
// the I/O thread down with it.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

namespace http::internal {

// Thrown in place of std::bad_alloc, copied from here: a copy takes no memory.
inline const std::length_error kGrowthFailed{"read buffer cannot grow: out of memory"};

// A dynamic buffer (Asio's first form, the one Beast reads into) around `Buffer`, whose growth
// failing for want of memory reads as a full buffer. Beast's reads turn std::length_error from
// prepare() into an error (buffer_overflow) but let std::bad_alloc out of the I/O thread's loop,
// which ends the process; the failure is noted, so that the reader can tell it from a full
// buffer.
template <class Buffer>
class GrowthGuard {
 public:
  using const_buffers_type = typename Buffer::const_buffers_type;
  using mutable_buffers_type = typename Buffer::mutable_buffers_type;

  explicit GrowthGuard(Buffer buffer) : buffer_(std::move(buffer)) {}

  std::size_t size() const { return buffer_.size(); }
  std::size_t max_size() const { return buffer_.max_size(); }
  std::size_t capacity() const { return buffer_.capacity(); }
  const_buffers_type data() const { return buffer_.data(); }
  mutable_buffers_type prepare(std::size_t n) {
    try {
      return buffer_.prepare(n);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      throw kGrowthFailed;
    }
  }
  void commit(std::size_t n) { buffer_.commit(n); }
  void consume(std::size_t n) { buffer_.consume(n); }

  // True once a growth failed for want of memory.
  bool out_of_memory() const { return out_of_memory_; }

 private:
  Buffer buffer_;
  bool out_of_memory_ = false;
};

}  // namespace http::internal
