/*
 * Compresses and decompresses whole gzip buffers in memory with zlib. Gzip makes one deflate call
 * with Z_FINISH into a buffer sized in advance. Gunzip inflates member after member, growing its
 * output in steps, and stops once it passes the caller's limit. Because each step's room is capped
 * at limit + 1 minus what is already written, the output never holds more than limit + 1 bytes.
 */
#include "core/base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace base {

namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib's marker for a gzip wrapper

}  // namespace

Result<std::string> Gzip(std::string_view data, int level) {
  z_stream z{};
  // An out-of-range level makes deflateInit2 fail, and that is returned as a failure.
  if (deflateInit2(&z, level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("gzip: cannot start the compressor");
  }
  std::string out;
  // deflateBound plus slack gives a single Z_FINISH call room to finish. Any other outcome leaves
  // rc short of Z_STREAM_END and is reported as a failure.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // zlib counts in uInt, so input longer than UINT_MAX is refused without calling deflate.
  int rc = data.size() > UINT_MAX ? Z_BUF_ERROR : deflate(&z, Z_FINISH);
  size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail("gzip: compression failed");
  out.resize(written);
  return out;
}

Result<std::string> Gunzip(std::string_view data, size_t limit) {
  std::string out;
  size_t in_pos = 0;
  // A stream may hold several members back to back; each restarts the inflater.
  while (in_pos < data.size()) {
    z_stream z{};
    if (inflateInit2(&z, kGzipWindow) != Z_OK) {
      return Fail("gunzip: cannot start the decompressor");
    }
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      size_t in_left = std::min<size_t>(data.size() - in_pos, UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_pos));
      z.avail_in = static_cast<uInt>(in_left);
      // Each round offers at least 64 KiB, twice the input size when that is larger, and at most
      // 16 MiB.
      size_t room = std::min<size_t>(std::max<size_t>(data.size() * 2, 64 * 1024), 1 << 24);
      size_t start = out.size();
      // One byte past the limit tells "too large" apart from "exactly the limit".
      room = std::min(room, limit + 1 - std::min(limit + 1, start));
      if (room == 0) {
        inflateEnd(&z);
        return Fail("gunzip: content exceeds " + std::to_string(limit) + " bytes");
      }
      out.resize(start + room);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
      z.avail_out = static_cast<uInt>(room);
      rc = inflate(&z, Z_NO_FLUSH);
      out.resize(start + (room - z.avail_out));
      in_pos += in_left - z.avail_in;
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR with input still left means the output step was full, so the loop continues.
      // With all input spent, it means the member was cut short.
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_pos == data.size()) {
        inflateEnd(&z);
        return Fail("gunzip: unexpected end of data");
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        inflateEnd(&z);
        return Fail("gunzip: invalid data");
      }
    }
    inflateEnd(&z);
    if (out.size() > limit)
      return Fail("gunzip: content exceeds " + std::to_string(limit) + " bytes");
  }
  // An empty input skips the loop and would otherwise return an empty success.
  if (data.empty()) return Fail("gunzip: unexpected end of data");
  return out;
}

}  // namespace base
