// The draft entry's answers for the drafts of one project: through the memo when the entries have
// one, side by side on their pool when they have one, and read by the pipeline in its own order,
// so that the first failure it reports is the one a compile of each draft in turn would meet.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/json/value.h"
#include "core/projectsource/entries.h"
#include "core/projectsource/memo.h"

namespace projectsource {

class ProjectDrafts {
 public:
  // `library` and `icons` are the parsed component library and icon list every draft is given.
  ProjectDrafts(const AuthoringEntries& authoring, json::Value library, json::Value icons);

  // Compiles `drafts` ahead, side by side on the entries' pool; without a pool, nothing.
  void Prefetch(std::span<const json::Value* const> drafts);
  // The answer for `draft`, compiled now unless it was prefetched. It may be shared with the
  // memo: read it, and copy what is to be changed (see Shared).
  const DraftOutcome& Of(const json::Value& draft);
  // Whether the answers are shared with the memo.
  bool Shared() const { return authoring_.Memo != nullptr; }

 private:
  std::shared_ptr<const DraftOutcome> Compile(const json::Value& draft) const;

  const AuthoringEntries& authoring_;
  const json::Value library_;
  const json::Value icons_;
  std::optional<DraftKey> resources_;  // with a memo
  // By the draft's place in the document.
  std::unordered_map<const json::Value*, std::shared_ptr<const DraftOutcome>> outcomes_;
};

}  // namespace projectsource
