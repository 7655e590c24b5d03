/*
 * Imports an offline compiler release folder into a Store in a fixed order. The digest must be
 * hex, and the path must be canonical with no link up to "/". The envelope is then read within
 * kEnvelopeBound and verified against key and digest. Next, the folder listing must match the
 * recipe. Finally, the components the store lacks go through Receive, then Install.
 */
#include "core/compilerstore/release.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>

#include "core/base/hash.h"
#include "core/compilerstore/envelope.h"
#include "core/compilerstore/files.h"
#include "core/platform/paths.h"

namespace compilerstore {

namespace {

constexpr std::string_view kArchiveSuffix = ".tar.gz";

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// "/a/b" gives "/a". Both "/a" (slash at 0) and a text with no slash give "/".
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

base::Status checkReleaseDirectoryLinks(const std::string& path) {
  // Each element from path up to "/" is lstat-ed, so a link in any ancestor is caught. Parent
  // always reaches "/", which ends the walk.
  for (std::string p = path;; p = Parent(p)) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return base::FailSys("lstat " + p, errno);
    if (S_ISLNK(st.st_mode)) return Refuse(kErrReleaseReparse);
    if (!S_ISDIR(st.st_mode)) return Refuse(kErrReleaseRegular);
    if (p == "/") return {};
  }
}

bool releaseDirectoryEquivalent(const std::string&, const std::string&) { return false; }

base::Result<platform::Root> releaseRoot(const std::string& path) {
  // CleanPath must leave the text unchanged, which refuses trailing or doubled slashes and "." or
  // ".." elements, as the release tests show.
  if (path.empty() || path.front() != '/' || platform::CleanPath(path) != path) {
    return Refuse(kErrReleaseCanonical);
  }
  if (auto s = checkReleaseDirectoryLinks(path); !s) return std::unexpected(std::move(s.error()));
  // realpath with a null buffer allocates its result with malloc, hence free as the deleter. A
  // null result refuses below.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), ::free);
  if (!resolved || (path != resolved.get() && !releaseDirectoryEquivalent(path, resolved.get()))) {
    return Refuse(kErrReleaseLinks);
  }
  return platform::Root::Open(path);
}

base::Result<std::vector<std::string>> releaseEntries(const platform::Root& root,
                                                      std::string_view folder) {
  // Each bound is one more than the entries allowed: 2 at the top, at most 512 archives. Reading
  // stops early, yet an oversized folder still shows as a count mismatch in releaseFiles.
  const size_t bound = folder == "." ? kReleaseTopListing : kReleaseComponentListing;
  auto opened = root.OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (!opened) return std::unexpected(std::move(opened.error()));
  DIR* dir = ::fdopendir(opened->fd());
  if (dir == nullptr) return base::FailSys("opendir " + std::string(folder), errno);
  // After fdopendir succeeds, the descriptor belongs to the DIR stream and closedir will close it,
  // so it leaves opened only then.
  opened->release();
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> owned(dir);
  std::vector<std::string> names;
  while (names.size() < bound) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell them
    // apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return base::FailSys("readdir " + std::string(folder), errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

base::Status releaseFiles(const platform::Root& root, const Recipe& recipe) {
  auto top = releaseEntries(root, ".");
  if (!top) return std::unexpected(std::move(top.error()));
  // Names in one folder are unique, so two entries that both pass the loop below are exactly
  // release.json and components.
  if (top->size() != 2) return Refuse(kErrReleaseTop);
  for (const std::string& name : *top) {
    if (name != kReleaseEnvelope && name != kReleaseComponents) return Refuse(kErrReleaseInput);
  }
  auto folder = root.Stat(kReleaseComponents, false);
  // A link put in place of components fails here instead of being listed.
  if (!folder || !S_ISDIR(folder->st_mode)) return Refuse(kErrReleaseComponents);
  auto archives = releaseEntries(root, kReleaseComponents);
  if (!archives) return std::unexpected(std::move(archives.error()));
  std::map<std::string, int64_t, std::less<>> expected;
  for (const Component& c : recipe.components) {
    expected.emplace(c.digest + std::string(kArchiveSuffix), c.bytes);
  }
  // Each expected archive name maps to its byte size. With equal counts and every listed name
  // found below, the listing and the recipe match one to one.
  if (archives->size() != expected.size()) return Refuse(kErrReleaseSet);
  for (const std::string& name : *archives) {
    auto want = expected.find(name);
    if (want == expected.end()) return Refuse(kErrReleaseFile);
    auto st = root.Stat(std::string(kReleaseComponents) + "/" + name, false);
    // Only type and exact size are checked here; contents are not read.
    if (!st || !S_ISREG(st->st_mode) || st->st_size != want->second) {
      return Refuse(kErrReleaseFile);
    }
  }
  return {};
}

base::Result<Installation> receiveRelease(const base::Context& ctx, const Store& store,
                                          const platform::Root& root, const Recipe& recipe) {
  // Plan decides what the store already holds, so only the archives of plan->missing are opened.
  auto plan = store.Plan(ctx, recipe);
  if (!plan) return std::unexpected(std::move(plan.error()));
  for (const Component& c : plan->missing) {
    auto archive = regular(
        root, std::string(kReleaseComponents) + "/" + c.digest + std::string(kArchiveSuffix),
        c.bytes);
    if (!archive) return std::unexpected(std::move(archive.error()));
    auto received = store.Receive(ctx, recipe, c, platform::FileReader(archive->fd()));
    (void)archive->Close();
    if (!received) return std::unexpected(std::move(received.error()));
  }
  Installation out;
  if (auto s = store.Install(ctx, recipe, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

base::Result<Installation> Store::ImportRelease(const base::Context& ctx, const std::string& path,
                                                std::string_view public_pem,
                                                std::string_view digest) const {
  // This check runs before the filesystem is touched, so a malformed digest fails with no reads.
  if (!base::IsSha256Hex(digest)) return Refuse(kErrReleaseDigest);
  auto root = releaseRoot(path);
  if (!root) return std::unexpected(std::move(root.error()));
  auto envelope = read(*root, kReleaseEnvelope, static_cast<int64_t>(kEnvelopeBound));
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  auto recipe = VerifyEnvelope(*envelope, public_pem, digest);
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  // The folder is compared only to a recipe that VerifyEnvelope accepted for this key and digest.
  if (auto s = releaseFiles(*root, *recipe); !s) return std::unexpected(std::move(s.error()));
  return receiveRelease(ctx, *this, *root, *recipe);
}

}  // namespace compilerstore
