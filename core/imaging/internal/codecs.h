// The decoders of each format, behind Decode.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/imaging/image.h"

namespace imaging::internal {

base::Result<Image> DecodePNG(std::string_view bytes);
base::Result<Image> DecodeJPEG(std::string_view bytes);
base::Result<Image> DecodeWebP(std::string_view bytes);

}  // namespace imaging::internal
