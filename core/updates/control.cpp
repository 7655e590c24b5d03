/*
 * Reads and writes the small JSON control files kept in paths.Data, and the identity of retained
 * release folders. Launcher records and process requests are all read the same way: ownership and
 * permissions are checked on the open handle, the bytes read are capped, and a StrictRecord
 * rejects unknown keys. LauncherOwned joins the launcher record with a probe of launcher.lock, and
 * RequestRestart writes its two requests only after that check passes. Encoders emit indented JSON
 * with a final newline and leave out optional empty texts.
 */
#include "core/updates/control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/hash.h"
#include "core/installation/inventory.h"
#include "core/installation/strict.h"
#include "core/json/write.h"
#include "core/platform/atomic.h"
#include "core/platform/file.h"
#include "core/platform/private.h"
#include "core/singleinstance/singleinstance.h"
#include "core/updates/envelope.h"
#include "core/updates/pointer.h"
#include "core/updates/release.h"

namespace updates {
namespace {

std::string DataFile(const platform::Paths& paths, std::string_view name) {
  return paths.Data + "/" + std::string(name);
}

// The first bytes of a private launcher record.
base::Result<std::string> ReadPrivate(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO. The privacy check runs on the
  // opened descriptor, so the file read is the one checked.
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.valid()) return base::FailSys("open " + path, errno);
  if (auto s = platform::checkPrivateHandle(f.fd(), false); !s) return std::unexpected(s.error());
  // Only kLauncherRecordBytes are read, so a longer record is cut mid-object and then fails the
  // strict parse.
  return platform::ReadUpTo(f.fd(), kLauncherRecordBytes);
}

// Shared by both record forms, so launcher.json and launcher-stop.json read the same owner keys.
void ReadOwner(installation::StrictRecord& r, launcherOwner& o) {
  r.Int("launcherPid", o.launcherPid);
  r.Int("processId", o.processId);
  r.Text("component", o.component);
  r.Text("healthURL", o.healthURL);
  r.Text("identity", o.identity);
}

void WriteOwnerFields(json::Writer& w, const launcherOwner& o) {
  w.FieldInt("launcherPid", o.launcherPid);
  w.FieldInt("processId", o.processId);
  w.Field("component", o.component);
  w.Field("healthURL", o.healthURL);
  w.Field("identity", o.identity);
}

void OptionalField(json::Writer& w, std::string_view key, const std::string& value) {
  if (!value.empty()) w.Field(key, value);
}

}  // namespace

// Open and privacy failures keep their own errors. Any parse failure becomes
// kErrInvalidLauncherRecord, whatever StrictRecord reported.
base::Status readLauncherRecord(const std::string& path, launcherOwner& out) {
  auto bytes = ReadPrivate(path);
  if (!bytes) return std::unexpected(bytes.error());
  installation::StrictRecord r(*bytes,
                               {"launcherPid", "processId", "component", "healthURL", "identity"});
  ReadOwner(r, out);
  if (!r.Done()) return base::Fail(base::Code::kInvalid, kErrInvalidLauncherRecord);
  return {};
}

// Same as the owner form, with expiresAt as the one extra allowed key.
base::Status readLauncherRecord(const std::string& path, launcherStop& out) {
  auto bytes = ReadPrivate(path);
  if (!bytes) return std::unexpected(bytes.error());
  installation::StrictRecord r(
      *bytes, {"launcherPid", "processId", "component", "healthURL", "identity", "expiresAt"});
  ReadOwner(r, out.owner);
  r.Int("expiresAt", out.expiresAt);
  if (!r.Done()) return base::Fail(base::Code::kInvalid, kErrInvalidLauncherRecord);
  return {};
}

// Ownership needs a positive pid, then a live launcher.json whose component and processId match,
// then a launcher.lock that is a regular file and not a link.
bool LauncherOwned(std::string_view component, int64_t pid, const platform::Paths& paths) {
  if (pid <= 0) return false;
  launcherOwner rec;
  if (!readLauncherRecord(DataFile(paths, kLauncherFile), rec) || rec.component != component ||
      rec.processId != pid || !rec.live()) {
    return false;
  }
  const std::string lock = DataFile(paths, kLauncherLockFile);
  struct stat st;
  if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A fresh open of the lock file: its lock conflicts with the launcher's open while that lives.
  auto probe = singleinstance::CreateLockFile(lock);
  // The probe's open fails with kConflict only while another open holds the lock. Any other error
  // means no owner, and so does a probe that gets the lock itself.
  if (!probe) return probe.error().code == base::Code::kConflict;
  return false;
}

// The record is read twice: here for its processId and again inside LauncherOwned. Both reads must
// agree for a true result.
bool LauncherRunning(std::string_view component, const platform::Paths& paths) {
  launcherOwner rec;
  if (!readLauncherRecord(DataFile(paths, kLauncherFile), rec) || !rec.live()) return false;
  return LauncherOwned(component, rec.processId, paths);
}

