#include "core/projecthistory/git.h"

#include <mutex>

namespace projecthistory {

namespace {

// The bound of libgit2's object cache, which the library counts over all open repositories of
// the process: each repository's cache stays within it too.
constexpr ssize_t kObjectCacheBytes = 8 << 20;

}  // namespace

void InitGit() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, kObjectCacheBytes);
    // A revision is not lost on a crash: objects, references and packs reach the disk before
    // the call that wrote them returns.
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    // Every object read is hashed again and compared with the name it was asked by; the verified
    // reads of the store rely on it.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 1);
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 1);
    // History repositories behave the same whatever the user's own Git configuration says.
    for (git_config_level_t level : {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM,
                                     GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
    }
  });
}

base::Error GitError(int rc, std::string_view what) {
  const git_error* e = git_error_last();
  std::string message =
      e != nullptr && e->message != nullptr && *e->message != '\0'
          ? std::string(e->message)
          : std::string(what) + " failed (Git library error " + std::to_string(rc) + ")";
  base::Code code = base::Code::kUnknown;
  switch (rc) {
    case GIT_ENOTFOUND:
      code = base::Code::kNotFound;
      break;
    case GIT_EEXISTS:
    case GIT_ELOCKED:
      code = base::Code::kConflict;
      break;
    case GIT_EMISMATCH:
    case GIT_EINVALID:
      code = base::Code::kInvalid;
      break;
    default:
      break;
  }
  return base::Error{std::move(message), 0, {}, code};
}

std::string OidHex(const git_oid& oid) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &oid);
  return std::string(hex, GIT_OID_HEXSZ);
}

}  // namespace projecthistory
