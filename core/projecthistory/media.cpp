#include "core/projecthistory/media.h"

#include "core/json/parse.h"
#include "core/projecthistory/internal/scope.h"

namespace projecthistory {

base::Result<MediaSnapshot> decodeMediaSnapshot(std::string_view bytes) {
  auto v = json::Parse(bytes);
  if (!v) return std::unexpected(v.error());
  MediaSnapshot snapshot;
  json::Value files;
  const StrictMember members[] = {{"catalog", &snapshot.catalog}, {"files", &files}};
  if (auto s = readMembers(*v, members, false); !s) return std::unexpected(s.error());
  if (!snapshot.catalog.IsNull() && !snapshot.catalog.IsArray()) {
    return base::Fail("media catalog is not a list");
  }
  if (files.IsNull()) return snapshot;
  if (!files.IsObject()) return base::Fail("media files are not an object");
  for (const json::Member& m : files.Obj()) {
    File& file = snapshot.files[std::string(m.Key())];
    if (m.value.IsNull()) continue;
    const StrictMember fields[] = {{"bytes", &file.bytes}, {"sha256", &file.sha256}};
    if (auto s = readMembers(m.value, fields, false); !s) return std::unexpected(s.error());
  }
  return snapshot;
}

}  // namespace projecthistory
