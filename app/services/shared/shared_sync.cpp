// Push and pull of a collaborative copy: one three-way merge of the copy's baseline, its proposal
// and the head; a push publishes the result, and both write the copy back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/project_changes.h"
#include "app/services/projects/project_locks.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "app/services/shared/checkout_state.h"
#include "app/services/shared/shared_compiler.h"
#include "app/services/shared/shared_document.h"
#include "app/services/shared/shared_projects.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"
#include "core/projectdoc/apply.h"
#include "core/projectdoc/diff.h"
#include "core/projectdoc/value.h"

namespace app {
namespace {

base::Error Refusal(int status, const char* code, std::string message, json::Value details = {}) {
  return APIFailure(status, code, std::move(message), std::move(details));
}

std::string Now() { return base::FormatRFC3339(std::chrono::system_clock::now()); }

// The record of `name` in the first of `sources` whose inventory holds it with `digest`.
const blobRecord* FindFile(std::initializer_list<const sharedSource*> sources,
                           const std::string& name, std::string_view digest) {
  for (const sharedSource* s : sources) {
    auto at = s->Files.find(name);
    if (at != s->Files.end() && at->second.SHA256 == digest) return &at->second;
  }
  return nullptr;
}

// The greatest revision of the media entries of `sources` whose "id" is `id`; 0 when none.
int64_t MediaRevision(std::initializer_list<const sharedSource*> sources, const json::Value* id) {
  int64_t best = 0;
  if (id == nullptr) return best;
  for (const sharedSource* s : sources) {
    if (!s->Media.IsArray()) continue;
    for (const json::Value& e : s->Media.Arr()) {
      const json::Value* other = e.IsObject() ? e.Find("id") : nullptr;
      if (other && projectdoc::Same(*other, *id)) {
        best = std::max(best, number(e.Find("revision")).value);
      }
    }
  }
  return best;
}

// The choices of `body`, and whether it carried any.
base::Result<std::optional<projectdoc::Choices>> ChoicesOf(const json::Value& body) {
  const json::Value* given = body.IsObject() ? body.Find("choices") : nullptr;
  if (given == nullptr) return std::nullopt;
  if (!given->IsObject()) {
    return std::unexpected(Refusal(400, kCodeInvalidMergeChoice, kMsgInvalidMergeChoice));
  }
  projectdoc::Choices choices;
  for (const json::Member& m : given->Obj()) {
    if (!m.value.IsString()) {
      return std::unexpected(Refusal(400, kCodeInvalidMergeChoice, kMsgInvalidMergeChoice));
    }
    choices.emplace(std::string(m.Key()), std::string(m.value.Str()));
  }
  return choices;
}

// The pending changes that `selection` names, in its order, each once.
base::Result<std::vector<projectdoc::Change>> Selected(
    const json::Value& selection, const std::vector<projectdoc::Change>& pending) {
  if (!selection.IsArray() || selection.Arr().size() > kMaxPushSelection) {
    return std::unexpected(Refusal(400, kCodeInvalidPushSelection, kMsgInvalidPushSelection));
  }
  for (const json::Value& key : selection.Arr()) {
    if (!key.IsString()) {
      return std::unexpected(Refusal(400, kCodeInvalidPushSelection, kMsgInvalidPushSelection));
    }
  }
  std::map<std::string, const projectdoc::Change*, std::less<>> by_key;
  for (const projectdoc::Change& c : pending) by_key.emplace(projectdoc::Key(c.Path), &c);
  std::vector<projectdoc::Change> out;
  std::set<std::string_view> taken;
  for (const json::Value& key : selection.Arr()) {
    auto at = by_key.find(key.Str());
    if (at == by_key.end()) {
      return std::unexpected(Refusal(400, kCodeInvalidPushSelection, kMsgObsoletePushSelection));
    }
    if (taken.insert(at->first).second) out.push_back(*at->second);
  }
  return out;
}

// False when `v` holds a number the JSON writer refuses (a double that is not finite).
bool Writable(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kNumber:
      return v.Form() != json::NumberForm::kDouble || std::isfinite(v.AsDouble());
    case json::Type::kArray:
      return std::ranges::all_of(v.Arr(), [](const json::Value& e) { return Writable(e); });
    case json::Type::kObject:
      return std::ranges::all_of(v.Obj(), [](const json::Member& m) { return Writable(m.value); });
    default:
      return true;
  }
}

base::Result<json::Value> Applied(const json::Value& doc,
                                  std::span<const projectdoc::Change> changes) {
  auto applied = projectdoc::Apply(doc, changes, false);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return *applied ? std::move(**applied) : json::Value::NewObject();
}

// The change path of the toolbar of machine `machine`.
projectdoc::Path ToolbarPath(std::string_view machine) {
  projectdoc::Path path = {"machines", "@" + std::string(machine)};
  path.insert(path.end(), std::begin(kMachineConfigurationPath),
              std::end(kMachineConfigurationPath));
  path.emplace_back("toolbar");
  return path;
}

// The change path of toolbar entry `entry` of machine `machine`.
projectdoc::Path ToolbarEntryPath(std::string_view machine, std::string_view entry) {
  projectdoc::Path path = ToolbarPath(machine);
  path.push_back("@" + std::string(entry));
  return path;
}

// The position in `dropped` of the entry that `path` changes, or something inside it;
// dropped.size() when none.
size_t DroppedEntryOf(std::span<const std::string> path,
                      std::span<const droppedToolbarEntry> dropped) {
  for (size_t i = 0; i < dropped.size(); ++i) {
    const droppedToolbarEntry& d = dropped[i];
    if (d.machine.empty() || d.dropped.empty() || d.kept.empty()) continue;
    const projectdoc::Path entry = ToolbarEntryPath(d.machine, d.dropped);
    if (path.size() >= entry.size() && std::ranges::equal(path.first(entry.size()), entry)) {
      return i;
    }
  }
  return dropped.size();
}

// The entry of `dropped` after which `c` inserts an entry of the same toolbar; nullptr when none.
const droppedToolbarEntry* AnchoredAfterDropped(const projectdoc::Change& c,
                                                std::span<const droppedToolbarEntry> dropped) {
  for (const droppedToolbarEntry& d : dropped) {
    if (c.AfterAnchor != d.dropped) continue;
    const projectdoc::Path toolbar = ToolbarPath(d.machine);
    if (c.Path.size() == toolbar.size() + 1 && c.Path.back().starts_with('@') &&
        std::ranges::equal(std::span(c.Path).first(toolbar.size()), toolbar)) {
      return &d;
    }
  }
  return nullptr;
}

// Where a pushing copy places entry `id` of the toolbar of machine `machine`, which it inserts:
// after the nearest entry before it in `merged` that the copy holds once the push is done; none
// for the first place. A push brings none of the head's other entries, so the copy holds only
// its own and the head's that it takes in place of those that gave way (`dropped`).
std::optional<std::string> PlaceInCopy(std::string_view machine, std::string_view id,
                                       std::span<const droppedToolbarEntry> dropped,
                                       const json::Value& local, const json::Value& merged) {
  const projectdoc::Maybe own = projectdoc::At(local, ToolbarPath(machine));
  auto copy_holds = [&](std::string_view entry) {
    return (own && json::FirstWithID(&*own, entry)) ||
           std::ranges::any_of(dropped, [&](const droppedToolbarEntry& d) {
             return d.machine == machine && d.kept == entry;
           });
  };
  std::optional<std::string> after;
  const projectdoc::Maybe toolbar = projectdoc::At(merged, ToolbarPath(machine));
  if (!toolbar || !toolbar->IsArray()) return after;
  for (const json::Value& entry : toolbar->Arr()) {
    const std::string_view entry_id = json::TextMember(entry, "id");
    if (entry_id == id) break;
    if (copy_holds(entry_id)) after = std::string(entry_id);
  }
  return after;
}

// What a copy accepts of its changes to toolbar entry `d`, which the merge dropped for the
// head's entry of the same target: the entry's removal and, when the copy left the head's entry
// as its baseline has it, that entry as `merged` holds it. The copy then holds the head's button
// in place of its own.
void GiveWayTo(const droppedToolbarEntry& d, std::span<const droppedToolbarEntry> dropped,
               const json::Value& base, const json::Value& local, const json::Value& merged,
               std::vector<projectdoc::Change>& accepted) {
  projectdoc::Change removal;
  removal.Path = ToolbarEntryPath(d.machine, d.dropped);
  if (projectdoc::Maybe before = projectdoc::At(base, removal.Path)) {
    removal.BeforeExists = true;
    removal.Before = std::move(*before);
  }
  accepted.push_back(std::move(removal));

  projectdoc::Change taken;
  taken.Path = ToolbarEntryPath(d.machine, d.kept);
  projectdoc::Maybe was = projectdoc::At(base, taken.Path);
  projectdoc::Maybe now = projectdoc::At(merged, taken.Path);
  if (!now || projectdoc::Same(was, now) ||
      !projectdoc::Same(projectdoc::At(local, taken.Path), was)) {
    return;
  }
  taken.BeforeExists = was.has_value();
  if (was) taken.Before = std::move(*was);
  taken.AfterExists = true;
  taken.After = std::move(*now);
  if (!taken.BeforeExists) {
    taken.AnchorSet = true;
    taken.AfterAnchor = PlaceInCopy(d.machine, d.kept, dropped, local, merged);
  }
  accepted.push_back(std::move(taken));
}

json::Value ChangesValue(std::span<const projectdoc::Change> changes) {
  json::Value out = json::Value::NewArray(changes.size());
  for (const projectdoc::Change& c : changes) out.Arr().push_back(c.ToValue());
  return out;
}

}  // namespace

