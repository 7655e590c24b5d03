#include "app/projects/project_save.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/projects/project_route.h"
#include "app/services/api/reply.h"
#include "app/services/history/history_restore.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"
#include "core/projectdoc/apply.h"
#include "core/projectdoc/authoring.h"
#include "core/projectdoc/change.h"
#include "core/projectdoc/merge.h"

namespace app {

namespace {

// The change records of "changes": absent or null is none; a null record is an empty one.
base::Result<std::vector<projectdoc::Change>> Changes(const json::Value* changes) {
  std::vector<projectdoc::Change> out;
  if (!changes || changes->IsNull()) return out;
  if (!changes->IsArray()) {
    return std::unexpected(APIFailure(400, kCodeInvalidProjectPatch, kMsgInvalidProjectPatch));
  }
  out.reserve(changes->Arr().size());
  for (const json::Value& v : changes->Arr()) {
    if (v.IsNull()) {
      out.emplace_back();
      continue;
    }
    auto c = projectdoc::Change::FromValue(v);
    if (!c) {
      return std::unexpected(APIFailure(400, kCodeInvalidProjectPatch, kMsgInvalidProjectPatch));
    }
    out.push_back(std::move(*c));
  }
  return out;
}

// A change whose base is not the stored value.
bool Stale(const projectdoc::Change& c, const json::Value& authoring) {
  if (c.Path.empty() || !projectChangeKey(c.Path[0])) return true;
  projectdoc::Maybe at = projectdoc::At(authoring, c.Path);
  if (at.has_value() != c.BeforeExists) return true;
  return at && !projectdoc::Same(*at, c.Before);
}

// The document D of a save by changes: strict changes on a current base.
base::Result<json::Value> Patched(const json::Value& body, const projectSnapshot& s,
                                  json::Value stored, int64_t cur) {
  auto changes = Changes(json::MemberOf(&body, "changes"));
  if (!changes) return std::unexpected(std::move(changes.error()));
  // The stored document is this save's alone: its authoring form is made of it, not copied.
  json::Value authoring = projectdoc::AuthoringOf(std::move(stored));
  const projectsource::WholeNumber revision = number(json::MemberOf(&body, "revision"));
  const json::Value* version = json::StringMember(&body, "sourceVersion");
  if (!revision.exact || revision.value != cur || !version || version->Str() != s.Version) {
    return std::unexpected(APIFailure(409, kCodeProjectPatchStale, kMsgStaleBase));
  }
  if (std::ranges::any_of(*changes, [&](const auto& c) { return Stale(c, authoring); })) {
    return std::unexpected(APIFailure(409, kCodeProjectPatchStale, kMsgStaleValue));
  }
  auto applied = projectdoc::Apply(authoring, *changes, true);
  if (!applied) {
    return std::unexpected(APIFailure(400, kCodeInvalidProjectPatch, applied.error().message));
  }
  return applied->value_or(json::Value::NewObject());
}

// The document D of a save of the whole document: as sent on the current revision, else merged
// with the stored one from a fitting base.
base::Result<json::Value> Whole(const json::Value& body, std::string_view id,
                                const json::Value& stored, int64_t cur) {
  const json::Value* project = json::MemberOf(&body, "project");
  const json::Value& sent_document = project && project->IsObject() ? *project : body;
  json::Value d = sent_document.IsObject() ? sent_document.CopyTop() : json::Value::NewObject();
  for (std::string_view key : kReplyMembers) d.Obj().Erase(key);
  const projectsource::WholeNumber sent = number(d.Find("revision"));
  if (!sent.exact)
    return std::unexpected(APIFailure(400, kCodeInvalidProject, kMsgRevisionRequired));
  if (sent.value == cur) return d;

  const json::Value* base = json::MemberOf(&body, "base");
  const json::Value* base_id = json::StringMember(base, "id");
  if (!base || !base->IsObject() || !base_id || base_id->Str() != id ||
      number(base->Find("revision")).value != sent.value || sent.value >= cur) {
    return std::unexpected(APIFailure(409, kCodeRevisionConflict, kMsgRevisionConflict));
  }
  auto merged = projectdoc::Merge(projectdoc::Authoring(*base), projectdoc::Authoring(d),
                                  projectdoc::Authoring(stored));
  if (!merged) return std::unexpected(std::move(merged.error()));
  if (!merged->Conflicts.empty()) {
    json::Value conflicts = json::Value::NewArray(merged->Conflicts.size());
    for (const projectdoc::Conflict& c : merged->Conflicts) conflicts.Arr().push_back(c.ToValue());
    json::Value details = json::Value::NewObject(2);
    details.Obj().Set("conflicts", std::move(conflicts));
    details.Obj().Set("current", stored);
    return std::unexpected(
        APIFailure(409, kCodeMergeConflict, kMsgMergeConflict, std::move(details)));
  }
  return std::move(merged->Document);
}

}  // namespace

bool projectChangeKey(std::string_view key) {
  return std::ranges::find(kProjectChangeKeys, key) != kProjectChangeKeys.end();
}

void ProjectRoutes::saveProject(projectRequest& q, std::string_view id, const projectSnapshot& s,
                                json::Value stored) {
  const base::Context& ctx = q.r.context;
  const bool by_changes = q.r.method == "PATCH";
  // What the common steps read of V, taken before a save by changes makes V its edited copy.
  const int64_t cur = number(stored.Find("revision")).value;
  const std::string stored_identity(runtimeIdentity(stored));
  const json::Value* stored_created = stored.Find("createdAt");
  const json::Value created = stored_created ? *stored_created : json::Value();
  auto d = by_changes ? Patched(q.body, s, std::move(stored), cur) : Whole(q.body, id, stored, cur);
  if (!d) return q.Fail(d.error());
  // D is this save's alone from here: the request's body, which a document sent whole still
  // shares, goes (its image restores kept).
  const json::Value* restores_in_body = json::MemberOf(&q.body, "historyRestores");
  const std::optional<json::Value> restores =
      restores_in_body ? std::optional(*restores_in_body) : std::nullopt;
  q.body = json::Value();
  stored = json::Value();

  // The common steps.
  if (!d->IsObject() || json::TextMember(*d, "id") != id) {
    return q.Fail(APIFailure(400, kCodeIdentityMismatch, kMsgIdentityMismatch));
  }
  if (runtimeIdentity(*d) != stored_identity) {
    return q.Fail(APIFailure(400, kCodeRuntimeIdentityMismatch, kMsgRuntimeIdentityMismatch));
  }
  auto next = nextRevision(cur);
  if (!next) return q.Fail(next.error());
  d->Obj().Set("revision", json::Value::Int(*next));
  d->Obj().Set("createdAt", created);
  d->Obj().Set("updatedAt",
               json::Value::String(base::FormatRFC3339(std::chrono::system_clock::now())));
  // D becomes W in place; W is only read from here on (encoded, its profiles and id looked up),
  // so its machine configurations and global pages may be those the memo of draft results
  // keeps, not copies.
  auto w = parseOwnedProjectSourceToRead(std::move(*d));
  if (!w) return q.Fail(w.error());

  // The one encoding of the document: the committed text, which the reply is written around.
  auto text = projectDocumentText(*w, projectReplyRoom(s));
  if (!text) return q.Fail(text.error());
  ProjectMetadata metadata = withMetadataText(kProjectDocument, std::move(text->text), s);
  const std::string& committed = *metadata.at(kProjectDocument);
  auto checkout = metadataObject(kCheckoutDocument, s);
  if (!checkout) return q.Fail(checkout.error());
  if (*checkout && (*checkout)->IsObject()) {
    json::Value record = **checkout;
    record.Obj().Set("credentialRefs", credentialRefs(*w));
    if (auto st = setMetadata(metadata, kCheckoutDocument, record); !st) {
      return q.Fail(st.error());
    }
  }
  auto media =
      history_media_.prepareHistoryMedia(ctx, q.source, id, *w, s, restores ? &*restores : nullptr);
  if (!media) return q.Fail(media.error());
  if (media->Catalog) {
    if (auto st = setMetadata(metadata, kMediaCatalogDocument, media->Catalog); !st) {
      return q.Fail(st.error());
    }
  }

  // The saved project comes back from the agent whole, or nothing is written.
  if (!snapshotFits(metadata, s.Files, kProjectDocument)) {
    return q.Fail(APIFailure(413, kCodeProjectTooLarge, kMsgProjectTooLarge));
  }
  auto n = q.source.commitFiles(ctx, id, metadata, media->Load, s, media->Files, std::nullopt);
  if (!n) return q.Fail(n.error());
  // When the Connector gives back the document as committed, W is already its normalised form
  // and the committed text its encoding: the reply is made of them, without decoding,
  // normalising or encoding the document again.
  auto read_back = n->Metadata.find(kProjectDocument);
  if (read_back == n->Metadata.end() || read_back->second != committed) {
    // The agent's own text of it: read and normalised again.
    auto dto = projectDTO(*n);
    if (!by_changes) return q.ReplyProject(200, std::move(dto), projectReplyRoom(*n));
    if (!dto) return q.Fail(dto.error());
    *w = std::move(*dto);
  }
  auto members = projectReplyMembers(*n, json::TextMember(*w, "id"));
  if (!members) return q.Fail(members.error());
  if (!by_changes) {
    auto body = projectReplyText(committed, text->members, *members);
    if (!body) return q.Fail(body.error());
    return sendProjectBytes(q.w, q.r, 200, *body);
  }
  json::Value saved = json::Value::NewObject(6);
  for (std::string_view key : {"revision", "updatedAt", "createdAt"}) {
    const json::Value* v = w->Find(key);
    saved.Obj().Set(key, v ? *v : json::Value());
  }
  for (std::string_view key : {"location", "toolchainLock"}) {
    saved.Obj().Set(key, *members->Find(key));
  }
  if (media->Catalog) saved.Obj().Set("mediaAssets", *members->Find("mediaAssets"));
  json::Value reply = json::Value::NewObject(2);
  reply.Obj().Set("metadata", std::move(saved));
  reply.Obj().Set("changes", json::Value::NewArray());
  sendJSON(q.w, 200, reply);
}

}  // namespace app
