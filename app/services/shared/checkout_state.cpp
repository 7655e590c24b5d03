/*
 * Rebuilds, for each request, the synchronisation state of a collaborative copy and reports it.
 * checkoutState checks the id and loads the head and remote source. It then takes the copy's
 * snapshot and checkout record from the Connector or from a snapshot already held, and loads the
 * base unless it is the head. Next it captures the local source from snapshot metadata with a
 * chosen validator. prepareCheckoutState must run last: it binds Local to the project and builds
 * Baseline with the acknowledged changes applied. statusFor diffs Local and Remote against that
 * baseline and merges them for conflicts, and writtenCopyReply decodes a written snapshot once for
 * both reply and state.
 */
#include "app/services/shared/checkout_state.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/project_changes.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/shared_compiler.h"
#include "app/services/shared/shared_document.h"
#include "app/services/shared/shared_projects.h"
#include "core/base/forms.h"
#include "core/json/member.h"
#include "core/projectdoc/apply.h"
#include "core/projectdoc/change.h"
#include "core/projectdoc/diff.h"
#include "core/projectdoc/value.h"

namespace app {
namespace {

// The acknowledged changes of `record`, each checked against kAcknowledgedKeys.
base::Result<std::vector<projectdoc::Change>> AcknowledgedChanges(const json::Value& record) {
  std::vector<projectdoc::Change> changes;
  const json::Value* list = record.Find("acknowledged");
  // A record without "acknowledged" has no changes; a value that is not an array is a plain
  // failure, and any entry that fails to decode fails the whole list.
  if (list == nullptr) return changes;
  if (!list->IsArray()) return base::Fail("invalid acknowledged changes");
  for (const json::Value& v : list->Arr()) {
    auto change = projectdoc::Change::FromValue(v);
    if (!change) return std::unexpected(std::move(change.error()));
    changes.push_back(std::move(*change));
  }
  // Paths are checked only after every entry has decoded. An empty path, or a first key outside
  // kAcknowledgedKeys, is the 409 "checkout_invalid", so one bad change refuses them all.
  for (const projectdoc::Change& c : changes) {
    if (c.Path.empty() ||
        std::ranges::find(kAcknowledgedKeys, c.Path.front()) == kAcknowledgedKeys.end()) {
      return std::unexpected(APIFailure(409, kCodeCheckoutInvalid, kMsgCheckoutInvalid));
    }
  }
  return changes;
}

// The changes of `changes` that `other` does not hold yet, as JSON records in their order.
json::Value NotHeldBy(const std::vector<projectdoc::Change>& changes, const json::Value& other) {
  std::vector<projectdoc::Change> open = changesNotHeld(changes, other);
  json::Value out = json::Value::NewArray(open.size());
  for (const projectdoc::Change& c : open) out.Arr().push_back(c.ToValue());
  return out;
}

json::Value MemberOrNull(const json::Value& doc, std::string_view key) {
  // A document that is not an object, or lacks the key, gives a null value rather than an error.
  const json::Value* v = doc.IsObject() ? doc.Find(key) : nullptr;
  return v ? *v : json::Value();
}

}  // namespace

std::vector<projectdoc::Change> changesNotHeld(std::span<const projectdoc::Change> changes,
                                               const json::Value& other) {
  std::vector<projectdoc::Change> out;
  for (const projectdoc::Change& c : changes) {
    projectdoc::Maybe there = projectdoc::At(other, c.Path);
    // A deleting change (AfterExists false) is held when the path is absent. A setting change is
    // held only when the path exists and its value is the Same as After. A path that is present
    // where the change says absent is not held.
    const bool held =
        there.has_value() == c.AfterExists && (!c.AfterExists || projectdoc::Same(*there, c.After));
    if (!held) out.push_back(c);
  }
  return out;
}

base::Status checkCheckoutID(std::string_view checkoutID) {
  if (base::IsIdentifier(checkoutID)) return {};
  return std::unexpected(APIFailure(400, kCodeInvalidProjectID, kMsgInvalidCheckoutID));
}

base::Result<sharedstore::sharedSource> captureConnectorMetadataValidated(
    const sharedstore::Validator& validate, const projectSnapshot& snapshot,
    const json::Value* document) {
  // A given document is copied; otherwise the project is decoded from the snapshot.
  base::Result<json::Value> local =
      document ? base::Result<json::Value>(*document) : projectFromSnapshot(snapshot);
  if (!local) return std::unexpected(std::move(local.error()));
  sharedstore::sharedSource out;
  // Local members are dropped before validation, so the validator sees only the shared form.
  out.Project = withoutLocalMembers(*local);
  if (auto s = validate(out.Project); !s) return std::unexpected(std::move(s.error()));
  if (auto s = readLockAndMedia(snapshot, out); !s) return std::unexpected(std::move(s.error()));

  // Every snapshot file is indexed by name, and each "history/" file enters the inventory with the
  // size and hash the snapshot records; no content is read.
  std::map<std::string_view, const fileRecord*> listed;
  for (const fileRecord& f : snapshot.Files) {
    listed.emplace(f.Name, &f);
    if (f.Name.starts_with("history/")) out.Files[f.Name] = {f.Bytes, f.SHA256};
  }
  // Each non-empty filename and thumbnailFilename of a media entry must name a listed file under
  // "media/" that has a valid snapshot name and blob record. Filename "a.png" needs "media/a.png"
  // listed, and one miss fails the whole capture.
  for (const json::Value& entry : out.Media.Arr()) {
    for (std::string_view key : {"filename", "thumbnailFilename"}) {
      std::string_view text = entry.IsObject() ? json::TextMember(entry, key) : "";
      if (text.empty()) continue;
      const std::string name = "media/" + std::string(text);
      auto at = listed.find(name);
      if (at == listed.end() || !base::IsSnapshotFileName(name) ||
          !sharedstore::IsBlobRecord({at->second->Bytes, at->second->SHA256})) {
        return base::Fail(kErrInvalidMediaManifest);
      }
      out.Files[name] = {at->second->Bytes, at->second->SHA256};
    }
  }
  return out;
}

void keepCredentialRefs(json::Value& doc, const json::Value& reference) {
  json::Value* list = doc.IsObject() ? doc.Obj().Find("profiles") : nullptr;
  // A document without a "profiles" array is left as it is.
  if (list == nullptr || !list->IsArray()) return;
  // Maps each reference profile id to its credentialRef, which is null when that profile has none;
  // with duplicate ids, emplace keeps the first.
  std::map<std::string_view, const json::Value*> refs;
  if (const json::Value* r = json::MemberOf(&reference, "profiles"); r && r->IsArray()) {
    for (const json::Value& p : r->Arr()) {
      if (const json::Value* id = json::StringMember(&p, "id")) {
        refs.emplace(id->Str(), json::MemberOf(&p, "credentialRef"));
      }
    }
  }
  // The list may be shared with another document: change a copy of it.
  json::Value profiles = list->Clone();
  for (json::Value& p : profiles.Arr()) {
    if (!p.IsObject()) continue;
    auto at = refs.find(json::TextMember(p, "id"));
    const json::Value* ref = at == refs.end() ? nullptr : at->second;
    // With no matching id, or a matching profile without a reference, the profile's own
    // credentialRef is removed.
    if (ref) {
      p.Obj().Set("credentialRef", *ref);
    } else {
      p.Obj().Erase("credentialRef");
    }
  }
  doc.Obj().Set("profiles", std::move(profiles));
}

base::Status readCheckoutCopy(const base::Context& ctx, connectorSource& source,
                              std::string_view pid, std::string_view checkoutID,
                              std::string_view identity, projectSnapshot& snapshot,
                              std::optional<json::Value>& checkout) {
  // The Connector is asked for "projects.read" with only the copy id. The snapshot is replaced
  // before the record is checked, so a caller keeps the snapshot even when the check fails.
  json::Value payload = json::Value::NewObject(1);
  payload.Obj().Set("id", json::Value::String(checkoutID));
  auto read = source.snapshot(ctx, "projects.read", payload);
  if (!read) return std::unexpected(std::move(read.error()));
  snapshot = std::move(*read);
  return checkoutRecord(pid, identity, snapshot, checkout);
}

base::Status checkoutRecord(std::string_view pid, std::string_view identity,
                            const projectSnapshot& snapshot, std::optional<json::Value>& checkout) {
  auto record = metadataObject(kCheckoutDocument, snapshot);
  if (!record) return std::unexpected(std::move(record.error()));
  // checkout is set only when the record is present and an object; otherwise it keeps whatever it
  // already held.
  if (*record && (*record)->IsObject()) checkout = std::move(**record);
  const json::Value* doc = checkout ? &*checkout : nullptr;
  const json::Value* ostrel = json::StringMember(doc, "ostrelId");
  const json::Value* project = json::StringMember(doc, "projectId");
  // Both ids must be found and equal `identity` and `pid`; every other case is the same 409.
  if (!ostrel || ostrel->Str() != identity || !project || project->Str() != pid) {
    return std::unexpected(
        APIFailure(409, kCodeCheckoutOstrelMismatch, kMsgCheckoutOstrelMismatch));
  }
  return {};
}

base::Status prepareCheckoutState(std::string_view pid, std::string_view checkoutID,
                                  checkoutState& state) {
  const json::Value& base = state.Base.Project;
  json::Value local = rewriteProject(state.Local.Project, pid, checkoutID);
  const json::Value* created = base.Find("createdAt");
  // The copy takes the base's creation time, or null when the base has none.
  local.Obj().Set("createdAt", created ? *created : json::Value());
  local.Obj().Set("runtimeProjectId", json::Value::String(runtimeIdentity(base)));

  // A copy's credential references are the base's, so they are never a change to publish.
  keepCredentialRefs(local, base);
  state.Local.Project = std::move(local);

  // Baseline starts as the comparison form of Base and stays so without a record or with no
  // acknowledged changes.
  state.Baseline = sharedDocument(state.Base);
  if (!state.Checkout) return {};
  auto acknowledged = AcknowledgedChanges(*state.Checkout);
  if (!acknowledged) return std::unexpected(std::move(acknowledged.error()));
  if (acknowledged->empty()) return {};
  auto applied = projectdoc::Apply(state.Baseline, *acknowledged, false);
  if (!applied) return std::unexpected(std::move(applied.error()));
  // When Apply yields nothing, Baseline keeps the unmodified form.
  if (*applied) state.Baseline = std::move(**applied);
  return {};
}

base::Result<json::Value> statusFor(std::string_view checkoutID, const checkoutState& state) {
  const std::string_view base_id = json::TextMember(state.Base.Project, "id");
  // Only read below: the views share what they do not rewrite.
  const json::Value b = rewrittenProjectView(state.Baseline, checkoutID, base_id);
  const json::Value l = rewrittenProjectView(sharedDocument(state.Local), checkoutID, base_id);
  const json::Value r = rewrittenProjectView(sharedDocument(state.Remote), checkoutID, base_id);
  // Both diffs run against the baseline. Each is later reduced to the changes the other side does
  // not hold yet, so an edit made identically on both sides appears in neither list.
  auto local = projectdoc::Diff(b, l);
  if (!local) return std::unexpected(std::move(local.error()));
  auto remote = projectdoc::Diff(b, r);
  if (!remote) return std::unexpected(std::move(remote.error()));
  auto merged = mergeSharedAuthoring(b, l, r);
  if (!merged) return std::unexpected(std::move(merged.error()));
  json::Value conflicts = json::Value::NewArray(merged->Conflicts.size());
  for (const projectdoc::Conflict& c : merged->Conflicts) conflicts.Arr().push_back(c.ToValue());

  json::Value status = json::Value::NewObject(7);
  // baseVersion is null when there is no checkout record.
  status.Obj().Set("baseVersion",
                   state.Checkout ? MemberOrNull(*state.Checkout, "baseVersion") : json::Value());
  status.Obj().Set("masterVersion", json::Value::String(state.Head.Version));
  status.Obj().Set("baseRevision", MemberOrNull(state.Base.Project, "revision"));
  status.Obj().Set("masterRevision", MemberOrNull(state.Remote.Project, "revision"));
  status.Obj().Set("localChanges", NotHeldBy(*local, r));
  status.Obj().Set("remoteChanges", NotHeldBy(*remote, l));
  status.Obj().Set("conflicts", std::move(conflicts));
  return status;
}

base::Status SharedProjects::checkoutState(const base::Context& ctx, connectorSource& source,
                                           std::string_view pid, std::string_view checkoutID,
                                           app::checkoutState& state, sharedReads* reads) {
  // An empty knownCopy means the copy is read from the Connector and fully validated.
  return checkoutState(ctx, source, pid, checkoutID, state, reads, knownCopy{});
}

base::Status SharedProjects::checkoutState(const base::Context& ctx, connectorSource& source,
                                           std::string_view pid, std::string_view checkoutID,
                                           app::checkoutState& state, sharedReads* reads,
                                           const knownCopy& known) {
  if (auto s = checkCheckoutID(checkoutID); !s) return s;
  auto identity = sharedIdentity();
  if (!identity) return std::unexpected(std::move(identity.error()));
  auto head = loadHead(pid, reads);
  if (!head) return std::unexpected(std::move(head.error()));
  state.Head = std::move(head->first);
  state.Remote = std::move(head->second);
  // With a snapshot already held, the Connector is not read and the record is checked from that
  // snapshot.
  if (known.snapshot) {
    state.Snapshot = *known.snapshot;
    if (auto s = checkoutRecord(pid, *identity, state.Snapshot, state.Checkout); !s) return s;
  } else if (auto s = readCheckoutCopy(ctx, source, pid, checkoutID, *identity, state.Snapshot,
                                       state.Checkout);
             !s) {
    return s;
  }
  const std::string_view base_version = json::TextMember(*state.Checkout, "baseVersion");
  // A copy whose base version equals the head's needs no second load of a shared source.
  if (base_version == state.Head.Version) {
    // A copy level with the head: the head's source, already read and checked, read-only here.
    state.Base = state.Remote;
  } else {
    auto base = loadShared(base_version, pid, reads);
    if (!base) return std::unexpected(std::move(base.error()));
    state.Base = std::move(*base);
  }
  // A document known checked is not checked again; a normalised one wanted is parsed, which
  // fails exactly when the check does.
  sharedstore::Validator validate = validateProjectSource;
  if (known.validated) {
    validate = [](const json::Value&) -> base::Status { return {}; };
  } else if (known.normalised) {
    // The pointer is captured by value; a successful parse stores the normalised document there as
    // a side effect of validation.
    validate = [out = known.normalised](const json::Value& document) -> base::Status {
      auto parsed = parseProjectSource(document);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      *out = std::move(*parsed);
      return {};
    };
  }
  auto local = captureConnectorMetadataValidated(validate, state.Snapshot,
                                                 known.snapshot ? known.document : nullptr);
  if (!local) return std::unexpected(std::move(local.error()));
  state.Local = std::move(*local);
  return prepareCheckoutState(pid, checkoutID, state);
}

base::Result<json::Value> SharedProjects::writtenCopyReply(const base::Context& ctx,
                                                           connectorSource& source,
                                                           std::string_view pid,
                                                           std::string_view checkoutID,
                                                           const projectSnapshot& written,
                                                           bool collaborative, sharedReads* reads) {
  // One decoding serves the reply and the state. The reply of the current format has checked
  // the whole document; without local members that is the document the state checks.
  auto document = projectFromSnapshot(written);
  if (!document) return std::unexpected(std::move(document.error()));
  // The document counts as already checked only when formatVersion reads as whole 1 and dropping
  // local members removes no top-level key. Ten top members with one local member give 9 ≠ 10, so
  // that document is validated again.
  const bool checked = number(document->Find("formatVersion")).value == 1 &&
                       withoutLocalMembers(*document).Obj().size() == document->Obj().size();
  // The reply may add members to the top of the document it is given: it gets a top of its own.
  // The reply may add members to the top of the document it is given: it gets a top of its own.
  auto dto = projectDTO(written, document->CopyTop());
  if (!dto) return std::unexpected(std::move(dto.error()));
  json::Value reply = json::Value::NewObject(2);
  reply.Obj().Set("project", std::move(*dto));
  // A copy that is not collaborative gets a reply holding only the project.
  if (!collaborative) return reply;
  app::checkoutState state;
  // Passing the written snapshot and its decoded document spares a second Connector read and a
  // second decoding.
  const knownCopy known{.snapshot = &written, .document = &*document, .validated = checked};
  if (auto s = checkoutState(ctx, source, pid, checkoutID, state, reads, known); !s) {
    return std::unexpected(std::move(s.error()));
  }
  auto status = statusFor(checkoutID, state);
  if (!status) return std::unexpected(std::move(status.error()));
  reply.Obj().Set("status", std::move(*status));
  return reply;
}

}  // namespace app
