/*
 * Cleans an image catalog against a table of files, writes and parses the cleaned snapshot as
 * JSON, and gives an in-memory reader over one file's bytes. Store members move the data through
 * it: CaptureMedia cleans the catalog and fills blobs_ (digest to Git blob) through the loader,
 * PrepareMedia cleans again, requires a matching blob for every file, and keeps the encoded bytes
 * in media_ under their digest before calling prepare. readMedia checks a revision's "media.json"
 * and tree and teaches blobs_ the blobs it finds; OpenMediaFile and MediaBytes verify one file's
 * content. The public members take the lease first, and readMedia runs inside it.
 */
#include "core/projecthistory/media.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/base/random.h"
#include "core/base/read.h"
#include "core/base/text.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "core/projecthistory/internal/scope.h"
#include "core/projecthistory/store.h"

namespace projecthistory {

namespace {

// Only a negative offset and a bad seek origin carry base::Code::kInvalid; the end, start and
// no-character failures are plain messages.
constexpr char kReaderAtEnd[] = "end of historical media content";
constexpr char kReaderAtStart[] = "at the start of historical media content";
constexpr char kReaderNoRune[] = "historical media reader did not just read a character";
constexpr char kReaderNegative[] = "negative position in historical media content";
constexpr char kReaderWhence[] = "invalid seek origin in historical media content";

// The metadata a cleaned catalog record keeps.
constexpr std::string_view kKeptKeys[] = {
    "id",        "lineId",   "filename", "thumbnailFilename", "originalFilename", "originalName",
    "mimeType",  "width",    "height",   "sizeBytes",         "sha256",           "revision",
    "createdAt", "updatedAt"};
// Table keys must start with this prefix; mediaTreePath strips it to place a file under "files/".
constexpr std::string_view kMediaPrefix = "media/";
constexpr json::WriteOptions kMediaOptions{.escape_html = true};

// The first character must be a letter or digit; "_", "." and "-" are allowed only after it, so
// ".a.png" and "_a.png" fail, and "/" never passes.
bool IsNameChar(char c, bool first) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (!first && (c == '_' || c == '.' || c == '-'));
}

// "media/" and a name of [A-Za-z0-9][A-Za-z0-9_.-]*.
bool IsMediaName(std::string_view key) {
  // "media/" alone has an empty name and is refused.
  if (!key.starts_with(kMediaPrefix) || key.size() == kMediaPrefix.size()) return false;
  for (size_t i = kMediaPrefix.size(); i < key.size(); ++i) {
    // The index equal to the prefix length is the name's first character, which gets the stricter
    // rule.
    if (!IsNameChar(key[i], i == kMediaPrefix.size())) return false;
  }
  return true;
}

// A missing or non-string member reads as empty text; for a file member that builds the key
// "media/", which IsMediaName refuses.
std::string_view TextOf(const json::Value* v) { return v && v->IsString() ? v->Str() : ""; }

// Cleans one catalog record into `out`, adding the files it names to `snapshot`.
base::Status CleanRecord(const json::Value& record, const std::map<std::string, File>& files,
                         std::set<std::string, std::less<>>& seen, MediaSnapshot& snapshot) {
  // A non-object record fails the whole catalog, as in "[1]".
  if (!record.IsObject()) return base::Fail(base::Code::kInvalid, kInvalidMediaEntry);
  const json::Object& in = record.Obj();
  const std::string_view id = TextOf(in.Find("id"));
  // `seen` is shared by all records of one catalog, so a second record with the same valid id
  // fails here too.
  if (!base::IsCanonicalUUID(id, true) || !seen.emplace(id).second) {
    return base::Fail(base::Code::kInvalid, kInvalidMediaIdentity);
  }
  // Only the kept keys are copied and any other member is dropped silently, even a nested one like
  // "meta":{"x":1}; a kept key holding an object or list fails the record instead.
  json::Value out = json::Value::NewObject(std::size(kKeptKeys));
  for (std::string_view key : kKeptKeys) {
    const json::Value* v = in.Find(key);
    if (v == nullptr) continue;
    if (v->IsObject()) return base::Fail(base::Code::kInvalid, kNestedMediaMetadata);
    if (v->IsArray()) return base::Fail(base::Code::kInvalid, kMediaMetadataList);
    out.Obj().Set(key, *v);
  }
  // Both files must pass every check: a valid name other than "index.json", an entry in the table,
  // 1 to kMediaFileLimit bytes and a well-formed digest; each failure gives the same error.
  for (std::string_view member : {"filename", "thumbnailFilename"}) {
    const std::string_view name = TextOf(in.Find(member));
    const std::string key = std::string(kMediaPrefix) + std::string(name);
    auto file = files.find(key);
    if (!IsMediaName(key) || name == "index.json" || file == files.end() ||
        file->second.bytes < 1 || file->second.bytes > kMediaFileLimit ||
        !IsDigest(file->second.sha256)) {
      return base::Fail(base::Code::kInvalid, kIncompleteMediaFile);
    }
    // Only the main file feeds the record: a catalog "sha256" may be absent, empty or equal to the
    // file's digest, while null, a number or another digest fail.
    if (member == "filename") {
      const json::Value* sha = in.Find("sha256");
      if (sha != nullptr &&
          !(sha->IsString() && (sha->Str().empty() || sha->Str() == file->second.sha256))) {
        return base::Fail(base::Code::kInvalid, kMediaChecksumDiffersFromCatalog);
      }
      // Both values are overwritten from the table, so a catalog "sizeBytes":"7" becomes the
      // file's integer size.
      out.Obj().Set("sha256", json::Value::String(file->second.sha256));
      out.Obj().Set("sizeBytes", json::Value::Int(file->second.bytes));
    }
    // Only named files reach the snapshot, so table files no record names are dropped; two records
    // naming one file write the same entry twice.
    snapshot.files[key] = file->second;
  }
  // Records keep their catalog order; on a failure the caller discards the partly filled snapshot.
  snapshot.catalog.Arr().push_back(std::move(out));
  return {};
}

}  // namespace

