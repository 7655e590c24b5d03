#include <cerrno>
#include <string>

#include "app/app.h"
#include "app/atomic_root.h"
#include "app/patterns.h"
#include "app/reply.h"
#include "core/base/random.h"
#include "core/json/parse.h"

namespace app {
namespace {

constexpr std::string_view kIdentityFile = "instance.json";
constexpr int64_t kIdentityLimit = 4096;

}  // namespace

base::Result<std::string> App::sharedIdentity() {
  if (!shared) {
    return std::unexpected(APIError(409, "shared_store_unavailable",
                                    "Cartella dei progetti collaborativi non configurata"));
  }
  auto bytes = readRecordBytes(*shared, kIdentityFile, kIdentityLimit);
  if (!bytes) {
    if (bytes.error().sys != ENOENT) return base::Fail(std::string(kErrInvalidIdentity));
    std::string id = base::NewUUID();
    json::Value record = json::Value::NewObject(2);
    record.Obj().Set("formatVersion", json::Value::Int(1));
    record.Obj().Set("id", json::Value::String(id));
    if (auto s = atomicRootJSON(*shared, kIdentityFile, record); !s) {
      return std::unexpected(std::move(s.error()));
    }
    return id;
  }
  auto record = json::Parse(*bytes);
  const json::Value* id = record ? record->Find("id") : nullptr;
  if (id == nullptr || !id->IsString() || !IsIdentifier(id->Str())) {
    return base::Fail(std::string(kErrInvalidIdentity));
  }
  return std::string(id->Str());
}

}  // namespace app
