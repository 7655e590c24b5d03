#include "core/desktop/icon.h"

#include "core/imaging/image.h"

namespace desktop {

// The icon's bytes, generated from vorn-ostrel.ico by the build.
extern const unsigned char kIconBytes[];
extern const size_t kIconSize;

namespace {

uint32_t Little(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::string_view IconFile() {
  return std::string_view(reinterpret_cast<const char*>(kIconBytes), kIconSize);
}

base::Result<std::string_view> IconPNG(std::string_view c) {
  // A header (reserved 0, type 1 for icons, one image) and one 16-byte directory entry whose
  // image lies inside the file and is a PNG.
  constexpr size_t kHead = 6, kEntry = 16;
  if (c.size() < kHead + kEntry || Little(c, 0, 2) != 0 || Little(c, 2, 2) != 1 ||
      Little(c, 4, 2) != 1) {
    return base::Fail(base::Code::kInvalid, kErrIconContainer);
  }
  const uint64_t bytes = Little(c, kHead + 8, 4), offset = Little(c, kHead + 12, 4);
  if (offset < kHead + kEntry || offset + bytes > c.size() ||
      !c.substr(offset, bytes).starts_with("\x89PNG\r\n\x1a\n")) {
    return base::Fail(base::Code::kInvalid, kErrIconContainer);
  }
  return c.substr(offset, bytes);
}

base::Result<Pixmap> IconPixmap(std::string_view container) {
  auto png = IconPNG(container);
  if (!png) return std::unexpected(png.error());
  auto image = imaging::Decode(*png);
  if (!image) return std::unexpected(image.error());
  Pixmap p{static_cast<int32_t>(image->width), static_cast<int32_t>(image->height), {}};
  p.argb.resize(image->Bytes());
  const uint8_t* in = image->pixels.get();
  for (size_t i = 0; i < image->Bytes(); i += 4) {
    p.argb[i] = static_cast<char>(in[i + 3]);
    p.argb[i + 1] = static_cast<char>(in[i]);
    p.argb[i + 2] = static_cast<char>(in[i + 1]);
    p.argb[i + 3] = static_cast<char>(in[i + 2]);
  }
  return p;
}

}  // namespace desktop