// Len is 0 once the position is at or past the end, so n becomes 0 and the call returns 0 rather
// than failing.
base::Result<size_t> MediaReader::Read(char* p, size_t n) {
  last_rune_ = -1;
  const size_t left = static_cast<size_t>(Len());
  n = std::min(n, left);
  std::memcpy(p, content_.data() + at_, n);
  at_ += static_cast<int64_t>(n);
  return n;
}

// Neither the position nor last_rune_ changes, so UnreadRune still works after ReadAt. On
// "ab\xc3\xa9z" (5 bytes), offset 3 with n 8 copies 2 bytes; an offset of 5 or more returns 0.
base::Result<size_t> MediaReader::ReadAt(char* p, size_t n, int64_t offset) const {
  if (offset < 0) return base::Fail(base::Code::kInvalid, kReaderNegative);
  if (offset >= Size()) return size_t{0};
  n = std::min(n, static_cast<size_t>(Size() - offset));
  std::memcpy(p, content_.data() + offset, n);
  return n;
}

// Positions past the end are accepted and just leave Len at 0; only an overflowing sum or a
// negative result fails. With 5 bytes, Seek(-1, SEEK_END) gives 4, and Seek(-6, SEEK_CUR) from 5
// fails.
base::Result<int64_t> MediaReader::Seek(int64_t offset, int whence) {
  last_rune_ = -1;
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = at_;
      break;
    case SEEK_END:
      base = Size();
      break;
    default:
      return base::Fail(base::Code::kInvalid, kReaderWhence);
  }
  int64_t to = 0;
  if (__builtin_add_overflow(base, offset, &to) || to < 0) {
    return base::Fail(base::Code::kInvalid, kReaderNegative);
  }
  at_ = to;
  return to;
}

base::Result<char> MediaReader::ReadByte() {
  last_rune_ = -1;
  if (Len() == 0) return base::Fail(kReaderAtEnd);
  return content_[at_++];
}

// Any position above 0 steps back one byte; a position past the end is first clamped to Size, so
// after Seek(10) on 5 bytes it lands on 4.
base::Status MediaReader::UnreadByte() {
  last_rune_ = -1;
  if (at_ <= 0) return base::Fail(kReaderAtStart);
  at_ = std::min(at_, Size()) - 1;
  return {};
}

// The byte length decoded is kept for UnreadRune: reading "é" (2 bytes) at 2 moves to 4 and sets
// last_rune_ to 2.
base::Result<char32_t> MediaReader::ReadRune() {
  last_rune_ = -1;
  if (Len() == 0) return base::Fail(kReaderAtEnd);
  const base::Rune r = base::DecodeRune(content_, static_cast<size_t>(at_));
  at_ += static_cast<int64_t>(r.len);
  last_rune_ = static_cast<int64_t>(r.len);
  return r.cp;
}

