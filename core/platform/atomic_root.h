// Whole-file replacement inside a confined root: the new content goes to a pending file beside
// the target and is renamed over it once it is on disk.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/platform/root.h"

namespace platform {

// Name prefix of the pending file a write creates beside its target.
inline constexpr std::string_view kPendingPrefix = ".pending-";

// Replaces `name` (slash-separated, inside `root`) with `data`; creates missing folders (0700).
base::Status atomicRoot(const Root& root, std::string_view name, std::string_view data);
// Creates `name` with `data` all at once, never replacing a file of that name (EEXIST): the data
// goes to a pending file that is linked to `name` once on disk. A crash leaves either no `name`
// or the whole of it.
base::Status CreateRoot(const Root& root, std::string_view name, std::string_view data);
// Removes what killed writers left in `folder` ("." for the root itself): every entry whose name
// begins with `prefix`, a folder with all it holds. Only for a caller that owns the store, so that
// no live writer's entry is taken. Best effort: an entry that cannot be removed stays.
void SweepLeftovers(const Root& root, std::string_view folder, std::string_view prefix);
// Writes `value` as compact JSON ("<" ">" "&" kept, no final line feed) with atomicRoot.
base::Status atomicRootJSON(const Root& root, std::string_view name, const json::Value& value);

}  // namespace platform
