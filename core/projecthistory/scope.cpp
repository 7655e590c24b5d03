/*
 * Reads and writes the scope file that lists a project's origin identities, and checks and
 * rewrites project documents before they enter history. strictJSON parses the bytes, refuses
 * duplicate member names and passes the tree to readMembers. readMembers matches each member
 * against a caller-built table of StrictMember targets and fills each target through Decode.
 * readScope uses that path at opening to load origins_. setOrigins writes a sorted, de-duplicated
 * set under a temporary name, syncs it, renames it over the scope file, and only then replaces
 * origins_.
 */
#include "core/projecthistory/internal/scope.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <set>

#include "core/base/random.h"
#include "core/base/text.h"
#include "core/json/parse.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "core/platform/file.h"
#include "core/projectdoc/history.h"
#include "core/projectdoc/value.h"
#include "core/projecthistory/revision.h"
#include "core/projecthistory/store.h"

namespace projecthistory {

namespace {

// Lock key whose value must compare the same as the integer 1; every other lock key must appear in
// kLockTexts.
constexpr std::string_view kLockVersion = "formatVersion";

// Reads one member's value into its target; false when the value has another type.
struct Decode {
  const json::Value& v;

  bool operator()(std::string* out) const {
    // Null leaves the target as it was and succeeds, so a null member reads the same as an absent
    // one.
    if (v.IsNull()) return true;
    if (!v.IsString()) return false;
    *out = v.Str();
    return true;
  }
  bool operator()(int64_t* out) const {
    if (v.IsNull()) return true;
    // Only numbers kept as source text are taken.
    if (!v.IsNumber() || v.Form() != json::NumberForm::kText) return false;
    std::string_view t = v.NumberTextView();
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
    // from_chars must consume all of the text without error, so "1.5" and "1e2" stop early and
    // "99999999999999999999" overflows; each fails.
    return ec == std::errc() && end == t.data() + t.size();
  }
  bool operator()(std::vector<std::string>* out) const {
    // The list is cleared first, so null yields an empty list. A failed element leaves the
    // elements decoded before it in place.
    out->clear();
    if (v.IsNull()) return true;
    if (!v.IsArray()) return false;
    for (const json::Value& e : v.Arr()) {
      // Each element is decoded as a string into a freshly appended slot; one non-string element
      // fails the whole list.
      if (!Decode{e}(&out->emplace_back())) return false;
    }
    return true;
  }
  bool operator()(json::Value* out) const {
    *out = v;
    return true;
  }
};

// Each text occurrence of `from` replaced by `to`, throughout `v` (keys excepted); a new tree.
json::Value Rebind(const json::Value& v, std::string_view from, std::string_view to) {
  switch (v.type()) {
    case json::Type::kString: {
      std::string_view s = v.Str();
      size_t at = s.find(from);
      // A string without `from` is returned as it is, without building a new one.
      if (at == std::string_view::npos) return v;
      std::string out;
      size_t done = 0;
      // Searching resumes after the replaced text, so text inserted from `to` is never matched
      // again. For example, replacing "/a/" with "/b/" in "x/a/y/a/" gives "x/b/y/b/".
      for (; at != std::string_view::npos; at = s.find(from, done)) {
        out.append(s, done, at - done);
        out += to;
        done = at + from.size();
      }
      out.append(s, done);
      return json::Value::String(out);
    }
    case json::Type::kArray: {
      json::Value copy = json::Value::NewArray(v.Arr().size());
      for (const json::Value& e : v.Arr()) copy.Arr().push_back(Rebind(e, from, to));
      return copy;
    }
    case json::Type::kObject: {
      json::Value copy = json::Value::NewObject(v.Obj().size());
      // Keys are copied verbatim; only values are rewritten.
      for (const json::Member& m : v.Obj()) copy.Obj().Append(m.key, Rebind(m.value, from, to));
      return copy;
    }
    default:
      return v;
  }
}

// The trailing slash keeps the prefix for project p1 from matching inside p10's addresses.
std::string MediaPrefix(std::string_view project) {
  std::string p = "/api/projects/";
  p += project;
  p += "/media/";
  return p;
}

}  // namespace

// Unknown members are skipped when `strict` is false and refused when it is true. Members absent
// from the object leave their targets untouched.
base::Status readMembers(const json::Value& v, std::span<const StrictMember> members, bool strict) {
  if (!v.IsObject()) return base::Fail("history metadata is not a JSON object");
  for (const json::Member& m : v.Obj()) {
    auto member = std::find_if(members.begin(), members.end(),
                               [&](const StrictMember& d) { return d.key == m.Key(); });
    if (member == members.end()) {
      if (!strict) continue;
      return base::Fail("unknown history metadata member " + base::Quote(m.Key()));
    }
    // std::visit picks the Decode overload for the pointer type held in `into`.
    if (!std::visit(Decode{m.value}, member->into)) {
      return base::Fail("history metadata member " + base::Quote(m.Key()) + " has another type");
    }
  }
  return {};
}

base::Status strictJSON(std::string_view bytes, std::span<const StrictMember> members) {
  auto v = json::Parse(bytes);
  if (!v) return std::unexpected(v.error());
  // Duplicate member names are checked on the raw bytes, after the parse has succeeded.
  if (auto unique = json::UniqueMembers(bytes); !unique) return unique;
  return readMembers(*v, members, true);
}

// Checks run in a fixed order: not an object, then an unknown key, then a version other than 1,
// then a bad text member. The first failure decides the message.
base::Status CheckLock(const json::Value& lock) {
  if (!lock.IsObject()) return base::Fail(base::Code::kInvalid, kInvalidLock);
  const json::Object& members = lock.Obj();
  for (const json::Member& m : members) {
    if (m.Key() != kLockVersion && std::ranges::find(kLockTexts, m.Key()) == kLockTexts.end()) {
      return base::Fail(base::Code::kInvalid, kUnsupportedLockField);
    }
  }
  // An absent version passes. Equality goes through projectdoc::Same, and the tests accept 1.0 as
  // version 1.
  if (const json::Value* version = members.Find(kLockVersion);
      version && !projectdoc::Same(*version, json::Value::Int(1))) {
    return base::Fail(base::Code::kInvalid, kUnsupportedLock);
  }
  if (!InvalidLockText(lock).empty()) return base::Fail(base::Code::kInvalid, kInvalidLockMember);
  return {};
}

// Returns the first key, in kLockTexts order, whose value is present but is not a string or is
// longer than kLockTextLimit. Returns an empty view when all keys pass.
std::string_view InvalidLockText(const json::Value& lock) {
  for (std::string_view key : kLockTexts) {
    const json::Value* v = lock.Find(key);
    if (v != nullptr && (!v->IsString() || v->Str().size() > kLockTextLimit)) return key;
  }
  return {};
}

// A document is accepted only if projecting it onto its history form changes nothing. A valid lock
// is cloned back into the form before comparing, so the lock itself does not make the comparison
// fail.
bool safeHistoryDocument(const json::Value& doc) {
  json::Value form = projectdoc::History(doc);
  if (const json::Value* lock = doc.Find("toolchainLock")) {
    if (!CheckLock(*lock)) return false;
    if (form.IsObject()) form.Obj().Set("toolchainLock", projectdoc::Clone(*lock));
  }
  return projectdoc::Same(form, doc);
}

// The target id `to` comes before the source id `from`. Rebind only touches media prefixes, so the
// id member is set separately afterwards.
json::Value rebindHistory(const json::Value& doc, std::string_view to, std::string_view from) {
  json::Value copy = Rebind(doc, MediaPrefix(from), MediaPrefix(to));
  if (copy.IsObject()) copy.Obj().Set("id", json::Value::String(to));
  return copy;
}

base::Status Store::readScope() {
  auto bytes = ReadFile(kScopeFile, kScopeLimit);
  if (!bytes) {
    // A missing scope file is not an error, and origins_ stays as it was.
    if (bytes.error().sys == ENOENT) return {};
    return std::unexpected(bytes.error());
  }
  historyScope scope;
  const StrictMember members[] = {{"formatVersion", &scope.formatVersion},
                                  {"projectId", &scope.projectId},
                                  {"origins", &scope.origins}};
  // A parse failure, a format other than 1, another project's id and too many origins all give the
  // same kInvalidScope message.
  if (!strictJSON(*bytes, members) || scope.formatVersion != 1 || scope.projectId != id_ ||
      scope.origins.size() > kMaxOrigins) {
    return base::Fail(base::Code::kInvalid, kInvalidScope);
  }
  std::set<std::string> origins;
  for (std::string& origin : scope.origins) {
    // Each origin must be an identity, must differ from this project and must appear only once;
    // the set also sorts them.
    if (!IsIdentity(origin) || origin == id_ || origins.contains(origin)) {
      return base::Fail(base::Code::kInvalid, kInvalidOrigin);
    }
    origins.insert(std::move(origin));
  }
  // origins_ is replaced only after every origin has passed, so a bad file leaves it untouched.
  origins_ = std::move(origins);
  return {};
}

// Unlike readScope, this drops duplicates and the project's own id instead of refusing them. The
// size limit applies after dropping.
base::Status Store::setOrigins(std::span<const std::string> ids) {
  std::set<std::string> origins;
  for (const std::string& id : ids) {
    if (!IsIdentity(id)) return base::Fail(base::Code::kInvalid, kInvalidOrigin);
    if (id != id_) origins.insert(id);
  }
  if (origins.size() > kMaxOrigins) return base::Fail(base::Code::kLimit, kTooManyOrigins);

  std::string bytes;
  json::Writer w(bytes);
  w.BeginObject();
  w.FieldInt("formatVersion", 1);
  w.Field("projectId", id_);
  w.Key("origins");
  w.BeginArray();
  // The set writes origins in sorted order, whatever the input order was.
  for (const std::string& origin : origins) w.String(origin);
  w.EndArray();
  w.EndObject();
  if (auto s = w.Finish(); !s) return s;

  const std::string temp = kScopeTempPrefix + base::NewUUID();
  // O_EXCL with a fresh random name ensures the write never reuses an existing file.
  auto file = root_.OpenFile(temp, O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (!file) return std::unexpected(file.error());
  base::Status written = platform::WriteAll(file->fd(), bytes);
  // The data is synced before the rename, so the file under the final name has its contents on
  // disk.
  if (written) written = platform::SyncFd(file->fd());
  base::Status closed = file->Close();
  // A close error replaces the status only while it is still a success, so the first failure is
  // the one reported.
  if (written && !closed) written = closed;
  if (written) written = root_.Rename(temp, kScopeFile);
  // After the rename nothing is left under the temporary name.
  (void)root_.Remove(temp);
  if (!written) return written;
  (void)root_.SyncDir(".");
  origins_ = std::move(origins);
  return {};
}

}  // namespace projecthistory
