#include <png.h>

#include <string>

#include "core/imaging/image.h"
#include "core/imaging/internal/codecs.h"

namespace imaging {
namespace {

// Ends a simplified-API image whatever happened to it.
struct PNGImage {
  png_image image{};
  PNGImage() { image.version = PNG_IMAGE_VERSION; }
  ~PNGImage() { png_image_free(&image); }
  PNGImage(const PNGImage&) = delete;
  PNGImage& operator=(const PNGImage&) = delete;
  std::unexpected<base::Error> Failure(std::string_view what) const {
    return base::Fail(base::Code::kInvalid, std::string(what) + ": " + image.message);
  }
};

bool Opaque(const Image& image) {
  const uint8_t* p = image.pixels.get();
  for (size_t i = 3; i < image.Bytes(); i += 4) {
    if (p[i] != 255) return false;
  }
  return true;
}

}  // namespace

namespace internal {

base::Result<Image> DecodePNG(std::string_view bytes, const Info& info) {
  PNGImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
    return png.Failure("invalid PNG");
  }
  png.image.format = PNG_FORMAT_RGBA;
  // 16-bit samples without colour-space chunks are sRGB like 8-bit ones, as viewers show them;
  // libpng would take them for linear light and brighten them.
  png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  auto out = Canvas(png.image.width, png.image.height, info);
  if (!out) return out;
  if (!png_image_finish_read(&png.image, nullptr, out->pixels.get(), 0, nullptr)) {
    return png.Failure("invalid PNG");
  }
  return out;
}

}  // namespace internal

base::Result<std::string> EncodePNG(const Image& image) {
  PNGImage png;
  png.image.width = image.width;
  png.image.height = image.height;
  const uint8_t* pixels = image.pixels.get();
  std::unique_ptr<uint8_t[]> rgb;
  if (Opaque(image)) {
    // Without alpha the file is a quarter smaller.
    png.image.format = PNG_FORMAT_RGB;
    const size_t n = size_t{image.width} * image.height;
    rgb.reset(new (std::nothrow) uint8_t[n * 3]);
    if (rgb == nullptr) return base::Fail(base::Code::kLimit, "not enough memory for the PNG");
    for (size_t i = 0; i < n; ++i) {
      rgb[i * 3] = pixels[i * 4];
      rgb[i * 3 + 1] = pixels[i * 4 + 1];
      rgb[i * 3 + 2] = pixels[i * 4 + 2];
    }
    pixels = rgb.get();
  } else {
    png.image.format = PNG_FORMAT_RGBA;
  }
  // Room for the worst case, so the image is compressed once.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png.image);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, pixels, 0, nullptr)) {
    return png.Failure("PNG encoding failed");
  }
  out.resize(size);
  return out;
}

}  // namespace imaging
