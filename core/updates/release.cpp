/*
 * Decodes, checks and re-encodes signed release records for the updater. Manager::Verify is the
 * entry point: it parses the envelope and checks the RSA-SHA256 signature over the payload. Only
 * then does it decode the payload through DecodeRelease and DecodeContracts, and it then judges
 * scope, per-component contracts, metadata and host compatibility before comparing versions with
 * newer. ServerHost and WindowsHost fill host capability records for the running Linux machine and
 * for a fixed Windows amd64 host. Write emits a Release with its keys in the order DecodeRelease
 * reads them.
 */
#include "core/updates/release.h"

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <set>

#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/base/pattern.h"
#include "core/json/parse.h"
#include "core/updates/envelope.h"
#include "core/updates/manager.h"
#include "lib/selfupdate/fields.h"

namespace updates {
namespace {

// These are inclusive upper bounds, one on a contract binary's declared size and one on the
// archive size in info.size; both sizes must also be at least 1.
constexpr int64_t kMaxBinarySize = 134217728;
constexpr int64_t kMaxArchiveSize = 209715200;
// A manager contract may list at most this many features.
constexpr size_t kMaxManagerFeatures = 16;
// Connector and ostrel contracts must both name exactly this folder.
constexpr std::string_view kBundleDirectory = "Application";
constexpr std::string_view kManagerComponent = "runtime-manager";
constexpr std::string_view kConnectorComponent = "connector";
constexpr std::string_view kOstrelComponent = "ostrel";

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

bool ValidBinary(std::string_view sha256, int64_t size) {
  return base::IsSha256Hex(sha256) && size >= 1 && size <= kMaxBinarySize;
}

// One signed integer of a version, from `pos`; nullopt when none stands there.
std::optional<int64_t> VersionNumber(std::string_view s, size_t& pos) {
  bool negative = false;
  // A leading sign is consumed here and applied after parsing, and from_chars then reads the
  // digits and moves pos past them. For example, "-4.1" yields -4 with pos left at the dot.
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), n);
  if (ec != std::errc()) return std::nullopt;
  pos = static_cast<size_t>(end - s.data());
  return negative ? -n : n;
}

// Reads exactly three dot-separated integers from the start of the string. Anything after the
// third is not examined, so "1.2.3-rc" reads as {1, 2, 3}, while "1.2" and "1..3" give nullopt.
std::optional<std::array<int64_t, 3>> ReadVersion(std::string_view s) {
  std::array<int64_t, 3> v{};
  size_t pos = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
    }
    auto n = VersionNumber(s, pos);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return v;
}

// Writes `key` followed by an array of the strings in list order; an empty list gives an empty
// array.
void WriteTexts(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  w.Key(key);
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

// Each of the manager, connector and ostrel objects, when present, is read into its own contract
// through a nested Fields. A contract is stored in r only after its Done succeeds, and the first
// failure skips the remaining objects.
base::Status DecodeContracts(selfupdate::Fields& f, Release& r) {
  if (const json::Value* m = f.Object("manager")) {
    selfupdate::Fields c("manager", *m);
    ManagerContract x;
    c.Int("protocol", x.protocol);
    c.Int("stateSchema", x.stateSchema);
    c.Ints("readableStateSchemas", x.readableStateSchemas);
    c.Text("binarySha256", x.binarySha256);
    c.Int("binarySize", x.binarySize);
    c.Texts("features", x.features);
    if (auto s = c.Done(); !s) return s;
    r.manager = std::move(x);
  }
  if (const json::Value* m = f.Object("connector")) {
    selfupdate::Fields c("connector", *m);
    ConnectorContract x;
    c.Int("protocol", x.protocol);
    c.Text("directory", x.directory);
    c.Text("inventorySha256", x.inventorySha256);
    c.Text("hostSha256", x.hostSha256);
    c.Text("binarySha256", x.binarySha256);
    c.Int("binarySize", x.binarySize);
    if (auto s = c.Done(); !s) return s;
    r.connector = std::move(x);
  }
  if (const json::Value* m = f.Object("ostrel")) {
    selfupdate::Fields c("ostrel", *m);
    OstrelContract x;
    c.Int("protocol", x.protocol);
    c.Text("directory", x.directory);
    c.Text("inventorySha256", x.inventorySha256);
    c.Text("binarySha256", x.binarySha256);
    c.Int("binarySize", x.binarySize);
    if (auto s = c.Done(); !s) return s;
    r.ostrel = std::move(x);
  }
  return {};
}

// Steps of Verify after decoding that judge the record's own contracts.
base::Status CheckContracts(const Release& r) {
  // A manager release needs a manager contract with protocol 1, state schema 1, readable schemas
  // exactly [1], a valid binary and valid features. Any other component must carry no manager
  // contract.
  if (r.component == kManagerComponent) {
    const auto& m = r.manager;
    if (!m || m->protocol != 1 || m->stateSchema != 1 || m->readableStateSchemas.size() != 1 ||
        m->readableStateSchemas[0] != 1) {
      return Refuse(kErrManagerContract);
    }
    if (!ValidBinary(m->binarySha256, m->binarySize)) return Refuse(kErrManagerBinary);
    if (!managerFeaturesValid(m->features)) return Refuse(kErrManagerFeatures);
  } else if (r.manager) {
    return Refuse(kErrForeignManager);
  }
  // A connector contract is allowed only on a connector release, and there it must pass
  // validConnectorContract.
  if (r.connector && (r.component != kConnectorComponent || !validConnectorContract(r.connector))) {
    return Refuse(kErrConnectorContract);
  }
  // The ostrel component must carry a valid ostrel contract, and every other component must carry
  // none.
  if ((r.component == kOstrelComponent && !validOstrelContract(r.ostrel)) ||
      (r.component != kOstrelComponent && r.ostrel)) {
    return Refuse(kErrOstrelContract);
  }
  return {};
}

}  // namespace

