// gzip streams (RFC 1952) over zlib: a writer of one member, a reader that reads members back to
// back as one stream and stops at a bound, and the in-memory forms of both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/read.h"

struct z_stream_s;   // zlib's stream state
struct gz_header_s;  // zlib's gzip header record

namespace archive {

// Failures of the reader.
inline constexpr char kErrGzipHeader[] = "gzip: invalid header";
inline constexpr char kErrGzipData[] = "gzip: invalid compressed data";
inline constexpr char kErrGzipTruncated[] = "gzip: unexpected end of data";
// Followed by the bound and " bytes"; its code is base::Code::kLimit.
inline constexpr char kErrGzipBound[] = "gzip: decompressed content exceeds ";

struct GzipOptions {
  int level = 6;       // 1 fastest .. 9 smallest
  uint32_t mtime = 0;  // the header's modification time (seconds since 1970); 0 for none
  std::string name;    // the header's file name; empty for none
};

// Compresses what is written into one gzip member on `out`.
class GzipWriter {
 public:
  explicit GzipWriter(base::WriteFunc out, GzipOptions options = {});
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Compresses `n` bytes at `p`; all of them are taken unless it fails.
  base::Result<size_t> Write(const char* p, size_t n);
  // Ends the member (the compressed rest and the trailer go out); `out` stays open.
  base::Status Close();
  // Write() as a stream; valid while the writer lives.
  base::WriteFunc Stream();

 private:
  base::Status Deflate(int flush);

  base::WriteFunc out_;
  std::unique_ptr<z_stream_s> z_;  // zlib keeps its address
  std::unique_ptr<char[]> buf_;
  std::string name_;
  std::unique_ptr<gz_header_s> header_;
  base::Status state_;  // the first failure; every later call reports it
  bool closed_ = false;
};

// Decompresses the gzip stream `in`: members back to back read as one stream, and anything else
// after a member is an error. More than `limit` decompressed bytes fail with kErrGzipBound (code
// kLimit) after decompressing at most one byte past the bound, so a bomb costs only the bound.
class GzipReader {
 public:
  GzipReader(base::ReadFunc in, uint64_t limit);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Reads the first member's header, so a stream that is no gzip fails before any content is
  // asked for; Read() does it when it was not called.
  base::Status ReadHeader();
  // Fills up to `n` bytes; 0 at the end of the last member. A failure is reported once the
  // bytes decompressed before it have been handed out (a wrong trailer after the last content).
  base::Result<size_t> Read(char* p, size_t n);
  // Read() as a stream; valid while the reader lives.
  base::ReadFunc Stream();

 private:
  base::Result<size_t> Inflate(char* p, size_t n);
  base::Status Refill();
  void StartMember();
  base::Result<size_t> Fail(std::string message, base::Code code = base::Code::kInvalid);

  base::ReadFunc in_;
  uint64_t limit_;
  uint64_t produced_ = 0;
  std::unique_ptr<z_stream_s> z_;
  std::unique_ptr<gz_header_s> header_;
  std::unique_ptr<char[]> buf_;
  std::unique_ptr<char[]> ahead_;  // decompressed bytes not handed out yet
  size_t ahead_pos_ = 0, ahead_len_ = 0;
  bool in_end_ = false;       // `in` has reported its end
  bool member_end_ = false;   // the current member's trailer has been read
  bool header_read_ = false;  // ReadHeader() succeeded
  base::Status state_;        // the first failure; every later call reports it
};

// `data` as one gzip member at `level`.
base::Result<std::string> Gzip(std::string_view data, int level);
// The content of gzip `data` (one or more members); refused when it would exceed `limit` bytes,
// is truncated, fails its checksum or has anything else after its last member.
base::Result<std::string> Gunzip(std::string_view data, size_t limit);

}  // namespace archive
