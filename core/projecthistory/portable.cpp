/*
 * Restores a project's revision history from a portable archive and builds the inventory that such
 * an archive carries. decodePortable reads the manifest strictly, and CheckManifest checks it
 * before anything is written. RestorePortable then opens the store and sets its origins.
 * Store::restorePack joins the parts into a working file, scans it and indexes it with libgit2,
 * and Store::restoreReferences writes the revision references. Store::inventory then walks the
 * stored history from its head through Walk, and the restore succeeds only when the revision table
 * and object list it finds match the manifest's, as GraphJSON renders them. encodePortable writes
 * a manifest in the same member layout that decodePortable reads.
 */
#include "core/projecthistory/portable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "core/base/hash.h"
#include "core/json/write.h"
#include "core/platform/atomic_root.h"
#include "core/projecthistory/internal/gitfs.h"
#include "core/projecthistory/internal/odb.h"
#include "core/projecthistory/internal/scope.h"
#include "core/projecthistory/portable_pack.h"
#include "core/projecthistory/store.h"

namespace projecthistory {

namespace {

using Indexer = GitHandle<git_indexer, git_indexer_free>;
using OdbObject = GitHandle<git_odb_object, git_odb_object_free>;

// Part members are this prefix, five decimal digits and kPartSuffix; IsPortableFile and
// portablePartName both depend on that shape.
constexpr std::string_view kPartPrefix = "history/revisions-";
constexpr std::string_view kPartSuffix = ".gitpack";
// One 1 MiB buffer size, used both for copying parts and for feeding the indexer.
constexpr size_t kCopyBytes = 1 << 20;

// Exactly 40 lowercase hex characters; an uppercase digit is rejected.
bool IsGitHash(std::string_view s) {
  return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Only these three types are accepted, the same set Walk::Add allows from the repository.
bool IsObjectType(std::string_view t) { return t == "commit" || t == "tree" || t == "blob"; }

// Decodes the records of the JSON array `list` (null: none) strictly with `fields`, which
// points the members of the record being read.
template <class T, class Fields>
bool DecodeList(const json::Value& list, std::vector<T>& out, Fields fields) {
  // A null list leaves `out` empty; CheckManifest then rejects a manifest with no objects or no
  // parts.
  if (list.IsNull()) return true;
  if (!list.IsArray()) return false;
  out.reserve(list.Arr().size());
  for (const json::Value& v : list.Arr()) {
    T& record = out.emplace_back();
    // A null element still appends a default record, which the later checks reject: its empty hash
    // or name matches no valid value.
    if (v.IsNull()) continue;
    const auto members = fields(record);
    // The first record that fails to read fails the whole list.
    if (!readMembers(v, members, true)) return false;
  }
  return true;
}

bool DecodeRevisions(const json::Value& table, std::map<std::string, std::string>& out) {
  if (table.IsNull()) return true;
  if (!table.IsObject()) return false;
  for (const json::Member& m : table.Obj()) {
    if (m.value.IsNull()) {
      // A null commit becomes an empty string, which CheckManifest then rejects as not a Git hash.
      out[std::string(m.Key())];
    } else if (m.value.IsString()) {
      out[std::string(m.Key())] = m.value.Str();
    } else {
      return false;
    }
  }
  return true;
}

// The checks of a decoded manifest that need nothing but the manifest.
base::Status CheckManifest(const Portable& m) {
  // Format version must be 1, and each of objects, revisions and parts must be non-empty and
  // within its limit.
  if (m.formatVersion != 1 || !IsIdentity(m.projectId) || !IsDigest(m.head) || m.objects.empty() ||
      m.objects.size() > kMaxPackObjects || m.revisions.empty() ||
      m.revisions.size() > kMaxRevisions || m.parts.empty() || m.parts.size() > kMaxParts) {
    return base::Fail(base::Code::kInvalid, kInvalidPortable);
  }
  for (const auto& [revision, commit] : m.revisions) {
    if (!IsDigest(revision) || !IsGitHash(commit)) {
      return base::Fail(base::Code::kInvalid, kInvalidRevisionReference);
    }
  }
  // The head must be one of the listed revisions.
  if (!m.revisions.contains(m.head)) return base::Fail(base::Code::kInvalid, kHeadNotPublished);
  // The views point into the strings of `m.objects`, which are not changed while the set is in
  // use.
  std::set<std::string_view> hashes;
  int64_t total = 0;
  for (const PortableObject& o : m.objects) {
    if (!IsGitHash(o.hash) || !hashes.insert(o.hash).second || !IsDigest(o.sha256) || o.bytes < 0 ||
        o.bytes > kMaxObjectBytes || !IsObjectType(o.type)) {
      return base::Fail(base::Code::kInvalid, kInvalidObjectInventory);
    }
    total += o.bytes;
    // The running total is checked after each object, so the first object that pushes it past the
    // limit fails.
    if (total > kMaxExpandedBytes) return base::Fail(base::Code::kLimit, kInventoryExceedsLimit);
  }
  if (m.origins.size() > kMaxOrigins) return base::Fail(base::Code::kLimit, kTooManyOrigins);
  std::set<std::string_view> origins;
  for (const std::string& origin : m.origins) {
    // An origin must be a valid identity, differ from the project's own id, and appear only once.
    if (!IsIdentity(origin) || origin == m.projectId || !origins.insert(origin).second) {
      return base::Fail(base::Code::kInvalid, kInvalidOriginInventory);
    }
  }
  return {};
}

void WriteRevisions(json::Writer& w, const Portable& m) {
  w.Key("revisions");
  w.BeginObject();
  // std::map iterates in key order, so the output is the same for equal tables.
  for (const auto& [revision, commit] : m.revisions) w.Field(revision, commit);
  w.EndObject();
}

void WriteObjects(json::Writer& w, const Portable& m) {
  w.Key("objects");
  w.BeginArray();
  for (const PortableObject& o : m.objects) {
    w.BeginObject();
    w.Field("hash", o.hash);
    w.Field("type", o.type);
    w.FieldInt("bytes", o.bytes);
    w.Field("sha256", o.sha256);
    w.EndObject();
  }
  w.EndArray();
}

// The revision table and the object list as JSON: what a restored history must reproduce.
std::string GraphJSON(const Portable& m) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  WriteRevisions(w, m);
  WriteObjects(w, m);
  w.EndObject();
  (void)w.Finish();
  return out;
}

// A reader of the open file `fd` from its position on.
base::ReadFunc FileReader(int fd) {
  return [fd](char* p, size_t n) -> base::Result<size_t> {
    for (;;) {
      const ssize_t got = ::read(fd, p, n);
      // Zero bytes means end of file; an interrupted read is retried.
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::FailSys("read history pack", errno);
    }
  };
}

base::Status Rewind(int fd) {
  // lseek returns the new offset, so anything but 0 means the rewind failed.
  if (::lseek(fd, 0, SEEK_SET) != 0) return base::FailSys("seek history pack", errno);
  return {};
}

// Copies part `part` from `read` to `fd`: exactly its bytes, with its digest.
base::Status CopyPart(const PortableFile& part, const base::ReadFunc& read, int fd,
                      std::vector<char>& buffer) {
  base::Sha256Hasher sha;
  uint64_t copied = 0;
  // Asking for one byte past the declared size detects a longer member. Example: with bytes =
  // 8388608, a 9th MiB yields at least one extra byte, so copied is 8388609 and the size check
  // fails.
  const uint64_t limit = static_cast<uint64_t>(part.bytes) + 1;
  while (copied < limit) {
    auto n = read(buffer.data(), std::min<uint64_t>(buffer.size(), limit - copied));
    // Read and write failures are reported as a checksum mismatch, like a wrong size or digest.
    if (!n) return base::Fail(base::Code::kInvalid, kPackChecksumDiffers);
    if (*n == 0) break;
    const std::string_view chunk(buffer.data(), *n);
    if (!platform::WriteAll(fd, chunk))
      return base::Fail(base::Code::kInvalid, kPackChecksumDiffers);
    sha.Update(chunk);
    copied += *n;
  }
  // Catches a member that is shorter or longer than declared, as well as one with the wrong
  // SHA-256.
  if (copied != static_cast<uint64_t>(part.bytes) || sha.FinishHex() != part.sha256) {
    return base::Fail(base::Code::kInvalid, kPackChecksumDiffers);
  }
  return {};
}

// The inventory's walk: every object of the history once, with its content digest.
class Walk {
 public:
  // Every added object is appended to `out_.objects`; the map and running total persist across all
  // revisions of one inventory.
  Walk(Store& store, git_odb* odb, Portable& out) : store_(store), odb_(odb), out_(out) {}

