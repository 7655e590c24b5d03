/*
 * Compiles the drafts of one project against one component library and icon list, and keeps one
 * outcome per draft address. With a memo, the constructor computes a resources digest once, and
 * each compile goes through the memo under a key made from it and the draft. Prefetch fills the
 * not-yet-known outcomes through the pool, and Of returns a kept outcome or compiles it on demand.
 */
#include "core/projectsource/internal/drafts.h"

#include <utility>
#include <vector>

#include "core/projectsource/pool.h"

namespace projectsource {

ProjectDrafts::ProjectDrafts(const AuthoringEntries& authoring, json::Value library,
                             json::Value icons)
    : authoring_(authoring), library_(std::move(library)), icons_(std::move(icons)) {
  // resources_ is set only when a memo exists, and Compile dereferences it only on the memo
  // branch.
  if (authoring_.Memo) resources_ = ResourcesDigest(library_, icons_, authoring_.Contract);
}

std::shared_ptr<const DraftOutcome> ProjectDrafts::Compile(const json::Value& draft) const {
  auto compile = [&] { return authoring_.ParseDraftWithResources(draft, library_, icons_); };
  if (!authoring_.Memo) return std::make_shared<const DraftOutcome>(compile());
  return authoring_.Memo->Get(KeyOf(*resources_, draft), compile);
}

void ProjectDrafts::Prefetch(std::span<const json::Value* const> drafts) {
  if (!authoring_.Pool) return;
  // Each item fills its own place in the map, which no item adds to or removes from.
  std::vector<std::pair<const json::Value*, std::shared_ptr<const DraftOutcome>*>> wanted;
  for (const json::Value* draft : drafts) {
    // try_emplace adds an empty slot only for an address not yet kept, so a draft repeated in
    // `drafts`, or prefetched before, is compiled at most once here.
    if (auto [at, added] = outcomes_.try_emplace(draft); added)
      wanted.emplace_back(draft, &at->second);
  }
  authoring_.Pool->ForEach(wanted.size(),
                           [&](size_t i) { *wanted[i].second = Compile(*wanted[i].first); });
}

const DraftOutcome& ProjectDrafts::Of(const json::Value& draft) {
  std::shared_ptr<const DraftOutcome>& outcome = outcomes_[&draft];
  // A slot left empty, because the draft was never prefetched or there is no pool, is filled here;
  // since slots are keyed by address, equal drafts at different addresses compile separately.
  if (!outcome) outcome = Compile(draft);
  return *outcome;
}

}  // namespace projectsource
