// gzip streams in memory (RFC 1952 over zlib).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace base {

// `data` as one gzip member at `level` (1 fastest .. 9 smallest).
Result<std::string> Gzip(std::string_view data, int level);
// The content of gzip `data` (one or more members); refused when it would exceed `limit` bytes,
// is truncated, or fails its checksum.
Result<std::string> Gunzip(std::string_view data, size_t limit);

}  // namespace base
