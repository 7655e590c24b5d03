// The records of the shared store: the head of a shared project, the source of one of its
// versions with its file inventory, and the version identifier, the SHA-256 of the source's
// exact bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace sharedstore {

// One inventory file: its size and the SHA-256 of its content.
struct blobRecord {
  int64_t Bytes = 0;
  std::string SHA256;
};

// The content of one version of a shared project.
struct sharedSource {
  json::Value Project;                      // the project document, numbers as their exact text
  json::Value Lock;                         // the compiler lock record; null when none
  json::Value Media;                        // the image catalog: a list
  std::map<std::string, blobRecord> Files;  // the file inventory by name
};

// The record naming a shared project's current version.
struct sharedHead {
  std::string Version;
  std::string Parent;  // omitted when empty
  std::string Path;
  bool PendingProjection = false;
  std::string HistoryVersion;  // omitted when empty
};

// A blob holds at most this many bytes.
inline constexpr int64_t kBlobLimit = 33554432;
// A head file holds at most this many bytes; a legacy snapshot file at most kSnapshotLimit.
inline constexpr int64_t kHeadLimit = 1 << 20;
inline constexpr int64_t kSnapshotLimit = 40 << 20;
// The image catalog's own file, never an inventory entry.
inline constexpr std::string_view kMediaIndex = "media/index.json";

inline constexpr char kErrInvalidSource[] = "invalid shared source";
inline constexpr char kErrIdentityMismatch[] = "shared version of another project";
inline constexpr char kErrInventory[] = "invalid shared file inventory";
inline constexpr char kErrInvalidHead[] = "invalid shared head";

// Checks a project document; its failure is returned unchanged by DecodeSource.
using Validator = std::function<base::Status(const json::Value& project)>;

// The source's bytes: compact, fields in order, keys sorted, numbers as their exact text.
base::Result<std::string> SourceBytes(const sharedSource& source);
// The source's bytes with the place of its project inside them, which is the document's own
// compact text: the projection writes it without writing the document again.
struct sourceText {
  std::string bytes;
  size_t projectOffset = 0;
  size_t projectSize = 0;
  std::string_view project() const {
    return std::string_view(bytes).substr(projectOffset, projectSize);
  }
};
base::Result<sourceText> SourceText(const sharedSource& source);
// The version identifier of `bytes`: 64 lower-case hex digits.
std::string VersionOf(std::string_view bytes);
// Decodes and checks the source of project `pid`: its identity (kErrIdentityMismatch), the
// validator, then every inventory entry (kErrInventory). Missing media and inventory are empty.
base::Result<sharedSource> DecodeSource(std::string_view bytes, std::string_view pid,
                                        const Validator& validate);
// True when `name` may be an inventory entry.
bool IsInventoryName(std::string_view name);
// True when `record` names a possible blob: a digest and a size within the bound.
bool IsBlobRecord(const blobRecord& record);

// The head as stored: compact, fields in order.
std::string HeadBytes(const sharedHead& head);
// The head from its JSON object: unknown keys ignored, a wrong type fails (kErrInvalidHead).
base::Result<sharedHead> HeadFrom(const json::Value& object);

}  // namespace sharedstore
