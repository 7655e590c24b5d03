// Media snapshots: the images a revision retains, as "media.json" lists them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace projecthistory {

// One retained file: its size and the lower-case hexadecimal SHA-256 of its content.
struct File {
  int64_t bytes = 0;
  std::string sha256;
};

// The image catalog of a revision and every file it names, by "media/<name>".
struct MediaSnapshot {
  json::Value catalog;
  std::map<std::string, File> files;
};

// The snapshot written as `bytes`; members other than "catalog" and "files" are ignored.
base::Result<MediaSnapshot> decodeMediaSnapshot(std::string_view bytes);

}  // namespace projecthistory
