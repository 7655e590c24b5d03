// projecthistory::Store: the history repository of one project, a Git repository in the private
// folder ".vorn-ostrel/revisions" of the project's directory, beside the copy scope "scope.json"
// and the head record "head.json". Whoever opens a store closes it; one operation runs at a time
// per store, and the stores of one folder share a process-wide lock and generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/platform/root.h"
#include "core/projecthistory/collaboration_scope_cache.h"
#include "core/projecthistory/git.h"
#include "core/projecthistory/media.h"
#include "core/projecthistory/portable.h"
#include "core/projecthistory/revision.h"

namespace projecthistory {

class Store;

// Opens the history of project `id` in the project directory `project` (kept open by the caller;
// the store opens its own root of the revisions folder). With `create`, makes the folders and an
// empty repository where there are none; without it, writes nothing, and a missing folder or
// repository fails with kind kNotFound (callers take that for no history).
base::Result<std::unique_ptr<Store>> openAt(const platform::Root& project, std::string_view id,
                                            bool create);
// openAt over the project directory at `path`.
base::Result<std::unique_ptr<Store>> open(const std::string& path, std::string_view id,
                                          bool create);
// The lower-case hexadecimal SHA-256 of `bytes`.
std::string digest(std::string_view bytes);

// 1 to 120 characters of [A-Za-z0-9_.-], the first a letter or digit: a project identity.
bool IsIdentity(std::string_view s);
// 64 lower-case hexadecimal characters: a revision identifier or another digest.
bool IsDigest(std::string_view s);

inline constexpr char kInvalidIdentity[] = "invalid history project identity";
inline constexpr char kDirectoryLink[] = "history directory must not be a link";
inline constexpr char kObjectDirectoryLink[] = "history object directory must not be a link";
inline constexpr char kInvalidObject[] = "invalid history object";
inline constexpr char kObjectChanged[] = "history object changed";
inline constexpr char kObjectExceedsLimit[] = "history object exceeds limit";
inline constexpr char kInvalidGitFile[] = "invalid Git history file";
inline constexpr char kGitFileExceedsLimit[] = "Git history file exceeds limit";
inline constexpr char kCorruptGitBlob[] = "corrupt Git history blob";
inline constexpr char kStoreClosed[] = "history store is closed";

// The folders of a history inside the project directory.
inline constexpr char kPrivateFolder[] = ".vorn-ostrel";
inline constexpr char kRevisionsFolder[] = ".vorn-ostrel/revisions";

// The type and content size of a stored object.
struct ObjectHeader {
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
};

// What the stores of one revisions folder share inside the process; never removed.
struct repositoryState {
  // Shared by every store operation, exclusive while a store opens and while the repository
  // is compacted.
  std::shared_mutex lock;
  // Raised by one after each compaction, under the exclusive lock: stores reopen their handle.
  std::atomic<uint64_t> generation{0};
  collaborationScopeCache collaborationScopes;
};
// The state of the folder at `path` (cleaned lexically), made on first use.
std::shared_ptr<repositoryState> repositoryStateFor(std::string_view path);

class Store {
 public:
  // The store's mutex and its folder's lock in shared mode; dropping it releases the folder
  // lock first.
  class Lease {
   public:
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = default;

   private:
    friend class Store;
    Lease(std::unique_lock<std::mutex> store, std::shared_lock<std::shared_mutex> folder)
        : store_(std::move(store)), folder_(std::move(folder)) {}
    std::unique_lock<std::mutex> store_;
    std::shared_lock<std::shared_mutex> folder_;
  };

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Up to `size` (1 to 100) entries from revision `cursor` (empty: the head) along the parents.
  base::Result<Page> Entries(std::string_view cursor, int size);
  // The document and entry of revision `id`.
  base::Result<Revision> Read(std::string_view id);

  // Media (media.cpp). The cleaned snapshot of `catalog` and `files`, once every file it names
  // is in the repository: known contents are reused, the others loaded with `load`.
  base::Result<MediaSnapshot> CaptureMedia(const json::Value& catalog,
                                           const std::map<std::string, File>& files,
                                           const MediaLoader& load);
  // Publishes `doc` retaining `snapshot`, whose files a capture or a read of this store made
  // known; as prepare.
  base::Result<Publication> PrepareMedia(const json::Value& doc,
                                         const std::optional<json::Value>& lock,
                                         const std::optional<MediaSnapshot>& snapshot,
                                         std::string_view parent, std::string_view author,
                                         std::string_view action);
  // The verified snapshot of revision `revision`; none when it retains no media.
  base::Result<std::optional<MediaSnapshot>> ReadMedia(std::string_view revision);
  // The retained file `name` ("media/<name>") of `revision`, verified, with a reader over it.
  base::Result<MediaFile> OpenMediaFile(std::string_view revision, std::string_view name);
  // The verified bytes of the retained file `name` of `revision`.
  base::Result<std::string> MediaBytes(std::string_view revision, std::string_view name);

  // Collaboration versions (collaboration.cpp). Keeps `source` as version `version` (its
  // digest), chained to version `previous` when stored here, else to revision `revision`; a
  // version stored before with the same bytes is left as it is.
  base::Status SaveCollaborationVersion(std::string_view version, std::string_view source,
                                        std::string_view previous, std::string_view revision);
  // The verified source of version `version`; kNotFound (ENOENT) when it is not stored here.
  base::Result<std::string> ReadCollaborationVersion(std::string_view version);