base::Result<sharedSource> mergeSharedSource(const sharedSource& x, const json::Value& merged,
                                             int64_t revision, const sharedSource& a,
                                             const sharedSource& b) {
  sharedSource out;
  json::Value project = projectdoc::Clone(merged);
  if (!project.IsObject()) return base::Fail("merged project is not an object");
  const json::Value* lock = project.Find("toolchainLock");
  out.Lock = lock ? *lock : json::Value();
  const json::Value* assets_at = project.Find("mediaAssets");
  const json::Value assets = assets_at ? *assets_at : json::Value::NewArray();
  project.Obj().Erase("toolchainLock");
  project.Obj().Erase("mediaAssets");
  const std::string now = Now();
  project.Obj().Set("revision", json::Value::Int(revision));
  const json::Value* created = b.Project.IsObject() ? b.Project.Find("createdAt") : nullptr;
  project.Obj().Set("createdAt", created ? *created : json::Value());
  project.Obj().Set("updatedAt", json::Value::String(now));
  normalizeProjectToolbar(project);
  auto normalised = parseProjectSource(project);
  if (!normalised) return std::unexpected(std::move(normalised.error()));
  out.Project = std::move(*normalised);

  out.Media = json::Value::NewArray();
  std::set<std::string> kept_ids;
  if (assets.IsArray()) {
    for (const json::Value& entry : assets.Arr()) {
      json::Value copy = json::Value::NewObject();
      if (entry.IsObject()) {
        for (const json::Member& m : entry.Obj()) {
          if (m.Key() != "contentDigest" && m.Key() != "thumbnailDigest") {
            copy.Obj().Set(m.Key(), m.value);
          }
        }
        for (auto [file, digest] : {std::pair{"filename", "contentDigest"},
                                    std::pair{"thumbnailFilename", "thumbnailDigest"}}) {
          std::string_view name = json::TextMember(entry, file);
          if (name.empty()) continue;
          const std::string path = "media/" + std::string(name);
          const blobRecord* found = FindFile({&a, &b, &x}, path, json::TextMember(entry, digest));
          if (!found) {
            return std::unexpected(Refusal(409, kCodeSharedMediaMissing, kMsgSharedMediaMissing));
          }
          out.Files[path] = *found;
        }
      }
      copy.Obj().Set("revision", json::Value::Int(MediaRevision(
                                     {&a, &b}, entry.IsObject() ? entry.Find("id") : nullptr)));
      copy.Obj().Set("updatedAt", json::Value::String(now));
      std::string_view id = json::TextMember(copy, "id");
      if (!id.empty()) kept_ids.emplace(id);
      out.Media.Arr().push_back(std::move(copy));
    }
  }
  // The document's text, written only once an image is dropped; a document the writer refuses
  // fails here all the same.
  std::optional<std::string> text;
  if (!Writable(out.Project)) {
    auto written = jsonBytes(out.Project);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  for (const sharedSource* s : {&x, &b, &a}) {
    if (s->Media.IsArray()) {
      for (const json::Value& e : s->Media.Arr()) {
        std::string_view id = e.IsObject() ? json::TextMember(e, "id") : "";
        if (id.empty() || kept_ids.contains(std::string(id))) continue;
        if (!text) {
          auto written = jsonBytes(out.Project);
          if (!written) return std::unexpected(std::move(written.error()));
          text = std::move(*written);
        }
        // Any mention in the document's text keeps an image in use.
        if (text->find(id) != std::string::npos) {
          return std::unexpected(Refusal(409, kCodeSharedMediaInUse, kMsgSharedMediaInUse));
        }
      }
    }
    for (const auto& [name, record] : s->Files) {
      if (!name.starts_with("history/")) continue;
      auto [at, added] = out.Files.emplace(name, record);
      if (!added && (at->second.Bytes != record.Bytes || at->second.SHA256 != record.SHA256)) {
        return std::unexpected(Refusal(409, kCodeSharedHistoryConflict, kMsgSharedHistoryConflict));
      }
    }
  }
  return out;
}

base::Result<json::Value> SharedProjects::syncShared(const base::Context& ctx,
                                                     connectorSource& source, std::string_view pid,
                                                     std::string_view checkoutID,
                                                     std::string_view action,
                                                     const json::Value& body) {
  const bool push = action == "push";
  // The shared key before the copy's key, released in reverse: every holder takes them so.
  projectUnlock shared_key = lockProject(locks_, kSharedLockScope, pid);
  projectUnlock copy_key = lockProject(locks_, source.session().ID, checkoutID);

  // The head before and after a publication and the base are read and checked once.
  sharedReads reads;
  app::checkoutState state;
  // A push that publishes captures the copy's document as the state read normalises it.
  json::Value normalised;
  if (auto s = checkoutState(ctx, source, pid, checkoutID, state, &reads,
                             knownCopy{.normalised = push ? &normalised : nullptr});
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  const json::Value& base = state.Baseline;
  const json::Value local = sharedDocument(state.Local);
  const json::Value remote = sharedDocument(state.Remote);

  auto choices = ChoicesOf(body);
  if (!choices) return std::unexpected(std::move(choices.error()));
  if (*choices && json::TextMember(body, "masterVersion") != state.Head.Version) {
    return std::unexpected(Refusal(409, kCodeSharedHeadChanged, kMsgSharedHeadChanged));
  }

  auto diff = projectdoc::Diff(base, local);
  if (!diff) return std::unexpected(std::move(diff.error()));
  const std::vector<projectdoc::Change> pending = changesNotHeld(*diff, remote);
  std::vector<projectdoc::Change> selected = pending;
  if (const json::Value* selection = body.Find("selection")) {
    auto s = Selected(*selection, pending);
    if (!s) return std::unexpected(std::move(s.error()));
    selected = std::move(*s);
    if (push && selected.empty()) {
      return std::unexpected(Refusal(400, kCodeEmptyPushSelection, kMsgEmptyPushSelection));
    }
  }
  json::Value proposal = local;
  if (push) {
    selected = completeCompilerSelection(selected, pending);
    auto m = Applied(base, selected);
    if (!m) return std::unexpected(std::move(m.error()));
    proposal = std::move(*m);
    completeCompilerProposal(proposal, local, selected);
  }
  auto merged =
      mergeSharedAuthoring(base, proposal, remote, choices->value_or(projectdoc::Choices{}));
  if (!merged) {
    return std::unexpected(Refusal(400, kCodeInvalidMergeChoice, merged.error().message));
  }
  if (!merged->Conflicts.empty()) {
    json::Value details = json::Value::NewObject(5);
    json::Value conflicts = json::Value::NewArray(merged->Conflicts.size());
    for (const projectdoc::Conflict& c : merged->Conflicts) conflicts.Arr().push_back(c.ToValue());
    details.Obj().Set("conflicts", std::move(conflicts));
    details.Obj().Set("masterVersion", json::Value::String(state.Head.Version));
    details.Obj().Set("base", rewriteProject(base, checkoutID, pid));
    details.Obj().Set("current", rewriteProject(remote, checkoutID, pid));
    details.Obj().Set("local", rewriteProject(local, checkoutID, pid));
    return std::unexpected(
        Refusal(409, kCodeSharedProjectConflict, kMsgSharedProjectConflict, std::move(details)));
  }

  // Two copies that each added a button for one target: the head's stays, which is what both
  // asked for, and a copy that gave way takes it in place of its own.
  const std::vector<droppedToolbarEntry> dropped =
      dropRepeatedToolbarTargets(merged->Document, remote);
  std::vector<bool> given_way(dropped.size());
  std::vector<projectdoc::Change> accepted;
  for (const projectdoc::Change& c : selected) {
    if (const size_t d = DroppedEntryOf(c.Path, dropped); d < dropped.size()) {
      if (!given_way[d]) GiveWayTo(dropped[d], dropped, base, local, merged->Document, accepted);
      given_way[d] = true;
      continue;
    }
    projectdoc::Change u = c;
    projectdoc::Maybe there = projectdoc::At(merged->Document, c.Path);
    u.AfterExists = there.has_value();
    u.After = there ? *there : json::Value();
    // An entry of the copy's own placed after one that gave way.
    if (const droppedToolbarEntry* d = AnchoredAfterDropped(u, dropped)) {
      u.AfterAnchor = PlaceInCopy(d->machine, std::string_view(u.Path.back()).substr(1), dropped,
                                  local, merged->Document);
    }
    accepted.push_back(std::move(u));
  }
  accepted = acceptedCompilerSelection(accepted, base, merged->Document);
  json::Value next_local = merged->Document;
  json::Value acknowledged_base = merged->Document;
  if (push) {
    auto n = Applied(local, accepted);
    if (!n) return std::unexpected(std::move(n.error()));
    next_local = std::move(*n);
    auto k = Applied(base, accepted);
    if (!k) return std::unexpected(std::move(k.error()));
    acknowledged_base = std::move(*k);
  }
  auto new_local = mergeSharedSource(state.Base, next_local,
                                     number(state.Local.Project.Find("revision")).value + 1,
                                     state.Local, state.Remote);
  if (!new_local) return std::unexpected(std::move(new_local.error()));

  sharedHead master = state.Head;
  sharedSource master_source = state.Remote;
  if (push) {
    auto published_changes = projectdoc::Diff(remote, merged->Document);
    if (!published_changes) return std::unexpected(std::move(published_changes.error()));
    if (!published_changes->empty()) {
      auto head_source = mergeSharedSource(state.Base, merged->Document,
                                           number(state.Remote.Project.Find("revision")).value + 1,
                                           state.Local, state.Remote);
      if (!head_source) return std::unexpected(std::move(head_source.error()));
      if (auto captured = captureConnector(ctx, source, state.Snapshot, &normalised); !captured) {
        return std::unexpected(std::move(captured.error()));
      }
      auto published =
          publishSharedBy(pid, state.Head, source.session().Name, *head_source, &reads);
      if (!published) return std::unexpected(std::move(published.error()));
      master = std::move(*published);
      master_source = std::move(*head_source);
    }
  }

  new_local->Project = rewriteProject(new_local->Project, checkoutID, pid);
  new_local->Project.Obj().Set("runtimeProjectId",
                               json::Value::String(runtimeIdentity(state.Remote.Project)));
  // The copy keeps its own credential references, which only its saves record.
  const json::Value* refs = state.Checkout->Find("credentialRefs");
  if (json::Value* profiles = new_local->Project.Obj().Find("profiles");
      refs && refs->IsObject() && profiles && profiles->IsArray()) {
    for (json::Value& p : profiles->Arr()) {
      if (!p.IsObject()) continue;
      const json::Value* ref = refs->Find(json::TextMember(p, "id"));
      if (!ref) continue;
      if (ref->IsNull()) {
        p.Obj().Erase("credentialRef");
      } else {
        p.Obj().Set("credentialRef", *ref);
      }
    }
  }

  json::Value record = projectdoc::Clone(*state.Checkout);
  record.Obj().Erase("acknowledged");
  const json::Value master_doc = sharedDocument(master_source);
  auto beyond = projectdoc::Diff(acknowledged_base, master_doc);
  if (!beyond) return std::unexpected(std::move(beyond.error()));
  if (!push || beyond->empty()) {
    record.Obj().Set("baseVersion", json::Value::String(master.Version));
    const json::Value* revision = master_source.Project.Find("revision");
    record.Obj().Set("baseRevision", revision ? *revision : json::Value());
  } else {
    auto acknowledged = projectdoc::Diff(sharedDocument(state.Base), acknowledged_base);
    if (!acknowledged) return std::unexpected(std::move(acknowledged.error()));
    record.Obj().Set("acknowledged", ChangesValue(*acknowledged));
  }

  auto written = transferShared(ctx, source, record, state.Snapshot, *new_local);
  if (!written) {
    json::Value details = json::Value::NewObject(1);
    details.Obj().Set("masterVersion", json::Value::String(master.Version));
    return std::unexpected(Refusal(
        409, kCodeSharedLocalUpdateFailed,
        std::string(kMsgSharedLocalUpdateFailed) + written.error().message, std::move(details)));
  }
  return writtenCopyReply(ctx, source, pid, checkoutID, *written, true, &reads);
}

}  // namespace app
