/*
 * Decodes a WebP file into a new RGBA Image. The header gives the size, Canvas supplies the image
 * for that size and info (its failure is returned as is), and libwebp decodes straight into its
 * pixels with a stride of width * 4.
 */
#include <webp/decode.h>

#include "core/imaging/image.h"
#include "core/imaging/internal/codecs.h"

namespace imaging::internal {

base::Result<Image> DecodeWebP(std::string_view bytes, const Info& info) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int width = 0, height = 0;
  if (!WebPGetInfo(data, bytes.size(), &width, &height) || width <= 0 || height <= 0) {
    return base::Fail(base::Code::kInvalid, "invalid WebP");
  }
  auto out = Canvas(static_cast<uint32_t>(width), static_cast<uint32_t>(height), info);
  if (!out) return out;
  if (WebPDecodeRGBAInto(data, bytes.size(), out->pixels.get(), out->Bytes(), width * 4) ==
      nullptr) {
    return base::Fail(base::Code::kInvalid, "invalid WebP");
  }
  return out;
}

}  // namespace imaging::internal
