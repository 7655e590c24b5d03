#include "core/compilerstore/compatibility.h"

#include <algorithm>
#include <optional>

#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/parse.h"

namespace compilerstore {
namespace {

// The driver section as the descriptor states it.
struct Driver {
  int64_t formatVersion = 0;
  std::string platform;
  std::optional<json::Value> hosts;  // an object, when given
};

// A whole number written without fraction or exponent; nullopt for anything else.
std::optional<int64_t> WholeNumber(const json::Value& v) {
  if (!v.IsNumber() || v.Form() != json::NumberForm::kText) return std::nullopt;
  return json::ParseInt64(v.NumberTextView());
}

// The Connector members of a descriptor have their stated types: a text, and an array of texts.
// Here and below, a member that is absent or null reads as not given.
bool ConnectorMembersReadable(const json::Value& doc) {
  const json::Value* minimum = json::NonNullMember(&doc, "minimumConnectorVersion");
  if (minimum != nullptr && !minimum->IsString()) return false;
  const json::Value* required = json::NonNullMember(&doc, "requiredConnectorCapabilities");
  if (required == nullptr) return true;
  if (!required->IsArray()) return false;
  return std::all_of(required->Arr().begin(), required->Arr().end(),
                     [](const json::Value& c) { return c.IsString() || c.IsNull(); });
}

// The driver section of a descriptor; nullopt when the descriptor is not JSON or a member read
// here has the wrong type.
std::optional<Driver> ReadDriver(std::string_view descriptor) {
  auto doc = json::Parse(descriptor);
  if (!doc) return std::nullopt;
  Driver d;
  if (doc->IsNull()) return d;
  if (!doc->IsObject() || !ConnectorMembersReadable(*doc)) return std::nullopt;
  const json::Value* managed = json::NonNullMember(&*doc, "managedQuenn");
  if (managed == nullptr) return d;
  if (!managed->IsObject()) return std::nullopt;
  const json::Value* driver = json::NonNullMember(managed, "driver");
  if (driver == nullptr) return d;
  if (!driver->IsObject()) return std::nullopt;
  if (const json::Value* f = json::NonNullMember(driver, "formatVersion")) {
    auto n = WholeNumber(*f);
    if (!n) return std::nullopt;
    d.formatVersion = *n;
  }
  if (const json::Value* p = json::NonNullMember(driver, "platform")) {
    if (!p->IsString()) return std::nullopt;
    d.platform = std::string(p->Str());
  }
  if (const json::Value* h = json::NonNullMember(driver, "hosts")) {
    if (!h->IsObject()) return std::nullopt;
    d.hosts = *h;
  }
  return d;
}

bool KnownPlatform(std::string_view p) { return p == kLinuxAMD64 || p == kWindowsAMD64; }

}  // namespace

HostCompatibility CompilerHostCompatibility(std::string_view descriptor, std::string_view host) {
  HostCompatibility c;
  c.hostPlatform = std::string(host);
  auto driver = ReadDriver(descriptor);
  if (!driver) return c;
  if (driver->formatVersion == 1) {
    if (driver->platform == kLinuxAMD64) c.platforms.emplace_back(kLinuxAMD64);
  } else if (driver->formatVersion == 2) {
    if (!driver->hosts || driver->hosts->Obj().size() != 2) return c;
    for (const json::Member& m : driver->hosts->Obj()) {
      // Each host names a known platform and carries an object of its own settings.
      if (!KnownPlatform(m.Key()) || !m.value.IsObject()) return c;
      c.platforms.emplace_back(m.Key());
    }
    std::sort(c.platforms.begin(), c.platforms.end());
  }
  auto has = [&](std::string_view p) {
    return std::find(c.platforms.begin(), c.platforms.end(), p) != c.platforms.end();
  };
  if (host.empty()) {
    c.supported = has(kLinuxAMD64) && has(kWindowsAMD64);
  } else if (KnownPlatform(host)) {
    c.supported = has(host);
  }
  return c;
}

void WriteHostCompatibility(json::Writer& w, const HostCompatibility& c) {
  w.BeginObject();
  w.Field("hostPlatform", c.hostPlatform);
  w.Key("platforms");
  w.BeginArray();
  for (const std::string& p : c.platforms) w.String(p);
  w.EndArray();
  w.FieldBool("supported", c.supported);
  if (!c.reason.empty()) w.Field("reason", c.reason);
  w.EndObject();
}

}  // namespace compilerstore
