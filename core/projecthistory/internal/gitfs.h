// The repository's folder under the Git library. libgit2 reads and writes the "git" folder of
// the revisions folder by path; the checks that keep it there run around it: no link anywhere
// below the folder, the repository opened being the folder checked (a "commondir" or alternates
// file cannot send it elsewhere), owner-only folders and loose objects, and synchronous writes.
#pragma once

#include "core/base/error.h"
#include "core/platform/root.h"
#include "core/projecthistory/git.h"

namespace projecthistory {

// The Git directory inside the revisions folder, its objects and its packs.
inline constexpr char kGitFolder[] = "git";
inline constexpr char kObjectsFolder[] = "git/objects";
inline constexpr char kPackFolder[] = "git/objects/pack";
inline constexpr char kPackedRefs[] = "git/packed-refs";

// A link met below the Git directory.
inline constexpr char kGitLinks[] = "Git history links are not allowed";
// The Git directory of an opened repository is not the folder that was checked.
inline constexpr char kGitElsewhere[] = "Git history repository lies outside its folder";

// Fails with kGitLinks when any entry below the folder `git` of `revisions` is a link.
base::Status checkNoLinks(const platform::Root& revisions);

// Opens the repository in the folder `git` of `revisions` over its own loose objects and checked
// packs (ownObjects), after checking the folder for links. A missing repository fails with kind
// kNotFound, unless `create` asks to initialise one (default branch "refs/heads/master").
base::Result<Repository> openRepository(const platform::Root& revisions, bool create);

}  // namespace projecthistory
