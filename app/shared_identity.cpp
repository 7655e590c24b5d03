/*
 * Returns the shared store's identity, creating it on first use: sharedIdentity reads the record
 * through readSharedIdentity and only when the file is missing (ENOENT) writes a new record with a
 * fresh UUID. Any other read failure is passed back unchanged.
 */
#include <cerrno>
#include <string>

#include "app/app.h"
#include "app/atomic_root.h"
#include "app/patterns.h"
#include "app/reply.h"
#include "core/base/random.h"
#include "core/json/parse.h"

namespace app {

base::Result<std::string> App::sharedIdentity() {
  if (!shared) {
    return std::unexpected(APIError(409, "shared_store_unavailable",
                                    "Cartella dei progetti collaborativi non configurata"));
  }
  auto id = readSharedIdentity();
  // Only a missing record leads to creating one, so a corrupt or unreadable record is reported
  // rather than overwritten.
  if (id || id.error().sys != ENOENT) return id;
  std::string fresh = base::NewUUID();
  json::Value record = json::Value::NewObject(2);
  record.Obj().Set("formatVersion", json::Value::Int(1));
  record.Obj().Set("id", json::Value::String(fresh));
  // When this write fails, the generated id is dropped and a later call makes a different one.
  if (auto s = atomicRootJSON(*shared, kSharedIdentityFile, record); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return fresh;
}

base::Result<std::string> App::readSharedIdentity() const {
  if (!shared) return base::Fail(std::string(kErrInvalidIdentity));
  auto bytes = readRecordBytes(*shared, kSharedIdentityFile, kSharedIdentityLimit);
  if (!bytes) {
    // A missing record keeps its ENOENT, so the start-up path can create it.
    base::Error e{std::string(kErrInvalidIdentity), bytes.error().sys == ENOENT ? ENOENT : 0, {}};
    return std::unexpected(std::move(e));
  }
  auto record = json::Parse(*bytes);
  const json::Value* id = record ? record->Find("id") : nullptr;
  // A record that does not parse, lacks "id", or holds a non-string or non-identifier id gets
  // kErrInvalidIdentity.
  if (id == nullptr || !id->IsString() || !IsIdentifier(id->Str())) {
    return base::Fail(std::string(kErrInvalidIdentity));
  }
  return std::string(id->Str());
}

}  // namespace app
