// Image files from outside through the whole thumbnail path: the header probe, the decoder of
// the format it names, scaling and PNG encoding end with a verdict, and a decoded image has the
// size its header announced.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/imaging/image.h"
#include "core/imaging/probe.h"
#include "core/imaging/scale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto info = imaging::Probe(bytes);
  // Large canvases only cost memory here; the routes bound them before decoding.
  if (!info || info->width == 0 || info->height == 0 ||
      uint64_t{info->width} * info->height > (4u << 20)) {
    return 0;
  }
  auto image = imaging::Decode(bytes, *info);
  if (!image) return 0;
  if (image->width != info->width || image->height != info->height) __builtin_trap();
  auto thumb = imaging::Scale(*image, imaging::ThumbnailSize(info->width, info->height));
  if (!thumb || !imaging::EncodePNG(*thumb)) __builtin_trap();
  return 0;
}
