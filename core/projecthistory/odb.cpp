#include "core/projecthistory/internal/odb.h"

#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform/file.h"
#include "core/projecthistory/internal/gitfs.h"

namespace projecthistory {

namespace {

// The loose objects are asked before the packs (the reverse of libgit2's own order), so that a
// pack lookup that misses is the last place asked: see CheckedPacks.
constexpr int kLoosePriority = 2;
constexpr int kPackedPriority = 1;

// The longest header "<type> <size>\0" that Git writes fits in this many bytes.
constexpr size_t kHeaderBytes = 64;
// Deflate expands nothing beyond 1032 times its compressed size.
constexpr size_t kMaxExpansion = 1032;
// What zlib takes or gives in one call.
constexpr size_t kZlibStep = size_t{1} << 30;
// Enough of a loose object file to hold its compressed header.
constexpr size_t kHeaderInput = 4096;

base::Error Corrupt() { return base::Error{kCorruptLooseObject, 0, {}, base::Code::kInvalid}; }
base::Error CorruptPack() { return base::Error{kCorruptPack, 0, {}, base::Code::kInvalid}; }

// True when `name` has the form of a pack index's file name, "pack-*.idx".
bool IsPackIndex(std::string_view name) {
  return name.starts_with("pack-") && name.ends_with(".idx");
}

// The object type a loose header names; GIT_OBJECT_INVALID for any other word.
git_object_t LooseType(std::string_view word) {
  if (word == "commit") return GIT_OBJECT_COMMIT;
  if (word == "tree") return GIT_OBJECT_TREE;
  if (word == "blob") return GIT_OBJECT_BLOB;
  if (word == "tag") return GIT_OBJECT_TAG;
  return GIT_OBJECT_INVALID;
}

// The header "<type> <size>" (without its NUL): a known type, one space, decimal digits.
base::Result<LooseObject> ParseHeader(std::string_view header) {
  const size_t space = header.find(' ');
  if (space == std::string_view::npos) return std::unexpected(Corrupt());
  LooseObject object{LooseType(header.substr(0, space)), 0};
  const std::string_view digits = header.substr(space + 1);
  const char* end = digits.data() + digits.size();
  const auto [stop, failed] = std::from_chars(digits.data(), end, object.size);
  if (object.type == GIT_OBJECT_INVALID || digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      failed != std::errc() || stop != end) {
    return std::unexpected(Corrupt());
  }
  return object;
}

// One zlib inflater over bytes that are all in memory.
class Inflater {
 public:
  explicit Inflater(std::string_view in) : next_(in.data()), left_(in.size()) {
    ok_ = inflateInit(&z_) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  bool ended() const { return ended_; }
  // True when no input is left after the stream.
  bool drained() const { return z_.avail_in == 0 && left_ == 0; }

  // One call of the inflater into `out` (at most `room` bytes, room > 0): the bytes it made.
  // Bad data, input that ends before the stream does, and a call that neither takes input nor
  // makes output all fail, so a caller looping on it always ends.
  base::Result<size_t> Step(char* out, size_t room) {
    if (z_.avail_in == 0 && left_ > 0) {
      const size_t n = std::min(left_, kZlibStep);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next_));
      z_.avail_in = static_cast<uInt>(n);
      next_ += n;
      left_ -= n;
    }
    room = std::min(room, kZlibStep);
    const uInt before = z_.avail_in;
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const size_t made = room - z_.avail_out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
      return made;
    }
    if (rc != Z_OK || (made == 0 && z_.avail_in == before)) return std::unexpected(Corrupt());
    return made;
  }

 private:
  z_stream z_{};
  const char* next_;
  size_t left_;
  bool ok_ = false;
  bool ended_ = false;
};