  // Compaction (maintenance.cpp): packs the repository when it holds kLooseObjectLimit loose
  // objects or more; every store of the folder then reopens its repository.
  base::Status CompactIfNeeded();
  // Frees the repository and closes the store's root; the folder state lives on.
  base::Status Close();

  // The project identity the store was opened for.
  const std::string& id() const { return id_; }
  // Project identities whose revisions this store also accepts.
  const std::set<std::string>& origins() const { return origins_; }

  // Inside the package. Unless said otherwise, these run inside a lease of the caller.

  // Takes the store's mutex, then the folder lock shared, and reopens the repository when the
  // folder's generation moved; on failure nothing stays held.
  base::Result<Lease> TakeLease();
  // Reopens the repository when the folder's generation moved; on failure the old one stays.
  base::Status refresh();
  // A regular file of the revisions folder of at most `limit` bytes.
  base::Result<std::string> ReadFile(std::string_view name, uint64_t limit) const;
  // The hash-verified bytes of file `path` of `commit`, a regular file of at most `limit` bytes.
  base::Result<std::string> gitBytes(const git_commit* commit, std::string_view path,
                                     uint64_t limit);
  // The repository's object database (a reference of its own).
  base::Result<Odb> gitObjects();
  // The type and size of object `id`, read without inflating it.
  base::Result<ObjectHeader> gitHeader(const git_oid& id);
  // Stores a blob; its hash.
  base::Result<git_oid> gitBlob(std::string_view bytes);
  // Stores the tree of files named by slash-separated paths, with their sub-trees; its hash.
  base::Result<git_oid> gitTree(const std::map<std::string, git_oid>& files);
  // Stores a commit of `tree` on `parent` (null: none), signed by `author` (the default name
  // when Git would keep nothing of it) at `seconds` UTC, with the message lines `messages`.
  base::Result<git_oid> gitCommit(const git_oid& tree, const git_commit* parent,
                                  std::string_view author, int64_t seconds,
                                  std::span<const std::string> messages);
  // Points reference `name` at `target`, replacing what it pointed at.
  base::Status gitReference(const std::string& name, const git_oid& target);
  // The commit reference `name` points at; kNotFound only when the reference is missing.
  base::Result<Commit> referencedCommit(const std::string& name);

  // The head record; an empty one when "head.json" does not exist.
  base::Result<HeadFile> Head();
  // Publishes a revision of `doc` (with compiler lock `lock`, prepared media `media`) on top of
  // `parent`, or returns the parent when it holds the same document and media.
  base::Result<Publication> prepare(const json::Value& doc, const std::optional<json::Value>& lock,
                                    std::string_view media, std::string_view parent,
                                    std::string_view author, std::string_view action);
  // The commit of revision `id`.
  base::Result<Commit> commit(std::string_view id);
  // The verified entry of revision `id`.
  base::Result<Entry> entry(std::string_view id);
  // The verified document and entry of revision `id`, rebound to this project.
  base::Result<Revision> readRevision(std::string_view id);

  // The snapshot of revision `revision`, verified, its files made known to the blob table.
  base::Result<std::optional<MediaSnapshot>> readMedia(std::string_view revision);

  // Compacts under the exclusive folder lock when `force` or at kLooseObjectLimit loose objects,
  // then raises the folder's generation (without lease: it takes the lock itself).
  base::Status compactWhen(bool force);
  // One pack of every object in place of the loose objects and older packs, then the references
  // packed.
  base::Status compact();

  // Portable history (portable.cpp), without lease. Joins the parts of `manifest` that `member`
  // opens, scans the pack and has the library parse it into the object storage.
  base::Status restorePack(const Portable& manifest, const PortableOpen& member);
  // Points "refs/vorn/revisions/<id>" at each commit of `revisions`; in a `fresh` repository,
  // which has no references yet, all at once as its packed references.
  base::Status restoreReferences(const std::map<std::string, std::string>& revisions, bool fresh);
  // The manifest of the history walked from `head`: every revision and object, verified.
  base::Result<Portable> inventory(std::string_view head);

  // Loads "scope.json" into the origins (at opening, under the exclusive folder lock).
  base::Status readScope();
  // Replaces "scope.json" and the origins with `ids` (without the store's own identity).
  base::Status setOrigins(std::span<const std::string> ids);

  // The folder's shared state.
  repositoryState& state() { return *state_; }
  // The open repository (null once closed).
  git_repository* repo() { return repo_.get(); }
  // SHA-256 of media content to the blob holding it.
  std::map<std::string, git_oid>& blobs() { return blobs_; }
  // SHA-256 of prepared "media.json" bytes to those bytes.
  std::map<std::string, std::string>& media() { return media_; }

 private:
  friend base::Result<std::unique_ptr<Store>> openAt(const platform::Root&, std::string_view, bool);
  Store(platform::Root root, std::string id, Repository repo,
        std::shared_ptr<repositoryState> state);

  platform::Root root_;
  std::string id_;
  Repository repo_;
  std::map<std::string, git_oid> blobs_;
  std::map<std::string, std::string> media_;
  std::set<std::string> origins_;
  std::mutex mu_;
  std::shared_ptr<repositoryState> state_;
  uint64_t generation_ = 0;
};

}  // namespace projecthistory
