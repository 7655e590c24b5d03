/*
 * Allocates image pixel memory without throwing, checks that decoded sizes match the probed
 * header, and dispatches Decode to the codec named by the probe; the one-argument Decode probes
 * first and passes a probe failure through unchanged.
 */
#include <new>

#include "core/imaging/image.h"
#include "core/imaging/internal/codecs.h"

namespace imaging {
namespace {

constexpr std::string_view kErrNoMemory = "not enough memory for the image";
constexpr std::string_view kErrSizeDiffers = "decoded image size differs from its header";

}  // namespace

base::Result<Image> NewImage(uint32_t width, uint32_t height) {
  Image image{width, height, nullptr};
  // The nothrow form yields null instead of throwing, so an allocation failure becomes a kLimit
  // failure.
  image.pixels.reset(new (std::nothrow) uint8_t[image.Bytes()]);
  if (image.pixels == nullptr) return base::Fail(base::Code::kLimit, std::string(kErrNoMemory));
  return image;
}

base::Result<Image> internal::Canvas(uint32_t width, uint32_t height, const Info& info) {
  // A decoder whose image size differs from the probed header fails here before allocating.
  if (width != info.width || height != info.height) {
    return base::Fail(base::Code::kInvalid, std::string(kErrSizeDiffers));
  }
  return NewImage(width, height);
}

base::Result<Image> Decode(std::string_view bytes, const Info& info) {
  switch (info.format) {
    case Format::kPNG:
      return internal::DecodePNG(bytes, info);
    case Format::kJPEG:
      return internal::DecodeJPEG(bytes, info);
    // Falling out of the switch means every value not handled above reaches the WebP decoder.
    case Format::kWebP:
      break;
  }
  return internal::DecodeWebP(bytes, info);
}

base::Result<Image> Decode(std::string_view bytes) {
  auto info = Probe(bytes);
  if (!info) return std::unexpected(std::move(info.error()));
  return Decode(bytes, *info);
}

}  // namespace imaging
