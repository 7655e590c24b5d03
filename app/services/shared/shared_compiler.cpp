/*
 * Keeps "toolchain" and "toolchainLock" together as one compiler unit. mergeSharedAuthoring strips
 * the unit from all three documents and lets projectdoc::Merge handle the rest with the same
 * choices. It then decides the unit whole and writes it back onto the result. The selection
 * helpers widen push selections and proposals so that both halves travel together.
 */
#include "app/services/shared/shared_compiler.h"

#include <algorithm>
#include <string_view>

#include "core/projectdoc/value.h"

namespace app {
namespace {

// IsUnitKey searches this list, and the unit builders and the push helpers iterate it.
constexpr std::string_view kUnitKeys[] = {"toolchain", "toolchainLock"};

bool IsUnitKey(std::string_view key) {
  return std::ranges::find(kUnitKeys, key) != std::end(kUnitKeys);
}

// The members of the compiler unit that `doc` has.
json::Value UnitOf(const json::Value& doc) {
  // Missing keys stay missing, so an absent member is compared and merged apart from a null one. A
  // non-object `doc` gives an empty unit.
  json::Value unit = json::Value::NewObject(2);
  for (std::string_view key : kUnitKeys) {
    if (const json::Value* v = doc.IsObject() ? doc.Find(key) : nullptr) unit.Obj().Set(key, *v);
  }
  return unit;
}

// A shallow copy of `doc` without the compiler unit.
json::Value WithoutUnit(const json::Value& doc) {
  if (!doc.IsObject()) return doc;
  json::Value out = json::Value::NewObject(doc.Obj().size());
  for (const json::Member& m : doc.Obj()) {
    if (!IsUnitKey(m.Key())) out.Obj().Set(m.Key(), m.value);
  }
  return out;
}

bool AnyTouchesCompiler(std::span<const projectdoc::Change> changes) {
  return std::ranges::any_of(changes, touchesCompiler);
}

}  // namespace

bool touchesCompiler(const projectdoc::Change& change) {
  // An empty path has no first key and never counts.
  return !change.Path.empty() && IsUnitKey(change.Path.front());
}

base::Result<projectdoc::MergeResult> mergeSharedAuthoring(const json::Value& baseline,
                                                           const json::Value& local,
                                                           const json::Value& remote,
                                                           const projectdoc::Choices& choices) {
  const json::Value ub = UnitOf(baseline), ul = UnitOf(local), ur = UnitOf(remote);
  const bool local_kept = projectdoc::Same(ub, ul);
  const bool remote_kept = projectdoc::Same(ub, ur);
  // Example: base v1/d1, local v1/d2 and remote v3/d1 change different halves. Yet both units
  // differ from the base and from each other, so this is one conflict.
  const bool conflict = !local_kept && !remote_kept && !projectdoc::Same(ul, ur);
  auto choice = choices.find(std::string_view(kCompilerConflictKey));
  const std::string_view chosen = choice == choices.end() ? "" : std::string_view(choice->second);
  // Without a conflict the side that changed wins. In a conflict only "remote" picks the remote
  // unit, so with no choice the local unit stays while the conflict is reported.
  const json::Value& unit = conflict ? (chosen == "remote" ? ur : ul) : (local_kept ? ur : ul);

  auto merged =
      projectdoc::Merge(WithoutUnit(baseline), WithoutUnit(local), WithoutUnit(remote), choices);
  if (!merged) return std::unexpected(std::move(merged.error()));
  if (conflict && chosen.empty()) {
    projectdoc::Conflict c;
    c.Path = {"toolchain"};
    c.Key = kCompilerConflictKey;
    c.Kind = "value";
    c.Base = ub.Clone();
    c.Local = ul.Clone();
    c.Remote = ur.Clone();
    merged->Conflicts.push_back(std::move(c));
  }
  // Members absent from the chosen unit stay absent, since WithoutUnit removed them from every
  // side. A remote that drops the lock while local kept it leaves no lock.
  if (merged->Document.IsObject()) {
    for (const json::Member& m : unit.Obj()) merged->Document.Obj().Set(m.Key(), m.value.Clone());
  }
  return merged;
}

std::vector<projectdoc::Change> completeCompilerSelection(
    std::span<const projectdoc::Change> selected, std::span<const projectdoc::Change> pending) {
  // Example: selected {toolchainLock, name} with pending {name, toolchain, description,
  // toolchainLock} gives name, toolchain, toolchainLock.
  if (!AnyTouchesCompiler(selected)) return {selected.begin(), selected.end()};
  std::vector<projectdoc::Change> out;
  for (const auto& c : selected) {
    if (!touchesCompiler(c)) out.push_back(c);
  }
  for (const auto& c : pending) {
    if (touchesCompiler(c)) out.push_back(c);
  }
  return out;
}

void completeCompilerProposal(json::Value& proposed, const json::Value& local,
                              std::span<const projectdoc::Change> selection) {
  // Erasing first makes a key that `local` lacks vanish from `proposed` instead of keeping the
  // proposed value.
  if (!AnyTouchesCompiler(selection) || !proposed.IsObject()) return;
  for (std::string_view key : kUnitKeys) {
    proposed.Obj().Erase(key);
    if (const json::Value* v = local.IsObject() ? local.Find(key) : nullptr) {
      proposed.Obj().Set(key, v->Clone());
    }
  }
}

std::vector<projectdoc::Change> acceptedCompilerSelection(
    std::span<const projectdoc::Change> accepted, const json::Value& baseline,
    const json::Value& merged) {
  if (!AnyTouchesCompiler(accepted)) return {accepted.begin(), accepted.end()};
  std::vector<projectdoc::Change> out;
  for (const auto& c : accepted) {
    if (!touchesCompiler(c)) out.push_back(c);
  }
  // One change per unit key is always added, even when the member is unchanged or absent on both
  // sides. The Exists flags record its presence before and after.
  for (std::string_view key : kUnitKeys) {
    projectdoc::Change c;
    c.Path = {std::string(key)};
    const json::Value* before = baseline.IsObject() ? baseline.Find(key) : nullptr;
    const json::Value* after = merged.IsObject() ? merged.Find(key) : nullptr;
    c.BeforeExists = before != nullptr;
    if (before) c.Before = before->Clone();
    c.AfterExists = after != nullptr;
    if (after) c.After = after->Clone();
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace app
