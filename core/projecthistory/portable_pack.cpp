#include "core/projecthistory/portable_pack.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace projecthistory {

namespace {

// Pack object types.
constexpr int kCommit = 1;
constexpr int kBlob = 3;
constexpr int kOffsetDelta = 6;

constexpr size_t kInputBytes = 64 << 10;
constexpr size_t kOutputBytes = 32 << 10;
constexpr size_t kChecksumBytes = 20;
constexpr size_t kHeaderBytes = 12;

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The pack as it streams in: its bytes one by one or as the inflater takes them, its position,
// and the SHA-1 of everything taken, which the pack's trailer must repeat.
class PackInput {
 public:
  explicit PackInput(const base::ReadFunc& read)
      : read_(read), buffer_(new char[kInputBytes]), sha1_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(sha1_.get(), EVP_sha1(), nullptr);
  }

  // The position of the next byte in the pack.
  uint64_t offset() const { return offset_; }
  // The bytes read but not yet taken; empty only at the end of the pack.
  base::Result<std::string_view> Available() {
    if (begin_ == end_) {
      auto n = read_(buffer_.get(), kInputBytes);
      if (!n) return std::unexpected(n.error());
      begin_ = 0;
      end_ = *n;
    }
    return std::string_view(buffer_.get() + begin_, end_ - begin_);
  }
  // Takes `n` available bytes into the checksum.
  void Take(size_t n) {
    EVP_DigestUpdate(sha1_.get(), buffer_.get() + begin_, n);
    begin_ += n;
    offset_ += n;
  }
  // Takes the next byte; the end of the pack fails.
  base::Result<uint8_t> Byte() {
    auto more = Available();
    if (!more) return std::unexpected(more.error());
    if (more->empty()) return base::Fail(base::Code::kInvalid, kTruncatedPack);
    const auto c = static_cast<uint8_t>((*more)[0]);
    Take(1);
    return c;
  }
  // Reads the trailing checksum and compares it with the one of everything taken.
  base::Status Trailer() {
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(sha1_.get(), want, &size);
    for (size_t i = 0; i < kChecksumBytes; ++i) {
      auto more = Available();
      if (!more) return std::unexpected(more.error());
      if (more->empty()) return base::Fail(base::Code::kInvalid, kTruncatedPack);
      if (static_cast<uint8_t>((*more)[0]) != want[i]) {
        return base::Fail(base::Code::kInvalid, kPackTrailerDiffers);
      }
      ++begin_;
      ++offset_;
    }
    return {};
  }

 private:
  const base::ReadFunc& read_;
  std::unique_ptr<char[]> buffer_;  // left uninitialised: only what is read is touched
  size_t begin_ = 0, end_ = 0;
  uint64_t offset_ = 0;
  std::unique_ptr<EVP_MD_CTX, DigestFree> sha1_;
};

// One zlib inflater for every object of the pack.
class Inflater {
 public:
  Inflater() : out_(new Bytef[kOutputBytes]) { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one object's data of exactly `size` bytes from `in`, handing what comes out to
  // `sink` (when given); more output than `size`, less, or bad data fails.
  base::Status Expand(PackInput& in, uint64_t size, deltaPrefix* sink) {
    if (!ok_ || inflateReset(&z_) != Z_OK) return base::Fail(kCorruptPackObject);
    uint64_t produced = 0;
    for (;;) {
      auto more = in.Available();
      if (!more) return std::unexpected(more.error());
      if (more->empty()) return base::Fail(base::Code::kInvalid, kTruncatedPack);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(more->data()));
      z_.avail_in = static_cast<uInt>(more->size());
      // Room for one byte past the stated size at most: the output decides, never the claim.
      const uint64_t room = std::min<uint64_t>(kOutputBytes, size - produced + 1);
      z_.next_out = out_.get();
      z_.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      in.Take(more->size() - z_.avail_in);
      const size_t got = room - z_.avail_out;
      produced += got;
      if (produced > size) return base::Fail(base::Code::kInvalid, kCorruptPackObject);
      if (sink != nullptr) sink->Write(std::string_view(reinterpret_cast<char*>(out_.get()), got));
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && !(rc == Z_BUF_ERROR && z_.avail_in == 0)) {
        return base::Fail(base::Code::kInvalid, kCorruptPackObject);
      }
    }
    if (produced != size) return base::Fail(base::Code::kInvalid, kCorruptPackObject);
    return {};
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  std::unique_ptr<Bytef[]> out_;  // what comes out, dropped
};

// The type and stated size of the next object.
base::Status ObjectHeader(PackInput& in, int& type, uint64_t& size) {
  auto c = in.Byte();
  if (!c) return std::unexpected(c.error());
  type = (*c >> 4) & 7;
  size = *c & 15;
  for (int shift = 4; *c & 0x80; shift += 7) {
    if (shift > 57) return base::Fail(base::Code::kInvalid, kInvalidPackObjectHeader);
    c = in.Byte();
    if (!c) return std::unexpected(c.error());
    size |= static_cast<uint64_t>(*c & 0x7f) << shift;
  }
  return {};
}

