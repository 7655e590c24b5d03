// The compiler unit of shared merges: a document's "toolchain" and "toolchainLock" decided as one
// value, so that no merge or push pairs the compiler of one side with the lock of the other.
#pragma once

#include <span>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/projectdoc/change.h"
#include "core/projectdoc/merge.h"

namespace app {

// The conflict key of the compiler unit: ["toolchain"].
inline constexpr char kCompilerConflictKey[] = R"(["toolchain"])";

// True when `change` edits "toolchain" or "toolchainLock".
bool touchesCompiler(const projectdoc::Change& change);

// Merges `local` and `remote` since `baseline` with `choices`, the compiler unit as one value
// with at most one conflict under kCompilerConflictKey. The documents are not changed.
base::Result<projectdoc::MergeResult> mergeSharedAuthoring(const json::Value& baseline,
                                                           const json::Value& local,
                                                           const json::Value& remote,
                                                           const projectdoc::Choices& choices = {});

// `selected` unchanged unless it touches the compiler; then its other changes followed by every
// change of `pending` that touches the compiler.
std::vector<projectdoc::Change> completeCompilerSelection(
    std::span<const projectdoc::Change> selected, std::span<const projectdoc::Change> pending);

// When `selection` touches the compiler, `proposed` takes the compiler unit of `local` whole.
void completeCompilerProposal(json::Value& proposed, const json::Value& local,
                              std::span<const projectdoc::Change> selection);

// `accepted` unchanged unless it touches the compiler; then its other changes followed by the
// whole-member changes of "toolchain" and "toolchainLock" from `baseline` to `merged`.
std::vector<projectdoc::Change> acceptedCompilerSelection(
    std::span<const projectdoc::Change> accepted, const json::Value& baseline,
    const json::Value& merged);

}  // namespace app