// Compares the three numbers in order, so "1.10.0" is newer than "1.9.5" because 10 > 9. Equal
// versions, or either one unreadable, give false.
bool newer(std::string_view candidate, std::string_view current) {
  auto a = ReadVersion(candidate), b = ReadVersion(current);
  if (!a || !b) return false;
  return *a > *b;
}

// For example, ["software-update-v1"] alone fails for lacking software-boot-recovery-v1. Listing
// any name twice fails at the set insert, even when both required names are present.
bool managerFeaturesValid(const std::vector<std::string>& features) {
  if (features.size() > kMaxManagerFeatures) return false;
  // Each name must be 1 to 64 characters of lowercase letters, digits and hyphens.
  static const RE2& name = base::MustCompile("^[a-z0-9-]{1,64}$");
  std::set<std::string_view> seen;
  for (const std::string& f : features) {
    if (!RE2::FullMatch(f, name) || !seen.insert(f).second) return false;
  }
  return seen.contains("software-update-v1") && seen.contains("software-boot-recovery-v1");
}

bool validConnectorContract(const std::optional<ConnectorContract>& c) {
  return c && c->protocol == 1 && c->directory == kBundleDirectory &&
         base::IsSha256Hex(c->inventorySha256) && base::IsSha256Hex(c->hostSha256) &&
         ValidBinary(c->binarySha256, c->binarySize);
}

bool validOstrelContract(const std::optional<OstrelContract>& c) {
  return c && c->protocol == 1 && c->directory == kBundleDirectory &&
         base::IsSha256Hex(c->inventorySha256) && ValidBinary(c->binarySha256, c->binarySize);
}

// Maps kernel machine names to release architecture names. armv6l and armv7l both become "arm",
// and an unlisted name such as "riscv64" passes through unchanged.
std::string ReleaseArch(std::string_view machine) {
  if (machine == "x86_64") return "amd64";
  if (machine == "aarch64") return "arm64";
  if (machine == "armv6l" || machine == "armv7l") return "arm";
  return std::string(machine);
}

selfupdate::HostCapabilities ServerHost() {
  selfupdate::HostCapabilities h;
  h.OS = "linux";
  struct utsname u;
  // When uname fails, Arch stays empty.
  if (::uname(&u) == 0) h.Arch = ReleaseArch(u.machine);
  h.Variant = "quenn";
  h.LibcFamily = "glibc";
  // The libc version is the one running, read at call time.
  h.LibcVersion = ::gnu_get_libc_version();
  h.UpdateGuardProtocol = 1;
  return h;
}

selfupdate::HostCapabilities WindowsHost() {
  selfupdate::HostCapabilities h;
  h.OS = "windows";
  h.Arch = "amd64";
  h.Variant = "quenn";
  h.UpdateGuardProtocol = 1;
  return h;
}

// Parse errors are returned first. The nested info object then goes through selfupdate::Decode and
// the contracts through DecodeContracts, and only after that does the top-level Fields report
// through Done.
base::Result<Release> DecodeRelease(std::string_view payload) {
  auto doc = json::Parse(payload);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Release r;
  selfupdate::Fields f("release", *doc);
  f.Int("schema", r.schema);
  f.Text("product", r.product);
  f.Text("component", r.component);
  f.Text("platform", r.platform);
  f.Text("artifact", r.artifact);
  f.Bool("authenticode", r.authenticode);
  if (const json::Value* info = f.Object("info")) {
    if (auto s = selfupdate::Decode(*info, r.info); !s) return std::unexpected(s.error());
  }
  if (auto s = DecodeContracts(f, r); !s) return std::unexpected(s.error());
  if (auto s = f.Done(); !s) return std::unexpected(s.error());
  return r;
}

