#include "core/archive/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

namespace archive {

namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib's marker for a gzip wrapper
constexpr int kUnixOS = 3;            // what zlib writes when the header is its own
// Compressed bytes handed on per write, and read per refill.
constexpr size_t kOutSize = 256 * 1024;
constexpr size_t kInSize = 128 * 1024;
// Reads smaller than this are served from one inflation of this size.
constexpr size_t kAheadSize = 64 * 1024;

Bytef* Bytes(const char* p) { return reinterpret_cast<Bytef*>(const_cast<char*>(p)); }

}  // namespace

GzipWriter::GzipWriter(base::WriteFunc out, GzipOptions options)
    : out_(std::move(out)),
      z_(std::make_unique<z_stream>()),
      buf_(std::make_unique_for_overwrite<char[]>(kOutSize)),
      name_(std::move(options.name)) {
  if (deflateInit2(z_.get(), options.level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    z_.reset();
    state_ = base::Fail("gzip: cannot start the compressor");
    return;
  }
  if (options.mtime != 0 || !name_.empty()) {
    header_ = std::make_unique<gz_header>();
    header_->time = options.mtime;
    header_->os = kUnixOS;
    if (!name_.empty()) header_->name = Bytes(name_.c_str());
    if (deflateSetHeader(z_.get(), header_.get()) != Z_OK) {
      state_ = base::Fail("gzip: cannot set the header");
    }
  }
}

GzipWriter::~GzipWriter() {
  if (z_) deflateEnd(z_.get());
}

base::Status GzipWriter::Deflate(int flush) {
  int rc;
  do {
    z_->next_out = Bytes(buf_.get());
    z_->avail_out = static_cast<uInt>(kOutSize);
    rc = deflate(z_.get(), flush);
    if (rc == Z_STREAM_ERROR) return base::Fail("gzip: compression failed");
    const size_t have = kOutSize - z_->avail_out;
    if (have > 0) {
      auto wrote = out_(buf_.get(), have);
      if (!wrote) return std::unexpected(std::move(wrote.error()));
      if (*wrote < have) return base::Fail(base::kShortWrite);
    }
  } while (z_->avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return {};
}

base::Result<size_t> GzipWriter::Write(const char* p, size_t n) {
  if (!state_) return std::unexpected(state_.error());
  if (closed_) return base::Fail("gzip: write after close");
  for (size_t done = 0; done < n;) {
    const size_t piece = std::min<size_t>(n - done, UINT_MAX);
    z_->next_in = Bytes(p + done);
    z_->avail_in = static_cast<uInt>(piece);
    state_ = Deflate(Z_NO_FLUSH);
    if (!state_) return std::unexpected(state_.error());
    done += piece;
  }
  return n;
}

base::Status GzipWriter::Close() {
  if (!state_ || closed_) return state_;
  closed_ = true;
  z_->next_in = nullptr;
  z_->avail_in = 0;
  state_ = Deflate(Z_FINISH);
  return state_;
}

base::WriteFunc GzipWriter::Stream() {
  return [this](const char* p, size_t n) { return Write(p, n); };
}

GzipReader::GzipReader(base::ReadFunc in, uint64_t limit)
    : in_(std::move(in)),
      limit_(limit),
      z_(std::make_unique<z_stream>()),
      header_(std::make_unique<gz_header>()),
      buf_(std::make_unique_for_overwrite<char[]>(kInSize)) {
  if (inflateInit2(z_.get(), kGzipWindow) != Z_OK) {
    z_.reset();
    state_ = base::Fail("gzip: cannot start the decompressor");
    return;
  }
  inflateGetHeader(z_.get(), header_.get());
}

GzipReader::~GzipReader() {
  if (z_) inflateEnd(z_.get());
}

base::Result<size_t> GzipReader::Fail(std::string message, base::Code code) {
  state_ = base::Fail(code, std::move(message));
  return std::unexpected(state_.error());
}

base::Status GzipReader::Refill() {
  auto got = in_(buf_.get(), kInSize);
  if (!got) {
    state_ = std::unexpected(std::move(got.error()));
    return state_;
  }
  if (*got == 0) in_end_ = true;
  z_->next_in = Bytes(buf_.get());
  z_->avail_in = static_cast<uInt>(*got);
  return {};
}

void GzipReader::StartMember() {
  inflateReset(z_.get());
  *header_ = gz_header{};
  inflateGetHeader(z_.get(), header_.get());
  member_end_ = false;
}

base::Status GzipReader::ReadHeader() {
  if (!state_ || header_read_) return state_;
  // Z_BLOCK stops right after the header, before any content is produced.
  Bytef none;
  while (header_->done != 1) {
    if (z_->avail_in == 0) {
      if (in_end_) return std::unexpected(Fail(kErrGzipHeader).error());
      if (auto s = Refill(); !s) return s;
      continue;
    }
    z_->next_out = &none;
    z_->avail_out = 0;
    const int rc = inflate(z_.get(), Z_BLOCK);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(Fail(kErrGzipHeader).error());
  }
  header_read_ = true;
  return {};
}

base::Result<size_t> GzipReader::Inflate(char* p, size_t n) {
  if (auto s = ReadHeader(); !s) return std::unexpected(s.error());
  for (;;) {
    if (member_end_) {
      // Another member follows, or the stream ends here.
      if (z_->avail_in == 0 && !in_end_) {
        if (auto s = Refill(); !s) return std::unexpected(s.error());
      }
      if (z_->avail_in == 0) return 0;
      StartMember();
    }
    if (z_->avail_in == 0 && !in_end_) {
      if (auto s = Refill(); !s) return std::unexpected(s.error());
    }
    z_->next_out = reinterpret_cast<Bytef*>(p);
    z_->avail_out = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    const size_t asked = z_->avail_out;
    const int rc = inflate(z_.get(), Z_NO_FLUSH);
    const size_t got = asked - z_->avail_out;
    switch (rc) {
      case Z_STREAM_END:
        member_end_ = true;
        break;
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        if (got == 0 && z_->avail_in == 0 && in_end_) return Fail(kErrGzipTruncated);
        break;
      default: {  // a malformed header of a later member, bad data or a wrong checksum
        const char* fault = header_->done == 1 ? kErrGzipData : kErrGzipHeader;
        if (got == 0) return Fail(fault);
        // The bytes before the fault are sound and go out first; the fault answers the next
        // read. A trailer checked in the call that gave the last bytes so fails after them,
        // where the reader looks for the end, not inside the content it needs.
        state_ = base::Fail(base::Code::kInvalid, fault);
        return got;
      }
    }
    if (got > 0) return got;
  }
}

base::Result<size_t> GzipReader::Read(char* p, size_t n) {
  if (n == 0) return state_ ? base::Result<size_t>(0) : std::unexpected(state_.error());
  if (ahead_pos_ < ahead_len_) {
    const size_t take = std::min(n, ahead_len_ - ahead_pos_);
    std::memcpy(p, ahead_.get() + ahead_pos_, take);
    ahead_pos_ += take;
    return take;
  }
  if (!state_) return std::unexpected(state_.error());
  if (produced_ >= limit_) {
    // At the bound: the stream may end here, else it is too long.
    char probe;
    auto more = Inflate(&probe, 1);
    if (!more || *more == 0) return more;
    return Fail(kErrGzipBound + std::to_string(limit_) + " bytes", base::Code::kLimit);
  }
  const uint64_t room = limit_ - produced_;
  if (n >= kAheadSize) {
    auto got = Inflate(p, static_cast<size_t>(std::min<uint64_t>(n, room)));
    if (got) produced_ += *got;
    return got;
  }
  // Small reads (tar headers, small members) are served from one larger inflation, never past
  // the bound.
  if (!ahead_) ahead_ = std::make_unique_for_overwrite<char[]>(kAheadSize);
  auto got = Inflate(ahead_.get(), static_cast<size_t>(std::min<uint64_t>(kAheadSize, room)));
  if (!got || *got == 0) return got;
  produced_ += *got;
  ahead_len_ = *got;
  ahead_pos_ = std::min(n, ahead_len_);
  std::memcpy(p, ahead_.get(), ahead_pos_);
  return ahead_pos_;
}

base::ReadFunc GzipReader::Stream() {
  return [this](char* p, size_t n) { return Read(p, n); };
}

base::Result<std::string> Gzip(std::string_view data, int level) {
  std::string out;
  GzipOptions options;
  options.level = level;
  GzipWriter w(
      [&out](const char* p, size_t n) -> base::Result<size_t> {
        out.append(p, n);
        return n;
      },
      options);
  if (auto wrote = w.Write(data.data(), data.size()); !wrote) {
    return std::unexpected(std::move(wrote.error()));
  }
  if (auto closed = w.Close(); !closed) return std::unexpected(std::move(closed.error()));
  return out;
}

// The most one byte of deflate data can inflate to.
constexpr size_t kDeflateMostRatio = 1032;

base::Result<std::string> Gunzip(std::string_view data, size_t limit) {
  GzipReader r(
      [&data](char* p, size_t n) -> base::Result<size_t> {
        const size_t take = std::min(n, data.size());
        std::memcpy(p, data.data(), take);
        data.remove_prefix(take);
        return take;
      },
      limit);
  std::string out;
  // A member ends with its content's size modulo 2^32: the size of a single member's content,
  // found without inflating it (a guess, as for more members, only sizes the first allocation).
  // Deflate cannot expand beyond 1032 to 1, so a larger stated size is a lie, not a reason to
  // reserve the caller's whole bound before the inflating fails.
  size_t expect = std::max<size_t>(data.size() * 4, base::kReadStep);
  if (data.size() >= 18) {
    const auto* tail = reinterpret_cast<const uint8_t*>(data.data() + data.size() - 4);
    const size_t stated = tail[0] | tail[1] << 8 | tail[2] << 16 | size_t{tail[3]} << 24;
    expect = std::max(expect, std::min(stated, data.size() * kDeflateMostRatio));
  }
  expect = std::min(expect, limit);
  if (auto s = base::ReadUpTo(r.Stream(), std::numeric_limits<uint64_t>::max(), out, expect + 1);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

}  // namespace archive
