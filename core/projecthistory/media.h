// Media snapshots: the images a revision retains. "media.json" in the revision's commit holds the
// cleaned image catalog and every file it names, with size and SHA-256; each file lies in the
// commit's tree at "files/<name>". Capturing, preparing and reading them are members of Store
// (store.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace projecthistory {

inline constexpr char kMediaInventoryLimit[] = "history media inventory exceeds limit";
inline constexpr char kInvalidMediaEntry[] = "invalid history media entry";
inline constexpr char kInvalidMediaIdentity[] = "invalid history media identity";
inline constexpr char kNestedMediaMetadata[] = "invalid nested media metadata";
inline constexpr char kMediaMetadataList[] = "invalid media metadata list";
inline constexpr char kIncompleteMediaFile[] = "incomplete history media file";
inline constexpr char kMediaChecksumDiffersFromCatalog[] =
    "history media checksum differs from catalog";
inline constexpr char kInvalidProjectDocument[] = "invalid project document";
inline constexpr char kGitImageDiffers[] = "Git image differs";
inline constexpr char kBlobChecksumDiffers[] = "history blob checksum differs";
inline constexpr char kMediaSnapshotRequired[] = "history media snapshot required";
inline constexpr char kMediaBlobMissing[] = "history media blob missing";
inline constexpr char kMediaMetadataExceedsLimit[] = "history media metadata exceeds limit";
inline constexpr char kCorruptMediaInventory[] = "corrupt history media inventory";
inline constexpr char kMediaInventoryNotClosed[] = "history media inventory is not closed";
inline constexpr char kGitImageInventoryDiffers[] = "Git image inventory differs";
inline constexpr char kNoRetainedMedia[] = "revision has no retained media";
inline constexpr char kCorruptMediaContent[] = "corrupt historical media content";

inline constexpr size_t kMaxMediaRecords = 5000;
inline constexpr size_t kMaxMediaFiles = 10000;
// One image file holds 1 to this many bytes.
inline constexpr int64_t kMediaFileLimit = 32 << 20;
// "media.json" holds at most this many bytes, written or read.
inline constexpr uint64_t kMediaMetadataLimit = 8 << 20;

// One retained file: its size and the lower-case hexadecimal SHA-256 of its content.
struct File {
  int64_t bytes = 0;
  std::string sha256;
};

// The image catalog of a revision and every file it names, by "media/<name>".
struct MediaSnapshot {
  json::Value catalog;
  std::map<std::string, File> files;
};

// Loads the bytes of the file named `name` ("media/<name>") for a capture.
using MediaLoader = std::function<base::Result<std::string>(std::string_view name)>;

// An in-memory reader over the whole content of one retained file.
class MediaReader {
 public:
  MediaReader() = default;
  explicit MediaReader(std::string content) : content_(std::move(content)) {}

  // Copies up to `n` bytes from the position on and moves past them; 0 at the end.
  base::Result<size_t> Read(char* p, size_t n);
  // Copies up to `n` bytes from `offset` without moving; fails for a negative offset.
  base::Result<size_t> ReadAt(char* p, size_t n, int64_t offset) const;
  // Moves to `offset` from the start (SEEK_SET), the position (SEEK_CUR) or the end (SEEK_END);
  // the new position, which must not be negative.
  base::Result<int64_t> Seek(int64_t offset, int whence);
  // The content's size, and what is left to read.
  int64_t Size() const { return static_cast<int64_t>(content_.size()); }
  int64_t Len() const { return Size() - std::min(at_, Size()); }
  // The next byte; fails at the end. UnreadByte steps back over the byte just read.
  base::Result<char> ReadByte();
  base::Status UnreadByte();
  // The next UTF-8 character (U+FFFD for an invalid byte); fails at the end. UnreadRune steps
  // back over the character just read, and only right after ReadRune.
  base::Result<char32_t> ReadRune();
  base::Status UnreadRune();
  // Starts over on `content`.
  void Reset(std::string content);
  // Hands the rest to `write` and moves to the end; the number of bytes written.
  base::Result<int64_t> WriteTo(const std::function<base::Status(std::string_view)>& write);
  // Nothing to release.
  base::Status Close() { return {}; }

 private:
  std::string content_;
  int64_t at_ = 0;
  int64_t last_rune_ = -1;  // length of the character just read, -1 after anything else
};

// One retained file opened from a revision: its size, its digest and its verified content.
struct MediaFile {
  int64_t size = 0;
  std::string sha256;
  MediaReader reader;
};

// The cleaned snapshot of `catalog` (a list of image records; null counts as empty) and `files`:
// 14 plain metadata keys per record, each record's two files checked against the table, the
// record's digest and size taken from its file, files no record names dropped.
base::Result<MediaSnapshot> cleanMedia(const json::Value& catalog,
                                       const std::map<std::string, File>& files);
// The "media.json" bytes of a snapshot: compact, keys in byte order, "<", ">" and "&" escaped.
base::Result<std::string> encodeMediaSnapshot(const MediaSnapshot& snapshot);
// The snapshot written as `bytes`; members other than "catalog" and "files" are ignored.
base::Result<MediaSnapshot> decodeMediaSnapshot(std::string_view bytes);
// Where the file "media/<name>" lies in a revision's tree: "files/<name>".
std::string mediaTreePath(std::string_view name);

}  // namespace projecthistory
