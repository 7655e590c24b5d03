// The Git library under the history store: one owner type per libgit2 handle, so that every
// handle is freed on every path, the process-wide set-up, and libgit2 failures as values.
#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace projecthistory {

namespace detail {
template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const { Free(p); }
};
}  // namespace detail

template <class T, void (*Free)(T*)>
using GitHandle = std::unique_ptr<T, detail::GitFree<T, Free>>;

using Repository = GitHandle<git_repository, git_repository_free>;
using Odb = GitHandle<git_odb, git_odb_free>;
using Commit = GitHandle<git_commit, git_commit_free>;
using Tree = GitHandle<git_tree, git_tree_free>;
using TreeEntry = GitHandle<git_tree_entry, git_tree_entry_free>;
using TreeBuilder = GitHandle<git_treebuilder, git_treebuilder_free>;
using Blob = GitHandle<git_blob, git_blob_free>;
using Reference = GitHandle<git_reference, git_reference_free>;
using Signature = GitHandle<git_signature, git_signature_free>;

// Sets libgit2 up once per process: its global state, an object cache of at most 8 MiB,
// synchronous writes, verified object hashes, and no configuration outside the repository.
void InitGit();

// The failure of libgit2 call `what` that answered `rc`: the library's own message, of kind
// kNotFound for a missing object, reference or path and kConflict for one that exists or is
// locked.
base::Error GitError(int rc, std::string_view what);
inline std::unexpected<base::Error> FailGit(int rc, std::string_view what) {
  return std::unexpected(GitError(rc, what));
}

// 40 lower-case hexadecimal characters.
std::string OidHex(const git_oid& oid);

}  // namespace projecthistory
