/*
 * Reads only the header of a PNG, JPEG or WebP file and returns its format and pixel size. Probe
 * picks a reader from the leading signature, and each reader walks its chunks or segments through
 * a Bytes cursor that refuses any read past the end. Every failure returns one kInvalid error
 * carrying kErrUnknownImage. A PNG must pass its chunk checksums, and a palette PNG must also have
 * a valid PLTE before its image data.
 */
#include "core/imaging/probe.h"

#include <zlib.h>

#include <optional>
#include <string>

namespace imaging {
namespace {

// A cursor over the file's bytes; every read checks that the bytes are there.
class Bytes {
 public:
  explicit Bytes(std::string_view s) : s_(s) {}
  size_t left() const { return s_.size() - pos_; }
  // Takes a 64-bit count, so a WebP chunk length plus its pad byte cannot wrap before it is
  // compared with what is left.
  bool Skip(uint64_t n) {
    if (n > left()) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  // The view points into the caller's bytes, which must outlive it; on failure the position stays
  // where it was.
  std::optional<std::string_view> Take(size_t n) {
    if (n > left()) return std::nullopt;
    std::string_view v = s_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Goes through uint8_t, so a char above 127 is not sign-extended into the shifts below.
uint32_t U8(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }
uint32_t BigEndian32(std::string_view b, size_t i) {
  return U8(b, i) << 24 | U8(b, i + 1) << 16 | U8(b, i + 2) << 8 | U8(b, i + 3);
}
uint32_t LittleEndian32(std::string_view b, size_t i) {
  return U8(b, i) | U8(b, i + 1) << 8 | U8(b, i + 2) << 16 | U8(b, i + 3) << 24;
}

std::unexpected<base::Error> Unknown() {
  return base::Fail(base::Code::kInvalid, std::string(kErrUnknownImage));
}

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

struct Chunk {
  std::string_view type, data;
};

// One PNG chunk with its checksum verified.
std::optional<Chunk> NextChunk(Bytes& in) {
  // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte checksum.
  auto head = in.Take(8);
  if (!head) return std::nullopt;
  uint32_t length = BigEndian32(*head, 0);
  // PNG lengths are limited to 2^31 - 1.
  if (length > 0x7fffffff) return std::nullopt;
  auto data = in.Take(length);
  auto crc = in.Take(4);
  if (!data || !crc) return std::nullopt;
  // The checksum covers type and data but not the length.
  uLong sum = crc32(0, reinterpret_cast<const Bytef*>(head->data() + 4), 4);
  sum = crc32(sum, reinterpret_cast<const Bytef*>(data->data()), static_cast<uInt>(data->size()));
  if (sum != BigEndian32(*crc, 0)) return std::nullopt;
  return Chunk{head->substr(4, 4), *data};
}

// PNG colour types: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGBA.
bool ValidDepth(uint32_t color_type, uint32_t depth) {
  switch (color_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

base::Result<Info> ProbePNG(std::string_view bytes) {
  // Probe has already matched the signature, so the first chunk starts right after it.
  Bytes in(bytes.substr(kPNGSignature.size()));
  auto ihdr = NextChunk(in);
  if (!ihdr || ihdr->type != "IHDR" || ihdr->data.size() != 13) return Unknown();
  const std::string_view d = ihdr->data;
  Info info{Format::kPNG, BigEndian32(d, 0), BigEndian32(d, 4)};
  const uint32_t depth = U8(d, 8), color_type = U8(d, 9);
  // Bytes 10, 11 and 12 are the compression, filter and interlace methods: the first two must be 0
  // and interlace 0 or 1.
  if (info.width == 0 || info.height == 0 || info.width > 0x7fffffff || info.height > 0x7fffffff ||
      !ValidDepth(color_type, depth) || U8(d, 10) != 0 || U8(d, 11) != 0 || U8(d, 12) > 1) {
    return Unknown();
  }
  if (color_type != 3) return info;
  // A palette image needs its palette before the image data.
  while (auto c = NextChunk(in)) {
    if (c->type == "IDAT" || c->type == "IEND") break;
    if (c->type != "PLTE") continue;
    const size_t entries = c->data.size() / 3;
    // At depth 2 at most 4 entries are allowed, so a 15-byte palette of 5 entries fails.
    if (c->data.size() % 3 != 0 || entries == 0 || entries > (size_t{1} << depth)) break;
    return info;
  }
  // Also reached when the chunks run out or fail their checksum before a palette appears.
  return Unknown();
}

base::Result<Info> ProbeJPEG(std::string_view bytes) {
  // Skips the 2-byte start-of-image marker that Probe matched.
  Bytes in(bytes.substr(2));
  while (true) {
    auto b = in.Take(1);
    if (!b) return Unknown();
    if (U8(*b, 0) != 0xff) continue;  // stray bytes between segments, as decoders tolerate
    uint32_t marker = 0xff;
    // Repeated 0xff bytes are fill before the marker byte.
    while (marker == 0xff) {
      auto m = in.Take(1);
      if (!m) return Unknown();
      marker = U8(*m, 0);
    }
    if (marker == 0x00 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // stuffing, restarts
    auto len = in.Take(2);
    if (!len) return Unknown();
    const uint32_t n = U8(*len, 0) << 8 | U8(*len, 1);
    // The length counts its own two bytes.
    if (n < 2) return Unknown();
    if (marker >= 0xc0 && marker <= 0xc2) {  // baseline, extended sequential, progressive
      auto sof = in.Take(n - 2);
      if (!sof || sof->size() < 6) return Unknown();
      const uint32_t components = U8(*sof, 5);
      // Precision must be 8; each component takes 3 bytes, so three components give 15 bytes of
      // frame data and a length of 17.
      if (U8(*sof, 0) != 8 || (components != 1 && components != 3 && components != 4) ||
          sof->size() != 6 + 3 * components) {
        return Unknown();
      }
      // Height is at bytes 1 and 2, width at 3 and 4, both big-endian.
      return Info{Format::kJPEG, U8(*sof, 3) << 8 | U8(*sof, 4), U8(*sof, 1) << 8 | U8(*sof, 2)};
    }
    // Huffman and quantisation tables, restart interval, APPn and comment segments are skipped;
    // any other marker before a frame header, a scan start included, fails.
    const bool skippable = marker == 0xc4 || marker == 0xdb || marker == 0xdd ||
                           (marker >= 0xe0 && marker <= 0xef) || marker == 0xfe;
    if (!skippable || !in.Skip(n - 2)) return Unknown();
  }
}

base::Result<Info> ProbeWebP(std::string_view bytes) {
  // Probe has checked that at least 12 bytes exist, so the RIFF size can be read.
  if (LittleEndian32(bytes, 4) < 4) return Unknown();
  Bytes in(bytes.substr(12));
  while (true) {
    auto head = in.Take(8);
    if (!head) return Unknown();
    const std::string_view id = head->substr(0, 4);
    const uint32_t length = LittleEndian32(*head, 4);
    if (id == "VP8 ") {
      auto h = in.Take(10);
      if (!h || length < 10) return Unknown();
      const uint32_t tag = U8(*h, 0);
      // Bit 0 must be clear (a key frame), the version at most 3, and the three bytes after the
      // tag must be the start code.
      if ((tag & 1) != 0 || ((tag >> 1) & 7) > 3 || h->substr(3, 3) != "\x9d\x01\x2a") {
        return Unknown();
      }
      // The top two bits of each 16-bit size are a scale, masked off here.
      return Info{Format::kWebP, (U8(*h, 7) & 0x3f) << 8 | U8(*h, 6),
                  (U8(*h, 9) & 0x3f) << 8 | U8(*h, 8)};
    }
    if (id == "VP8L") {
      auto h = in.Take(5);
      if (!h || length < 5 || U8(*h, 0) != 0x2f) return Unknown();
      const uint32_t bits = LittleEndian32(*h, 1);
      if ((bits >> 29) != 0) return Unknown();  // version
      // Both sizes are stored less one in 14 bits, so each ranges from 1 to 16384.
      return Info{Format::kWebP, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (id == "VP8X") {
      auto h = in.Take(10);
      if (!h || length != 10) return Unknown();
      const uint32_t w = U8(*h, 4) | U8(*h, 5) << 8 | U8(*h, 6) << 16;
      const uint32_t v = U8(*h, 7) | U8(*h, 8) << 8 | U8(*h, 9) << 16;
      // The canvas sizes are 24 bits each, stored less one.
      return Info{Format::kWebP, w + 1, v + 1};
    }
    // Chunk data is padded to an even length, so a 15-byte chunk is skipped as 16.
    if (!in.Skip(uint64_t{length} + (length & 1))) return Unknown();
  }
}

}  // namespace

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::kPNG:
      return "png";
    case Format::kJPEG:
      return "jpeg";
    case Format::kWebP:
      return "webp";
  }
  // Reached only for a value outside the enum.
  return "";
}

base::Result<Info> Probe(std::string_view bytes) {
  if (bytes.starts_with(kPNGSignature)) return ProbePNG(bytes);
  if (bytes.starts_with("\xff\xd8")) return ProbeJPEG(bytes);
  // The size check comes first, so the WebP reader can rely on 12 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return ProbeWebP(bytes);
  }
  return Unknown();
}

}  // namespace imaging
