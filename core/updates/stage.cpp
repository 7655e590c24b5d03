/*
 * Fetches, downloads, verifies and unpacks signed releases into per-release folders.
 * Manager::Check builds a feed address with endpoint, fetches the latest record and passes it to
 * Verify. Stage verifies that record again, downloads the named artifact and hands the stream to
 * StageReader. StageReader hashes and stores the archive, checks its digest and signature, and
 * unpacks it into a temporary folder. It then checks the executable, runs the self test, writes
 * the record and identity files and renames the folder into place. A folder that already exists
 * goes through Reuse instead, and SweepStaging removes leftovers by name prefix while no staging
 * holds the shared lock.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/base/hash.h"
#include "core/base/pattern.h"
#include "core/base/random.h"
#include "core/base/spki.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/installation/extract.h"
#include "core/installation/zip.h"
#include "core/json/write.h"
#include "core/platform/atomic_root.h"
#include "core/platform/file.h"
#include "core/platform/record.h"
#include "core/platform/root.h"
#include "core/singleinstance/singleinstance.h"
#include "core/updates/control.h"
#include "core/updates/envelope.h"
#include "core/updates/manager.h"

namespace updates {
namespace {

constexpr std::string_view kApiPrefix = "/api/application-updates/";
constexpr std::string_view kBundleDirectory = "Application";
constexpr std::string_view kManagerComponent = "runtime-manager";
// A plain archive with more than 100 members is refused while it is being listed, before anything
// is written.
constexpr size_t kMaxPlainEntries = 100;
// 314572800 bytes is 300 MiB, the limit for the combined declared sizes of a plain archive and for
// the bytes copied out of any one member.
constexpr int64_t kMaxPlainExpanded = 314572800;

std::unexpected<base::Error> Refuse(const char* message) {
  return base::Fail(base::Code::kInvalid, message);
}

// A copy of `client` that refuses every redirect, whatever the caller's client would do.
http::Client NoRedirects(const http::Client& client) {
  // The copy keeps every other setting of the caller's client; only its redirect hook changes.
  http::Client c = client;
  c.CheckRedirect = [](std::string_view) -> base::Status { return base::Fail(kErrRedirect); };
  return c;
}

// GET of `url` without redirects; a status other than 200 fails as `status_error` and the status.
base::Result<std::unique_ptr<http::ClientResponse>> Get(const http::Client& client,
                                                        const base::Context& ctx,
                                                        const std::string& url,
                                                        const char* status_error) {
  http::ClientRequest req;
  req.url = url;
  auto resp = NoRedirects(client).Do(ctx, req);
  if (!resp) return resp;
  if ((*resp)->status != 200) {
    int status = (*resp)->status;
    (*resp)->Close();
    return base::Fail(status_error + std::to_string(status));
  }
  return resp;
}

std::string RandomPart() {
  // Eight random bytes give 16 hex characters, making download and unpack names unlikely to clash
  // between concurrent runs.
  return base::Hex(std::span(reinterpret_cast<const uint8_t*>(base::RandomBytes(8).data()), 8));
}

// The JSON form of a release, to tell whether two verifications read the same record.
std::string Encoded(const Release& r) {
  std::string out;
  json::Writer w(out);
  Write(w, r);
  return out;
}

// Removes the named entry of `folder` with everything in it when it goes out of scope.
struct Sweep {
  std::string folder;
  std::string name;
  ~Sweep() {
    // An empty name disarms the sweep; StageReader clears it once the rename has made the
    // temporary folder the release folder. Removal errors are ignored.
    if (name.empty()) return;
    if (auto root = platform::Root::Open(folder)) (void)root->RemoveAll(name);
  }
};

// lstat means a symlink counts as present. A true result can still carry an error in `failure`
// when lstat failed for a reason other than ENOENT, so callers check `failure` after a true
// result.
bool IsMissing(const std::string& path, base::Status& failure) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return false;
  if (errno != ENOENT) failure = base::FailSys("stat " + path, errno);
  return true;
}

// Two passes over the same file: the first lists every member and enforces the entry count before
// anything is written. The second reopens the archive and extracts, and it requires the same names
// in the same order, so the checks apply to exactly what gets written.
base::Status UnpackPlain(int fd, int64_t size, const std::string& folder) {
  std::vector<installation::ZipMember> members;
  {
    auto zip = installation::ZipReader::Open(fd, size);
    if (!zip) return std::unexpected(zip.error());
    for (;;) {
      auto next = zip->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      members.push_back(std::move(**next));
      if (members.size() > kMaxPlainEntries) return Refuse(kErrTooManyEntries);
    }
  }
  auto root = platform::Root::Open(folder);
  if (!root) return std::unexpected(root.error());
  auto zip = installation::ZipReader::Open(fd, size);
  if (!zip) return std::unexpected(zip.error());
  std::unique_ptr<char[]> buf(new char[installation::kZipChunk]);
  int64_t total = 0;
  for (const installation::ZipMember& m : members) {
    auto next = zip->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next || (*next)->name != m.name) return Refuse(kErrUnsafeEntry);
    // Refuses names that safeEntry rejects, absolute names, names that cleaning would change,
    // names starting with "../", entries that are not regular files and negative sizes.
    if (!safeEntry(m.name) || m.name.front() == '/' || platform::CleanPath(m.name) != m.name ||
        m.name.starts_with("../") || !m.regular || m.size < 0) {
      return Refuse(kErrUnsafeEntry);
    }
    // Declared sizes add up across members, so a total past 300 MiB stops extraction even when
    // each member is small.
    total += m.size;
    if (total > kMaxPlainExpanded) return Refuse(kErrExpandedTooLarge);
    const std::string parent = platform::FolderOf(m.name);
    if (parent != ".") {
      if (auto s = root->MkdirAll(parent, 0700); !s) return s;
    }
    // O_EXCL makes a repeated name fail instead of overwriting an earlier member; any executable
    // bit in the stored mode gives 0700, and otherwise the file gets 0600.
    auto out = root->OpenFile(m.name, O_WRONLY | O_CREAT | O_EXCL, (m.mode & 0111) ? 0700 : 0600);
    if (!out) return std::unexpected(out.error());
    int64_t copied = 0;
    while (copied < kMaxPlainExpanded) {
      auto n = zip->Read(buf.get(), static_cast<size_t>(std::min<int64_t>(
                                        installation::kZipChunk, kMaxPlainExpanded - copied)));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (auto s = platform::WriteAll(out->fd(), std::string_view(buf.get(), *n)); !s) return s;
      copied += static_cast<int64_t>(*n);
    }
    if (auto s = out->Close(); !s) return s;
    // A member whose copied bytes differ from its declared size, in either direction, is refused
    // after its file is closed.
    if (copied != m.size) return Refuse(kErrTruncatedEntry);
  }
  return {};
}

base::Status WriteOwnerOnly(const std::string& path, std::string_view data) {
  // Creates only a new file, not through a symlink, with mode 0600, and syncs it before closing so
  // the content is durable before the folder sync and rename.
  platform::File f(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!f.valid()) return base::FailSys("create " + path, errno);
  if (auto s = platform::WriteAll(f.fd(), data); !s) return s;
  if (auto s = platform::SyncFd(f.fd()); !s) return s;
  return f.Close();
}

}  // namespace

// Each segment must be non-empty and must not end in '.', which refuses "." and ".." as well. The
// stem before the first dot, lower-cased, must not be a reserved device name: "Con.txt" and
// "com1.log" are refused, while "com10" passes because the port pattern allows one digit.
bool safeEntry(std::string_view name) {
  static const RE2& chars = base::MustCompile("^[A-Za-z0-9_./-]+$");
  static const RE2& port = base::MustCompile("^(com|lpt)[0-9]$");
  if (!RE2::FullMatch(name, chars)) return false;
  for (std::string_view seg : base::Split(name, '/')) {
    if (seg.empty() || seg.back() == '.') return false;
    std::string stem = base::ToLowerASCII(seg.substr(0, seg.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" ||
        RE2::FullMatch(stem, port)) {
      return false;
    }
  }
  return true;
}

Manager New(Source source, const platform::Paths& paths, std::function<bool()> busy) {
  // A source with no host OS gets ServerHost; the client is wrapped so that no redirect is
  // followed.
  if (source.Host.OS.empty()) source.Host = ServerHost();
  Manager m(std::move(source));
  m.paths = paths;
  m.busy = std::move(busy);
  m.client = NoRedirects(m.client);
  return m;
}

base::Result<std::string> Manager::endpoint(std::string_view path) const {
  // With a feed base, the base must be an https address with a host and no user, query, fragment,
  // percent sign, backslash or dot segment. The path must be the API prefix followed by
  // component/platform/latest or component/platform/artifacts/<name>.zip. With base path "/feed/",
  // ".../ostrel/windows-amd64/latest" maps to the base's scheme, host and port followed by
  // "/feed/ostrel/windows-amd64/latest.json".
  if (!source_.FeedBaseURL.empty()) {
    auto base = base::SplitURL(source_.FeedBaseURL);
    if (!base || base->scheme != "https" || base->opaque || base->host.empty() || base->has_user ||
        base->has_query || base->has_fragment || base->path.find('%') != std::string::npos ||
        source_.FeedBaseURL.find('\\') != std::string::npos) {
      return Refuse(kErrFeedBase);
    }
    for (std::string_view seg : base::Split(base->path, '/')) {
      if (seg == "." || seg == "..") return Refuse(kErrFeedBase);
    }
    if (!path.starts_with(kApiPrefix)) return Refuse(kErrScopePath);
    auto parts = base::Split(path.substr(kApiPrefix.size()), '/');
    static const RE2& component = base::MustCompile("^(connector|ostrel|runtime|runtime-manager)$");
    static const RE2& platform = base::MustCompile("^(linux|windows|darwin)-(amd64|arm64|arm)$");
    static const RE2& archive = base::MustCompile(R"(^[A-Za-z0-9][A-Za-z0-9_.-]*\.zip$)");
    if (parts.size() < 3 || parts.size() > 4 || !RE2::FullMatch(parts[0], component) ||
        !RE2::FullMatch(parts[1], platform)) {
      return Refuse(kErrScopePath);
    }
    std::string last;
    if (parts.size() == 3 && parts[2] == "latest") {
      last = "latest.json";
    } else if (parts.size() == 4 && parts[2] == "artifacts" && RE2::FullMatch(parts[3], archive)) {
      last = parts[3];
    } else {
      return Refuse(kErrMember);
    }
    std::string base_path = base->path;
    while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
    std::string url = base->scheme + "://" + base->host;
    if (base->has_port) url += ":" + base->port;
    url += base_path + "/" + std::string(parts[0]) + "/" + std::string(parts[1]) + "/" + last;
    return url;
  }
  // Without a feed base, the source's origin must be http or https with no path beyond "/", and
  // the API path is appended unchanged.
  auto origin = base::SplitURL(source_.Ostrel);
  if (!origin || origin->opaque || origin->host.empty() || origin->has_user || origin->has_query ||
      origin->has_fragment || (!origin->path.empty() && origin->path != "/")) {
    return Refuse(kErrOrigin);
  }
  if (origin->scheme != "https" && origin->scheme != "http") return Refuse(kErrTransport);
  std::string url = origin->scheme + "://" + origin->host;
  if (origin->has_port) url += ":" + origin->port;
  return url + std::string(path);
}

base::Result<std::string> Manager::fetch(const base::Context& ctx, std::string_view path,
                                         int64_t limit) const {
  auto url = endpoint(path);
  if (!url) return std::unexpected(url.error());
  auto bounded = ctx.WithTimeout(kFeedTimeout);
  auto resp = Get(client, bounded, *url, kErrFeedStatus);
  if (!resp) return std::unexpected(resp.error());
  std::string body;
  // Reading up to limit + 1 bytes makes an oversized body detectable instead of silently cut at
  // the limit.
  auto read = base::ReadUpTo([&](char* p, size_t n) { return (*resp)->Read(p, n); },
                             static_cast<uint64_t>(limit) + 1, body);
  (*resp)->Close();
  if (!read) return std::unexpected(read.error());
  if (body.size() > static_cast<size_t>(limit)) return base::Fail(base::Code::kLimit, kErrLimit);
  return body;
}

base::Result<Release> Manager::Check(const base::Context& ctx) const {
  const std::string& c = source_.Component;
  // Only these four components have feeds; the platform part of the path comes from the source's
  // host OS and architecture.
  if (c != "connector" && c != "ostrel" && c != "runtime" && c != kManagerComponent) {
    return Refuse(kErrComponent);
  }
  auto data = fetch(
      ctx,
      std::string(kApiPrefix) + c + "/" + source_.Host.OS + "-" + source_.Host.Arch + "/latest",
      kMaxFeedRecord);
  if (!data) return std::unexpected(data.error());
  return Verify(*data);
}

base::Status Manager::Reverify(const Release& release) const {
  // The stored envelope is verified again under the current source, and both records are compared
  // in their written JSON form. Any change to a written field of `release` after its verification
  // refuses the staging.
  auto fresh = Verify(release.envelope);
  if (!fresh) return std::unexpected(fresh.error());
  if (Encoded(*fresh) != Encoded(release)) return Refuse(kErrReleaseChanged);
  return {};
}

base::Result<Staged> Manager::Stage(const base::Context& ctx, const Release& release) const {
  if (auto s = Reverify(release); !s) return std::unexpected(s.error());
  auto url = endpoint(std::string(kApiPrefix) + release.component + "/" + release.platform +
                      "/artifacts/" + release.artifact);
  if (!url) return std::unexpected(url.error());
  auto bounded = ctx.WithTimeout(kStageTimeout);
  auto resp = Get(client, bounded, *url, kErrArchiveStatus);
  if (!resp) return std::unexpected(resp.error());
  auto staged = StageReader(
      bounded, [&](char* p, size_t n) { return (*resp)->Read(p, n); }, release);
  (*resp)->Close();
  return staged;
}

base::Result<Staged> Manager::StageReader(const base::Context& ctx, const base::ReadFunc& read,
                                          const Release& release) const {
  // 1: the record is still what was verified.
  if (auto s = Reverify(release); !s) return std::unexpected(s.error());
  const selfupdate::Info& info = release.info;

  // While this staging runs, no sweep of another start takes its files for a killed one's.
  auto staging = singleinstance::CreateLockFile(paths.Data + "/" + std::string(kReleasesLockFile),
                                                platform::LockMode::kShared);
  if (!staging) return std::unexpected(staging.error());

  // 2-4: the archive streams to a private download file through the digest.
  const std::string download_name = std::string(kDownloadPrefix) + RandomPart() + ".zip";
  const std::string download = paths.Cache + "/" + download_name;
  platform::File file(
      ::open(download.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return base::FailSys("create " + download, errno);
  Sweep download_sweep{paths.Cache, download_name};
  if (progress) progress({"downloading", 0, info.size});
  base::Sha256Hasher hasher;
  std::unique_ptr<char[]> buf(new char[installation::kZipChunk]);
  // Reading stops one byte past the declared size: with size 1000, a longer stream stops at 1001
  // and is refused as a size mismatch, and so is a shorter one.
  const uint64_t limit = static_cast<uint64_t>(info.size) + 1;
  uint64_t written = 0;
  while (written < limit) {
    // Cancellation and the staging timeout are checked once per chunk.
    if (auto err = ctx.Err()) return std::unexpected(*err);
    auto n =
        read(buf.get(),
             static_cast<size_t>(std::min<uint64_t>(installation::kZipChunk, limit - written)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    std::string_view chunk(buf.get(), *n);
    hasher.Update(chunk);
    if (auto s = platform::WriteAll(file.fd(), chunk); !s) return std::unexpected(s.error());
    written += *n;
    if (progress) {
      progress(
          {"downloading", static_cast<int64_t>(std::min<uint64_t>(written, info.size)), info.size});
    }
  }
  if (written != static_cast<uint64_t>(info.size)) return Refuse(kErrArchiveSize);
  if (progress) progress({"verifying", 0, 0});

  // 6-7: digest and its signature.
  const auto digest = hasher.Finish();
  const std::string_view digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  // info.sha256 holds the raw digest bytes, not hex, so it is compared with the hasher's raw
  // output.
  if (digest_bytes != info.sha256) return Refuse(kErrArchiveChecksum);
  auto key = PublicKey(source_.PublicKey);
  if (!key) return std::unexpected(key.error());
  // The signature is checked over the digest just computed, so the archive is not read a second
  // time.
  if (!base::VerifyRSASHA256Digest(*key, digest_bytes, info.signature)) {
    return Refuse(kErrArchiveSignature);
  }

  // 8-9: the release folder, reused when it exists.
  const std::string hex = base::Hex(digest);
  // The folder name joins the version and the first 16 hex characters of the digest, so two
  // archives with the same version get different folders.
  const std::string folder_name = info.version + "-" + hex.substr(0, 16);
  const std::string folder = paths.Releases + "/" + folder_name;
  const std::string name = executableName(release.component, release.platform);
  const bool bundle = release.connector.has_value() || release.ostrel.has_value();
  base::Status lookup;
  // An existing folder goes through Reuse rather than being unpacked again; a lookup error other
  // than absence is returned.
  if (!IsMissing(folder, lookup)) return Reuse(folder, name, release);
  if (!lookup) return std::unexpected(lookup.error());

  // 10-11: unpack into a temporary folder that goes unless it becomes the release folder.
  const std::string temp_name = std::string(kUnpackedPrefix) + RandomPart();
  const std::string temp = paths.Releases + "/" + temp_name;
  if (::mkdir(temp.c_str(), 0700) != 0) return base::FailSys("mkdir " + temp, errno);
  Sweep temp_sweep{paths.Releases, temp_name};
  std::string executable;
  // Bundles are extracted into the Application subfolder and checked against their contract; plain
  // releases are unpacked by UnpackPlain from the download's open descriptor.
  if (bundle) {
    const std::string app = temp + "/" + std::string(kBundleDirectory);
    if (auto s = installation::Extract(download, hex, app, release.component, info.version); !s) {
      return std::unexpected(s.error());
    }
    auto s =
        release.connector ? verifyConnectorBundle(app, release) : verifyOstrelBundle(app, release);
    if (!s) return std::unexpected(s.error());
    executable = app + "/" + name;
  } else {
    if (auto s = UnpackPlain(file.fd(), info.size, temp); !s) return std::unexpected(s.error());
    executable = temp + "/" + name;
  }

  // 12-13: the executable is there and is what the record names.
  struct stat st;
  // lstat makes a symlink in the executable's place fail the regular-file check.
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Refuse(kErrExecutableMissing);
  }
  if (release.component == kManagerComponent &&
      (!release.manager || st.st_size != release.manager->binarySize ||
       binaryHash(executable) != release.manager->binarySha256)) {
    return Refuse(kErrManagerExecutable);
  }

  // 14: Windows executables must be trusted by the system.
  if (source_.Host.OS == "windows" && !source_.AllowUnsignedWindowsTest) {
    std::vector<std::string> signed_files{executable};
    const std::string beside = platform::FolderOf(executable);
    if (release.connector)
      signed_files.push_back(beside + "/CompilerHost/bin/vorn-compiler-store.exe");
    if (release.ostrel) signed_files.push_back(beside + "/vorn-ostrel.exe");
    for (const std::string& f : signed_files) {
      if (auto s = authenticode(ctx, f); !s) return std::unexpected(s.error());
    }
  }

  // 15: last, once everything it brings is proved.
  if (auto s = SelfTest(ctx, executable, release, info.sha256, paths, selfTestTimeout); !s) {
    return std::unexpected(s.error());
  }

  // 16: the verified record and the executable's identity.
  if (auto s = WriteOwnerOnly(temp + "/" + std::string(kReleaseFile), release.envelope); !s) {
    return std::unexpected(s.error());
  }
  // A plain release keeps an empty executable path and empty bundle digests; Reuse then expects an
  // empty relative path.
  binaryIdentity identity{binaryHash(executable), info.version, "", "", ""};
  if (bundle) {
    identity.executable = std::string(kBundleDirectory) + "/" + name;
    identity.inventorySha256 =
        release.connector ? release.connector->inventorySha256 : release.ostrel->inventorySha256;
    if (release.connector) identity.hostSha256 = release.connector->hostSha256;
  }
  if (auto s = WriteOwnerOnly(temp + "/" + std::string(kBinaryFile), Encode(identity)); !s) {
    return std::unexpected(s.error());
  }
  if (auto s = platform::SyncFolder(temp); !s) return std::unexpected(s.error());

  // 17: the rename is the commit point; it never replaces a folder staged meanwhile.
  if (!IsMissing(folder, lookup)) return base::Fail(base::Code::kConflict, kErrAlreadyStaged);
  if (!lookup) return std::unexpected(lookup.error());
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return base::Fail(base::Code::kConflict, kErrAlreadyStaged);
    return base::FailSys("rename " + temp, errno);
  }
  // The temporary folder is now the release folder, so the sweep must no longer remove it.
  temp_sweep.name.clear();
  (void)platform::SyncFolder(paths.Releases);

  Staged staged;
  staged.Directory = folder;
  staged.Executable = folder + "/" + (bundle ? identity.executable : name);
  staged.release = release;
  return staged;
}

base::Result<Staged> Manager::Reuse(const std::string& folder, const std::string& name,
                                    const Release& release) const {
  // The recorded envelope must equal the release's own bytes, and a bundle is checked again
  // against its contract.
  auto root = platform::Root::Open(folder);
  if (!root) return std::unexpected(root.error());
  auto recorded = platform::privateRecord(*root, kReleaseFile, kMaxRetainedRelease);
  if (!recorded || *recorded != release.envelope) return Refuse(kErrStagedMetadata);
  auto identity_bytes = platform::privateRecord(*root, kBinaryFile, kMaxRetainedRelease);

  std::string executable = folder + "/" + name;
  std::string directory;
  if (release.connector || release.ostrel) {
    directory = release.connector ? release.connector->directory : release.ostrel->directory;
    const std::string app = folder + "/" + directory;
    executable = app + "/" + name;
    auto s =
        release.connector ? verifyConnectorBundle(app, release) : verifyOstrelBundle(app, release);
    if (!s) return std::unexpected(s.error());
  }
  char resolved[PATH_MAX];
  // A failed read of the identity file becomes a failed identity, which the integrity check below
  // refuses.
  auto identity = identity_bytes
                      ? DecodeBinaryIdentity(*identity_bytes)
                      : base::Result<binaryIdentity>(std::unexpected(identity_bytes.error()));
  // realpath must give back the same path, which refuses a path through any symlink. The recorded
  // hash must also have 64 characters and equal the executable's current hash.
  if (::realpath(executable.c_str(), resolved) == nullptr || executable != resolved || !identity ||
      identity->sha256.size() != 64 || identity->sha256 != binaryHash(executable)) {
    return Refuse(kErrStagedIntegrity);
  }
  // Empty for a plain release, matching the empty executable path StageReader records for it.
  const std::string expected_exe = directory.empty() ? "" : directory + "/" + name;
  if (release.ostrel &&
      (identity->version != release.info.version || identity->executable != expected_exe ||
       identity->inventorySha256 != release.ostrel->inventorySha256 ||
       !identity->hostSha256.empty())) {
    return Refuse(kErrRetainedOstrel);
  }
  if (release.connector &&
      (identity->version != release.info.version || identity->executable != expected_exe ||
       identity->inventorySha256 != release.connector->inventorySha256 ||
       identity->hostSha256 != release.connector->hostSha256)) {
    return Refuse(kErrRetainedConnector);
  }
  if (release.component == kManagerComponent) {
    struct stat st;
    if (!release.manager || ::stat(executable.c_str(), &st) != 0 ||
        st.st_size != release.manager->binarySize ||
        identity->sha256 != release.manager->binarySha256) {
      return Refuse(kErrRetainedManager);
    }
  }
  Staged staged;
  staged.Directory = folder;
  staged.Executable = executable;
  staged.release = release;
  return staged;
}

void SweepStaging(const platform::Paths& paths) {
  // This call does not ask for the shared mode that stagings use, so it cannot get the lock while
  // any staging holds it.
  auto owner = singleinstance::CreateLockFile(paths.Data + "/" + std::string(kReleasesLockFile));
  if (!owner) return;  // a staging runs, or the lock cannot be had: nothing is taken
  if (auto cache = platform::Root::Open(paths.Cache)) {
    // Only names with these prefixes are removed, which spares committed release folders and any
    // other files.
    for (std::string_view prefix : {kDownloadPrefix, kSelfTestPrefix, kManagerSelfTestPrefix}) {
      platform::SweepLeftovers(*cache, ".", prefix);
    }
  }
  if (auto releases = platform::Root::Open(paths.Releases)) {
    platform::SweepLeftovers(*releases, ".", kUnpackedPrefix);
  }
}

}  // namespace updates