  // Adds the object `id`, verified, unless it was added before.
  base::Status Add(const git_oid& id) {
    std::string hex = OidHex(id);
    // Objects shared between revisions or trees are counted and listed only once.
    if (sha_.contains(hex)) return {};
    if (sha_.size() >= kMaxPackObjects) {
      return base::Fail(base::Code::kLimit, kObjectCountExceedsLimit);
    }
    // The header supplies size and type before the content is loaded, so oversized or unsupported
    // objects are refused without reading them.
    auto header = store_.gitHeader(id);
    if (!header) return std::unexpected(header.error());
    if (header->size > static_cast<size_t>(kMaxObjectBytes) ||
        (header->type != GIT_OBJECT_COMMIT && header->type != GIT_OBJECT_TREE &&
         header->type != GIT_OBJECT_BLOB)) {
      return base::Fail(base::Code::kInvalid, kUnsupportedPortableObject);
    }
    git_odb_object* raw = nullptr;
    if (int rc = git_odb_read(&raw, odb_, &id); rc < 0) {
      if (rc == GIT_EMISMATCH) return base::Fail(base::Code::kInvalid, kCorruptPortableObject);
      return FailGit(rc, "read object");
    }
    // The library has hashed the content again and compared it with `id` (strict hash
    // verification, set once for the process): a mismatch fails the read above.
    OdbObject object(raw);
    const std::string_view content(static_cast<const char*>(git_odb_object_data(object.get())),
                                   git_odb_object_size(object.get()));
    // The content must have exactly the size the header reported.
    if (content.size() != header->size) {
      return base::Fail(base::Code::kInvalid, kCorruptPortableObject);
    }
    total_ += static_cast<int64_t>(content.size());
    if (total_ > kMaxExpandedBytes) {
      return base::Fail(base::Code::kLimit, kExpandedSizeExceedsLimit);
    }
    // The content SHA-256 kept here is what Sha later returns for the media checks.
    std::string sha = digest(content);
    out_.objects.push_back(
        {hex, git_object_type2string(header->type), static_cast<int64_t>(content.size()), sha});
    sha_.emplace(std::move(hex), std::move(sha));
    return {};
  }

