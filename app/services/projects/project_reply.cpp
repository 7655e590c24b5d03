/*
 * Turns a Connector snapshot of a local project into the routes' reply. projectFromSnapshot
 * decodes the stored document, ReplyOfDocument normalises format-1 documents, and projectReplyOf
 * adds the location, compiler lock and image members. projectDocumentText and projectReplyText let
 * a reply be written around an already encoded document, and sendProjectBytes chooses gzip from
 * Accept-Encoding. Two toolbar passes prune machine toolbars: one drops entries whose target is
 * gone, the other drops repeated targets after a merge.
 */
#include "app/services/projects/project_reply.h"

#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/project_source.h"
#include "core/archive/gzip.h"
#include "core/authoring/configuration/toolbar.h"
#include "core/base/text.h"
#include "core/json/member.h"
#include "core/json/write.h"

namespace app {

namespace {

// The machine configuration of `machine`, each step of kMachineConfigurationPath an object;
// nullptr when one is not. `Value` is json::Value or const json::Value.
template <typename Value>
Value* MachineConfiguration(Value* machine) {
  // Each step descends only through objects; once a step fails, machine stays null and the later
  // keys find nothing. Example: {"config":{"options":5}} ends null at "options".
  for (std::string_view key : kMachineConfigurationPath) {
    Value* member = machine && machine->IsObject() ? machine->Find(key) : nullptr;
    machine = member && member->IsObject() ? member : nullptr;
  }
  return machine;
}

// A quality value of "Accept-Encoding": a decimal number from 0 to 1, else 0.
double Quality(std::string_view text) {
  // A single leading '+' is stripped because from_chars rejects it, but not when another sign
  // follows; "+-0.5", "++1" and a lone "+" keep it and fail to parse.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double q = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q);
  // A parse error, trailing text or a value outside 0 to 1 gives 0, and the negated range test
  // also sends NaN to 0. Example: "0.5x" and "1.5" give 0, "0.3" gives 0.3.
  if (ec != std::errc() || end != text.data() + text.size() || !(q >= 0 && q <= 1)) return 0;
  return q;
}

// The stored text of a metadata document: its compact JSON, or null for none.
base::Result<std::optional<std::string>> MetadataText(const std::optional<json::Value>& value) {
  if (!value) return std::optional<std::string>();
  auto encoded = jsonBytes(*value);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return std::optional<std::string>(std::move(*encoded));
}

// The reply of `document`; `owned`: nothing else holds any part of it, so it is normalised in
// place instead of copied.
base::Result<json::Value> ReplyOfDocument(const projectSnapshot& s, json::Value document,
                                          bool owned) {
  // Only the current format is normalised; another is answered as stored, for its own adapter.
  if (number(document.Find("formatVersion")).value != 1) {
    // Any formatVersion other than 1 only gets the reply members added.
    return projectReplyOf(s, std::move(document));
  }
  // An owned document is moved into the parser, so nothing is copied; otherwise the parser works
  // from the document left in place.
  auto normalised = owned ? parseOwnedProjectSourceToRead(std::move(document))
                          : parseProjectSourceToRead(document);
  if (!normalised) return normalised;
  return projectReplyOf(s, std::move(*normalised));
}

}  // namespace

base::Result<json::Value> projectFromSnapshot(const projectSnapshot& s) {
  auto text = s.Metadata.find(kProjectDocument);
  // A missing key and a key mapped to no text both count as no document.
  if (text == s.Metadata.end() || !text->second) return base::Fail(kErrProjectSourceMissing);
  // The snapshot's texts keep room past their end: the document is read where it lies.
  auto v = decodeJSONInPlace(*text->second);
  if (!v) return v;
  // A document of JSON null is as good as none.
  if (v->IsNull()) return base::Fail(kErrProjectSourceMissing);
  // An array or scalar document is reported as kErrProjectNotObject, not as missing.
  if (!v->IsObject()) return base::Fail(kErrProjectNotObject);
  return v;
}

base::Result<json::Value> savedProjectDocument(const base::Context& ctx, connectorSource& source,
                                               std::string_view id) {
  json::Value read = json::Value::NewObject(1);
  read.Obj().Set("id", json::Value::String(id));
  auto snapshot = source.snapshot(ctx, "projects.read", read);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return projectFromSnapshot(*snapshot);
}

base::Result<std::optional<json::Value>> metadataObject(std::string_view name,
                                                        const projectSnapshot& s) {
  // An absent key, null text and a JSON-null document all give an empty optional; only a decode
  // failure is an error.
  auto text = s.Metadata.find(std::string(name));
  if (text == s.Metadata.end() || !text->second) return std::optional<json::Value>();
  auto v = decodeJSONInPlace(*text->second);
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->IsNull()) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(*v));
}

