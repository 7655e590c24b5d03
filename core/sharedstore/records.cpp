/*
 * Encodes and decodes the shared store's records. SourceText writes a source as compact JSON in a
 * fixed field order and notes where the project's text lies inside it. DecodeSource parses such
 * bytes back and checks the project identity, then the caller's validator, then every inventory
 * entry. HeadBytes and HeadFrom do the same for the head, leaving optional fields out when they
 * are empty. A version identifier is the SHA-256 of the source bytes, so the byte layout written
 * here determines each version.
 */
#include "core/sharedstore/records.h"

#include <charconv>
#include <utility>

#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace sharedstore {
namespace {

// The whole number an inventory size is, from any of the number forms.
bool WholeNumber(const json::Value& v, int64_t& out) {
  // Non-numbers fail. An int form is used as it is. A text form must parse wholly as an int64. Any
  // other form fails.
  if (!v.IsNumber()) return false;
  switch (v.Form()) {
    case json::NumberForm::kInt:
      out = v.AsInt();
      return true;
    case json::NumberForm::kText: {
      std::string_view t = v.NumberTextView();
      // The whole text must be consumed: "1.5" stops at the dot and fails, and a value beyond
      // int64 reports out_of_range. A leading '-' parses and is refused later by IsBlobRecord.
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
      return ec == std::errc() && end == t.data() + t.size();
    }
    default:
      return false;
  }
}

// One inventory entry as decoded; false when it has the wrong shape.
bool EntryFrom(const json::Value& v, blobRecord& out) {
  if (v.IsNull()) return true;  // the zero record, refused by IsBlobRecord
  if (!v.IsObject()) return false;
  // An absent or null field keeps its default, 0 bytes or an empty digest. Only the type is
  // checked here; the values are checked in IsBlobRecord.
  if (const json::Value* bytes = v.Find("bytes"); bytes && !bytes->IsNull()) {
    if (!WholeNumber(*bytes, out.Bytes)) return false;
  }
  if (const json::Value* sha = v.Find("sha256"); sha && !sha->IsNull()) {
    if (!sha->IsString()) return false;
    out.SHA256 = std::string(sha->Str());
  }
  return true;
}

// A text field of the head; null or absent leaves it empty.
bool TextField(const json::Value& object, std::string_view key, std::string& out) {
  // A wrong type fails, but a missing key is no error, so a head without a version still decodes.
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return true;
  if (!v->IsString()) return false;
  out = std::string(v->Str());
  return true;
}

}  // namespace

bool IsInventoryName(std::string_view name) {
  // The catalog's path is refused even when it has a snapshot file's form, since WriteProjection
  // writes that file itself.
  return name != kMediaIndex && base::IsSnapshotFileName(name);
}

bool IsBlobRecord(const blobRecord& record) {
  // Sizes run from 0 through kBlobLimit inclusive, the same bound that Blob and WriteBlob apply.
  return base::IsDigest(record.SHA256) && record.Bytes >= 0 && record.Bytes <= kBlobLimit;
}

base::Result<std::string> SourceBytes(const sharedSource& source) {
  // Drops the project's offsets and keeps only the bytes.
  auto text = SourceText(source);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::move(text->bytes);
}

