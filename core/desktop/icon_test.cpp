/*
 * Checks the icon compiled into the program: its container yields a 64 by 64 PNG, and IconPixmap
 * moves each RGBA pixel to ARGB. Damaged copies of the container are each refused with
 * kErrIconContainer.
 */
#include "core/desktop/icon.h"

#include <gtest/gtest.h>

#include "core/imaging/image.h"

namespace desktop {
namespace {

TEST(Icon, OneSixtyFourPixelPNGInItsContainer) {
  // 1044 ties the test to the icon the build embeds; a new icon file changes this number.
  EXPECT_EQ(IconFile().size(), 1044u);
  auto png = IconPNG(IconFile());
  ASSERT_TRUE(png.has_value()) << png.error().What();
  auto image = imaging::Decode(*png);
  ASSERT_TRUE(image.has_value()) << image.error().What();
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 64u);
  auto pixmap = IconPixmap();
  ASSERT_TRUE(pixmap.has_value()) << pixmap.error().What();
  ASSERT_EQ(pixmap->argb.size(), image->Bytes());
  // Alpha moves to the front of each pixel.
  for (size_t i = 0; i < image->Bytes(); i += 4) {
    const uint8_t* rgba = image->pixels.get() + i;
    ASSERT_EQ(std::string(pixmap->argb, i, 4),
              std::string({char(rgba[3]), char(rgba[0]), char(rgba[1]), char(rgba[2])}));
  }
}

TEST(Icon, DamagedContainersAreRefused) {
  const std::string good(IconFile());
  // Copies the good container and changes one byte, so each case differs from a valid file in one
  // place only.
  auto with = [&](size_t at, char byte) {
    std::string c = good;
    c[at] = byte;
    return c;
  };
  struct Case {
    const char* what;
    std::string container;
  };
  // Byte 2 is the type field and byte 4 the image count of the 6-byte header. Byte 14 lies in the
  // size field (6 + 8), and byte 18 is the low byte of the offset field (6 + 12).
  const Case cases[] = {
      {"empty", ""},
      {"cursor type", with(2, 2)},
      {"two images", with(4, 2)},
      {"image past the end", with(14, char(0xff))},
      {"offset inside the directory", with(18, 4)},
      {"not a PNG", with(22, 'X')},
      {"truncated", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto png = IconPNG(c.container);
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error().What(), kErrIconContainer);
  }
}

}  // namespace
}  // namespace desktop
