/*
 * Serves live presence on a shared project. readPresence takes the editor's memo from
 * presenceReadCache and locks it, then computes the copy's status or reuses the kept one; the
 * status is keyed by a digest of the shared identity, the head record, the base version and the
 * snapshot key. It returns a presenceRead that keeps the memo locked. presence then turns the
 * request's changes into a live draft through presenceRead::normalizedDraft, records the editor in
 * peers_ under collabMu_, prunes expired or leaving entries, and replies with the status and the
 * other peers. readPresence must come first on a presenceRead, because the draft is built from the
 * state its status computation left in the memo.
 */
#include "app/services/shared/shared_presence.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/catalogs/catalogs.h"
#include "app/services/projects/project_changes.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/shared_document.h"
#include "app/services/shared/shared_projects.h"
#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/apply.h"
#include "core/projectdoc/diff.h"

namespace app {
namespace {

// The digest of `v` written compact, HTML characters kept.
base::Result<std::string> DigestOf(const json::Value& v) {
  // Compact writing makes the digest depend only on content, so equal values give equal keys; a
  // write failure is returned as the error.
  auto text = json::Write(v, json::kCompact);
  if (!text) return std::unexpected(std::move(text.error()));
  return base::Sha256Hex(*text);
}

// Returns a copy, so the result outlives `doc`; a missing member yields a null value, which the
// peer entry and draft record store as JSON null.
json::Value MemberOrNull(const json::Value* doc, std::string_view key) {
  const json::Value* v = json::MemberOf(doc, key);
  return v ? *v : json::Value();
}

// Keeps the changes in their order, so the digest of this list used as the draft key matches only
// the same changes in the same order.
json::Value ChangeList(std::span<const projectdoc::Change> changes) {
  json::Value out = json::Value::NewArray(changes.size());
  for (const projectdoc::Change& c : changes) out.Arr().push_back(c.ToValue());
  return out;
}

// The request's "changes" (none when absent), each under one of the first keys of a change.
base::Result<std::vector<projectdoc::Change>> PresenceChanges(const json::Value& body) {
  std::vector<projectdoc::Change> out;
  const json::Value* given = json::MemberOf(&body, "changes");
  if (given == nullptr) return out;
  // A "changes" member that is present but not an array is rejected rather than read as empty.
  if (!given->IsArray()) {
    return std::unexpected(APIFailure(400, kCodeInvalidPresence, kMsgInvalidPresenceChanges));
  }
  out.reserve(given->Arr().size());
  // Every element must parse as a change; one bad element fails the whole request.
  for (const json::Value& v : given->Arr()) {
    auto c = projectdoc::Change::FromValue(v);
    if (!c)
      return std::unexpected(APIFailure(400, kCodeInvalidPresence, kMsgInvalidPresenceChanges));
    out.push_back(std::move(*c));
  }
  // Paths are checked only after every element has parsed, so a parse error wins over a path
  // error. A path must be non-empty and its first segment must be in kProjectChangeKeys.
  for (const projectdoc::Change& c : out) {
    if (c.Path.empty() ||
        std::ranges::find(kProjectChangeKeys, c.Path.front()) == kProjectChangeKeys.end()) {
      return std::unexpected(APIFailure(400, kCodeInvalidPresence, kMsgInvalidPresencePath));
    }
  }
  return out;
}

// `doc` rebuilt on `base`, so that every part it did not change is `base`'s own node and comparing
// the two skips it; `doc` itself when the rebuilt document would differ from it in any way.
json::Value SharingWith(const json::Value& doc, const json::Value& base) {
  // Any failure in the diff, the apply or the checking diff falls back to `doc`, so the result
  // matches `doc` in content either way; only node sharing with `base` is at stake.
  auto delta = projectdoc::Diff(base, doc);
  if (!delta) return doc;
  auto rebuilt = projectdoc::Apply(base, *delta, true);
  // An Apply result without a value also falls back to `doc`.
  if (!rebuilt || !*rebuilt) return doc;
  // The rebuilt document is used only when diffing it against `doc` yields no change, so a rebuild
  // that does not reproduce `doc` exactly is discarded.
  auto differs = projectdoc::Diff(**rebuilt, doc);
  return differs && differs->empty() ? **rebuilt : doc;
}

// Milliseconds since the Unix epoch; presence stores this as the draft record's "version".
int64_t UnixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

json::Value sharedPeer::ToValue() const {
  // "focus" is left out when null, while "draft" is always written; Seen is not part of the value
  // peers receive.
  json::Value out = json::Value::NewObject(6);
  out.Obj().Set("session", json::Value::String(Session));
  out.Obj().Set("name", json::Value::String(Name));
  out.Obj().Set("dirty", json::Value::Bool(Dirty));
  if (!Focus.IsNull()) out.Obj().Set("focus", Focus);
  out.Obj().Set("draft", Draft);
  out.Obj().Set("checkoutId", json::Value::String(CheckoutID));
  return out;
}

std::shared_ptr<presenceMemo> presenceReadCache::peer(const std::string& key) {
  std::lock_guard lock(mu_);
  // Every call, hit or miss, stamps the memo with a new clock value, so the least recently used
  // memo is the one with the smallest `used`.
  const uint64_t now = ++clock_;
  if (auto at = peers_.find(key); at != peers_.end()) {
    at->second->used = now;
    return at->second;
  }
  // At kPresenceMemos entries one eviction makes room. An evicted memo lives on through any
  // shared_ptr a request still holds, but a later call for its key gets a new, empty memo.
  if (peers_.size() >= kPresenceMemos) {
    auto oldest = std::ranges::min_element(
        peers_, [](const auto& a, const auto& b) { return a.second->used < b.second->used; });
    peers_.erase(oldest);
  }
  auto memo = std::make_shared<presenceMemo>();
  memo->used = now;
  peers_.emplace(key, memo);
  return memo;
}

base::Result<std::shared_ptr<const sharedstore::sharedSource>> presenceReadCache::source(
    std::string_view pid, std::string_view version, std::string_view bytes) {
  // The bytes must hash to the version name before anything is decoded or cached, so a key never
  // maps to a source decoded from other bytes; a mismatch is a 409.
  if (!base::IsSha256Hex(version) || base::Sha256Hex(bytes) != version) {
    return std::unexpected(APIFailure(409, kCodeSharedSnapshotCorrupt, kMsgSharedSnapshotCorrupt));
  }
  // Keyed as pid:version, the same form loadShared uses.
  const std::string key = sharedVersionKey(pid, version);
  {
    std::lock_guard lock(sharedMu_);
    if (auto at = shared_.find(key); at != shared_.end()) {
      at->second.used = ++clock_;
      return at->second.source;
    }
  }
  // Decoded outside the lock: readers of other versions do not wait for it.
  auto decoded = decodeSharedSource(bytes, pid, validate_);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto source = std::make_shared<const sharedstore::sharedSource>(std::move(*decoded));
  // A source larger than the whole byte budget is returned uncached, so it cannot evict every
  // other entry.
  if (bytes.size() > kPresenceSourceBytes) return source;
  std::lock_guard lock(sharedMu_);
  if (auto at = shared_.find(key); at != shared_.end()) {  // decoded meanwhile by another reader
    at->second.used = ++clock_;
    return at->second.source;
  }
  // Evicts the least recently used sources until the new one fits. With a budget of 100, 70 bytes
  // held and 40 arriving, entries go until at most 60 bytes remain.
  while (!shared_.empty() && sharedBytes_ + bytes.size() > kPresenceSourceBytes) {
    auto oldest = std::ranges::min_element(
        shared_, [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    sharedBytes_ -= oldest->second.bytes;
    shared_.erase(oldest);
  }
  shared_.emplace(key, presenceSourceMemo{source, ++clock_, bytes.size()});
  sharedBytes_ += bytes.size();
  return source;
}

std::string snapshotPresenceKey(const projectSnapshot& snapshot) {
  json::Value metadata = json::Value::NewObject(snapshot.Metadata.size());
  for (const auto& [name, text] : snapshot.Metadata) {
    // Metadata texts enter as their SHA-256, which keeps the key small; a missing text enters as
    // null, which is distinct from an empty text.
    metadata.Obj().Set(name, text ? json::Value::String(base::Sha256Hex(*text)) : json::Value());
  }
  json::Value files = json::Value::NewArray(snapshot.Files.size());
  for (const fileRecord& f : snapshot.Files) files.Arr().push_back(FileRecordJSON(f));
  // Path, version, history backend, metadata digests, file records: a change in any of these gives
  // a different key.
  json::Value key = json::Value::NewArray(5);
  key.Arr().push_back(json::Value::String(snapshot.Path));
  key.Arr().push_back(json::Value::String(snapshot.Version));
  key.Arr().push_back(json::Value::String(snapshot.HistoryBackend));
  key.Arr().push_back(std::move(metadata));
  key.Arr().push_back(std::move(files));
  // Texts and file records always encode.
  return DigestOf(key).value_or("");
}

base::Result<presenceRead> SharedProjects::readPresence(const base::Context& ctx,
                                                        connectorSource& source,
                                                        std::string_view pid,
                                                        std::string_view checkoutID) {
  // The checkout ID is checked before any memo is made for it.
  if (auto s = checkCheckoutID(checkoutID); !s) return std::unexpected(std::move(s.error()));
  presenceReadCache& cache = presenceCache();
  const connectorSession& session = source.session();
  presenceRead read;
  read.cache = &cache;
  read.pid = std::string(pid);
  read.checkoutID = std::string(checkoutID);
  // The memo key joins session ID, presence ID, project and checkout, so each editor session on
  // each copy has its own memo.
  read.memo =
      cache.peer(session.ID + ":" + session.PresenceID + ":" + read.pid + ":" + read.checkoutID);
  // The lock is taken before any read and travels in `read`, so requests sharing this memo run one
  // at a time until close() or the read's end.
  read.held = std::unique_lock(read.memo->mu);
  presenceMemo& memo = *read.memo;

  auto identity = sharedIdentity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto head = readSharedHead(pid);
  if (!head) return std::unexpected(std::move(head.error()));
  auto head_bytes = sharedVersionBytes(head->Version, pid);
  if (!head_bytes) return std::unexpected(std::move(head_bytes.error()));

  projectSnapshot snapshot;
  std::optional<json::Value> checkout;
  if (auto s = readCheckoutCopy(ctx, source, pid, checkoutID, *identity, snapshot, checkout); !s) {
    return std::unexpected(std::move(s.error()));
  }
  const std::string snapshot_key = snapshotPresenceKey(snapshot);
  const std::string base_version(json::TextMember(*checkout, "baseVersion"));
  std::string other_bytes;
  // Base bytes are read separately only when the checkout is based on an older version; otherwise
  // the head bytes serve as both.
  if (base_version != head->Version) {
    auto bytes = sharedVersionBytes(base_version, pid);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    other_bytes = std::move(*bytes);
  }
  const std::string_view base_bytes = base_version == head->Version ? *head_bytes : other_bytes;

  // The status key covers the identity, the full head record, the base version and the snapshot
  // key; a change in any of them recomputes the status.
  json::Value parts = json::Value::NewArray(4);
  parts.Arr().push_back(json::Value::String(*identity));
  auto head_json = json::Parse(sharedstore::HeadBytes(*head));
  if (!head_json) return std::unexpected(std::move(head_json.error()));
  parts.Arr().push_back(std::move(*head_json));
  parts.Arr().push_back(json::Value::String(base_version));
  parts.Arr().push_back(json::Value::String(snapshot_key));
  auto status_key = DigestOf(parts);
  if (!status_key) return std::unexpected(std::move(status_key.error()));

  std::string fresh_status;  // the status text when computed but too large to keep
  // An empty kept status means the last one was too large to keep, so it is computed again even
  // when the key matches.
  if (*status_key != memo.key || memo.status.empty()) {
    auto remote = cache.source(pid, head->Version, *head_bytes);
    if (!remote) return std::unexpected(std::move(remote.error()));
    auto base = cache.source(pid, base_version, base_bytes);
    if (!base) return std::unexpected(std::move(base.error()));
    std::optional<sharedstore::sharedSource> local;
    // The local capture is reused while the snapshot key is unchanged. A head move alone therefore
    // recomputes the status without capturing the copy again.
    if (memo.local && memo.localKey == snapshot_key) {
      local = *memo.local;
    } else {
      auto captured = captureConnectorMetadataValidated(cache.validate(), snapshot);
      if (!captured) return std::unexpected(std::move(captured.error()));
      local = std::move(*captured);
    }
    app::checkoutState state;
    state.Checkout = std::move(checkout);
    state.Snapshot = std::move(snapshot);
    state.Base = **base;
    state.Local = *local;
    state.Remote = **remote;
    state.Head = *head;
    if (auto s = prepareCheckoutState(pid, checkoutID, state); !s) {
      return std::unexpected(std::move(s.error()));
    }
    auto status = statusFor(checkoutID, state);
    if (!status) return std::unexpected(std::move(status.error()));
    auto text = json::Write(*status, json::kCompact);
    if (!text) return std::unexpected(std::move(text.error()));
    cache.statusComputations++;

    // Only Checkout, Base, Remote and Head are kept, leaving Snapshot and Local out of the memo's
    // state; the capture lives on separately in memo.local.
    app::checkoutState kept;
    kept.Checkout = std::move(state.Checkout);
    kept.Base = std::move(state.Base);
    kept.Remote = std::move(state.Remote);
    kept.Head = std::move(state.Head);
    memo.state = std::move(kept);
    memo.local = std::move(local);
    memo.localKey = snapshot_key;
    memo.key = *status_key;
    memo.status.clear();
    // A status over kPresenceStatusBytes is served once from fresh_status and left empty in the
    // memo.
    if (text->size() <= kPresenceStatusBytes) {
      memo.status = std::move(*text);
    } else {
      fresh_status = std::move(*text);
    }
    // A new status drops the kept draft and the prepared documents, since both derive from the
    // state just replaced.
    memo.draft.clear();
    memo.draftKey.clear();
    memo.drafts.reset();
  }
  auto status = json::Parse(memo.status.empty() ? fresh_status : memo.status);
  if (!status) return std::unexpected(std::move(status.error()));
  read.status = std::move(*status);
  return read;
}

base::Result<json::Value> presenceRead::normalizedDraft(
    std::span<const projectdoc::Change> changes) {
  presenceMemo& m = *memo;
  auto draft_key = DigestOf(ChangeList(changes));
  if (!draft_key) return std::unexpected(std::move(draft_key.error()));
  // Same changes as last time: the kept text is parsed again without applying anything.
  if (*draft_key == m.draftKey && !m.draft.empty()) return json::Parse(m.draft);

  // Prepared once per status: prepareCheckoutState runs on a copy of the kept state to rebuild the
  // baseline and the local document.
  if (!m.drafts) {
    checkoutState state;
    state.Checkout = m.state.Checkout;
    state.Base = m.state.Base;
    state.Remote = m.state.Remote;
    state.Head = m.state.Head;
    if (m.local) state.Local = *m.local;
    if (auto s = prepareCheckoutState(pid, checkoutID, state); !s) {
      return std::unexpected(std::move(s.error()));
    }
    const std::string_view base_id = json::TextMember(state.Base.Project, "id");
    // Both documents are rewritten with the checkout ID and the base project's id, so their diff
    // shows only the editor's changes, not differences of binding.
    json::Value baseline = rewriteProject(state.Baseline, checkoutID, base_id);
    json::Value local = rewriteProject(sharedDocument(state.Local), checkoutID, base_id);
    // The local document shares untouched nodes with the baseline, so the diff after each apply
    // can skip them.
    json::Value shared = SharingWith(local, baseline);
    m.drafts = presenceMemo::prepared{std::move(baseline), std::move(shared)};
  }
  const json::Value& baseline = m.drafts->baseline;
  // Changes are applied to the prepared local document, not to the last draft, so each call starts
  // from the same document.
  auto applied = projectdoc::Apply(m.drafts->local, changes, false);
  if (!applied) {
    // An apply failure is the request's fault: a 400 carrying Apply's message.
    return std::unexpected(APIFailure(400, kCodeInvalidPresence, applied.error().message));
  }
  // An Apply result without a value is compared as null.
  json::Value shown = applied->has_value() ? **applied : json::Value();
  // The editor's own credential references never reach the other editors.
  keepCredentialRefs(shown, baseline);
  auto diff = projectdoc::Diff(baseline, shown);
  if (!diff) return std::unexpected(std::move(diff.error()));
  json::Value list = ChangeList(*diff);
  auto text = json::Write(list, json::kCompact);
  if (!text) return std::unexpected(std::move(text.error()));
  if (cache) cache->draftComputations++;
  // A draft over kPresenceDraftBytes is returned but not kept, so the same changes are computed
  // again next time.
  if (text->size() > kPresenceDraftBytes) return list;
  m.draft = std::move(*text);
  m.draftKey = std::move(*draft_key);
  // Parsing the kept text makes a fresh result and a memo hit come from the same compact text.
  return json::Parse(m.draft);
}

base::Result<json::Value> SharedProjects::presence(const connectorSession& session,
                                                   presenceRead& read, const json::Value& body) {
  auto changes = PresenceChanges(body);
  if (!changes) return std::unexpected(std::move(changes.error()));
  const json::Value* leave_member = json::MemberOf(&body, "leave");
  // Only a boolean true leaves; any other "leave" value keeps the editor present.
  const bool leave = leave_member && leave_member->IsBool() && leave_member->AsBool();
  const auto now_at = now();

  std::optional<sharedPeer> own_entry;
  // A leaving editor gets no draft; their entry is erased in the table pass below.
  if (!leave) {
    auto draft = read.normalizedDraft(*changes);
    if (!draft) return std::unexpected(std::move(draft.error()));
    sharedPeer& entry = own_entry.emplace();
    entry.Session = session.PresenceID;
    // The name others see is the one the hub checked for this session, never the body's.
    entry.Name = session.Name;
    // Dirty when the draft holds at least one change.
    entry.Dirty = draft->IsArray() && !draft->Arr().empty();
    entry.Focus = MemberOrNull(&body, "focus");
    json::Value record = json::Value::NewObject(4);
    const app::checkoutState& state = read.memo->state;
    record.Obj().Set("revision", MemberOrNull(&state.Base.Project, "revision"));
    record.Obj().Set("baseVersion",
                     MemberOrNull(state.Checkout ? &*state.Checkout : nullptr, "baseVersion"));
    record.Obj().Set("version", json::Value::Int(UnixMillis(now_at)));
    record.Obj().Set("changes", std::move(*draft));
    entry.Draft = std::move(record);
    entry.CheckoutID = std::string(json::TextMember(body, "checkoutId"));
    entry.Seen = now_at;
    // The whole entry, not only its changes, must fit kPresenceDraftBytes; otherwise a 413 is
    // returned and the table is left as it was.
    auto text = json::Write(entry.ToValue(), json::kCompact);
    if (!text || text->size() > kPresenceDraftBytes) {
      return std::unexpected(APIFailure(413, kCodePresenceTooLarge, kMsgPresenceTooLarge));
    }
  }

  json::Value peers = json::Value::NewArray();
  {
    std::lock_guard lock(collabMu_);
    // insert_or_assign replaces the editor's previous entry, so each presence identity has one
    // entry per project.
    if (own_entry) peers_[read.pid].insert_or_assign(session.PresenceID, std::move(*own_entry));
    if (auto project = peers_.find(read.pid); project != peers_.end()) {
      auto& entries = project->second;
      for (auto at = entries.begin(); at != entries.end();) {
        // Every entry is checked against this request's time, so any request prunes silent
        // editors: one last seen 91 s ago is gone with a 90 s kPresenceExpiry.
        const bool expired = now_at - at->second.Seen > kPresenceExpiry;
        const bool own = at->first == session.PresenceID;
        if (expired || (own && leave)) {
          at = entries.erase(at);
          continue;
        }
        // The map keeps presence identities in byte order, so the list comes sorted.
        if (!own) peers.Arr().push_back(at->second.ToValue());
        ++at;
      }
      // A project whose last entry went is removed from the table.
      if (entries.empty()) peers_.erase(project);
    }
  }
  // The status is copied, so the kept read.status stays as it was.
  json::Value reply = read.status;
  reply.Obj().Set("session", json::Value::String(session.PresenceID));
  reply.Obj().Set("peers", std::move(peers));
  reply.Obj().Set("liveDrafts", json::Value::Bool(false));
  return reply;
}

}  // namespace app