// For pid 42 this writes exactly "{\n  \"processId\": 42\n}\n", atomically and with owner-only
// mode 0600.
base::Status WriteProcessRequest(const std::string& path, int64_t pid) {
  std::string out;
  json::Writer w(out, json::kIndented);
  w.BeginObject();
  w.FieldInt("processId", pid);
  w.EndObject();
  out += '\n';
  return platform::AtomicWrite(path, out, 0600);
}

base::Result<int64_t> readProcessRequest(const std::string& path) {
  auto bytes = ReadPrivate(path);
  if (!bytes) return std::unexpected(bytes.error());
  installation::StrictRecord r(*bytes, {"processId"});
  int64_t pid = 0;
  r.Int("processId", pid);
  if (!r.Done()) return base::Fail(base::Code::kInvalid, kErrInvalidLauncherRecord);
  return pid;
}

// Nothing is written unless ownership holds. The restart request goes first; if the stop request
// cannot be written, the restart request is unlinked again, so a failed call leaves neither
// request behind.
base::Status RequestRestart(std::string_view component, int64_t pid, const platform::Paths& paths) {
  if (!LauncherOwned(component, pid, paths))
    return base::Fail(base::Code::kUnavailable, kErrLauncherOwnership);
  const std::string restart = DataFile(paths, kRestartRequestFile);
  if (auto s = WriteProcessRequest(restart, pid); !s) return s;
  if (auto s = WriteProcessRequest(DataFile(paths, kStopRequestFile), pid); !s) {
    ::unlink(restart.c_str());
    return s;
  }
  return {};
}

// fstat runs on the opened descriptor, so the regular-file check and the hash refer to the same
// file. A directory, a missing file or a hashing failure all yield "".
std::string binaryHash(const std::string& path) {
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!f.valid() || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto digest = installation::HashBounded(f.fd(), st.st_size);
  return digest ? *digest : std::string();
}

std::string retainedReleaseVersion(std::string_view name, std::string_view component,
                                   const platform::Paths& paths) {
  // safeDirectory screens the name before any path is joined, so a name such as ".." is refused
  // here.
  if (!safeDirectory(name)) return {};
  const std::string path =
      paths.Releases + "/" + std::string(name) + "/" + std::string(kReleaseFile);
  platform::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  // Files over kMaxRetainedRelease are refused from fstat. Reading one byte past the limit then
  // catches a file that grew afterwards; a 1048577-byte file is rejected either way.
  if (!f.valid() || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxRetainedRelease) {
    return {};
  }
  auto bytes = platform::ReadUpTo(f.fd(), kMaxRetainedRelease + 1);
  if (!bytes || bytes->size() > static_cast<size_t>(kMaxRetainedRelease)) return {};
  auto envelope = ParseEnvelope(*bytes);
  if (!envelope) return {};
  auto release = DecodeRelease(envelope->payload);
  // The release must be of `component` and of kProduct, and carry a version that
  // installation::validVersion accepts; the tests show "0.8" refused.
  if (!release || release->component != component || release->product != kProduct ||
      !installation::validVersion(release->info.version)) {
    return {};
  }
  return release->info.version;
}

// sha256 is written even when empty; the other fields appear only when set. A record with only
// sha256 and version encodes to just those two keys.
std::string Encode(const binaryIdentity& b) {
  std::string out;
  json::Writer w(out, json::kIndented);
  w.BeginObject();
  w.Field("sha256", b.sha256);
  OptionalField(w, "version", b.version);
  OptionalField(w, "executable", b.executable);
  OptionalField(w, "inventorySha256", b.inventorySha256);
  OptionalField(w, "hostSha256", b.hostSha256);
  w.EndObject();
  out += '\n';  // the streaming writer leaves the final line feed to its caller
  return out;
}

// Unknown keys fail, and StrictRecord's own error is returned unchanged, unlike for launcher
// records.
base::Result<binaryIdentity> DecodeBinaryIdentity(std::string_view bytes) {
  binaryIdentity b;
  installation::StrictRecord r(
      bytes, {"sha256", "version", "executable", "inventorySha256", "hostSha256"});
  r.Text("sha256", b.sha256);
  r.Text("version", b.version);
  r.Text("executable", b.executable);
  r.Text("inventorySha256", b.inventorySha256);
  r.Text("hostSha256", b.hostSha256);
  if (auto s = r.Done(); !s) return std::unexpected(s.error());
  return b;
}

std::string Encode(const launcherOwner& o) {
  std::string out;
  json::Writer w(out, json::kIndented);
  w.BeginObject();
  WriteOwnerFields(w, o);
  w.EndObject();
  out += '\n';  // the streaming writer leaves the final line feed to its caller
  return out;
}

// Keys are written in sorted order. reason is left out when empty, as for a healthy result.
std::string Encode(const updateResult& r) {
  std::string out;
  json::Writer w(out, json::kIndented);
  w.BeginObject();
  w.Field("at", r.at);
  OptionalField(w, "reason", r.reason);
  w.Field("status", r.status);
  w.Field("version", r.version);
  w.EndObject();
  out += '\n';  // the streaming writer leaves the final line feed to its caller
  return out;
}

}  // namespace updates
