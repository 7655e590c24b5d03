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

// "invalid release pointer" when a folder name could leave the releases folder.
base::Status Check(const Pointer& p) {
  if (!safeDirectory(p.directory) || (!p.previous.empty() && !safeDirectory(p.previous))) {
    return base::Fail(std::string(kErrInvalidPointer));
  }
  return {};
}

}  // namespace

bool safeDirectory(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

base::Result<Pointer> ReadPointer(const platform::Paths& paths) {
  Pointer p;
  if (auto s = ReadPointer(paths, p); !s) return std::unexpected(std::move(s.error()));
  return p;
}

base::Status ReadPointer(const platform::Paths& paths, Pointer& out) {
  out = Pointer{};
  auto bytes = ReadWhole(paths.Data + "/" + std::string(kPointerFile));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto record = json::Parse(*bytes);
  if (!record) return std::unexpected(std::move(record.error()));
  return DecodePointer(*record, out);
}

base::Result<Pointer> DecodePointer(const json::Value& record) {
  Pointer p;
  if (auto s = DecodePointer(record, p); !s) return std::unexpected(std::move(s.error()));
  return p;
}

base::Status DecodePointer(const json::Value& record, Pointer& p) {
  p = Pointer{};
  // A null record, like a null member, leaves the fields empty.
  if (record.IsNull()) return Check(p);
  if (!record.IsObject()) return DecodeError("an object is required");
  // Every member of the right type is kept, so that a caller can still see a trial mark beside
  // a damaged field; the first failure is the result.
  base::Status result;
  for (auto [key, field] :
       {std::pair{"directory", &p.directory}, std::pair{"version", &p.version},
        std::pair{"previous", &p.previous}, std::pair{"previousVersion", &p.previousVersion},
        std::pair{"activatedAt", &p.activatedAt}}) {
    if (!json::ReadOptionalText(record.Find(key), *field) && result) {
      result = WrongType(key, "a string");
    }
  }
  if (const json::Value* v = record.Find("pendingHealth"); v != nullptr && !v->IsNull()) {
    if (v->IsBool()) {
      p.pendingHealth = v->AsBool();
    } else if (result) {
      result = WrongType("pendingHealth", "a boolean");
    }
  }
  if (!result) return result;
  return Check(p);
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
