/*
 * Judges a compiler descriptor's JSON for host and Connector compatibility. ReadDriver reads the
 * few members used here into a Driver, and a member of the wrong type makes the whole descriptor
 * unreadable. HostVerdict turns the format version into a sorted list of supported platforms and a
 * verdict for the asked host. CompilerConnectorCompatibility then checks the minimum Connector
 * version, the required capabilities and the Windows qualified-host rule, stopping at the first
 * unmet one. Connector versions are parsed into three numbers and compared as numbers.
 */
#include "core/compilerstore/compatibility.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/parse.h"

namespace compilerstore {
namespace {

// The members of a descriptor read here: the driver section and the Connector requirements.
struct Driver {
  // Zero is the value when no format is given, and it matches neither known format, so such a
  // descriptor supports no platform.
  int64_t formatVersion = 0;
  std::string platform;
  std::optional<json::Value> hosts;  // an object, when given
  std::string minimumConnectorVersion;
  std::vector<std::string> requiredCapabilities;
  bool compiledPresentation = false;
};

// A whole number written without fraction or exponent; nullopt for anything else.
std::optional<int64_t> WholeNumber(const json::Value& v) {
  // Any number form other than kText is refused, which makes a formatVersion written that way
  // unreadable.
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
  // Null elements are allowed in the capability array; only other non-text types make it
  // unreadable.
  return std::all_of(required->Arr().begin(), required->Arr().end(),
                     [](const json::Value& c) { return c.IsString() || c.IsNull(); });
}

// The driver section of a descriptor; nullopt when the descriptor is not JSON or a member read
// here has the wrong type.
std::optional<Driver> ReadDriver(std::string_view descriptor) {
  auto doc = json::Parse(descriptor);
  if (!doc) return std::nullopt;
  Driver d;
  // A JSON null document reads as a driver with nothing given. It is readable but supports no
  // platform, as does a descriptor without managedQuenn.
  if (doc->IsNull()) return d;
  if (!doc->IsObject() || !ConnectorMembersReadable(*doc)) return std::nullopt;
  d.minimumConnectorVersion = json::TextMember(*doc, "minimumConnectorVersion");
  if (const json::Value* required = json::NonNullMember(&*doc, "requiredConnectorCapabilities")) {
    for (const json::Value& c : required->Arr())
      d.requiredCapabilities.emplace_back(json::TextOf(&c));
  }
  const json::Value* managed = json::NonNullMember(&*doc, "managedQuenn");
  if (managed == nullptr) return d;
  if (!managed->IsObject()) return std::nullopt;
  // Any non-null compiledPresentation turns the flag on, whatever its value.
  d.compiledPresentation = json::NonNullMember(managed, "compiledPresentation") != nullptr;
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

// One part of a Connector version: decimal digits without a leading zero, at most 2^32-1.
std::optional<uint32_t> ConnectorPart(std::string_view p) {
  // Ten digits are the most that can fit 4294967295, and longer text is refused up front, so n
  // cannot overflow its 64 bits. For example, "4294967296" passes the length check but fails the
  // range check.
  if (p.empty() || p.size() > 10 || (p.size() > 1 && p[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::optional<std::array<uint32_t, 3>> ConnectorVersion(std::string_view v) {
  std::array<uint32_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = v.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = ConnectorPart(v.substr(0, dot));
    if (!n) return std::nullopt;
    out[i] = *n;
    v = i < 2 ? v.substr(dot + 1) : std::string_view();
  }
  return out;
}

bool Declares(const std::vector<std::string>& capabilities, std::string_view name) {
  return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
}

// The host verdict on a descriptor already read (nullopt: unreadable).
HostCompatibility HostVerdict(const std::optional<Driver>& driver, std::string_view host) {
  HostCompatibility c;
  c.hostPlatform = std::string(host);
  if (!driver) return c;
  // Format 1 supports only linux-amd64, and only when its platform names it. Format 2 needs
  // exactly two hosts, each a known platform with an object value, so a valid one names both
  // platforms.
  if (driver->formatVersion == 1) {
    if (driver->platform == kLinuxAMD64) c.platforms.emplace_back(kLinuxAMD64);
  } else if (driver->formatVersion == 2) {
    if (!driver->hosts || driver->hosts->Obj().size() != 2) return c;
    for (const json::Member& m : driver->hosts->Obj()) {
      // Each host names a known platform and carries an object of its own settings.
      if (!KnownPlatform(m.Key()) || !m.value.IsObject()) return c;
      c.platforms.emplace_back(m.Key());
    }
    // Sorting gives the ascending byte order the platforms list promises, whatever order the hosts
    // were written in.
    std::sort(c.platforms.begin(), c.platforms.end());
  }
  auto has = [&](std::string_view p) {
    return std::find(c.platforms.begin(), c.platforms.end(), p) != c.platforms.end();
  };
  // An empty host asks for both platforms. An unknown host name is never supported, though the
  // platforms are still reported.
  if (host.empty()) {
    c.supported = has(kLinuxAMD64) && has(kWindowsAMD64);
  } else if (KnownPlatform(host)) {
    c.supported = has(host);
  }
  return c;
}

}  // namespace

HostCompatibility CompilerHostCompatibility(std::string_view descriptor, std::string_view host) {
  return HostVerdict(ReadDriver(descriptor), host);
}

HostCompatibility CompilerConnectorCompatibility(std::string_view descriptor, std::string_view host,
                                                 std::string_view connector_version,
                                                 const std::vector<std::string>& capabilities) {
  const auto driver = ReadDriver(descriptor);
  HostCompatibility c = HostVerdict(driver, host);
  // A supported host verdict implies the descriptor was read, and the dereferences of driver below
  // rely on that.
  if (!c.supported) return c;
  const std::string& minimum = driver->minimumConnectorVersion;
  // A minimum that is not three plain numbers makes connectorAtLeast false, so such a descriptor
  // is unsupported for every Connector.
  if (!minimum.empty() && !connectorAtLeast(connector_version, minimum)) {
    c.supported = false;
    c.reason =
        std::string(kReasonConnectorVersion) + minimum + std::string(kReasonConnectorVersionEnd);
    return c;
  }
  for (const std::string& name : driver->requiredCapabilities) {
    // An empty required name is never counted as declared, so it makes the verdict unsupported.
    if (name.empty() || !Declares(capabilities, name)) {
      c.supported = false;
      c.reason = std::string(kReasonCapability) + name;
      return c;
    }
  }
  // The qualified-host rule applies only to Windows, and only when the descriptor asks for
  // compiled presentation.
  if (host == kWindowsAMD64 && driver->compiledPresentation &&
      !QualifiedWindowsConnector(host, connector_version, capabilities)) {
    c.supported = false;
    c.reason = std::string(kReasonQualifiedHost);
  }
  return c;
}

bool connectorAtLeast(std::string_view version, std::string_view minimum) {
  auto v = ConnectorVersion(version), m = ConnectorVersion(minimum);
  // std::array compares part by part as numbers, so 0.42.29 is at least 0.42.3 even though it
  // sorts before it as text.
  return v && m && *v >= *m;
}

bool QualifiedWindowsConnector(std::string_view host, std::string_view connector_version,
                               const std::vector<std::string>& capabilities) {
  return host == kWindowsAMD64 && connectorAtLeast(connector_version, kQualifiedConnector) &&
         Declares(capabilities, kQualifiedHostCapability);
}

void WriteHostCompatibility(json::Writer& w, const HostCompatibility& c) {
  w.BeginObject();
  w.Field("hostPlatform", c.hostPlatform);
  w.Key("platforms");
  w.BeginArray();
  for (const std::string& p : c.platforms) w.String(p);
  w.EndArray();
  w.FieldBool("supported", c.supported);
  // A verdict without a reason is written with only the other three keys.
  if (!c.reason.empty()) w.Field("reason", c.reason);
  w.EndObject();
}

}  // namespace compilerstore