// The distance back to an offset delta's base, which must lie within `limit`.
base::Result<uint64_t> BaseDistance(PackInput& in, uint64_t limit) {
  auto c = in.Byte();
  if (!c) return std::unexpected(c.error());
  uint64_t distance = *c & 0x7f;
  while (*c & 0x80) {
    if (distance > limit) return base::Fail(base::Code::kInvalid, kInvalidDeltaParent);
    c = in.Byte();
    if (!c) return std::unexpected(c.error());
    distance = ((distance + 1) << 7) | (*c & 0x7f);
  }
  return distance;
}

// One size at the start of a delta: seven bits a byte, low groups first, at most ten bytes, the
// tenth at most 1; false when it does not end within the kept bytes.
bool DeltaSize(const deltaPrefix& p, size_t& at, uint64_t& out) {
  out = 0;
  for (int i = 0; i < 10 && at < p.used; ++i) {
    const uint8_t c = p.bytes[at++];
    if (i == 9 && c > 1) return false;
    out |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if (!(c & 0x80)) return true;
  }
  return false;
}

struct Scanned {
  uint64_t offset;
  objectLimit limit;
};

}  // namespace

size_t deltaPrefix::Write(std::string_view data) {
  const size_t n = std::min(data.size(), bytes.size() - used);
  std::memcpy(bytes.data() + used, data.data(), n);
  used += n;
  return data.size();
}

base::Status preflightPack(const base::ReadFunc& read, uint32_t expected) {
  PackInput in(read);
  uint8_t header[kHeaderBytes];
  for (uint8_t& b : header) {
    auto c = in.Byte();
    if (!c) return std::unexpected(c.error());
    b = *c;
  }
  const uint32_t version =
      uint32_t{header[4]} << 24 | uint32_t{header[5]} << 16 | uint32_t{header[6]} << 8 | header[7];
  const uint32_t count = uint32_t{header[8]} << 24 | uint32_t{header[9]} << 16 |
                         uint32_t{header[10]} << 8 | header[11];
  if (std::memcmp(header, "PACK", 4) != 0 || (version != 2 && version != 3)) {
    return base::Fail(base::Code::kInvalid, kInvalidPackHeader);
  }
  if (count != expected || count < 1 || count > kMaxPackObjects) {
    return base::Fail(base::Code::kInvalid, kUnexpectedPackCount);
  }

  // Offsets only grow, so the objects scanned are sorted by offset.
  std::vector<Scanned> scanned;
  scanned.reserve(count);
  Inflater inflater;
  int64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = in.offset();
    int type = 0;
    uint64_t size = 0;
    if (auto s = ObjectHeader(in, type, size); !s) return s;
    if (size > static_cast<uint64_t>(kMaxObjectBytes)) {
      return base::Fail(base::Code::kLimit, kPackObjectExceedsSize);
    }
    objectLimit limit{static_cast<int64_t>(size), 0};
    if (type >= kCommit && type <= kBlob) {
      if (auto s = inflater.Expand(in, size, nullptr); !s) return s;
    } else if (type == kOffsetDelta) {
      auto distance = BaseDistance(in, offset);
      if (!distance) return std::unexpected(distance.error());
      auto base =
          std::lower_bound(scanned.begin(), scanned.end(), offset - std::min(*distance, offset),
                           [](const Scanned& s, uint64_t at) { return s.offset < at; });
      if (*distance == 0 || *distance > offset || base == scanned.end() ||
          base->offset != offset - *distance || base->limit.depth >= kMaxDeltaDepth) {
        return base::Fail(base::Code::kInvalid, kInvalidDeltaParent);
      }
      deltaPrefix prefix;
      if (auto s = inflater.Expand(in, size, &prefix); !s) return s;
      size_t at = 0;
      uint64_t base_size = 0, result_size = 0;
      if (!DeltaSize(prefix, at, base_size) ||
          base_size != static_cast<uint64_t>(base->limit.size)) {
        return base::Fail(base::Code::kInvalid, kInvalidDeltaBaseSize);
      }
      if (!DeltaSize(prefix, at, result_size) ||
          result_size > static_cast<uint64_t>(kMaxObjectBytes)) {
        return base::Fail(base::Code::kLimit, kDeltaTargetExceeds);
      }
      limit = {static_cast<int64_t>(result_size), base->limit.depth + 1};
    } else {
      return base::Fail(base::Code::kInvalid, kUnsupportedPackObject);
    }
    total += limit.size;
    if (total > kMaxExpandedBytes) return base::Fail(base::Code::kLimit, kPackExpansionExceeds);
    scanned.push_back({offset, limit});
  }
  if (auto s = in.Trailer(); !s) return s;
  auto rest = in.Available();
  if (!rest) return std::unexpected(rest.error());
  if (!rest->empty()) return base::Fail(base::Code::kInvalid, kTrailingPackData);
  return {};
}

}  // namespace projecthistory
