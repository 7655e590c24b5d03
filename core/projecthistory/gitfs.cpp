/*
 * Opens the history repository only after walking its Git folder for links, then checks that the
 * folder libgit2 resolved, both its own path and its common directory, is the same one stat'ed
 * beforehand by device and inode. Only then does it swap in the object database that ownObjects
 * builds. checkNoLinks can also run on its own, but openRepository always calls it first.
 */
#include "core/projecthistory/internal/gitfs.h"

#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/projecthistory/internal/odb.h"

namespace projecthistory {

namespace {

// True when `path` names the folder described by `want`.
bool SameFolder(const char* path, const struct stat& want) {
  // A null path or a failed stat counts as a different folder.
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && st.st_dev == want.st_dev &&
         st.st_ino == want.st_ino;
}

}  // namespace

base::Status checkNoLinks(const platform::Root& revisions) {
  // A depth-first walk that keeps an explicit stack of relative folders still to list, starting at
  // the Git folder.
  std::vector<std::string> folders{kGitFolder};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    auto entries = revisions.ReadDir(folder);
    if (!entries) {
      // A listing refused with ELOOP is reported as a link.
      if (entries.error().sys == ELOOP) return base::Fail(base::Code::kInvalid, kGitLinks);
      // A folder removed since its parent was listed has nothing left to check.
      if (entries.error().sys == ENOENT && folder != kGitFolder) continue;
      return std::unexpected(entries.error());
    }
    for (const platform::DirEntry& e : *entries) {
      if (e.type == platform::EntryType::kSymlink) {
        return base::Fail(base::Code::kInvalid, kGitLinks);
      }
      if (e.IsDir()) folders.push_back(folder + "/" + e.name);
    }
  }
  return {};
}

base::Result<Repository> openRepository(const platform::Root& revisions, bool create) {
  InitGit();
  // The folder's identity is taken here, before opening, and is what the resolved paths are
  // compared with after opening.
  auto folder = revisions.Stat(kGitFolder, false);
  if (!folder) return std::unexpected(folder.error());
  if (auto s = checkNoLinks(revisions); !s) return std::unexpected(s.error());

  const std::string path = revisions.path() + "/" + kGitFolder;
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(
      &raw, path.c_str(),
      GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_BARE | GIT_REPOSITORY_OPEN_NO_DOTGIT,
      nullptr);
  // Only a missing repository is created; any other open failure is returned as it is.
  if (rc == GIT_ENOTFOUND && create) {
    git_repository_init_options options;
    git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    options.flags = GIT_REPOSITORY_INIT_BARE;
    options.initial_head = "master";
    rc = git_repository_init_ext(&raw, path.c_str(), &options);
  }
  // Without create, a missing repository reaches here as GIT_ENOTFOUND, which FailGit turns into
  // kNotFound.
  if (rc < 0) return FailGit(rc, "open repository");
  Repository repo(raw);

  // Whatever the folder's files say, the repository must be the folder just checked.
  if (!SameFolder(git_repository_path(repo.get()), *folder) ||
      !SameFolder(git_repository_commondir(repo.get()), *folder)) {
    return base::Fail(base::Code::kInvalid, kGitElsewhere);
  }
  // The checked database replaces libgit2's default one, so loose reads go through the bounded
  // inflater.
  auto odb = ownObjects(revisions, true);
  if (!odb) return std::unexpected(odb.error());
  // The repository takes its own reference to the object database.
  if (rc = git_repository_set_odb(repo.get(), odb->get()); rc < 0) {
    return FailGit(rc, "set object database");
  }
  return repo;
}

}  // namespace projecthistory
