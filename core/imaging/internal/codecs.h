// The decoders of each format, behind Decode.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/imaging/image.h"

namespace imaging::internal {

// Each decoder takes the size its stream declares only when it is the probed one, before
// allocating: a stream can declare another size than the header the probe read.
base::Result<Image> DecodePNG(std::string_view bytes, const Info& info);
base::Result<Image> DecodeJPEG(std::string_view bytes, const Info& info);
base::Result<Image> DecodeWebP(std::string_view bytes, const Info& info);

// A new image of the size a decoder found; fails when it is not the probed size.
base::Result<Image> Canvas(uint32_t width, uint32_t height, const Info& info);

}  // namespace imaging::internal