// Every other moving call sets last_rune_ to -1, so this works only right after ReadRune, and
// clearing it makes a second call fail.
base::Status MediaReader::UnreadRune() {
  if (at_ <= 0) return base::Fail(kReaderAtStart);
  if (last_rune_ < 0) return base::Fail(kReaderNoRune);
  at_ -= last_rune_;
  last_rune_ = -1;
  return {};
}

void MediaReader::Reset(std::string content) {
  content_ = std::move(content);
  at_ = 0;
  last_rune_ = -1;
}

// For an empty rest `write` is never called; if it fails, the position stays put so the caller can
// retry.
base::Result<int64_t> MediaReader::WriteTo(
    const std::function<base::Status(std::string_view)>& write) {
  last_rune_ = -1;
  const int64_t n = Len();
  if (n == 0) return int64_t{0};
  if (auto s = write(std::string_view(content_).substr(static_cast<size_t>(at_))); !s) {
    return std::unexpected(s.error());
  }
  at_ = Size();
  return n;
}

// Null counts as an empty catalog. The limits apply to the input table before any record is
// cleaned, so unnamed files count too: 10001 files fail even with no records.
base::Result<MediaSnapshot> cleanMedia(const json::Value& catalog,
                                       const std::map<std::string, File>& files) {
  if (!catalog.IsNull() && !catalog.IsArray()) {
    return base::Fail(base::Code::kInvalid, kInvalidMediaEntry);
  }
  const size_t records = catalog.IsArray() ? catalog.Arr().size() : 0;
  if (records > kMaxMediaRecords || files.size() > kMaxMediaFiles) {
    return base::Fail(base::Code::kLimit, kMediaInventoryLimit);
  }
  MediaSnapshot snapshot{json::Value::NewArray(records), {}};
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < records; ++i) {
    if (auto s = CleanRecord(catalog.Arr()[i], files, seen, snapshot); !s) {
      return std::unexpected(s.error());
    }
  }
  // The cleaned catalog as a whole must also pass projectdoc::validTree; a kept number such as
  // 1e400 fails here.
  if (!projectdoc::validTree(snapshot.catalog, 0)) {
    return base::Fail(base::Code::kInvalid, kInvalidProjectDocument);
  }
  return snapshot;
}

