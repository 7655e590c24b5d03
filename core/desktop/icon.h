// The desktop program's icon: one 64 by 64 PNG image in an icon container, compiled into the
// program, and its pixels in the form the notification area takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace desktop {

inline constexpr char kErrIconContainer[] = "invalid icon container";

// The bytes of the program's icon container (vorn-ostrel.ico).
std::string_view IconFile();

// The PNG image that an icon container of one image holds.
base::Result<std::string_view> IconPNG(std::string_view container);

// A picture as a StatusNotifierItem carries it: ARGB32 pixels in network byte order, row after
// row.
struct Pixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::string argb;
};

// The pixels of the icon in `container`.
base::Result<Pixmap> IconPixmap(std::string_view container = IconFile());

}  // namespace desktop