// Up to `limit` bytes of the loose object file at `path`, and whether they are all of it.
struct Stored {
  std::string bytes;
  bool whole = false;
};
base::Result<Stored> ReadStored(const std::string& path, uint64_t limit) {
  platform::File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return base::FailSys("open Git history object", errno);
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return base::FailSys("stat Git history object", errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(Corrupt());
  auto bytes = platform::ReadUpTo(file.fd(), limit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const bool whole = bytes->size() == static_cast<uint64_t>(st.st_size);
  return Stored{std::move(*bytes), whole};
}

// The loose backend: libgit2's own writes, lists and tests for objects; reads go through
// InflateLoose.
struct BoundedLoose : git_odb_backend {
  git_odb_backend* inner = nullptr;
  std::string objects;  // the objects folder, with a final "/"

  std::string Path(const git_oid& id) const {
    const std::string hex = OidHex(id);
    return objects + hex.substr(0, 2) + "/" + hex.substr(2);
  }
};

BoundedLoose& Self(git_odb_backend* b) { return *static_cast<BoundedLoose*>(b); }

// Hands `e` to libgit2: its message as the library's last error, and the failure code.
int Refuse(const base::Error& e) {
  if (e.sys == ENOENT) {
    git_error_set_str(GIT_ERROR_ODB, "no matching loose object");
    return GIT_ENOTFOUND;
  }
  git_error_set_str(GIT_ERROR_ODB, e.message.c_str());
  return GIT_ERROR;
}

int ReadLoose(void** data, size_t* size, git_object_t* type, git_odb_backend* b,
              const git_oid* id) {
  auto stored = ReadStored(Self(b).Path(*id), std::numeric_limits<uint64_t>::max());
  if (!stored) return Refuse(stored.error());
  char* buffer = nullptr;
  auto object = InflateLoose(stored->bytes, [&](size_t n) {
    buffer = static_cast<char*>(git_odb_backend_data_alloc(b, n + 1));
    return buffer;
  });
  if (!object) {
    if (buffer != nullptr) git_odb_backend_data_free(b, buffer);
    return Refuse(object.error());
  }
  buffer[object->size] = '\0';
  *data = buffer;
  *size = object->size;
  *type = object->type;
  return 0;
}

int ReadLooseHeader(size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
  const std::string path = Self(b).Path(*id);
  auto stored = ReadStored(path, kHeaderInput);
  if (!stored) return Refuse(stored.error());
  auto object = InflateLoose(stored->bytes);
  if (!object && !stored->whole) {
    // A header that needs more of the file than usual: all of it, once.
    stored = ReadStored(path, std::numeric_limits<uint64_t>::max());
    if (!stored) return Refuse(stored.error());
    object = InflateLoose(stored->bytes);
  }
  if (!object) return Refuse(object.error());
  *size = object->size;
  *type = object->type;
  return 0;
}

// The object whose name begins with `prefix`, found and read through b's own lookups.
int ReadPrefix(git_oid* out, void** data, size_t* size, git_object_t* type, git_odb_backend* b,
               const git_oid* prefix, size_t length) {
  git_oid full = *prefix;
  if (length < GIT_OID_HEXSZ) {
    if (int rc = b->exists_prefix(&full, b, prefix, length); rc < 0) return rc;
  }
  int rc = b->read(data, size, type, b, &full);
  if (rc == 0) git_oid_cpy(out, &full);
  return rc;
}

int WriteLoose(git_odb_backend* b, const git_oid* id, const void* data, size_t size,
               git_object_t type) {
  git_odb_backend* inner = Self(b).inner;
  return inner->write(inner, id, data, size, type);
}

int WriteLooseStream(git_odb_stream** out, git_odb_backend* b, git_object_size_t size,
                     git_object_t type) {
  git_odb_backend* inner = Self(b).inner;
  // The stream belongs to the inner backend, and the library finds the database through it.
  inner->odb = b->odb;
  return inner->writestream(out, inner, size, type);
}

int LooseExists(git_odb_backend* b, const git_oid* id) {
  git_odb_backend* inner = Self(b).inner;
  return inner->exists(inner, id);
}

int LooseExistsPrefix(git_oid* out, git_odb_backend* b, const git_oid* prefix, size_t length) {
  git_odb_backend* inner = Self(b).inner;
  return inner->exists_prefix(out, inner, prefix, length);
}

int ListLoose(git_odb_backend* b, git_odb_foreach_cb cb, void* payload) {
  git_odb_backend* inner = Self(b).inner;
  return inner->foreach (inner, cb, payload);
}

int FreshenLoose(git_odb_backend* b, const git_oid* id) {
  git_odb_backend* inner = Self(b).inner;
  return inner->freshen(inner, id);
}

void FreeLoose(git_odb_backend* b) {
  BoundedLoose* self = &Self(b);
  self->inner->free(self->inner);
  delete self;
}

// Adds `backend` to `odb`, which then owns it; on failure it is freed here.
base::Status AddBackend(git_odb* odb, git_odb_backend* backend, int priority) {
  int rc = git_odb_add_backend(odb, backend, priority);
  if (rc < 0) {
    backend->free(backend);
    return FailGit(rc, "add object backend");
  }
  return {};
}

base::Result<git_odb_backend*> LooseBackend(const std::string& objects) {
  git_odb_backend* inner = nullptr;
  if (int rc = git_odb_backend_loose(&inner, objects.c_str(), -1, 1, 0700, 0400); rc < 0) {
    return FailGit(rc, "open loose objects");
  }
  auto* self = new BoundedLoose();
  if (int rc = git_odb_init_backend(self, GIT_ODB_BACKEND_VERSION); rc < 0) {
    inner->free(inner);
    delete self;
    return FailGit(rc, "open loose objects");
  }
  self->inner = inner;
  self->objects = objects + "/";
  self->read = ReadLoose;
  self->read_header = ReadLooseHeader;
  self->read_prefix = ReadPrefix;
  self->write = WriteLoose;
  self->writestream = WriteLooseStream;
  self->exists = LooseExists;
  self->exists_prefix = LooseExistsPrefix;
  self->foreach = ListLoose;
  self->freshen = FreshenLoose;
  self->free = FreeLoose;
  return self;
}

uint32_t Be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t Be64(const unsigned char* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

// The regular file `name` of `revisions`, open read-only, and its size.
base::Result<std::pair<platform::File, uint64_t>> OpenRegular(const platform::Root& revisions,
                                                              const std::string& name) {
  auto file = revisions.OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return base::FailSys("stat Git history pack", errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(CorruptPack());
  return std::pair{std::move(*file), static_cast<uint64_t>(st.st_size)};
}

// `n` bytes of `fd` at `at`.
bool ReadAt(int fd, unsigned char* out, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

// The layout of an index `idx` of `count` objects over a pack of `pack_bytes` bytes: names in
// strictly rising order and every object's offset inside the pack's objects.
bool IndexLayout(std::string_view idx, uint64_t pack_bytes, uint32_t& count) {
  const auto* p = reinterpret_cast<const unsigned char*>(idx.data());
  const uint64_t size = idx.size();
  const bool v2 = size >= 8 && std::memcmp(p, "\377tOc", 4) == 0;
  if (v2 && Be32(p + 4) != 2) return false;
  const uint64_t fanout = v2 ? 8 : 0;
  if (size < fanout + 256 * 4 + 40) return false;
  uint32_t last = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t n = Be32(p + fanout + 4 * i);
    if (n < last) return false;
    last = n;
  }
  count = last;
  const uint64_t table = fanout + 256 * 4;
  // The first object follows the pack's 12-byte header; the trailing checksum follows the last.
  auto inside = [&](uint64_t offset) { return offset >= 12 && offset + 20 < pack_bytes; };
  const unsigned char* previous = nullptr;
  auto rising = [&](const unsigned char* name) {
    const bool ok = previous == nullptr || std::memcmp(previous, name, 20) < 0;
    previous = name;
    return ok;
  };
  if (!v2) {
    if (size != table + uint64_t{count} * 24 + 40) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned char* entry = p + table + 24 * i;
      if (!inside(Be32(entry)) || !rising(entry + 4)) return false;
    }
    return true;
  }
  const uint64_t names = table, offsets = table + uint64_t{count} * 24;
  const uint64_t large = offsets + uint64_t{count} * 4;
  if (size < large + 40 || (size - large - 40) % 8 != 0) return false;
  const uint64_t large_count = (size - large - 40) / 8;
  for (uint64_t i = 0; i < count; ++i) {
    if (!rising(p + names + 20 * i)) return false;
    uint64_t offset = Be32(p + offsets + 4 * i);
    if (offset & 0x80000000u) {
      const uint64_t at = offset & 0x7fffffffu;
      if (at >= large_count) return false;
      offset = Be64(p + large + 8 * at);
    }
    if (!inside(offset)) return false;
  }
  return true;
}

}  // namespace

base::Result<LooseObject> InflateLoose(std::string_view stored,
                                       const std::function<char*(size_t)>& place) {
  Inflater in(stored);
  if (!in.ok()) return std::unexpected(Corrupt());
  char head[kHeaderBytes];
  size_t have = 0;
  const char* nul = nullptr;
  while ((nul = static_cast<const char*>(std::memchr(head, '\0', have))) == nullptr) {
    if (have == sizeof head || in.ended()) return std::unexpected(Corrupt());
    auto made = in.Step(head + have, sizeof head - have);
    if (!made) return std::unexpected(made.error());
    have += *made;
  }
  auto object = ParseHeader(std::string_view(head, static_cast<size_t>(nul - head)));
  if (!object || !place) return object;

  // A stated size that the stored bytes cannot hold is damage, and is not allocated.
  if (object->size / kMaxExpansion > stored.size()) return std::unexpected(Corrupt());
  const size_t size = object->size;
  size_t got = have - static_cast<size_t>(nul + 1 - head);
  if (got > size) return std::unexpected(Corrupt());
  char* body = place(size);
  if (body == nullptr) return base::Fail(base::Code::kLimit, "out of memory for Git object");
  std::memcpy(body, nul + 1, got);
  while (!in.ended()) {
    // Room for one byte past the stated size: content that runs longer shows itself.
    auto made = in.Step(body + got, size + 1 - got);
    if (!made) return std::unexpected(made.error());
    got += *made;
    if (got > size) return std::unexpected(Corrupt());
  }
  if (got != size || !in.drained()) return std::unexpected(Corrupt());
  return object;
}

base::Status CheckPack(const platform::Root& revisions, std::string_view idx) {
  if (!IsPackIndex(idx)) return std::unexpected(CorruptPack());
  const std::string folder = std::string(kPackFolder) + "/";
  const std::string base(idx.substr(0, idx.size() - 4));
  auto index = OpenRegular(revisions, folder + std::string(idx));
  if (!index) return std::unexpected(std::move(index.error()));
  auto pack = OpenRegular(revisions, folder + base + ".pack");
  if (!pack) return std::unexpected(std::move(pack.error()));
  auto bytes = platform::ReadUpTo(index->first.fd(), index->second);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view text = *bytes;
  const uint64_t pack_bytes = pack->second;

  uint32_t count = 0;
  if (text.size() != index->second || pack_bytes < 32 || !IndexLayout(text, pack_bytes, count)) {
    return std::unexpected(CorruptPack());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(text.data(), text.size() - 20, digest, &digest_size, EVP_sha1(), nullptr) != 1 ||
      digest_size != 20 || std::memcmp(digest, text.data() + text.size() - 20, 20) != 0) {
    return std::unexpected(CorruptPack());
  }
  unsigned char header[12], trailer[20];
  if (!ReadAt(pack->first.fd(), header, sizeof header, 0) ||
      !ReadAt(pack->first.fd(), trailer, sizeof trailer, pack_bytes - 20)) {
    return std::unexpected(CorruptPack());
  }
  const uint32_t version = Be32(header + 4);
  if (std::memcmp(header, "PACK", 4) != 0 || (version != 2 && version != 3) ||
      Be32(header + 8) != count || std::memcmp(trailer, text.data() + text.size() - 40, 20) != 0) {
    return std::unexpected(CorruptPack());
  }
  return {};
}

namespace {

// The packs of the folder, as one backend of the database: each pack joins once CheckPack accepts
// it. A lookup that misses every joined pack lists the folder again and asks the packs that join
// then. Another server sharing the folder compacts by writing its new pack, synced, before it
// removes the loose objects and older packs; as the loose objects are asked first, an object gone
// from them when asked is in a pack by the time the folder is listed again. The packs are
// this backend's own, not the database's: libgit2 holds the database's lock while it asks a
// backend (and while it refreshes them), so nothing can be added to the database then.
struct CheckedPacks : git_odb_backend {
  explicit CheckedPacks(platform::Root revisions) : revisions(std::move(revisions)) {}

  platform::Root revisions;
  std::mutex mu;  // over names and packs; never held while calling back into the database
  std::set<std::string> names;          // the indexes joined
  std::vector<git_odb_backend*> packs;  // libgit2's backend of each, in the order they joined
};

CheckedPacks& Packs(git_odb_backend* b) { return *static_cast<CheckedPacks*>(b); }

// Joins the pack of index `idx` once checked (under mu).
base::Status Join(CheckedPacks& self, const std::string& idx) {
  if (self.names.contains(idx)) return {};
  if (auto s = CheckPack(self.revisions, idx); !s) return s;
  const std::string path = self.revisions.path() + "/" + kPackFolder + "/" + idx;
  git_odb_backend* packed = nullptr;
  if (int rc = git_odb_backend_one_pack(&packed, path.c_str()); rc < 0) {
    base::Error e = GitError(rc, "open pack");
    // The pack went since it was checked, as a compaction removes it.
    if (rc == GIT_ENOTFOUND) e.sys = ENOENT;
    return std::unexpected(std::move(e));
  }
  self.packs.push_back(packed);
  self.names.insert(idx);
  return {};
}

// Joins every pack of the folder not joined yet (under mu). The packs that fail their check stay
// out and are checked again by the next listing; the first failure is the answer.
base::Status Scan(CheckedPacks& self) {
  auto listed = self.revisions.ReadDir(kPackFolder);
  if (!listed && listed.error().sys == ENOENT) return {};
  if (!listed) return std::unexpected(std::move(listed.error()));
  base::Status first;
  for (const platform::DirEntry& e : *listed) {
    if (!IsPackIndex(e.name)) continue;
    // An index without its pack names nothing: the indexer renames its pack into place after
    // the index, and a compaction removes a pack after its index.
    if (auto s = Join(self, e.name); !s && s.error().sys != ENOENT && first) first = s;
  }
  return first;
}

// What `ask_from(i)` answers over the packs from the i-th on (GIT_ENOTFOUND: none holds the
// object); on a miss, what it answers over the packs that a new listing joins; and when these miss
// too, the damage that listing met, if any.
template <class AskFrom>
int Find(CheckedPacks& self, AskFrom ask_from) {
  std::lock_guard lock(self.mu);
  int rc = ask_from(size_t{0});
  if (rc != GIT_ENOTFOUND) return rc;
  const size_t known = self.packs.size();
  const base::Status listed = Scan(self);
  rc = ask_from(known);
  return rc == GIT_ENOTFOUND && !listed ? Refuse(listed.error()) : rc;
}

// Find with the first answer of one pack that holds the object.
template <class Ask>
int FindFirst(git_odb_backend* b, Ask ask) {
  CheckedPacks& self = Packs(b);
  return Find(self, [&](size_t from) -> int {
    for (size_t i = from; i < self.packs.size(); ++i) {
      const int rc = ask(self.packs[i]);
      if (rc != GIT_ENOTFOUND && rc != GIT_PASSTHROUGH) return rc;
    }
    return GIT_ENOTFOUND;
  });
}

int ReadPacked(void** data, size_t* size, git_object_t* type, git_odb_backend* b,
               const git_oid* id) {
  return FindFirst(b, [&](git_odb_backend* p) { return p->read(data, size, type, p, id); });
}

int ReadPackedHeader(size_t* size, git_object_t* type, git_odb_backend* b, const git_oid* id) {
  return FindFirst(b, [&](git_odb_backend* p) { return p->read_header(size, type, p, id); });
}

int PackedExists(git_odb_backend* b, const git_oid* id) {
  return FindFirst(b, [&](git_odb_backend* p) { return p->exists(p, id) ? 0 : GIT_ENOTFOUND; }) ==
         0;
}

// Every pack is asked: two packs holding different objects of the prefix make it ambiguous.
int PackedExistsPrefix(git_oid* out, git_odb_backend* b, const git_oid* prefix, size_t length) {
  CheckedPacks& self = Packs(b);
  return Find(self, [&](size_t from) -> int {
    bool found = false;
    for (size_t i = from; i < self.packs.size(); ++i) {
      git_odb_backend* p = self.packs[i];
      git_oid id;
      const int rc = p->exists_prefix(&id, p, prefix, length);
      if (rc == GIT_ENOTFOUND || rc == GIT_PASSTHROUGH) continue;
      if (rc < 0) return rc;
      if (found && !git_oid_equal(&id, out)) {
        git_error_set_str(GIT_ERROR_ODB, "ambiguous Git object prefix");
        return GIT_EAMBIGUOUS;
      }
      git_oid_cpy(out, &id);
      found = true;
    }
    return found ? 0 : GIT_ENOTFOUND;
  });
}

int FreshenPacked(git_odb_backend* b, const git_oid* id) {
  return FindFirst(b, [&](git_odb_backend* p) -> int {
    if (p->freshen == nullptr) return p->exists(p, id) ? 0 : GIT_ENOTFOUND;
    return p->freshen(p, id);
  });
}

// Lists the packs of the folder as it is now, after listing it again: a compaction keeps what it
// lists here and removes every other pack, so a pack left out, or refused, would be lost.
int ListPacked(git_odb_backend* b, git_odb_foreach_cb cb, void* payload) {
  CheckedPacks& self = Packs(b);
  std::vector<git_odb_backend*> packs;
  {
    std::lock_guard lock(self.mu);
    if (auto s = Scan(self); !s) return Refuse(s.error());
    // Joined packs stay until the backend is freed: the copy stays valid outside the lock.
    packs = self.packs;
  }
  for (git_odb_backend* p : packs) {
    if (int rc = p->foreach (p, cb, payload); rc != 0) return rc;
  }
  return 0;
}

void FreePacked(git_odb_backend* b) {
  CheckedPacks* self = &Packs(b);
  for (git_odb_backend* p : self->packs) p->free(p);
  delete self;
}

base::Result<git_odb_backend*> PackedBackend(const platform::Root& revisions) {
  auto own = revisions.OpenRoot(".");
  if (!own) return std::unexpected(std::move(own.error()));
  auto* self = new CheckedPacks(std::move(*own));
  if (int rc = git_odb_init_backend(self, GIT_ODB_BACKEND_VERSION); rc < 0) {
    delete self;
    return FailGit(rc, "open packs");
  }
  self->read = ReadPacked;
  self->read_header = ReadPackedHeader;
  self->read_prefix = ReadPrefix;
  self->exists = PackedExists;
  self->exists_prefix = PackedExistsPrefix;
  self->freshen = FreshenPacked;
  self->foreach = ListPacked;
  self->free = FreePacked;
  return self;
}

}  // namespace

base::Result<Odb> ownObjects(const platform::Root& revisions, bool packs) {
  git_odb* raw = nullptr;
  if (int rc = git_odb_new(&raw); rc < 0) return FailGit(rc, "new object database");
  Odb odb(raw);
  auto loose = LooseBackend(revisions.path() + "/" + kObjectsFolder);
  if (!loose) return std::unexpected(std::move(loose.error()));
  if (auto s = AddBackend(odb.get(), *loose, kLoosePriority); !s) {
    return std::unexpected(s.error());
  }
  if (!packs) return odb;
  auto packed = PackedBackend(revisions);
  if (!packed) return std::unexpected(std::move(packed.error()));
  if (auto s = AddBackend(odb.get(), *packed, kPackedPriority); !s) {
    return std::unexpected(s.error());
  }
  // A pack that fails its check fails the opening: its objects would be missing.
  CheckedPacks& self = Packs(*packed);
  base::Status scanned;
  {
    std::lock_guard lock(self.mu);
    scanned = Scan(self);
  }
  if (!scanned) return std::unexpected(scanned.error());
  return odb;
}

}  // namespace projecthistory
