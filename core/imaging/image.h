// Decoded images: 8-bit red, green, blue and alpha samples, not premultiplied, row after row.
// Decoding PNG (libpng's simplified API), JPEG (libjpeg) and WebP (libwebp), and encoding PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/imaging/probe.h"

namespace imaging {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<uint8_t[]> pixels;  // width * height * 4 bytes: R, G, B, A

  size_t Bytes() const { return size_t{width} * height * 4; }
  uint8_t* Row(uint32_t y) { return pixels.get() + size_t{y} * width * 4; }
  const uint8_t* Row(uint32_t y) const { return pixels.get() + size_t{y} * width * 4; }
};

// An image of that size with unset pixels; fails when the memory cannot be had.
base::Result<Image> NewImage(uint32_t width, uint32_t height);

// The scans a progressive JPEG may have; one with more fails to decode (each scan costs a pass
// over the whole image).
inline constexpr int kMaxJPEGScans = 100;

// Decodes the whole of `bytes` as the image `info` (its Probe) says it is; fails on damaged or
// truncated data, and when the pixels decoded are not of the probed size.
base::Result<Image> Decode(std::string_view bytes, const Info& info);
// Probes and decodes.
base::Result<Image> Decode(std::string_view bytes);

// The image as a PNG at the default compression level: RGB when every pixel is opaque, else RGBA.
base::Result<std::string> EncodePNG(const Image& image);

}  // namespace imaging
