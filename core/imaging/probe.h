// What an image file is, read from its header alone: the format and the pixel size. Nothing past
// the header is decoded, so a huge image is judged before any memory is spent on its pixels.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.h"

namespace imaging {

enum class Format : uint8_t { kPNG, kJPEG, kWebP };

// The format's name: "png", "jpeg" or "webp".
std::string_view FormatName(Format f);

struct Info {
  Format format;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The failure of every image that is not a PNG, JPEG or WebP whose header reads.
inline constexpr std::string_view kErrUnknownImage = "not a PNG, JPEG or WebP image";

// Reads the header of `bytes`: a PNG (its IHDR, and PLTE for a palette image), a baseline,
// extended or progressive JPEG (up to its frame header), or a WebP (lossy, lossless or extended).
base::Result<Info> Probe(std::string_view bytes);

}  // namespace imaging