base::Result<sourceText> SourceText(const sharedSource& source) {
  sourceText text;
  std::string& out = text.bytes;
  json::Writer w(out, json::kCompact);
  w.BeginObject();
  w.Key("project");
  // The writer appends to `out` as it goes, and a compact value is written alike at any depth.
  text.projectOffset = out.size();
  w.Tree(source.Project);
  // Measured right after the tree and before the next key, so the span covers the project value
  // alone.
  text.projectSize = out.size() - text.projectOffset;
  w.Key("lock");
  w.Tree(source.Lock);
  w.Key("media");
  // A null media is written as [], so the bytes always carry a list, which matches what
  // DecodeSource yields.
  if (source.Media.IsNull()) {
    w.BeginArray();
    w.EndArray();
  } else {
    w.Tree(source.Media);
  }
  w.Key("files");
  w.BeginObject();
  for (const auto& [name, record] : source.Files) {  // std::map: sorted by key bytes
    w.Key(name);
    w.BeginObject();
    w.Key("bytes");
    w.Int(record.Bytes);
    w.Key("sha256");
    w.String(record.SHA256);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  // Any writer failure is returned in place of the partial text.
  if (auto s = w.Finish(); !s) return std::unexpected(std::move(s.error()));
  return text;
}

std::string VersionOf(std::string_view bytes) { return base::Sha256Hex(bytes); }

base::Result<sharedSource> DecodeSource(std::string_view bytes, std::string_view pid,
                                        const Validator& validate) {
  auto parsed = json::Parse(bytes);
  // A parse failure keeps its cause, wrapped under kErrInvalidSource.
  if (!parsed) return std::unexpected(base::Wrap(std::move(parsed.error()), kErrInvalidSource));
  if (!parsed->IsObject()) return base::Fail(base::Code::kInvalid, kErrInvalidSource);
  sharedSource source;
  const json::Value& root = *parsed;
  // project, media and files may be absent or null, and any other wrong type fails as an invalid
  // source. lock is taken as any JSON value.
  if (const json::Value* p = root.Find("project"); p && !p->IsNull()) {
    if (!p->IsObject()) return base::Fail(base::Code::kInvalid, kErrInvalidSource);
    source.Project = *p;
  }
  if (const json::Value* l = root.Find("lock")) source.Lock = *l;
  if (const json::Value* m = root.Find("media"); m && !m->IsNull()) {
    if (!m->IsArray()) return base::Fail(base::Code::kInvalid, kErrInvalidSource);
    source.Media = *m;
  }
  // Entries of the wrong shape are judged with the other inventory faults, after the document.
  bool inventory_ok = true;
  if (const json::Value* f = root.Find("files"); f && !f->IsNull()) {
    if (!f->IsObject()) return base::Fail(base::Code::kInvalid, kErrInvalidSource);
    for (const auto& member : f->Obj()) {
      blobRecord record;
      // A bad entry is still stored and decoding goes on, so an identity or validator failure is
      // reported before an inventory fault. emplace keeps the first of two members with the same
      // name.
      if (!EntryFrom(member.value, record)) inventory_ok = false;
      source.Files.emplace(std::string(member.Key()), std::move(record));
    }
  }
  // A missing or non-object project leaves id null, which gives kErrIdentityMismatch (kConflict).
  // For example, pid "a" with project id "b" fails the same way.
  const json::Value* id = source.Project.IsObject() ? source.Project.Find("id") : nullptr;
  if (id == nullptr || !id->IsString() || id->Str() != pid) {
    return base::Fail(base::Code::kConflict, kErrIdentityMismatch);
  }
  // An empty validator is skipped, and its failure passes through unchanged.
  if (validate) {
    if (auto s = validate(source.Project); !s) return std::unexpected(std::move(s.error()));
  }
  if (source.Media.IsNull()) source.Media = json::Value::NewArray();
  if (!inventory_ok) return base::Fail(base::Code::kConflict, kErrInventory);
  // Stops at the first entry with a refused name or record.
  for (const auto& [name, record] : source.Files) {
    if (!IsInventoryName(name) || !IsBlobRecord(record)) {
      return base::Fail(base::Code::kConflict, kErrInventory);
    }
  }
  return source;
}

std::string HeadBytes(const sharedHead& head) {
  std::string out;
  json::Writer w(out, json::kCompact);
  w.BeginObject();
  w.Key("version");
  w.String(head.Version);
  // Optional fields are left out when empty, and HeadFrom reads an absent key back as empty, so
  // they round-trip.
  if (!head.Parent.empty()) {
    w.Key("parent");
    w.String(head.Parent);
  }
  w.Key("path");
  w.String(head.Path);
  w.Key("pendingProjection");
  w.Bool(head.PendingProjection);
  if (!head.HistoryVersion.empty()) {
    w.Key("historyVersion");
    w.String(head.HistoryVersion);
  }
  w.EndObject();
  (void)w.Finish();  // only texts and a boolean: nothing can fail
  return out;
}

base::Result<sharedHead> HeadFrom(const json::Value& object) {
  if (!object.IsObject()) return base::Fail(base::Code::kInvalid, kErrInvalidHead);
  sharedHead head;
  // Stops at the first wrongly typed field; the result is the same kErrInvalidHead either way.
  bool ok = TextField(object, "version", head.Version) &&
            TextField(object, "parent", head.Parent) && TextField(object, "path", head.Path) &&
            TextField(object, "historyVersion", head.HistoryVersion);
  // An absent or null pendingProjection stays false.
  if (const json::Value* p = object.Find("pendingProjection"); p && !p->IsNull()) {
    if (!p->IsBool())
      ok = false;
    else
      head.PendingProjection = p->AsBool();
  }
  if (!ok) return base::Fail(base::Code::kInvalid, kErrInvalidHead);
  return head;
}

}  // namespace sharedstore