base::Result<std::string> encodeMediaSnapshot(const MediaSnapshot& snapshot) {
  std::string out;
  json::Writer w(out, kMediaOptions);
  w.BeginObject();
  w.Key("catalog");
  // A snapshot whose catalog is not a list, such as a default null, is written with an empty list.
  if (snapshot.catalog.IsArray()) {
    w.Tree(snapshot.catalog);
  } else {
    w.BeginArray();
    w.EndArray();
  }
  w.Key("files");
  w.BeginObject();
  // std::map iterates in key order, so the file entries come out sorted by name.
  for (const auto& [name, file] : snapshot.files) {
    w.Key(name);
    w.BeginObject();
    w.FieldInt("bytes", file.bytes);
    w.Field("sha256", file.sha256);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  if (auto s = w.Finish(); !s) return std::unexpected(s.error());
  return out;
}

// Missing "catalog" or "files" leaves the member null; a null "files" yields an empty table.
base::Result<MediaSnapshot> decodeMediaSnapshot(std::string_view bytes) {
  auto v = json::Parse(bytes);
  if (!v) return std::unexpected(v.error());
  MediaSnapshot snapshot;
  json::Value files;
  const StrictMember members[] = {{"catalog", &snapshot.catalog}, {"files", &files}};
  if (auto s = readMembers(*v, members, false); !s) return std::unexpected(s.error());
  if (!snapshot.catalog.IsNull() && !snapshot.catalog.IsArray()) {
    return base::Fail("media catalog is not a list");
  }
  if (files.IsNull()) return snapshot;
  if (!files.IsObject()) return base::Fail("media files are not an object");
  for (const json::Member& m : files.Obj()) {
    // The entry is created before the null check, so a null value leaves a File of 0 bytes with an
    // empty digest, which cleaning never keeps.
    File& file = snapshot.files[std::string(m.Key())];
    if (m.value.IsNull()) continue;
    const StrictMember fields[] = {{"bytes", &file.bytes}, {"sha256", &file.sha256}};
    if (auto s = readMembers(m.value, fields, false); !s) return std::unexpected(s.error());
  }
  return snapshot;
}

// "media/a.png" maps to "files/a.png"; a name without the prefix is used as it stands.
std::string mediaTreePath(std::string_view name) {
  if (name.starts_with(kMediaPrefix)) name.remove_prefix(kMediaPrefix.size());
  return "files/" + std::string(name);
}

base::Result<MediaSnapshot> Store::CaptureMedia(const json::Value& catalog,
                                                const std::map<std::string, File>& files,
                                                const MediaLoader& load) {
  auto held = TakeLease();
  if (!held) return std::unexpected(held.error());
  auto snapshot = cleanMedia(catalog, files);
  if (!snapshot) return snapshot;
  // Priming happens before the loop so that files already in the head revision are found in blobs_
  // and not loaded again; an empty head id means no revision yet.
  if (blobs_.empty()) {
    // A store that knows no image yet learns those of the head revision, which need no loading.
    auto head = Head();
    if (!head) return std::unexpected(head.error());
    if (!head->id.empty()) {
      if (auto primed = readMedia(head->id); !primed) return std::unexpected(primed.error());
    }
  }
  for (const auto& [name, file] : snapshot->files) {
    // blobs_ is keyed by digest, so two names with the same content load and write one blob; a
    // known digest must still point at a blob of the recorded size.
    if (auto known = blobs_.find(file.sha256); known != blobs_.end()) {
      auto header = gitHeader(known->second);
      if (!header || header->type != GIT_OBJECT_BLOB ||
          header->size != static_cast<size_t>(file.bytes)) {
        return base::Fail(base::Code::kInvalid, kGitImageDiffers);
      }
      continue;
    }
    auto bytes = load(name);
    if (!bytes) return std::unexpected(bytes.error());
    // Loaded bytes must match the table's size and digest before they become a blob, so a loader
    // returning other content fails without writing anything.
    if (bytes->size() != static_cast<size_t>(file.bytes) || digest(*bytes) != file.sha256) {
      return base::Fail(base::Code::kInvalid, kBlobChecksumDiffers);
    }
    auto blob = gitBlob(*bytes);
    if (!blob) return std::unexpected(blob.error());
    blobs_[file.sha256] = *blob;
  }
  return snapshot;
}

base::Result<Publication> Store::PrepareMedia(const json::Value& doc,
                                              const std::optional<json::Value>& lock,
                                              const std::optional<MediaSnapshot>& snapshot,
                                              std::string_view parent, std::string_view author,
                                              std::string_view action) {
  auto held = TakeLease();
  if (!held) return std::unexpected(held.error());
  if (!snapshot) return base::Fail(base::Code::kInvalid, kMediaSnapshotRequired);
  // The given snapshot is cleaned again rather than taken as is.
  auto clean = cleanMedia(snapshot->catalog, snapshot->files);
  if (!clean) return std::unexpected(clean.error());
  for (const auto& [name, file] : clean->files) {
    auto known = blobs_.find(file.sha256);
    auto header = known == blobs_.end() ? base::Result<ObjectHeader>(base::Fail(kMediaBlobMissing))
                                        : gitHeader(known->second);
    // Every file must already be captured: an unknown digest and a known digest whose blob has
    // another size both report the blob as missing, with kNotFound.
    if (!header || header->type != GIT_OBJECT_BLOB ||
        header->size != static_cast<size_t>(file.bytes)) {
      return base::Fail(base::Code::kNotFound, kMediaBlobMissing);
    }
  }
  auto bytes = encodeMediaSnapshot(*clean);
  // An encoding failure is reported the same way as bytes over kMediaMetadataLimit.
  if (!bytes || bytes->size() > kMediaMetadataLimit) {
    return base::Fail(base::Code::kLimit, kMediaMetadataExceedsLimit);
  }
  const std::string media = digest(*bytes);
  // The bytes are kept under their digest, and that digest is what prepare receives as the
  // revision's media.
  media_[media] = std::move(*bytes);
  return prepare(doc, lock, media, parent, author, action);
}

base::Result<std::optional<MediaSnapshot>> Store::readMedia(std::string_view revision) {
  auto e = entry(revision);
  if (!e) return std::unexpected(e.error());
  // An empty media field in the entry means the revision retains no images, which is not an error.
  if (e->fields.media.empty()) return std::nullopt;
  auto c = commit(revision);
  if (!c) return std::unexpected(c.error());
  auto bytes = gitBytes(c->get(), kMediaFile, kMediaMetadataLimit);
  if (!bytes) return std::unexpected(bytes.error());
  // The stored bytes must hash to the entry's media field; a mismatch and a parse failure both
  // become kCorruptMediaInventory.
  auto decoded = digest(*bytes) == e->fields.media
                     ? decodeMediaSnapshot(*bytes)
                     : base::Result<MediaSnapshot>(base::Fail(kCorruptMediaInventory));
  if (!decoded) return base::Fail(base::Code::kInvalid, kCorruptMediaInventory);
  auto clean = cleanMedia(decoded->catalog, decoded->files);
  // Cleaning drops unnamed files, so fewer files after cleaning means the stored table named files
  // no record uses; a catalog that fails cleaning gets the same error.
  if (!clean || clean->files.size() < decoded->files.size()) {
    return base::Fail(base::Code::kInvalid, kMediaInventoryNotClosed);
  }

  git_tree* tree_raw = nullptr;
  if (int rc = git_commit_tree(&tree_raw, c->get()); rc < 0) return FailGit(rc, "read tree");
  Tree tree(tree_raw);
  // Each file must sit at files/<name> as a regular blob of the recorded size; only the size is
  // compared here, content digests are checked by OpenMediaFile.
  for (const auto& [name, file] : clean->files) {
    git_tree_entry* raw = nullptr;
    if (git_tree_entry_bypath(&raw, tree.get(), mediaTreePath(name).c_str()) < 0) {
      return base::Fail(base::Code::kInvalid, kGitImageInventoryDiffers);
    }
    TreeEntry found(raw);
    const git_oid id = *git_tree_entry_id(found.get());
    auto header = gitHeader(id);
    if (git_tree_entry_filemode(found.get()) != GIT_FILEMODE_BLOB || !header ||
        header->type != GIT_OBJECT_BLOB || header->size != static_cast<size_t>(file.bytes)) {
      return base::Fail(base::Code::kInvalid, kGitImageInventoryDiffers);
    }
    // Every verified blob is remembered by digest, so later captures skip loading these images.
    blobs_[file.sha256] = id;
  }
  return std::optional<MediaSnapshot>(std::move(*clean));
}

base::Result<std::optional<MediaSnapshot>> Store::ReadMedia(std::string_view revision) {
  auto held = TakeLease();
  if (!held) return std::unexpected(held.error());
  return readMedia(revision);
}

base::Result<MediaFile> Store::OpenMediaFile(std::string_view revision, std::string_view name) {
  auto held = TakeLease();
  if (!held) return std::unexpected(held.error());
  auto snapshot = readMedia(revision);
  if (!snapshot) return std::unexpected(snapshot.error());
  // A revision without media is kNotFound; a name missing from a revision that has media fails
  // with ENOENT instead.
  if (!*snapshot) return base::Fail(base::Code::kNotFound, kNoRetainedMedia);
  auto file = (*snapshot)->files.find(std::string(name));
  if (file == (*snapshot)->files.end()) {
    return std::unexpected(base::SysError("open historical media " + std::string(name), ENOENT));
  }
  auto c = commit(revision);
  if (!c) return std::unexpected(c.error());
  auto bytes = gitBytes(c->get(), mediaTreePath(name), kMediaFileLimit);
  // The bytes are hashed again, so a stored object altered to other content of the same size
  // passes readMedia but fails here.
  if (!bytes || bytes->size() != static_cast<size_t>(file->second.bytes) ||
      digest(*bytes) != file->second.sha256) {
    return base::Fail(base::Code::kInvalid, kCorruptMediaContent);
  }
  return MediaFile{file->second.bytes, file->second.sha256, MediaReader(std::move(*bytes))};
}

base::Result<std::string> Store::MediaBytes(std::string_view revision, std::string_view name) {
  auto file = OpenMediaFile(revision, name);
  if (!file) return std::unexpected(file.error());
  const size_t size = static_cast<size_t>(file->size);
  std::string bytes;
  // The limit of one byte past the recorded size lets the size check below catch content longer
  // than recorded.
  auto read = base::ReadUpTo([&](char* p, size_t n) { return file->reader.Read(p, n); }, size + 1,
                             bytes, size + 1);
  if (!read || bytes.size() != size || digest(bytes) != file->sha256) {
    return base::Fail(base::Code::kInvalid, kCorruptMediaContent);
  }
  (void)file->reader.Close();
  return bytes;
}

}  // namespace projecthistory
