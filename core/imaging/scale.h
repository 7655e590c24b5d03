// Resampling an image with a Catmull-Rom cubic kernel, and the size of a project image's
// thumbnail.
#pragma once

#include <cstdint>

#include "core/base/error.h"
#include "core/imaging/image.h"

namespace imaging {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// A thumbnail fits within these bounds.
inline constexpr uint32_t kThumbnailWidth = 320;
inline constexpr uint32_t kThumbnailHeight = 200;

// The thumbnail size of a width x height image: within 320 x 200, the aspect kept (rounding
// down, never below 1 pixel a side), never enlarged.
Size ThumbnailSize(uint32_t width, uint32_t height);

// `src` resampled to `size` (each side at least 1): a separable Catmull-Rom filter (support 2,
// widened by the reduction factor when shrinking) over alpha-premultiplied samples, clamped, and
// stored not premultiplied. The result replaces the canvas; nothing is blended.
base::Result<Image> Scale(const Image& src, Size size);

}  // namespace imaging