  // Adds the tree `id` and what it holds: exactly the paths of `expected` (each taken out of
  // it), the retained files below a top folder "files" when `media`.
  base::Status Tree(const git_oid& id, const std::string& prefix, bool media,
                    std::set<std::string>& expected) {
    // The tree object itself is added before its entries.
    if (auto s = Add(id); !s) return s;
    git_tree* raw = nullptr;
    if (int rc = git_tree_lookup(&raw, store_.repo(), &id); rc < 0) return FailGit(rc, "read tree");
    projecthistory::Tree tree(raw);
    for (size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
      const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
      const std::string name = git_tree_entry_name(e);
      const git_filemode_t mode = git_tree_entry_filemode(e);
      base::Status s;
      // Only a root subtree named "files", and only for a revision with media, is descended into,
      // with prefix "files/". Any other subtree, any non-plain file mode, or any blob whose path
      // is not still in `expected` fails. Example: a root blob "notes.txt" not in `expected` gives
      // kNonAuthoringData.
      if (mode == GIT_FILEMODE_TREE && name == "files" && prefix.empty() && media) {
        s = Tree(*git_tree_entry_id(e), "files/", media, expected);
      } else if (mode == GIT_FILEMODE_BLOB && expected.erase(prefix + name) == 1) {
        s = Add(*git_tree_entry_id(e));
      } else {
        return base::Fail(base::Code::kInvalid, kNonAuthoringData);
      }
      if (!s) return s;
    }
    return {};
  }

  // The content digest of an object added before; empty when it was not.
  std::string_view Sha(const git_oid& id) const {
    // An object never added yields an empty view.
    auto found = sha_.find(OidHex(id));
    return found == sha_.end() ? std::string_view() : std::string_view(found->second);
  }

