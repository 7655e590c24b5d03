/*
 * Checks release compatibility requirements against a host and converts the records to and from
 * JSON. Check walks the requirements in a fixed order and returns the first unmet one through
 * Incompatible, which prefixes kErrIncompatible and attaches the ErrIncompatible payload. Version
 * requirements use compareNumericVersion, which is built on DigitRuns and CompareRun. Decode reads
 * records through Fields, using a nested Fields for libc and a recursive Decode for compatibility.
 * Write emits members in field order and leaves out the optional ones that are empty.
 */
#include "lib/selfupdate/selfupdate.h"

#include <cctype>
#include <string>

#include "core/base/text.h"
#include "lib/selfupdate/fields.h"

namespace selfupdate {
namespace {

std::unexpected<base::Error> Incompatible(std::string_view what) {
  std::string m(kErrIncompatible);
  m.append(": ").append(what);
  return base::FailWith(std::move(m), ErrIncompatible{});
}

bool Blank(std::string_view s) { return base::TrimSpace(s).empty(); }

// The maximal runs of decimal digits of `s`, without their leading zeros.
std::vector<std::string_view> DigitRuns(std::string_view s) {
  std::vector<std::string_view> runs;
  for (size_t i = 0; i < s.size();) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    std::string_view run = s.substr(i, end - i);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    runs.push_back(run);
    i = end;
  }
  return runs;
}

// Compares two digit runs without leading zeros as integers of any length.
int CompareRun(std::string_view a, std::string_view b) {
  // Without leading zeros a longer run is the larger number, and runs of equal length compare
  // digit by digit as text, so runs beyond int64 still work. For example, "10" beats "9" on
  // length, and "36" beats "31" as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compareNumericVersion(std::string_view a, std::string_view b) {
  const auto ra = DigitRuns(a), rb = DigitRuns(b);
  // The shorter list is padded with "0" runs. "1.2" vs "1.10" gives runs 1,2 and 1,10; since 2 is
  // shorter than 10, the result is -1. "2.31" vs "2.31.0" compares the missing run as "0" and
  // returns 0.
  for (size_t i = 0; i < std::max(ra.size(), rb.size()); ++i) {
    const std::string_view x = i < ra.size() ? ra[i] : "0";
    const std::string_view y = i < rb.size() ? rb[i] : "0";
    if (int c = CompareRun(x, y); c != 0) return c;
  }
  return 0;
}

bool sameOptionalValue(std::string_view required, std::string_view actual) {
  const std::string want = base::ToLowerUnicode(base::TrimSpace(required));
  // A requirement that trims to nothing, such as " ", imposes nothing.
  if (want.empty()) return true;
  return want == base::ToLowerUnicode(base::TrimSpace(actual));
}

base::Status Compatibility::Check(const HostCapabilities& host) const {
  if (schema != 1) {
    return Incompatible("unsupported compatibility schema " + std::to_string(schema));
  }
  struct Rule {
    const std::string& want;
    const std::string& have;
    const char* what;
  };
  // Each label ends in a space so the quoted required value can follow it. os is checked before
  // arch and arch before variant, so only the first mismatch is reported.
  for (const Rule& r :
       {Rule{os, host.OS, "operating system "}, Rule{arch, host.Arch, "architecture "},
        Rule{variant, host.Variant, "variant "}}) {
    if (!sameOptionalValue(r.want, r.have)) {
      return Incompatible(r.what + base::Quote(r.want) + " is required");
    }
  }
  if (libc) {
    // Once libc is given, both members must be non-blank. The family must then match, and because
    // it is non-blank, a host without a libc family fails here.
    if (Blank(libc->family) || Blank(libc->version)) {
      return Incompatible("incomplete libc requirement");
    }
    if (!sameOptionalValue(libc->family, host.LibcFamily)) {
      return Incompatible("libc family " + base::Quote(libc->family) + " is required");
    }
    // A host that reports no libc version cannot meet a libc requirement.
    if (Blank(host.LibcVersion) || compareNumericVersion(host.LibcVersion, libc->version) < 0) {
      return Incompatible(libc->family + " " + libc->version + " or newer is required");
    }
  }
  // An empty minimum imposes nothing, but a host without an OS version fails any given minimum.
  if (!minimumOsVersion.empty() &&
      (host.OSVersion.empty() || compareNumericVersion(host.OSVersion, minimumOsVersion) < 0)) {
    return Incompatible("operating system version " + minimumOsVersion + " or newer is required");
  }
  // The default requirement of 0 passes for any host protocol of 0 or more.
  if (host.UpdateGuardProtocol < updateGuardProtocol) {
    return Incompatible("update guard protocol " + std::to_string(updateGuardProtocol) +
                        " is required");
  }
  return {};
}

base::Status Info::CheckCompatibility(const CompatibilityPolicy* policy) const {
  if (policy == nullptr) return {};
  if (!compatibility) {
    if (policy->RequireMetadata) return base::FailWith(kErrMetadataRequired, ErrMetadataRequired{});
    return {};
  }
  return compatibility->Check(policy->Host);
}

base::Status Decode(const json::Value& v, Compatibility& out) {
  Fields f("compatibility", v);
  f.Int("schema", out.schema);
  f.Text("os", out.os);
  f.Text("arch", out.arch);
  f.Text("variant", out.variant);
  // Object returns nullptr for an absent or null libc and after an earlier failure, so the block
  // is then skipped.
  if (const json::Value* libc = f.Object("libc")) {
    Fields l("libc", *libc);
    LibcRequirement r;
    l.Text("family", r.family);
    l.Text("version", r.version);
    // A failure inside libc is returned at once with "decode libc:" in its text, before the later
    // members are read. out.libc is set only when both reads passed.
    if (auto s = l.Done(); !s) return s;
    out.libc = std::move(r);
  }
  f.Text("minimumOsVersion", out.minimumOsVersion);
  f.Int("updateGuardProtocol", out.updateGuardProtocol);
  f.Texts("features", out.features);
  return f.Done();
}

base::Status Decode(const json::Value& v, Info& out) {
  Fields f("info", v);
  f.Text("version", out.version);
  f.Text("path", out.path);
  f.Bytes("sha256", out.sha256);
  f.Bytes("signature", out.signature);
  f.Int("size", out.size);
  f.Text("modTime", out.modTime);
  if (const json::Value* c = f.Object("compatibility")) {
    Compatibility r;
    // The nested failure comes back unchanged, naming "compatibility" as its record;
    // out.compatibility is set only on success.
    if (auto s = Decode(*c, r); !s) return s;
    out.compatibility = std::move(r);
  }
  return f.Done();
}

void Write(json::Writer& w, const Compatibility& r) {
  w.BeginObject();
  // schema is always written, while os, arch and variant are written only when non-empty. Decoding
  // the output into a fresh record therefore restores the same values.
  w.FieldInt("schema", r.schema);
  for (auto [key, value] :
       {std::pair{"os", &r.os}, std::pair{"arch", &r.arch}, std::pair{"variant", &r.variant}}) {
    if (!value->empty()) w.Field(key, *value);
  }
  if (r.libc) {
    w.Key("libc");
    w.BeginObject();
    // Both libc members are written even when empty.
    w.Field("family", r.libc->family);
    w.Field("version", r.libc->version);
    w.EndObject();
  }
  if (!r.minimumOsVersion.empty()) w.Field("minimumOsVersion", r.minimumOsVersion);
  if (r.updateGuardProtocol != 0) w.FieldInt("updateGuardProtocol", r.updateGuardProtocol);
  if (!r.features.empty()) {
    w.Key("features");
    w.BeginArray();
    for (const std::string& f : r.features) w.String(f);
    w.EndArray();
  }
  w.EndObject();
}

void Write(json::Writer& w, const Info& r) {
  // Every Info member is always written, with the byte strings as base64; only compatibility is
  // optional.
  w.BeginObject();
  w.Field("version", r.version);
  w.Field("path", r.path);
  w.Key("sha256");
  w.Base64(r.sha256);
  w.Key("signature");
  w.Base64(r.signature);
  w.FieldInt("size", r.size);
  w.Field("modTime", r.modTime);
  if (r.compatibility) {
    w.Key("compatibility");
    Write(w, *r.compatibility);
  }
  w.EndObject();
}

void Write(json::Writer& w, const HostCapabilities& r) {
  w.BeginObject();
  w.Field("os", r.OS);
  w.Field("arch", r.Arch);
  for (auto [key, value] :
       {std::pair{"variant", &r.Variant}, std::pair{"libcFamily", &r.LibcFamily},
        std::pair{"libcVersion", &r.LibcVersion}, std::pair{"osVersion", &r.OSVersion}}) {
    if (!value->empty()) w.Field(key, *value);
  }
  if (r.UpdateGuardProtocol != 0) w.FieldInt("updateGuardProtocol", r.UpdateGuardProtocol);
  w.EndObject();
}

}  // namespace selfupdate
