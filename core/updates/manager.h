// The update manager of one component: finds a newer release on the signed feed, downloads and
// proves it, unpacks and self-tests it into a staged release folder, and activates a staged
// release for the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/http/client.h"
#include "core/platform/paths.h"
#include "core/updates/bundle.h"
#include "core/updates/release.h"

namespace updates {

inline constexpr char kErrRedirect[] = "update redirects prohibited";
inline constexpr char kErrFeedBase[] = "canonical HTTPS update feed required";
inline constexpr char kErrScopePath[] = "invalid static update scope";
inline constexpr char kErrMember[] = "invalid static update member";
inline constexpr char kErrOrigin[] = "invalid update Ostrel origin";
inline constexpr char kErrTransport[] = "invalid update transport";
inline constexpr char kErrFeedStatus[] = "update feed HTTP ";        // and the status
inline constexpr char kErrArchiveStatus[] = "update archive HTTP ";  // and the status
inline constexpr char kErrLimit[] = "update exceeds limit";
inline constexpr char kErrComponent[] = "invalid component";
inline constexpr char kErrReleaseChanged[] = "release changed after verification";
inline constexpr char kErrArchiveSize[] = "archive size mismatch";
inline constexpr char kErrArchiveChecksum[] = "archive checksum mismatch";
inline constexpr char kErrArchiveSignature[] = "archive signature invalid";
inline constexpr char kErrTooManyEntries[] = "too many update entries";
inline constexpr char kErrUnsafeEntry[] = "unsafe update archive entry";
inline constexpr char kErrExpandedTooLarge[] = "expanded update too large";
inline constexpr char kErrTruncatedEntry[] = "truncated update entry";
inline constexpr char kErrExecutableMissing[] = "update executable missing";
inline constexpr char kErrManagerExecutable[] =
    "Manager executable differs from signed binary identity";
inline constexpr char kErrAlreadyStaged[] =
    "release already staged; resolve the existing update before retrying";
inline constexpr char kErrStagedMetadata[] = "existing staged release metadata differs";
inline constexpr char kErrStagedIntegrity[] = "existing staged release integrity failed";
inline constexpr char kErrRetainedOstrel[] =
    "retained Ostrel launcher identity differs from signed release";
inline constexpr char kErrRetainedConnector[] =
    "retained Connector bundle launcher identity differs from signed release";
inline constexpr char kErrRetainedManager[] =
    "retained Manager executable differs from signed binary identity";
inline constexpr char kErrDeferred[] = "update deferred: operations active";
inline constexpr char kErrActivationMismatch[] = "activation metadata mismatch";
inline constexpr char kErrOutsideReleases[] = "release outside managed directory";
inline constexpr char kErrInvalidPreviousPointer[] = "invalid previous release pointer";
inline constexpr char kErrPendingHealth[] = "previous update has not completed its health check";
inline constexpr char kErrLauncherUnavailable[] = "installed launcher unavailable";
inline constexpr char kErrBoundedPointer[] = "bounded regular release pointer required";

inline constexpr int64_t kMaxFeedRecord = 1048576;
inline constexpr std::chrono::seconds kFeedTimeout{120};
inline constexpr std::chrono::minutes kStageTimeout{30};

// What a staging makes beside the releases and removes when it ends: the download file in the
// cache and the unpacked folder in the releases folder (its self-test workspaces: bundle.h).
inline constexpr std::string_view kDownloadPrefix = ".download-";
inline constexpr std::string_view kUnpackedPrefix = ".new-";
// The owner lock of the releases, in the data folder: every staging holds it shared while it
// runs, and the sweep of what killed stagings left takes it alone.
inline constexpr std::string_view kReleasesLockFile = "releases.lock";

// Download progress: "downloading" with bytes so far and in all, then "verifying".
struct Progress {
  std::string phase;
  int64_t completed = 0;
  int64_t total = 0;
};

// A release unpacked, proved and self-tested into its own folder below the releases folder.
struct Staged {
  std::string Directory;   // the release folder
  std::string Executable;  // the executable to run
  Release release;         // as verified, with its envelope bytes
};

class Manager {
 public:
  explicit Manager(Source source) : source_(std::move(source)) {}
  const Source& source() const { return source_; }

  platform::Paths paths;                          // Cache and Releases are used
  http::Client client;                            // feed requests; redirects refused
  std::function<bool()> busy;                     // operations an activation must not interrupt
  std::function<void(const Progress&)> progress;  // download progress, when set
  AuthenticodeCheck authenticode = verifyAuthenticode;  // trust of Windows executables
  std::chrono::milliseconds selfTestTimeout = kSelfTestTimeout;

  // The release of the envelope `data` once its signature, scope, contracts, metadata and
  // compatibility are proved and it is newer than the running version; nothing on failure.
  base::Result<Release> Verify(std::string_view data) const;

  // The absolute address of an API path on the feed (or the Ostrel origin).
  base::Result<std::string> endpoint(std::string_view path) const;
  // GET of an API path, 200 only, at most `limit` bytes.
  base::Result<std::string> fetch(const base::Context& ctx, std::string_view path,
                                  int64_t limit) const;
  // The newer release that the feed offers for this host, verified (ErrNoNewerRelease when the
  // feed offers the running version).
  base::Result<Release> Check(const base::Context& ctx) const;
  // Downloads the release's archive and stages it (StageReader), within 30 minutes.
  base::Result<Staged> Stage(const base::Context& ctx, const Release& release) const;
  // Stages the release from its archive stream `read` (read once, never closed here): size,
  // digest and signature, then the unpacked files, their identity and the self-test. An existing
  // folder of the same release is reused after its checks.
  base::Result<Staged> StageReader(const base::Context& ctx, const base::ReadFunc& read,
                                   const Release& release) const;

  // Makes the staged release the one the launcher runs next, on trial, remembering the one it
  // replaces; the pointer is untouched on every failure.
  base::Status Activate(const Staged& staged) const;
  // Activate, then asks the launcher that owns the desktop runner `pid` to restart it; a failed
  // request puts the pointer's previous bytes back.
  base::Status ActivateAndRestart(int64_t pid, const Staged& staged) const;

 private:
  // Verify of the release's own envelope gives the same record again.
  base::Status Reverify(const Release& release) const;
  base::Result<Staged> Reuse(const std::string& folder, const std::string& name,
                             const Release& release) const;
  Source source_;
};

// A manager for `source`, with the server's own host when the source names none, a client that
// refuses redirects, and `busy`.
Manager New(Source source, const platform::Paths& paths, std::function<bool()> busy = {});

// Removes what stagings killed half-way left (download files, unpacked folders, self-test
// workspaces), unless a staging of any process is running; release folders stay. Best effort.
void SweepStaging(const platform::Paths& paths);

// True for an archive entry name of "[A-Za-z0-9_./-]", whose "/"-separated segments are
// non-empty, end in no ".", and are no device name before their first ".".
bool safeEntry(std::string_view name);

}  // namespace updates
