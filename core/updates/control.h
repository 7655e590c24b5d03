// The control files that the server and the desktop launcher share in the private data folder
// (besides the release pointer): the trial outcome, the launcher record, lock and stop record,
// the restart and stop requests, and the identity a staged release folder keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/paths.h"

namespace updates {

inline constexpr std::string_view kUpdateResultFile = "update-result.json";
inline constexpr std::string_view kLauncherFile = "launcher.json";
inline constexpr std::string_view kLauncherLockFile = "launcher.lock";
inline constexpr std::string_view kLauncherStopFile = "launcher-stop.json";
inline constexpr std::string_view kRestartRequestFile = "restart-request.json";
inline constexpr std::string_view kStopRequestFile = "stop-request.json";
inline constexpr std::string_view kReleaseFile = "release.json";
inline constexpr std::string_view kBinaryFile = "binary.json";

inline constexpr size_t kLauncherRecordBytes = 4097;
inline constexpr int64_t kMaxRetainedRelease = 1048576;

inline constexpr char kErrInvalidLauncherRecord[] = "invalid private launcher record";
inline constexpr char kErrLauncherOwnership[] = "installed launcher ownership unavailable";

// The trial outcome, update-result.json (keys sorted).
struct updateResult {
  std::string at;
  std::string reason;  // only for a rollback
  std::string status;  // "healthy" or "rolled-back"
  std::string version;
};

// launcher.json: the launcher and the child it supervises.
struct launcherOwner {
  int64_t launcherPid = 0;
  int64_t processId = 0;
  std::string component;
  std::string healthURL;
  std::string identity;  // 64 hex characters, new for every child start

  // launcherPid above 0 and an identity of 64 characters.
  bool live() const { return launcherPid > 0 && identity.size() == 64; }
  bool operator==(const launcherOwner&) const = default;
};

// launcher-stop.json: the launcher record it stops, until `expiresAt` (ms since 1970, UTC).
struct launcherStop {
  launcherOwner owner;
  int64_t expiresAt = 0;
};

// binary.json of a staged release folder; empty texts are left out.
struct binaryIdentity {
  std::string sha256;
  std::string version;
  std::string executable;
  std::string inventorySha256;
  std::string hostSha256;
};

// Reads a private launcher record: a regular file of the current user that grants nothing to
// others, whose first 4,097 bytes hold one JSON object without unknown keys and nothing after it
// but white space. Open and access failures as they are; else "invalid private launcher record".
base::Status readLauncherRecord(const std::string& path, launcherOwner& out);
base::Status readLauncherRecord(const std::string& path, launcherStop& out);

// True when `pid` is above 0, launcher.json names it as the child of a live launcher of
// `component`, and launcher.lock (a regular file) is held by an open that is not this probe.
bool LauncherOwned(std::string_view component, int64_t pid, const platform::Paths& paths);
// True when launcher.json reads as a live record of `component` and LauncherOwned holds for its
// child.
bool LauncherRunning(std::string_view component, const platform::Paths& paths);
// Asks the launcher that owns `pid` to restart it: restart-request.json, then stop-request.json
// (whose failure removes the first again); "installed launcher ownership unavailable" and nothing
// written unless LauncherOwned holds.
base::Status RequestRestart(std::string_view component, int64_t pid, const platform::Paths& paths);

// The lower-case hex SHA-256 of the file's content; "" on any failure.
std::string binaryHash(const std::string& path);

// The version of the release retained in the folder `name` of the releases folder, from its
// release.json (a signed envelope of at most 1 MiB, signature not checked: the folder was verified
// when staged) when it is a release record of `component` of this product; "" when unusable.
std::string retainedReleaseVersion(std::string_view name, std::string_view component,
                                   const platform::Paths& paths);

// Record forms and their atomic, owner-only writes (two-space indentation, final newline).
std::string Encode(const binaryIdentity& b);
base::Result<binaryIdentity> DecodeBinaryIdentity(std::string_view bytes);
std::string Encode(const launcherOwner& o);
std::string Encode(const updateResult& r);
base::Status WriteProcessRequest(const std::string& path, int64_t pid);
// The "processId" of a restart or stop request, read as a private launcher record.
base::Result<int64_t> readProcessRequest(const std::string& path);

}  // namespace updates