 private:
  Store& store_;
  git_odb* odb_;
  Portable& out_;
  std::map<std::string, std::string> sha_;  // object hash to content SHA-256
  int64_t total_ = 0;
};

// The highest of the history's folders in the project directory that do not exist yet: what a
// failed restore removes again. Empty when the repository exists.
std::string NewHistoryFolder(const platform::Root& project) {
  // The folders are checked from outermost to innermost, so the first missing one contains
  // everything the restore will create. Errors other than ENOENT count as the folder existing.
  for (std::string folder : {std::string(kPrivateFolder), std::string(kRevisionsFolder),
                             std::string(kRevisionsFolder) + "/" + kGitFolder}) {
    auto st = project.Stat(folder, false);
    if (!st && st.error().sys == ENOENT) return folder;
  }
  // All three exist, so the restore creates no folder and removes none on failure.
  return "";
}

}  // namespace

bool IsPortableFile(std::string_view name) {
  if (name == kManifestMember) return true;
  // Checks the length first, so the five-character slice below is exactly the digits' place.
  if (name.size() != kPartPrefix.size() + 5 + kPartSuffix.size() ||
      !name.starts_with(kPartPrefix) || !name.ends_with(kPartSuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(kPartPrefix.size(), 5);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string portablePartName(size_t index) {
  char name[64];
  // Indices above 99999 would give more digits and a name IsPortableFile rejects; kMaxParts keeps
  // restored indices far below that.
  std::snprintf(name, sizeof name, "history/revisions-%05zu.gitpack", index);
  return name;
}

base::Result<Portable> decodePortable(std::string_view bytes) {
  Portable m;
  json::Value revisions, objects, parts;
  // Revisions, objects and parts are taken as raw JSON values and decoded afterwards by their own
  // helpers.
  const StrictMember members[] = {{"formatVersion", &m.formatVersion},
                                  {"projectId", &m.projectId},
                                  {"origins", &m.origins},
                                  {"head", &m.head},
                                  {"revisions", &revisions},
                                  {"objects", &objects},
                                  {"parts", &parts}};
  // Short-circuits, so later lists are not decoded once an earlier step fails.
  const bool decoded =
      strictJSON(bytes, members) && DecodeRevisions(revisions, m.revisions) &&
      DecodeList(
          objects, m.objects,
          [](PortableObject& o) {
            return std::array<StrictMember, 4>{
                {{"hash", &o.hash}, {"type", &o.type}, {"bytes", &o.bytes}, {"sha256", &o.sha256}}};
          }) &&
      DecodeList(parts, m.parts, [](PortableFile& f) {
        return std::array<StrictMember, 3>{
            {{"name", &f.name}, {"bytes", &f.bytes}, {"sha256", &f.sha256}}};
      });
  // Every decoding failure reports the same error.
  if (!decoded) return base::Fail(base::Code::kInvalid, kInvalidPortable);
  if (auto s = CheckManifest(m); !s) return std::unexpected(s.error());
  return m;
}

std::string encodePortable(const Portable& m) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.FieldInt("formatVersion", m.formatVersion);
  w.Field("projectId", m.projectId);
  if (!m.origins.empty()) {
    w.Key("origins");
    w.BeginArray();
    for (const std::string& origin : m.origins) w.String(origin);
    w.EndArray();
  }
  w.Field("head", m.head);
  WriteRevisions(w, m);
  WriteObjects(w, m);
  if (!m.parts.empty()) {
    w.Key("parts");
    w.BeginArray();
    for (const PortableFile& part : m.parts) {
      w.BeginObject();
      w.Field("name", part.name);
      w.FieldInt("bytes", part.bytes);
      w.Field("sha256", part.sha256);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  (void)w.Finish();
  return out;
}

base::Status Store::restorePack(const Portable& m, const PortableOpen& member) {
  // O_EXCL makes the restore fail if the working file already exists, rather than reuse it.
  auto file = root_.OpenFile(kIncomingPack, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(file.error());
  // On every way out the working file goes; the descriptor closes with `file`.
  struct Discard {
    const platform::Root& root;
    ~Discard() { (void)root.Remove(kIncomingPack); }
  } discard{root_};

  std::vector<char> buffer(kCopyBytes);
  for (size_t k = 0; k < m.parts.size(); ++k) {
    const PortableFile& part = m.parts[k];
    const bool last = k + 1 == m.parts.size();
    // The name must be the k-th part name, so parts come in order with no gaps. Every part but the
    // last must be exactly kPartBytes. Example: three parts must be numbered 00000, 00001 and
    // 00002, and the first two must be 8 MiB each.
    if (part.name != portablePartName(k) || part.bytes < 1 || part.bytes > kPartBytes ||
        (!last && part.bytes != kPartBytes) || !IsDigest(part.sha256)) {
      return base::Fail(base::Code::kInvalid, kInvalidPackPart);
    }
    // Each member's stream is released when `read` goes out of scope at the end of its iteration.
    auto read = member(part.name);
    if (!read) return std::unexpected(read.error());
    if (auto s = CopyPart(part, *read, file->fd(), buffer); !s) return s;
  }

  // The joined file is read from its start twice: once for the scan and once for the indexer.
  if (auto s = Rewind(file->fd()); !s) return s;
  // The pack must hold exactly as many objects as the manifest lists.
  if (auto s = preflightPack(FileReader(file->fd()), static_cast<uint32_t>(m.objects.size())); !s) {
    return s;
  }
  if (auto s = Rewind(file->fd()); !s) return s;
  git_indexer_options options;
  git_indexer_options_init(&options, GIT_INDEXER_OPTIONS_VERSION);
  git_indexer* raw = nullptr;
  const std::string packs = root_.path() + "/" + kPackFolder;
  // The indexer writes its pack and index into the store's pack folder with mode 0400.
  if (int rc = git_indexer_new(&raw, packs.c_str(), 0400, nullptr, &options); rc < 0) {
    return FailGit(rc, "start pack index");
  }
  Indexer indexer(raw);
  git_indexer_progress progress{};
  const base::ReadFunc read = FileReader(file->fd());
  for (;;) {
    auto n = read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // Feeds the whole file in kCopyBytes chunks and stops at end of file.
    if (int rc = git_indexer_append(indexer.get(), buffer.data(), *n, &progress); rc < 0) {
      return FailGit(rc, "parse history pack");
    }
  }
  if (int rc = git_indexer_commit(indexer.get(), &progress); rc < 0) {
    return FailGit(rc, "index history pack");
  }
  // The object database joins the new pack when it first misses one of its objects; a pack that
  // fails the check is refused here already.
  return CheckPack(root_, std::string("pack-") + git_indexer_name(indexer.get()) + ".idx");
}

base::Status Store::restoreReferences(const std::map<std::string, std::string>& revisions,
                                      bool fresh) {
  if (fresh) {
    // A repository without references gets them all in one packed file, synced once, where
    // references one by one would each be synced with their folder.
    std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
    for (const auto& [revision, hash] : revisions) {
      // One line per revision: commit hash, a space, then the reference name.
      packed += hash + " " + kRevisionRefs + revision + "\n";
    }
    return platform::CreateRoot(root_, kPackedRefs, packed);
  }
  for (const auto& [revision, hash] : revisions) {
    git_oid id;
    // The hashes already passed IsGitHash in CheckManifest.
    if (int rc = git_oid_fromstr(&id, hash.c_str()); rc < 0) {
      return FailGit(rc, "read revision reference");
    }
    if (auto done = gitReference(kRevisionRefs + revision, id); !done) return done;
  }
  return {};
}

base::Result<Portable> Store::inventory(std::string_view head) {
  Portable m;
  m.formatVersion = 1;
  m.projectId = id_;
  m.origins.assign(origins_.begin(), origins_.end());
  m.head = head;
  auto odb = gitObjects();
  if (!odb) return std::unexpected(odb.error());
  Walk walk(*this, odb->get(), m);

  // Follows one parent per revision from the head until a revision has an empty parent.
  for (std::string at(head); !at.empty();) {
    // A revision seen twice means a cycle; either this or exceeding kMaxRevisions fails as an
    // invalid graph.
    if (m.revisions.size() >= kMaxRevisions || m.revisions.contains(at)) {
      return base::Fail(base::Code::kInvalid, kInvalidGraph);
    }
    auto revision = readRevision(at);
    if (!revision) return std::unexpected(revision.error());
    auto c = commit(at);
    if (!c) return std::unexpected(c.error());
    // The commit is added before its tree, so its digest is recorded first.
    const git_oid commit_id = *git_commit_id(c->get());
    if (auto s = walk.Add(commit_id); !s) return std::unexpected(s.error());
    m.revisions[at] = OidHex(commit_id);

    auto media = readMedia(at);
    if (!media) return std::unexpected(media.error());
    // The paths this revision's tree must hold; Walk::Tree removes each one it finds.
    std::set<std::string> expected{kRecordFile, kProjectFile};
    if (*media) {
      expected.insert(kMediaFile);
      for (const auto& [name, file] : (*media)->files) expected.insert(mediaTreePath(name));
    }
    if (auto s = walk.Tree(*git_commit_tree_id(c->get()), "", media->has_value(), expected); !s) {
      return std::unexpected(s.error());
    }
    // A path left over means the tree lacks a file that the record or media expects.
    if (!expected.empty()) return base::Fail(base::Code::kInvalid, kTreeIncomplete);
    // A second pass compares each media file's recorded digest with the content digest the walk
    // recorded for the blob at its path.
    if (*media) {
      git_tree* raw = nullptr;
      if (int rc = git_commit_tree(&raw, c->get()); rc < 0) return FailGit(rc, "read tree");
      projecthistory::Tree tree(raw);
      for (const auto& [name, file] : (*media)->files) {
        git_tree_entry* entry_raw = nullptr;
        if (git_tree_entry_bypath(&entry_raw, tree.get(), mediaTreePath(name).c_str()) < 0) {
          return base::Fail(base::Code::kInvalid, kMediaChecksumDiffersFromInventory);
        }
        TreeEntry entry(entry_raw);
        if (walk.Sha(*git_tree_entry_id(entry.get())) != file.sha256) {
          return base::Fail(base::Code::kInvalid, kMediaChecksumDiffersFromInventory);
        }
      }
    }
    // The next revision is the parent; an empty parent ends the loop.
    at = revision->entry.fields.parent;
  }
  // Sorted by hash to match the manifest's required order. The revision table holds only revisions
  // reachable from the head, so any extra manifest revision makes GraphJSON differ.
  std::sort(m.objects.begin(), m.objects.end(),
            [](const PortableObject& a, const PortableObject& b) { return a.hash < b.hash; });
  return m;
}

base::Result<Restored> RestorePortable(const std::string& directory, const PortableOpen& member) {
  auto read = member(kManifestMember);
  if (!read) return std::unexpected(read.error());
  std::string bytes;
  // Reading one byte past the limit distinguishes a manifest of exactly the limit from a longer
  // one.
  base::Status got = base::ReadUpTo(*read, kManifestLimit + 1, bytes);
  *read = nullptr;  // closes the stream
  if (!got || bytes.size() > kManifestLimit) {
    return base::Fail(base::Code::kInvalid, kInvalidManifest);
  }
  auto manifest = decodePortable(bytes);
  if (!manifest) return std::unexpected(manifest.error());

  auto project = platform::Root::Open(directory);
  if (!project) return std::unexpected(project.error());
  // Computed before `open`, which may create the folders it looks for.
  const std::string created = NewHistoryFolder(*project);
  auto store = open(directory, manifest->projectId, true);
  // On any later failure, closes the store if it opened and removes the folder this restore
  // created.
  auto fail = [&](base::Error e) -> std::unexpected<base::Error> {
    if (store) (void)(*store)->Close();
    if (!created.empty()) (void)project->RemoveAll(created);
    return std::unexpected(std::move(e));
  };
  if (!store) return fail(store.error());
  Store& s = **store;
  if (auto done = s.setOrigins(manifest->origins); !done) return fail(done.error());
  if (auto done = s.restorePack(*manifest, member); !done) return fail(done.error());
  // References are written as one packed file only when the restore created a history folder.
  if (auto done = s.restoreReferences(manifest->revisions, !created.empty()); !done) {
    return fail(done.error());
  }
  // Re-walks the stored history from the head, so every check of the walk also applies to what was
  // restored.
  auto inventory = s.inventory(manifest->head);
  if (!inventory) return fail(inventory.error());
  if (GraphJSON(*manifest) != GraphJSON(*inventory)) {
    return fail(base::Error{kNotClosedGraph, 0, {}, base::Code::kInvalid});
  }
  // Ownership of the open store passes to the caller.
  return Restored{std::move(*store), manifest->head};
}

}  // namespace projecthistory
