#include "core/updates/pointer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/platform/file.h"

namespace updates {
namespace {

// The whole content of the file at `path`; errors read "<op> <path>: <reason>".
base::Result<std::string> ReadWhole(const std::string& path) {
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return base::FailSys("open " + path, errno);
  auto data = platform::ReadUpTo(f.fd(), std::numeric_limits<uint64_t>::max());
  if (!data) return base::FailSys("read " + path, data.error().sys);
  return data;
}

// A decoding failure of the pointer file.
std::unexpected<base::Error> DecodeError(std::string_view what) {
  std::string m("decode ");
  m.append(kPointerFile).append(": ").append(what);
  return base::Fail(std::move(m));
}

std::unexpected<base::Error> WrongType(std::string_view key, std::string_view want) {
  std::string what(1, '"');
  what.append(key).append("\" must be ").append(want);
  return DecodeError(what);
}

}  // namespace

bool safeDirectory(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

base::Result<Pointer> ReadPointer(const platform::Paths& paths) {
  auto bytes = ReadWhole(paths.Data + "/" + std::string(kPointerFile));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto record = json::Parse(*bytes);
  if (!record) return std::unexpected(std::move(record.error()));
  return DecodePointer(*record);
}

base::Result<Pointer> DecodePointer(const json::Value& record_value) {
  const json::Value* record = &record_value;

  Pointer p;
  // A null record, like a null member, leaves the fields empty.
  if (!record->IsNull()) {
    if (!record->IsObject()) return DecodeError("an object is required");
    for (auto [key, field] :
         {std::pair{"directory", &p.directory}, std::pair{"version", &p.version},
          std::pair{"previous", &p.previous}, std::pair{"previousVersion", &p.previousVersion},
          std::pair{"activatedAt", &p.activatedAt}}) {
      if (!json::ReadOptionalText(record->Find(key), *field)) return WrongType(key, "a string");
    }
    if (const json::Value* v = record->Find("pendingHealth"); v != nullptr && !v->IsNull()) {
      if (!v->IsBool()) return WrongType("pendingHealth", "a boolean");
      p.pendingHealth = v->AsBool();
    }
  }
  if (!safeDirectory(p.directory) || (!p.previous.empty() && !safeDirectory(p.previous))) {
    return base::Fail(std::string(kErrInvalidPointer));
  }
  return p;
}

std::string EncodePointer(const Pointer& p) {
  std::string out;
  json::Writer w(out, json::kIndented);
  w.BeginObject();
  w.Field("directory", p.directory);
  w.Field("version", p.version);
  if (!p.previous.empty()) w.Field("previous", p.previous);
  if (!p.previousVersion.empty()) w.Field("previousVersion", p.previousVersion);
  w.FieldBool("pendingHealth", p.pendingHealth);
  w.Field("activatedAt", p.activatedAt);
  w.EndObject();
  out += '\n';
  return out;
}

}  // namespace updates
