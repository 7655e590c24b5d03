/*
 * Publishes, verifies, reads and lists revisions, each kept as a git commit behind a reference
 * named by the digest of the commit's exact "revision.json" bytes. prepare builds the document's
 * history form, encodes a record, writes the blobs, the tree and the commit, and only then the
 * reference, and finally reads the revision back through entry. VerifiedEntry is the common gate
 * of every read: record digest against the reference name, strict decoding, project identity and
 * the parent link between record and commit. readRevision adds the document checks on top of it.
 * Read and Entries take the store's lease first; prepare, entry and readRevision take none
 * themselves.
 */
#include "core/projecthistory/revision.h"

#include <chrono>
#include <set>
#include <utility>

#include "core/base/text.h"
#include "core/base/timefmt.h"
#include "core/json/parse.h"
#include "core/projectdoc/history.h"
#include "core/projectdoc/messages.h"
#include "core/projectdoc/value.h"
#include "core/projecthistory/internal/scope.h"
#include "core/projecthistory/media.h"
#include "core/projecthistory/store.h"

namespace projecthistory {

namespace {

// Records are compact; "project.json" is indented by two spaces; both escape "<", ">" and "&".
constexpr json::WriteOptions kRecordOptions{.escape_html = true};
// The digest of the bytes these options produce becomes record.document, so changing them changes
// the digest of every later revision. Stored revisions still verify, because their stored bytes
// are hashed and never encoded again.
constexpr json::WriteOptions kProjectOptions{.indent = 2, .escape_html = true};
// Counted in bytes on the author as given, before trimming: 200 bytes pass and 201 are refused.
constexpr size_t kAuthorLimit = 200;
constexpr int kMaxPageSize = 100;

// Exact and case-sensitive: "Save" is refused.
bool IsAction(std::string_view a) { return a == "save" || a == "baseline" || a == "push"; }

bool IsAuthor(std::string_view a) {
  // The view is built with an explicit length of 3 so that the NUL is among the searched
  // characters; a plain literal would end before it.
  return a.size() <= kAuthorLimit && a.find_first_of(std::string_view("\r\n\0", 3)) == a.npos;
}

// Does no checking itself; every caller has already checked that `id` is a digest.
std::string RefName(std::string_view id) {
  std::string name = kRevisionRefs;
  name += id;
  return name;
}

// Empty when the member is missing or is not text, so a document without a text "name" gives an
// empty record name.
std::string TextMember(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.Find(key);
  return v && v->IsString() ? std::string(v->Str()) : std::string();
}

// True when the document's "id" is the text `want`.
bool IdIs(const json::Value& doc, std::string_view want) {
  const json::Value* id = doc.Find("id");
  return id && id->IsString() && id->Str() == want;
}

// The record of `bytes`, decoded strictly; false when it does not decode.
bool DecodeRecord(std::string_view bytes, record& r) {
  // The record defaults formatVersion to 1, so it is reset here: a record that lacks the member
  // then fails the later `!= 1` check instead of passing with the default.
  r.formatVersion = 0;
  const StrictMember members[] = {{"parent", &r.parent},       {"document", &r.document},
                                  {"media", &r.media},         {"projectId", &r.projectId},
                                  {"createdAt", &r.createdAt}, {"author", &r.author},
                                  {"action", &r.action},       {"name", &r.name},
                                  {"messages", &r.messages},   {"formatVersion", &r.formatVersion}};
  // Strict: a record with an unknown member or with bytes after the object does not decode, which
  // VerifiedEntry reports as a corrupt revision.
  return strictJSON(bytes, members).has_value();
}

// The verified entry of revision `id` and its commit.
base::Result<Entry> VerifiedEntry(Store& store, std::string_view id, Commit& commit) {
  // Checked before any reference name is built from `id`.
  if (!IsDigest(id)) return base::Fail(base::Code::kInvalid, kInvalidRevision);
  auto found = store.commit(id);
  if (!found) return std::unexpected(found.error());
  commit = std::move(*found);
  auto bytes = store.gitBytes(commit.get(), kRecordFile, kRecordLimit);
  if (!bytes) return std::unexpected(bytes.error());

  // gitCommit comes from the commit itself, never from the record, so records do not carry it.
  Entry e{std::string(id), {}, OidHex(*git_commit_id(commit.get()))};
  record& r = e.fields;
  auto optional_digest = [](const std::string& s) { return s.empty() || IsDigest(s); };
  // The digest check ties the reference name to the exact record bytes, so a valid record planted
  // under another revision's name is refused. A foreign projectId is accepted only when it is one
  // of the store's origins.
  if (digest(*bytes) != id || !DecodeRecord(*bytes, r) || r.formatVersion != 1 ||
      (r.projectId != store.id() && !store.origins().contains(r.projectId)) ||
      !IsDigest(r.document) || !optional_digest(r.parent) || !optional_digest(r.media)) {
    return base::Fail(base::Code::kInvalid, kCorruptRevision);
  }

  // A record without a parent must sit on a root commit. A record with a parent must have exactly
  // one commit parent, equal to the commit that the parent's reference names. The parent's own
  // record is not verified here; Entries verifies it when the walk reaches it.
  const unsigned parents = git_commit_parentcount(commit.get());
  if (r.parent.empty()) {
    if (parents != 0) return base::Fail(base::Code::kInvalid, kInvalidParent);
    return e;
  }
  if (parents != 1) return base::Fail(base::Code::kInvalid, kInvalidParent);
  git_oid parent;
  int rc = git_reference_name_to_id(&parent, store.repo(), RefName(r.parent).c_str());
  // A parent whose reference is missing is reported as a differing parent rather than as not
  // found.
  if (rc == GIT_ENOTFOUND) return base::Fail(base::Code::kInvalid, kParentDiffers);
  if (rc < 0) return FailGit(rc, "read parent reference");
  if (!git_oid_equal(&parent, git_commit_parent_id(commit.get(), 0))) {
    return base::Fail(base::Code::kInvalid, kParentDiffers);
  }
  return e;
}

}  // namespace

// The member order is part of every record's identity, since the identifier is the digest of these
// bytes. "parent", "media", "author" and "messages" are left out when empty; DecodeRecord then
// leaves them empty, so a record decodes back to the same fields.
void writeRecordFields(json::Writer& w, const record& r) {
  if (!r.parent.empty()) w.Field("parent", r.parent);
  w.Field("document", r.document);
  if (!r.media.empty()) w.Field("media", r.media);
  w.Field("projectId", r.projectId);
  w.Field("createdAt", r.createdAt);
  if (!r.author.empty()) w.Field("author", r.author);
  w.Field("action", r.action);
  w.Field("name", r.name);
  w.FieldInt("formatVersion", r.formatVersion);
  if (!r.messages.empty()) {
    w.Key("messages");
    w.BeginArray();
    for (const std::string& m : r.messages) w.String(m);
    w.EndArray();
  }
}

void writeEntry(json::Writer& w, const Entry& e) {
  w.BeginObject();
  w.Field("id", e.id);
  writeRecordFields(w, e.fields);
  if (!e.gitCommit.empty()) w.Field("gitCommit", e.gitCommit);
  w.EndObject();
}

std::string encodeRecord(const record& r) {
  std::string out;
  json::Writer w(out, kRecordOptions);
  w.BeginObject();
  writeRecordFields(w, r);
  w.EndObject();
  // Only a double that is not finite can fail a writer, and a record holds none.
  (void)w.Finish();
  return out;
}

// Written with the record options, so the result is compact: {"id":"<id>"}.
std::string headBytes(std::string_view id) {
  std::string out;
  json::Writer w(out, kRecordOptions);
  w.BeginObject();
  w.Field("id", id);
  w.EndObject();
  (void)w.Finish();
  return out;
}

// A missing file means no head: empty id and bytes. Other read failures pass through, including a
// file over kHeadLimit. Unlike records, the head tolerates extra members, and its bytes are
// returned exactly as read.
base::Result<HeadFile> Store::Head() {
  auto bytes = ReadFile(kHeadFile, kHeadLimit);
  if (!bytes) {
    if (bytes.error().sys == ENOENT) return HeadFile{};
    return std::unexpected(bytes.error());
  }
  auto v = json::Parse(*bytes);
  const json::Value* id = v ? v->Find("id") : nullptr;
  if (!id || !id->IsString() || !IsDigest(id->Str())) {
    return base::Fail(base::Code::kInvalid, kInvalidHead);
  }
  return HeadFile{std::string(id->Str()), std::move(*bytes)};
}

// Only the reference is resolved; the record is not verified here.
base::Result<Commit> Store::commit(std::string_view id) {
  if (!IsDigest(id)) return base::Fail(base::Code::kInvalid, kInvalidRevision);
  return referencedCommit(RefName(id));
}

base::Result<Entry> Store::entry(std::string_view id) {
  Commit commit;
  // The commit is only needed inside VerifiedEntry, so it is dropped.
  return VerifiedEntry(*this, id, commit);
}

base::Result<Revision> Store::readRevision(std::string_view id) {
  Commit commit;
  auto e = VerifiedEntry(*this, id, commit);
  if (!e) return std::unexpected(e.error());
  // Any failure to read the document, not only a digest mismatch, is reported as kCorruptDocument.
  auto bytes = gitBytes(commit.get(), kProjectFile, kProjectLimit);
  if (!bytes || digest(*bytes) != e->fields.document) {
    return base::Fail(base::Code::kInvalid, kCorruptDocument);
  }
  auto doc = json::Parse(*bytes, {.numbers_as_doubles = true});
  if (!doc || !doc->IsObject() || !projectdoc::validTree(*doc, 0)) {
    return base::Fail(base::Code::kInvalid, kInvalidDocument);
  }
  // The identity is compared with the record's projectId, not the store's, so an origin's document
  // must still carry the origin's id before it is rebound.
  if (!IdIs(*doc, e->fields.projectId) || !safeHistoryDocument(*doc)) {
    return base::Fail(base::Code::kInvalid, kNotSanitized);
  }
  if (e->fields.projectId == id_) return Revision{std::move(*doc), std::move(*e)};
  // Documents of an origin are returned rebound to this store's id, so callers always see the
  // current project.
  return Revision{rebindHistory(*doc, id_, e->fields.projectId), std::move(*e)};
}

base::Result<Revision> Store::Read(std::string_view id) {
  auto held = TakeLease();
  // `held` lives until the function returns, so the lease covers the whole read.
  if (!held) return std::unexpected(held.error());
  return readRevision(id);
}

base::Result<Page> Store::Entries(std::string_view cursor, int size) {
  auto held = TakeLease();
  if (!held) return std::unexpected(held.error());
  if (size < 1 || size > kMaxPageSize) return base::Fail(base::Code::kInvalid, kInvalidPageSize);
  std::string at(cursor);
  // An empty cursor starts at the head. When there is no head, the result is an empty page with an
  // empty next cursor.
  if (at.empty()) {
    auto head = Head();
    if (!head) return std::unexpected(head.error());
    if (head->id.empty()) return Page{};
    at = std::move(head->id);
  }
  Page page;
  std::set<std::string> seen;
  // Each step verifies one entry and moves to its parent. Example: with r3 -> r2 -> r1 and size 2,
  // the page is r3 and r2 and next is r1; a second call with r1 gives r1 and next "". Documents
  // are never read, so a revision whose document is bad still lists.
  while (!at.empty() && page.entries.size() < static_cast<size_t>(size)) {
    // Stops a parent chain that returns to an identifier already seen within this call.
    if (!seen.insert(at).second) return base::Fail(base::Code::kInvalid, kHistoryCycle);
    auto e = entry(at);
    if (!e) return std::unexpected(e.error());
    at = e->fields.parent;
    page.entries.push_back(std::move(*e));
  }
  page.next = std::move(at);
  return page;
}

base::Result<Publication> Store::prepare(const json::Value& doc,
                                         const std::optional<json::Value>& lock,
                                         std::string_view media, std::string_view parent,
                                         std::string_view author, std::string_view action) {
  if ((!parent.empty() && !IsDigest(parent)) || !IsAuthor(author) || !IsAction(action)) {
    return base::Fail(base::Code::kInvalid, kInvalidPublication);
  }
  // The history form drops some members, so a change only to such a member, like "updatedAt", does
  // not change the digest.
  json::Value form = projectdoc::History(doc);
  if (lock) {
    if (auto s = CheckLock(*lock); !s) return std::unexpected(s.error());
    // The lock is validated even when the form is not an object; the identity check below then
    // refuses such a form.
    if (form.IsObject()) form.Obj().Set("toolchainLock", projectdoc::Clone(*lock));
  }
  // Both a wrong identity and a tree that validTree refuses, such as one nested too deep, give
  // kIdentityDiffers.
  if (!IdIs(form, id_) || !projectdoc::validTree(form, 0)) {
    return base::Fail(base::Code::kInvalid, kIdentityDiffers);
  }
  auto project = json::Write(form, kProjectOptions);
  if (!project || project->size() > kProjectLimit) {
    return base::Fail(base::Code::kLimit, kProjectExceedsLimit);
  }

  record r;
  r.parent = parent;
  r.document = digest(*project);
  r.media = media;
  r.projectId = id_;
  r.author = base::TrimSpace(author);
  r.action = action;
  Entry before;
  if (!parent.empty()) {
    auto e = entry(parent);
    if (!e) return std::unexpected(e.error());
    // A republish with the same document digest and media as the parent writes nothing and returns
    // the parent with created false, whatever the author and action are.
    if (e->fields.document == r.document && e->fields.media == r.media) {
      return Publication{std::move(*e), headBytes(parent), false};
    }
    before = std::move(*e);
  }
  // The name comes from the document as given, not from its history form.
  r.name = TextMember(doc, "name");
  // One clock reading serves both createdAt and the commit time. Since createdAt is in the record,
  // identical content published at two moments gets two identifiers.
  const auto now = std::chrono::system_clock::now();
  r.createdAt = base::FormatRFC3339(now);
  if (parent.empty()) {
    r.messages = {kFirstMessage};
  } else {
    auto old = readRevision(parent);
    if (!old) return std::unexpected(old.error());
    // Computed before the cases below, so a failure here aborts the publication even when a fixed
    // message would have been used.
    auto messages = projectdoc::ChangeMessages(old->document, form);
    if (!messages) return std::unexpected(messages.error());
    // A parent from another project, that is an origin, marks the first revision of a copy, even
    // when the document changed.
    if (before.fields.projectId != id_) {
      r.messages = {kCopyMessage};
    } else if (messages->empty() && !media.empty()) {
      r.messages = {kImagesMessage};
    } else {
      r.messages = std::move(*messages);
    }
  }
  const std::string bytes = encodeRecord(r);
  const std::string id = digest(bytes);

  // The commit's tree: the record, the document and, with media, the snapshot and its files.
  std::map<std::string, std::string_view> contents{{kRecordFile, bytes}, {kProjectFile, *project}};
  std::map<std::string, git_oid> files;
  if (!media.empty()) {
    // The snapshot must already be prepared under its identifier, and each of its files must have
    // a blob in blobs_ keyed by its sha256. The checks run in this order: snapshot missing,
    // snapshot undecodable, image missing.
    auto prepared = media_.find(std::string(media));
    if (prepared == media_.end()) return base::Fail(base::Code::kNotFound, kPreparedMediaMissing);
    contents.emplace(kMediaFile, prepared->second);
    auto snapshot = decodeMediaSnapshot(prepared->second);
    if (!snapshot) return base::Fail(base::Code::kInvalid, kInvalidPreparedMedia);
    for (const auto& [name, file] : snapshot->files) {
      auto blob = blobs_.find(file.sha256);
      if (blob == blobs_.end()) return base::Fail(base::Code::kNotFound, kPreparedImageMissing);
      files.emplace(mediaTreePath(name), blob->second);
    }
  }
  // Assigned with operator[], so a fixed file overrides any media path of the same name.
  for (const auto& [name, content] : contents) {
    auto blob = gitBlob(content);
    if (!blob) return std::unexpected(blob.error());
    files[name] = *blob;
  }
  auto tree_id = gitTree(files);
  if (!tree_id) return std::unexpected(tree_id.error());

  Commit parent_commit;
  if (!parent.empty()) {
    // The parent commit is looked up again through its reference, which entry has already verified
    // above.
    auto found = commit(parent);
    if (!found) return std::unexpected(found.error());
    parent_commit = std::move(*found);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  auto commit_id = gitCommit(*tree_id, parent_commit.get(), r.author, seconds.count(), r.messages);
  if (!commit_id) return std::unexpected(commit_id.error());
  // The reference last: a publication that fails before it leaves only unreferenced objects.
  if (auto s = gitReference(RefName(id), *commit_id); !s) return std::unexpected(s.error());

  // Read back through the verified path, so the result carries gitCommit and has passed the same
  // checks as any later read.
  auto e = entry(id);
  if (!e) return std::unexpected(e.error());
  return Publication{std::move(*e), headBytes(id), true};
}

}  // namespace projecthistory