// Always writes info, and writes each contract only when present, keeping the key order
// DecodeRelease reads.
void Write(json::Writer& w, const Release& r) {
  w.BeginObject();
  w.FieldInt("schema", r.schema);
  w.Field("product", r.product);
  w.Field("component", r.component);
  w.Field("platform", r.platform);
  w.Field("artifact", r.artifact);
  w.FieldBool("authenticode", r.authenticode);
  w.Key("info");
  selfupdate::Write(w, r.info);
  if (const auto& m = r.manager) {
    w.Key("manager");
    w.BeginObject();
    w.FieldInt("protocol", m->protocol);
    w.FieldInt("stateSchema", m->stateSchema);
    w.Key("readableStateSchemas");
    w.BeginArray();
    for (int64_t s : m->readableStateSchemas) w.Int(s);
    w.EndArray();
    w.Field("binarySha256", m->binarySha256);
    w.FieldInt("binarySize", m->binarySize);
    WriteTexts(w, "features", m->features);
    w.EndObject();
  }
  if (const auto& c = r.connector) {
    w.Key("connector");
    w.BeginObject();
    w.FieldInt("protocol", c->protocol);
    w.Field("directory", c->directory);
    w.Field("inventorySha256", c->inventorySha256);
    w.Field("hostSha256", c->hostSha256);
    w.Field("binarySha256", c->binarySha256);
    w.FieldInt("binarySize", c->binarySize);
    w.EndObject();
  }
  if (const auto& o = r.ostrel) {
    w.Key("ostrel");
    w.BeginObject();
    w.FieldInt("protocol", o->protocol);
    w.Field("directory", o->directory);
    w.Field("inventorySha256", o->inventorySha256);
    w.Field("binarySha256", o->binarySha256);
    w.FieldInt("binarySize", o->binarySize);
    w.EndObject();
  }
  w.EndObject();
}

base::Result<Release> Manager::Verify(std::string_view data) const {
  auto envelope = ParseEnvelope(data);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  // The signature is checked over the raw payload before anything in it is decoded, so no field of
  // an unverified payload is acted on.
  auto key = PublicKey(source_.PublicKey);
  if (!key) return std::unexpected(std::move(key.error()));
  auto signature = base::Base64Decode(envelope->signature);
  if (!signature) return std::unexpected(std::move(signature.error()));
  if (!base::VerifyRSASHA256(*key, envelope->payload, *signature)) {
    return Refuse(kErrSignatureInvalid);
  }
  auto r = DecodeRelease(envelope->payload);
  if (!r) return r;
  // The platform must equal OS and Arch joined by a hyphen; for example, "linux-amd64" when
  // Host.OS is "linux" and Host.Arch is "amd64".
  if (r->schema != 1 || r->product != kProduct || r->component != source_.Component ||
      r->platform != source_.Host.OS + "-" + source_.Host.Arch) {
    return Refuse(kErrScope);
  }
  if (auto s = CheckContracts(*r); !s) return std::unexpected(s.error());
  const selfupdate::Info& info = r->info;
  // The version must be three plain digit groups, which is stricter than ReadVersion. The artifact
  // must be a .zip name that starts with a letter or digit.
  static const RE2& version = base::MustCompile(R"(^[0-9]+\.[0-9]+\.[0-9]+$)");
  static const RE2& artifact = base::MustCompile(R"(^[a-zA-Z0-9][a-zA-Z0-9_.-]*\.zip$)");
  if (!RE2::FullMatch(info.version, version) || !RE2::FullMatch(r->artifact, artifact) ||
      info.size < 1 || info.size > kMaxArchiveSize || info.sha256.size() != 32 ||
      info.signature.empty()) {
    return Refuse(kErrMetadata);
  }
  const selfupdate::CompatibilityPolicy policy{source_.Host, true};
  if (auto s = info.CheckCompatibility(&policy); !s) return std::unexpected(s.error());
  // Only a strictly newer version is returned. The Windows authenticode requirement is checked
  // only in that case, and the untouched envelope is kept on the release.
  if (newer(info.version, source_.Version)) {
    if (source_.Host.OS == "windows" && !r->authenticode && !source_.AllowUnsignedWindowsTest) {
      return Refuse(kErrNoAuthenticode);
    }
    r->envelope = std::string(data);
    return r;
  }
  // An older version is refused as a downgrade, while an equal or unreadable one ends in
  // kErrNoNewerRelease carrying ErrNoNewerRelease, so the two outcomes stay distinct.
  if (newer(source_.Version, info.version)) return Refuse(kErrDowngrade);
  return base::FailWith(kErrNoNewerRelease, ErrNoNewerRelease{});
}

}  // namespace updates
