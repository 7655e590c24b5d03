// The shared store folder: heads/<pid>.json, blobs/<sha256>, the legacy snapshots/<version>.json,
// the projection folders projects/<pid>/ and the revision logs revision-log/<pid>/. Every call
// takes the store's confined root; reads take no lock, writes for one project run under the
// caller's per-project lock. Failures are domain failures with the texts below.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/root.h"
#include "core/projecthistory/store.h"
#include "core/sharedstore/records.h"

namespace sharedstore {

inline constexpr char kErrInvalidVersion[] = "invalid shared version or project identity";
inline constexpr char kErrVersionDiffers[] = "shared version differs from its identifier";
inline constexpr char kErrInvalidProject[] = "invalid shared project identity";
inline constexpr char kErrProjectMissing[] = "shared project missing";
inline constexpr char kErrInvalidBlob[] = "invalid shared blob";
inline constexpr char kErrBlobSize[] = "shared blob size differs";
inline constexpr char kErrBlobChecksum[] = "shared blob checksum differs";
inline constexpr char kErrHistoryLink[] = "shared history directory must not be a link";

// The folders made when a writer claims the store.
inline constexpr std::string_view kFolders[] = {"heads", "snapshots", "blobs", "projects"};

// The head of project `pid`: kErrInvalidProject (kInvalid) for a malformed pid,
// kErrProjectMissing (kNotFound) without a head file, the record failures otherwise.
base::Result<sharedHead> ReadHead(const platform::Root& store, std::string_view pid);
// Replaces the head of project `pid` atomically.
base::Status WriteHead(const platform::Root& store, std::string_view pid, const sharedHead& head);

// The verified content of blob `sha256` of `bytes` bytes.
base::Result<std::string> Blob(const platform::Root& store, int64_t bytes, std::string_view sha256);
// Stores `content` as its blob (a blob already there is the same content).
base::Status WriteBlob(const platform::Root& store, std::string_view content);

// The history of project `pid` in revision-log/<pid>/, made when `create`; without it a missing
// folder fails with ENOENT. The caller closes the store.
base::Result<std::unique_ptr<projecthistory::Store>> History(const platform::Root& store,
                                                             std::string_view pid, bool create);
// The stored text of version `version` of project `pid`, from its revision log, else from the
// legacy snapshots, checked against the version (kErrVersionDiffers, kConflict).
base::Result<std::string> VersionBytes(const platform::Root& store, std::string_view version,
                                       std::string_view pid);

// The projection folder of `pid`: the store's path joined with "projects" and pid.
std::string ProjectionPath(const platform::Root& store, std::string_view pid);
// True when `path`, cleaned lexically, is the projection folder of `pid` in this store.
bool IsOwnProjection(const platform::Root& store, std::string_view path, std::string_view pid);
// Writes the plain files of `source` into projects/<pid>/: the inventory files that are new or
// changed since `previous` (the inventory the projection is known to hold; empty when that is not
// known) or missing on disk, "media/index.json", "toolchain.lock" (removed without a lock) and
// "project.json". `project`, when not empty, is the project document's compact text (as
// SourceText holds it), written as it is.
base::Status WriteProjection(const platform::Root& store, std::string_view pid,
                             const sharedSource& source,
                             const std::map<std::string, blobRecord>& previous,
                             std::string_view project = {});

}  // namespace sharedstore