base::Status setMetadata(ProjectMetadata& m, std::string_view name,
                         const std::optional<json::Value>& value) {
  // The value is encoded before the map is touched, so a failed encoding leaves m unchanged.
  auto text = MetadataText(value);
  if (!text) return std::unexpected(std::move(text.error()));
  m.insert_or_assign(std::string(name), std::move(*text));
  return {};
}

ProjectMetadata withMetadataText(std::string_view name, std::optional<std::string> text,
                                 const projectSnapshot& s) {
  // The document being replaced is not copied: the project's may be many megabytes.
  ProjectMetadata m;
  // Every entry except name is copied; the old text of name is skipped instead of copied and then
  // overwritten.
  for (const auto& [key, old] : s.Metadata) {
    if (key != name) m.emplace_hint(m.end(), key, old);
  }
  // Set last, so name exists even when the snapshot lacked it; null text records the document as
  // absent.
  m.insert_or_assign(std::string(name), std::move(text));
  return m;
}

base::Result<ProjectMetadata> withMetadata(std::string_view name,
                                           const std::optional<json::Value>& value,
                                           const projectSnapshot& s) {
  auto text = MetadataText(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return withMetadataText(name, std::move(*text), s);
}

base::Result<projectText> projectDocumentText(const json::Value& document, size_t room) {
  projectText out;
  // Written into this room, the document is not measured first.
  if (room > 0) out.text.reserve(room);
  json::Writer w(out.text, json::kCompact);
  if (!document.IsObject()) {
    w.Tree(document);
  } else {
    // Written as the tree writer writes an object, member by member, noting where each value lies.
    out.members.reserve(document.Obj().size());
    w.BeginObject();
    for (const json::Member& m : document.Obj()) {
      w.Key(m.Key());
      // begin is taken after the key is written, so the span covers only the value's text.
      // Example: for {"a":1} the span of "a" has begin 5 and size 1.
      const size_t begin = out.text.size();
      w.Tree(m.value);
      out.members.push_back({std::string(m.Key()), begin, out.text.size() - begin});
    }
    w.EndObject();
  }
  if (auto st = w.Finish(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

base::Result<json::Value> projectDTO(const projectSnapshot& s) {
  auto document = projectFromSnapshot(s);
  if (!document) return document;
  return ownedProjectDTO(s, std::move(*document));
}

base::Result<json::Value> projectDTO(const projectSnapshot& s, json::Value document) {
  return ReplyOfDocument(s, std::move(document), false);
}

base::Result<json::Value> ownedProjectDTO(const projectSnapshot& s, json::Value document) {
  return ReplyOfDocument(s, std::move(document), true);
}

base::Result<json::Value> projectReplyOf(const projectSnapshot& s, json::Value normalised) {
  // The reply members are built from the document's id, then each one overwrites any member of the
  // same name already stored in the document.
  auto members = projectReplyMembers(s, json::TextMember(normalised, "id"));
  if (!members) return members;
  for (json::Member& m : members->Obj()) normalised.Obj().Set(m.Key(), std::move(m.value));
  return normalised;
}

base::Result<json::Value> projectReplyMembers(const projectSnapshot& s, std::string_view id) {
  auto lock = metadataObject(kToolchainLockDocument, s);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto checkout = metadataObject(kCheckoutDocument, s);
  if (!checkout) return std::unexpected(std::move(checkout.error()));
  auto catalog = mediaCatalog(s);
  if (!catalog) return catalog;

  json::Value location = json::Value::NewObject(4);
  location.Obj().Set("storage", json::Value::String("connector"));
  location.Obj().Set("path", json::Value::String(s.Path));
  location.Obj().Set("version", json::Value::String(s.Version));
  // checkout is set only when the snapshot holds one, while toolchainLock is always set, as null
  // when there is none.
  if (*checkout) location.Obj().Set("checkout", std::move(**checkout));
  json::Value members = json::Value::NewObject(3);
  members.Obj().Set("location", std::move(location));
  members.Obj().Set("toolchainLock", *lock ? std::move(**lock) : json::Value());
  members.Obj().Set("mediaAssets", mediaDTO(id, std::move(*catalog)));
  return members;
}

base::Result<std::string> projectReplyText(std::string_view text,
                                           std::span<const projectMemberSpan> spans,
                                           const json::Value& members) {
  std::string out;
  // Room for the document plus 16384 bytes for the added members, taken once.
  out.reserve(text.size() + 16384);
  json::Writer w(out, json::kCompact);
  w.BeginObject();
  w.Key("project");
  w.BeginObject();
  // Both lists are in key order: merged, a reply member in place of a document member of its name.
  std::span<const json::Member> added = members.Obj().members();
  // Example: spans id, location, name with members location, mediaAssets, toolchainLock write id,
  // skip the document's location, then write the reply's location and mediaAssets before name, and
  // toolchainLock last.
  for (const projectMemberSpan& m : spans) {
    while (!added.empty() && added.front().Key() < m.key) {
      w.Field(added.front().Key(), added.front().value);
      added = added.subspan(1);
    }
    // On a name clash the document's text is skipped; the reply member stays at the front and is
    // written by a later step or the final loop.
    if (!added.empty() && added.front().Key() == m.key) continue;
    w.Key(m.key);
    w.Raw(text.substr(m.begin, m.size));
  }
  // Reply members that sort after every document member are written here; for a non-object
  // document with no spans, every reply member is.
  for (const json::Member& m : added) w.Field(m.Key(), m.value);
  w.EndObject();
  w.EndObject();
  if (auto st = w.Finish(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

void sendProjectJSON(http::ResponseWriter& w, const http::Request& r, int status,
                     const json::Value& v, size_t room) {
  auto body = room > 0 ? json::Write(v, json::kCompact, room) : jsonBytes(v);
  if (!body) return sendError(w, body.error());
  sendProjectBytes(w, r, status, *body);
}

void sendProjectBytes(http::ResponseWriter& w, const http::Request& r, int status,
                      std::string_view body) {
  // Vary is set whether or not this reply is compressed, because the choice depends on the
  // request.
  w.header().Add("Vary", "Accept-Encoding");
  w.header().Set("Content-Type", kJSONContentType);
  std::string packed;
  // Example: a 10000-byte body is never compressed; a 20000-byte body is compressed when the
  // client accepts gzip and the result is shorter.
  if (body.size() >= kProjectGzipThreshold && acceptsProjectGzip(r.header.Get("Accept-Encoding"))) {
    // Kept only when it saves bytes; a failed compression sends the plain body.
    auto gz = archive::Gzip(body, 1);
    if (gz && gz->size() < body.size()) {
      packed = std::move(*gz);
      w.header().Set("Content-Encoding", "gzip");
    }
  }
  const std::string_view out = packed.empty() ? body : std::string_view(packed);
  w.header().Set("Content-Length", std::to_string(out.size()));
  w.WriteHeader(status);
  // The status is out: a failure here can only cut the body short.
  (void)w.Write(out);
}

size_t projectReplyRoom(const projectSnapshot& s) {
  auto text = s.Metadata.find(kProjectDocument);
  const size_t stored = text != s.Metadata.end() && text->second ? text->second->size() : 0;
  // The stored size plus half of it plus 64 KiB. Example: a 1000000-byte document gets 1565536
  // bytes, and a snapshot without one gets 65536.
  return stored + stored / 2 + (64 << 10);
}

bool acceptsProjectGzip(std::string_view header) {
  // Stays empty until a "*" item is seen; the last "*" decides only when no gzip item appears.
  std::optional<bool> any;
  while (true) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    size_t semicolon = item.find(';');
    std::string_view coding = base::TrimSpace(item.substr(0, semicolon));
    double quality = 1;
    while (semicolon != std::string_view::npos) {
      item.remove_prefix(semicolon + 1);
      semicolon = item.find(';');
      std::string_view piece = base::TrimSpace(item.substr(0, semicolon));
      size_t eq = piece.find('=');
      // Only a q parameter, matched case-insensitively, sets the quality, and a later q wins; a
      // missing q leaves 1.
      if (eq != std::string_view::npos && base::EqualFoldASCII(piece.substr(0, eq), "q")) {
        quality = Quality(piece.substr(eq + 1));
      }
    }
    // A gzip item decides at once, even after a "*". Example: "*;q=0, gzip" gives true, "gzip;q=0,
    // *" gives false, and "" or "br" gives false.
    if (base::EqualFoldASCII(coding, "gzip")) return quality > 0;
    if (coding == "*") any = quality > 0;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return any.value_or(false);
}

void normalizeProjectToolbar(json::Value& project) {
  json::Value* machines = project.IsObject() ? project.Find("machines") : nullptr;
  if (!machines || !machines->IsArray()) return;
  for (json::Value& machine : machines->Arr()) {
    json::Value* configuration = MachineConfiguration(&machine);
    if (!configuration || number(configuration->Find("version")).value != 2) continue;
    json::Value* toolbar = configuration->Find("toolbar");
    if (!toolbar) continue;
    authoring::ToolbarTargets targets(*configuration);
    json::Value kept = json::Value::NewArray();
    // A toolbar that is not an array becomes an empty array, as does one of which no entry is
    // kept.
    if (toolbar->IsArray()) {
      for (const json::Value& entry : toolbar->Arr()) {
        if (targets.Of(entry) == authoring::ToolbarTarget::kFound) kept.Arr().push_back(entry);
      }
    }
    *toolbar = std::move(kept);
  }
}

std::vector<droppedToolbarEntry> dropRepeatedToolbarTargets(json::Value& project,
                                                            const json::Value& head) {
  std::vector<droppedToolbarEntry> dropped;
  json::Value* machines = project.IsObject() ? project.Find("machines") : nullptr;
  if (!machines || !machines->IsArray()) return dropped;
  for (json::Value& machine : machines->Arr()) {
    json::Value* configuration = MachineConfiguration(&machine);
    json::Value* toolbar = configuration ? configuration->Find("toolbar") : nullptr;
    if (!toolbar || !toolbar->IsArray() || toolbar->Arr().size() < 2) continue;
    json::Array& entries = toolbar->Arr();
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    // keys is filled once and never grows afterwards, since stays keeps views of its strings.
    for (const json::Value& entry : entries) keys.push_back(authoring::ToolbarTargetKey(entry));
    // Per target, the entry that stays: the first, unless the head holds a later one.
    std::unordered_map<std::string_view, size_t> stays;
    // emplace keeps the first index of a repeated key. Example: targets A, B, A give stays {A:0,
    // B:1}, 2 keys for 3 entries.
    for (size_t i = 0; i < entries.size(); ++i) stays.emplace(keys[i], i);
    if (stays.size() == entries.size()) continue;  // no target repeated

    // The head's entries of this machine: id to the target it opens there.
    std::unordered_map<std::string_view, std::string> held;
    const json::Value* id = json::StringMember(&machine, "id");
    // A machine without a text id, or one the head lacks, leaves held empty, so the first entry of
    // each target stays.
    const json::Value* theirs =
        id ? json::FirstWithID(json::MemberOf(&head, "machines"), id->Str()) : nullptr;
    const json::Value* head_toolbar = json::MemberOf(MachineConfiguration(theirs), "toolbar");
    if (head_toolbar && head_toolbar->IsArray()) {
      for (const json::Value& entry : head_toolbar->Arr()) {
        if (const json::Value* entry_id = json::StringMember(&entry, "id")) {
          held.emplace(entry_id->Str(), authoring::ToolbarTargetKey(entry));
        }
      }
    }
    // Which entries the head holds with the same target; the first of them stays for its target.
    std::vector<bool> in_head(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const json::Value* entry_id = json::StringMember(&entries[i], "id");
      auto at = entry_id ? held.find(entry_id->Str()) : held.end();
      // An entry counts as the head's only when the head holds its id with the same target.
      in_head[i] = at != held.end() && at->second == keys[i];
      size_t& stayed = stays.at(keys[i]);
      // stayed is never after i, so in_head[stayed] is already set. Example: targets A, A, A with
      // only entry 1 in the head move stays[A] from 0 to 1.
      if (!in_head[stayed] && in_head[i]) stayed = i;
    }
    // Only what a copy brought gives way: the head's own entries stay, repeated or not.
    const size_t dropped_before = dropped.size();
    std::vector<bool> keep(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const size_t stayed = stays.at(keys[i]);
      // Continuing: entries 0 and 2 are dropped with entry 1 named as kept; had entry 2 also been
      // in the head, it would stay too.
      keep[i] = stayed == i || in_head[i];
      if (keep[i]) continue;
      dropped.push_back({std::string(json::TextOf(id)),
                         std::string(json::TextMember(entries[i], "id")),
                         std::string(json::TextMember(entries[stayed], "id"))});
    }
    if (dropped.size() == dropped_before) continue;
    // Sized to the surviving count; the kept entries are moved over in order and the old array is
    // replaced whole.
    json::Value kept = json::Value::NewArray(entries.size() - (dropped.size() - dropped_before));
    for (size_t i = 0; i < entries.size(); ++i) {
      if (keep[i]) kept.Arr().push_back(std::move(entries[i]));
    }
    *toolbar = std::move(kept);
  }
  return dropped;
}

}  // namespace app
