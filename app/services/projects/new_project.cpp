/*
 * Picks the compiler for a new project from catalog entries and builds the project's first
 * document and its compiler lock. newProjectCompiler runs each entry through Qualify and keeps the
 * best by Before. newProject then fills a revision-0 document with one default device profile and
 * the chosen toolchain. It builds the lock with compilerLock and normalises the document through
 * parseProjectSource, so a new project must pass the same validation as a stored one.
 * defaultProjectFolder asks the Connector for its base folder and appends the project id.
 */
#include "app/services/projects/new_project.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/forms.h"
#include "core/base/random.h"
#include "core/base/timefmt.h"
#include "core/compilerstore/compatibility.h"
#include "core/json/member.h"
#include "core/projecthistory/revision.h"
#include "core/projectsource/reading.h"

namespace app {

namespace {

// One part of "major.minor.patch": ASCII digits that fit 64 bits. (Every check of a candidate
// only refuses, so their order does not change the choice.)
std::optional<uint64_t> VersionPart(std::string_view s) {
  uint64_t v = 0;
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The digit check has already refused empty text, signs and spaces, so from_chars fails here
  // only on overflow; e.g. "18446744073709551616" is refused. Leading zeros are accepted, so "07"
  // is 7.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The entry as a candidate, when it qualifies on `host`.
std::optional<candidate> Qualify(const json::Value& entry, std::string_view host) {
  const json::Value* available = json::MemberOf(&entry, "available");
  if (!available || !available->IsBool() || !available->AsBool()) return std::nullopt;
  std::string_view id = json::TextMember(entry, "id");
  if (id != "vorn-quenn" && id != "vorn-web") return std::nullopt;
  if (json::TextMember(entry, "target") != "web-linux-amd64") return std::nullopt;
  const json::Value* digest = json::StringMember(&entry, "digest");
  if (!digest || !base::IsDigest(digest->Str())) return std::nullopt;
  const json::Value* version = json::StringMember(&entry, "version");
  if (!version) return std::nullopt;
  std::string_view v = version->Str();
  const size_t dot1 = v.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : v.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> parts[] = {VersionPart(v.substr(0, dot1)),
                                     VersionPart(v.substr(dot1 + 1, dot2 - dot1 - 1)),
                                     VersionPart(v.substr(dot2 + 1))};
  if (!parts[0] || !parts[1] || !parts[2]) return std::nullopt;
  // The host check runs last; it serialises the whole entry.
  if (!supportsProjectFormat(entry) || !runsOnHost(entry, host)) return std::nullopt;
  return candidate{entry, *parts[0], *parts[1], *parts[2]};
}

// True when `a` is the better choice.
bool Before(const candidate& a, const candidate& b) {
  std::string_view a_id = json::TextMember(a.Entry, "id");
  std::string_view b_id = json::TextMember(b.Entry, "id");
  // Between the two accepted ids, the first one named in Qualify always wins, whatever the
  // versions are.
  if (a_id != b_id) return a_id == "vorn-quenn";
  if (std::tie(a.Major, a.Minor, a.Patch) != std::tie(b.Major, b.Minor, b.Patch)) {
    // Versions compare part by part, so 2.0.0 beats 1.9.9.
    return std::tie(a.Major, a.Minor, a.Patch) > std::tie(b.Major, b.Minor, b.Patch);
  }
  std::string_view a_created = json::TextMember(a.Entry, "createdAt");
  std::string_view b_created = json::TextMember(b.Entry, "createdAt");
  // The createdAt texts are compared as plain strings, and the larger one is preferred.
  if (a_created != b_created) return a_created > b_created;
  // When everything else is equal, the smaller digest wins, so the choice does not depend on entry
  // order.
  return json::TextMember(a.Entry, "digest") < json::TextMember(b.Entry, "digest");
}

// A missing member becomes a null value, which the lock check below then reports.
json::Value Member(const json::Value& entry, std::string_view key) {
  const json::Value* v = json::MemberOf(&entry, key);
  return v ? *v : json::Value();
}

}  // namespace

base::Result<json::Value> newProjectCompiler(const json::Value& entries,
                                             std::span<const std::string> hosts) {
  // The host is passed on only when exactly one is given; with none or several, the empty text
  // goes to the compatibility check.
  const std::string_view host = hosts.size() == 1 ? std::string_view(hosts[0]) : "";
  std::optional<candidate> best;
  if (entries.IsArray()) {
    for (const json::Value& entry : entries.Arr()) {
      std::optional<candidate> c = Qualify(entry, host);
      // A candidate replaces the best only when it is strictly better, so among entries that
      // Before ranks equal, the earlier one stays.
      if (c && (!best || Before(*c, *best))) best = std::move(c);
    }
  }
  if (!best)
    return std::unexpected(APIFailure(409, kCodeCompilerUnavailable, kMsgCompilerUnavailable));
  return std::move(best->Entry);
}

base::Result<newProjectRecords> newProject(const json::Value& body, const json::Value& entries,
                                           std::span<const std::string> hosts) {
  auto compiler = newProjectCompiler(entries, hosts);
  if (!compiler) return std::unexpected(std::move(compiler.error()));
  // The same new id serves as both the project id and its runtime id, and both timestamps share
  // one instant.
  const std::string id = base::NewUUID();
  const std::string now = base::FormatRFC3339(std::chrono::system_clock::now());

  json::Value profile = json::Value::NewObject(5);
  profile.Obj().Set("id", json::Value::String("device-1"));
  profile.Obj().Set("name", json::Value::String("Dispositivo 1"));
  profile.Obj().Set("sshPort", json::Value::Int(22));
  profile.Obj().Set("lines", json::Value::NewArray());
  profile.Obj().Set("machines", json::Value::NewArray());
  json::Value profiles = json::Value::NewArray(1);
  profiles.Arr().push_back(std::move(profile));
  json::Value commissioning = json::Value::NewObject(1);
  commissioning.Obj().Set("alarmDefinitions", json::Value::NewObject());

  json::Value d = json::Value::NewObject(15);
  d.Obj().Set("formatVersion", json::Value::Int(1));
  d.Obj().Set("id", json::Value::String(id));
  d.Obj().Set("runtimeProjectId", json::Value::String(id));
  // The name is trimmed, while the description is stored as given.
  d.Obj().Set("name", json::Value::String(projectsource::TrimText(json::TextMember(body, "name"))));
  d.Obj().Set("description", json::Value::String(json::TextMember(body, "description")));
  d.Obj().Set("revision", json::Value::Int(0));
  for (std::string_view key : {"lines", "machines", "connections"}) {
    d.Obj().Set(key, json::Value::NewArray());
  }
  d.Obj().Set("profiles", std::move(profiles));
  d.Obj().Set("recipeStorage", json::Value::NewObject());
  d.Obj().Set("commissioning", std::move(commissioning));
  d.Obj().Set("toolchain", toolchainOf(*compiler));
  d.Obj().Set("createdAt", json::Value::String(now));
  d.Obj().Set("updatedAt", json::Value::String(now));

  // The lock is checked before the document is normalised, so an invalid compiler entry fails with
  // 409 even when the document itself is valid.
  auto lock = compilerLock(*compiler);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto normalised = parseProjectSource(d);
  if (!normalised) return std::unexpected(std::move(normalised.error()));
  return newProjectRecords{std::move(*normalised), std::move(*lock)};
}

base::Result<json::Value> compilerLock(const json::Value& entry) {
  json::Value lock = json::Value::NewObject(6);
  lock.Obj().Set("formatVersion", json::Value::Int(1));
  // Every key in kLockTexts is copied from the entry, with missing keys as null. InvalidLockText
  // names the first field that fails, or returns empty text when none does.
  for (std::string_view key : projecthistory::kLockTexts) lock.Obj().Set(key, Member(entry, key));
  if (std::string_view field = projecthistory::InvalidLockText(lock); !field.empty()) {
    json::Value details = json::Value::NewObject(1);
    details.Obj().Set("field", json::Value::String(field));
    // The failing field appears both in the message and in the details, for example {"field":
    // "<name>"}.
    return std::unexpected(
        APIFailure(409, kCodeCompilerEntryInvalid,
                   kMsgCompilerEntryInvalid + std::string(field) + kMsgCompilerEntryInvalidEnd,
                   std::move(details)));
  }
  return lock;
}

bool supportsProjectFormat(const json::Value& entry) {
  const json::Value* formats = json::MemberOf(&entry, "supportedProjectFormats");
  return formats && formats->IsArray() &&
         std::ranges::any_of(formats->Arr(), [](const json::Value& f) {
           // An entry qualifies when any listed format is exactly the whole number 1.
           projectsource::WholeNumber n = number(f);
           return n.exact && n.value == 1;
         });
}

json::Value toolchainOf(const json::Value& entry) {
  json::Value toolchain = json::Value::NewObject(3);
  for (std::string_view key : {"id", "version", "target"}) {
    toolchain.Obj().Set(key, Member(entry, key));
  }
  return toolchain;
}

bool runsOnHost(const json::Value& entry, std::string_view host) {
  // An entry that cannot be serialised is treated as not running on the host.
  auto descriptor = jsonBytes(entry);
  return descriptor && compilerstore::CompilerHostCompatibility(*descriptor, host).supported;
}

base::Result<std::string> defaultProjectFolder(const base::Context& ctx, connectorSource& source,
                                               std::string_view id) {
  auto browsed = source.call(ctx, "projects.browse", json::Value::NewObject());
  if (!browsed) return std::unexpected(std::move(browsed.error()));
  // A null reply is accepted here; any other non-object reply is an error.
  if (!browsed->IsObject() && !browsed->IsNull()) {
    return base::Fail("Connector default folder: not an object");
  }
  // Trailing slashes and backslashes are stripped before "/" and the id are appended, so
  // "/home/u/" becomes "/home/u/<id>", and a folder ending in a backslash gets a forward slash
  // before the id.
  std::string folder(json::TextMember(*browsed, "path"));
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder + "/" + std::string(id);
}

}  // namespace app
