/*
 * Finds, checks and relays runtime-manager releases, either from a public online feed or from a
 * local release root. The local path reads the PEM release key (releasePublicKey), verifies the
 * signed latest.json (signedApplicationRelease) and then hashes and verifies the archive on disk
 * (verifyManagerArtifact). The online path fetches the signed record (readOnlineManagerRelease)
 * and downloads the archive into a self-deleting temporary file under cache_ before verifying it
 * (openOnlineManagerArchive). candidate and managerOffer choose a path through onlineManagerFeed.
 * The file also asks a device's manager for its software status through the Connector, and
 * TransferSlots caps how many archive transfers run at once.
 */
#include "app/services/devices/manager_releases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/catalogs/compiler_distribution.h"
#include "app/services/projects/project_reply.h"
#include "app/services/projects/project_source.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/base/pattern.h"
#include "core/base/pem.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/distribution/distribution.h"
#include "core/http/static.h"
#include "core/json/member.h"
#include "core/json/write.h"
#include "core/managerwire/request.h"
#include "core/platform/record.h"
#include "core/updates/envelope.h"
#include "core/updates/transfer.h"

namespace app {
namespace {

// Serves as both the path prefix in the release tree and the component a signed record must name.
constexpr std::string_view kManagerComponent = "runtime-manager";
// Upper bound on the bytes read for an online latest.json.
constexpr int64_t kMaxOnlineRecord = 32768;
constexpr auto kRecordTime = std::chrono::seconds(15);
constexpr auto kArchiveTime = std::chrono::minutes(5);
// Chunk size of 1 MiB, shared by hashing and by copying downloads.
constexpr size_t kCopyChunk = 1 << 20;

base::Error API(int status, const char* code, const char* message) {
  return APIFailure(status, code, message);
}

std::string HexOf(std::string_view bytes) {
  return base::Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Views a raw 32-byte digest as a string, so it can be compared with record.info.sha256, which
// holds raw bytes rather than hex.
std::string_view DigestView(const std::array<uint8_t, 32>& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// A text member that must be text when present.
bool ReadText(const json::Value& o, std::string_view key, std::string& out) {
  // An absent or null member leaves `out` untouched and counts as success; only a value of another
  // type fails.
  const json::Value* v = o.Find(key);
  if (v == nullptr || v->IsNull()) return true;
  if (!v->IsString()) return false;
  out = std::string(v->Str());
  return true;
}

// A missing list, or one that is not an array, never matches.
bool HasText(const json::Value* list, std::string_view text) {
  if (list == nullptr || !list->IsArray()) return false;
  for (const json::Value& v : list->Arr()) {
    if (v.IsString() && v.Str() == text) return true;
  }
  return false;
}

// Both features must be declared. Missing either one makes the contract incompatible.
bool HasFeatures(const std::vector<std::string>& features) {
  const auto has = [&](std::string_view f) {
    return std::find(features.begin(), features.end(), f) != features.end();
  };
  return has("software-update-v1") && has("software-boot-recovery-v1");
}

// "SHA256:" followed by exactly 43 base64 characters with no padding.
const RE2& HostFingerprint() {
  static const RE2& re = base::MustCompile("^SHA256:[A-Za-z0-9+/]{43}$");
  return re;
}

// Three dotted numbers without leading zeros: "0.10.0" matches, but "1.02.3" and "1.2" do not.
const RE2& SoftwareVersion() {
  static const RE2& re =
      base::MustCompile(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)");
  return re;
}

}  // namespace

// Callers use this to treat an absent file as "no release" rather than as an error.
bool Missing(const base::Error& e) { return e.sys == ENOENT; }

// Accepts a single PUBLIC KEY block with only whitespace after it, and requires RSA of at least
// kMinKeyBits. The returned PEM is re-encoded from the parsed DER. Callers that need
// kStrongKeyBits check that themselves.
base::Result<releaseKey> releasePublicKey(const platform::Root& root) {
  auto text = platform::privateRecord(root, kReleaseKeyFile, kMaxReleaseKeyBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  auto block = base::DecodePEM(*text);
  if (!block || block->type != "PUBLIC KEY" ||
      !base::TrimSpace(std::string_view(*text).substr(block->end)).empty()) {
    return base::Fail(base::Code::kInvalid, kErrReleaseKeyPEM);
  }
  auto key = base::ParsePublicKey(block->bytes);
  if (!key) return std::unexpected(std::move(key.error()));
  if (key->Algorithm() != base::KeyAlgorithm::kRSA || key->Bits() < updates::kMinKeyBits) {
    return base::Fail(base::Code::kInvalid, kErrReleaseKeyBits);
  }
  std::string pem = base::EncodePEM("PUBLIC KEY", key->DER());
  return releaseKey{std::move(*key), std::move(pem)};
}

// The RSA-SHA256 signature over the envelope payload is verified before the payload is decoded.
// The raw file bytes are returned alongside the record so they can be forwarded unchanged.
base::Result<signedRelease> signedApplicationRelease(const platform::Root& root,
                                                     std::string_view prefix,
                                                     std::string_view component,
                                                     std::string_view platform,
                                                     const base::PublicKey& key) {
  auto bytes =
      platform::privateRecord(root, std::string(prefix) + "/latest.json", kMaxReleaseRecordBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto envelope = updates::ParseEnvelope(*bytes);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  auto signature = base::Base64Decode(envelope->signature);
  if (!signature || envelope->payload.empty() ||
      !base::VerifyRSASHA256(key, envelope->payload, *signature)) {
    return base::Fail(base::Code::kInvalid, kErrReleaseSignature);
  }
  auto record = updates::DecodeRelease(envelope->payload);
  static const RE2& artifact = base::MustCompile(R"(^[A-Za-z0-9][A-Za-z0-9_.-]*\.zip$)");
  static const RE2& version = base::MustCompile(R"(^\d+\.\d+\.\d+$)");
  // The record must have schema 1 and name this product, component and platform. The artifact must
  // be a plain .zip name with no path separators, the size must be between 1 and
  // kMaxApplicationArchive, the digest must be 32 raw bytes, and the per-artifact signature must
  // be present.
  if (!record || record->schema != 1 || record->product != updates::kProduct ||
      record->component != component || record->platform != platform ||
      !RE2::FullMatch(record->artifact, artifact) ||
      !RE2::FullMatch(record->info.version, version) || record->info.size < 1 ||
      record->info.size > kMaxApplicationArchive || record->info.sha256.size() != 32 ||
      record->info.signature.empty()) {
    return base::Fail(base::Code::kInvalid, kErrApplicationRelease);
  }
  return signedRelease{std::move(*bytes), std::move(*record)};
}

// Stats the name first, requiring a regular file of the exact size. After opening, it compares
// device and inode through fstat, so a file swapped between the stat and the open is reported as
// `changed` instead of being read.
base::Result<platform::File> openExamined(const platform::Root& root, std::string_view name,
                                          int64_t size, const base::Error& incomplete,
                                          const base::Error& changed, struct stat* examined) {
  auto st = root.Stat(name, false);
  if (!st || !S_ISREG(st->st_mode) || st->st_size != size) return std::unexpected(incomplete);
  auto file = root.OpenFile(name, O_RDONLY);
  if (!file) return file;
  struct stat opened;
  if (::fstat(file->fd(), &opened) != 0 || opened.st_dev != st->st_dev ||
      opened.st_ino != st->st_ino) {
    return std::unexpected(changed);
  }
  if (examined != nullptr) *examined = *st;
  return file;
}

// Reads with pread from offset 0, asking for up to size+1 bytes so a file that grew is caught. For
// example, size 10 on a 12-byte file reads 11 bytes, total ≠ 10, and the result is nullopt.
// Cancellation is checked before each chunk and again at the end, and EINTR is retried. The result
// is the raw digest.
std::optional<std::string> hashExactly(const base::Context& ctx, int fd, int64_t size) {
  base::Sha256Hasher hasher;
  std::string buffer(kCopyChunk, '\0');
  int64_t total = 0;
  const int64_t limit = size + 1;
  while (total < limit) {
    if (ctx.Done()) return std::nullopt;
    const size_t want = static_cast<size_t>(std::min<int64_t>(limit - total, kCopyChunk));
    const ssize_t n = ::pread(fd, buffer.data(), want, total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    hasher.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    total += n;
  }
  if (total != size || ctx.Done()) return std::nullopt;
  const auto digest = hasher.Finish();
  return std::string(DigestView(digest));
}

base::Status verifyManagerArtifact(const platform::Root& root, std::string_view path,
                                   const base::PublicKey& key, const updates::Release& record) {
  const base::Error incomplete = API(409, kCodeManagerFeedCorrupt, kMsgManagerFeedIncomplete);
  auto file = openExamined(root, path, record.info.size, incomplete,
                           base::Fail(kErrArtifactChanged).error());
  if (!file) return std::unexpected(std::move(file.error()));
  auto digest = hashExactly(base::Context::Background(), file->fd(), record.info.size);
  // The digest must match the record, and the record's per-artifact signature must verify over
  // that same digest.
  if (!digest || *digest != record.info.sha256 ||
      !base::VerifyRSASHA256Digest(key, *digest, record.info.signature)) {
    return std::unexpected(API(409, kCodeManagerFeedCorrupt, kMsgManagerFeedIntegrity));
  }
  return {};
}

// Finds the profile by id. Text members may be absent but must be strings when present. The port
// must be a whole number, and absent or 0 means the default SSH port. The checks that follow
// require an SSH target: non-local transport, a host name under 254 characters, a user of 1 to 100
// characters, a port from 1 to 65535 and a well-formed host fingerprint.
base::Result<platform::Target> managerProfile(const json::Value& document,
                                              std::string_view profile) {
  const json::Value* p = json::FirstWithID(document.Find("profiles"), profile);
  if (p == nullptr || !p->IsObject()) {
    return std::unexpected(API(404, "profile_not_found", "Dispositivo non trovato nel progetto"));
  }
  platform::Target t;
  const json::Value* port = p->Find("sshPort");
  if (!ReadText(*p, "id", t.ID) || !ReadText(*p, "host", t.Host) ||
      !ReadText(*p, "sshUser", t.User) || !ReadText(*p, "hostFingerprint", t.Fingerprint) ||
      !ReadText(*p, "credentialRef", t.CredentialRef) || !ReadText(*p, "transport", t.Transport) ||
      !ReadText(*p, "runtimePlatform", t.RuntimePlatform)) {
    return base::Fail("device profile: text member required");
  }
  if (port != nullptr && !port->IsNull()) {
    const auto n = number(*port);
    if (!port->IsNumber() || !n.exact) return base::Fail("device profile: sshPort must be whole");
    t.Port = n.value;
  }
  if (t.Port == 0) t.Port = platform::kDefaultSSHPort;
  const bool bad_host =
      t.Host.empty() || t.Host.size() >= 254 ||
      t.Host.find_first_of(std::string_view("\0\r\n\t /\\", 8)) != std::string::npos;
  if (t.Transport == "local" || bad_host || t.User.empty() || t.User.size() > 100 || t.Port < 1 ||
      t.Port > 65535 || !RE2::FullMatch(t.Fingerprint, HostFingerprint())) {
    return std::unexpected(API(409, kCodeManagerSSHRequired, kMsgManagerSSHRequired));
  }
  return t;
}

// Every failed check gives the same 409. Protocol must be exactly 1 and the implementation named
// as shown. Software must declare the control capability and a known device platform, which must
// equal the profile's runtime platform when one is set. It also needs a valid current version and
// SHA-256 hex, plus a well-formed key fingerprint. Only the "software" member is returned.
base::Result<json::Value> validateManagerStatus(const json::Value& reply,
                                                const platform::Target& target) {
  const auto refuse = [] {
    return std::unexpected(API(409, kCodeManagerStatusUnconfirmed, kMsgManagerStatusUnconfirmed));
  };
  if (!reply.IsObject()) return refuse();
  const json::Value* protocol = reply.Find("managerProtocol");
  const auto n = number(protocol);
  if (protocol == nullptr || !protocol->IsNumber() || !n.exact || n.value != 1 ||
      json::TextMember(reply, "implementation") != "quenn") {
    return refuse();
  }
  const json::Value* software = reply.Find("software");
  if (software == nullptr || !software->IsObject()) return refuse();
  const std::string_view platform = json::TextMember(*software, "platform");
  const json::Value* current = software->Find("current");
  if (!HasText(software->Find("capabilities"), "manager-software-control-v1") ||
      !updates::devicePlatform(platform) ||
      (!target.RuntimePlatform.empty() && target.RuntimePlatform != platform) ||
      current == nullptr || !current->IsObject() ||
      !RE2::FullMatch(json::TextMember(*current, "version"), SoftwareVersion()) ||
      !base::IsSha256Hex(json::TextMember(*current, "sha256")) ||
      !RE2::FullMatch(json::TextMember(*software, "keyFingerprint"), HostFingerprint())) {
    return refuse();
  }
  return *software;
}

// True only when `a` is strictly greater in its first three numeric parts. For example, "1.10.0"
// against "1.9.5" compares 10 with 9 and returns true. Equal versions, fewer than three parts or
// any non-numeric part return false, and parts after the third are ignored.
bool newerSoftware(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> x = base::Split(a, '.');
  const std::vector<std::string_view> y = base::Split(b, '.');
  if (x.size() < 3 || y.size() < 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    uint64_t p = 0, q = 0;
    const auto rp = std::from_chars(x[i].data(), x[i].data() + x[i].size(), p);
    const auto rq = std::from_chars(y[i].data(), y[i].data() + y[i].size(), q);
    if (rp.ec != std::errc() || rp.ptr != x[i].data() + x[i].size() || rq.ec != std::errc() ||
        rq.ptr != y[i].data() + y[i].size()) {
      return false;
    }
    if (p != q) return p > q;
  }
  return false;
}

// Prefers "runtimeProjectId" and falls back to "id" when it is empty or absent.
std::string managerProjectIdentity(const json::Value& document) {
  const std::string_view runtime = json::TextMember(document, "runtimeProjectId");
  return std::string(runtime.empty() ? json::TextMember(document, "id") : runtime);
}

// Builds a software-status request with a fresh request id and sends it, with the device profile,
// as "manager.inspect" through the Connector. The reply must pass validateManagerStatus, and the
// request id is returned so later steps can refer to it.
base::Result<managerInspection> inspectManager(const base::Context& ctx, connectorSource& source,
                                               const json::Value& document,
                                               std::string_view profile) {
  auto target = managerProfile(document, profile);
  if (!target) return std::unexpected(std::move(target.error()));
  managerwire::ManagerRequest request;
  request.formatVersion = 1;
  request.operation = "software-status";
  request.projectId = managerProjectIdentity(document);
  request.profileId = target->ID;
  request.requestId = base::NewUUID();
  // Both are records: they go out in the order of their fields.
  platform::Target device = *target;
  // Only the copy sent to the Connector carries the port from EffectivePort; the returned target
  // keeps its own.
  device.Port = device.EffectivePort();
  const json::WrittenMember records[] = {
      {"body", [&](json::Writer& w) { request.Write(w); }},
      {"profile", [&](json::Writer& w) { device.Write(w); }},
  };
  auto reply = source.call(ctx, "manager.inspect", json::Value(), records);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->IsObject()) return base::Fail("Connector reply is not a JSON object");
  auto software = validateManagerStatus(*reply, *target);
  if (!software) return std::unexpected(std::move(software.error()));
  return managerInspection{std::move(*target), std::move(request.requestId), std::move(*reply),
                           std::move(*software)};
}

json::Value managerCandidate::JSON() const {
  json::Value o = json::Value::NewObject();
  o.Obj().Set("version", json::Value::String(version));
  o.Obj().Set("sha256", json::Value::String(sha256));
  o.Obj().Set("binarySha256", json::Value::String(binarySha256));
  o.Obj().Set("bytes", json::Value::Int(bytes));
  return o;
}

// The source's path is emptied, so only the new owner unlinks the file.
temporaryArchive::temporaryArchive(temporaryArchive&& o) noexcept
    : file_(std::move(o.file_)), path_(std::exchange(o.path_, {})) {}

// Closing and unlinking here makes every temporary archive disappear when its owner goes out of
// scope.
temporaryArchive::~temporaryArchive() {
  (void)file_.Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The name takes 24 hex characters from 12 random bytes. O_EXCL and O_NOFOLLOW refuse an existing
// file or link, and the mode 0600 keeps it private. A name collision is retried, for at most 9
// attempts. `path` holds the last name tried, even on failure.
base::Result<temporaryArchive> createTemporary(const std::string& folder, std::string_view prefix,
                                               std::string& path) {
  for (int attempt = 0;; ++attempt) {
    path = folder + "/" + std::string(prefix) + HexOf(base::RandomBytes(12));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return temporaryArchive(platform::File(fd), path);
    if (errno != EEXIST || attempt == 8) return base::FailSys("create " + path, errno);
  }
}

// Reads up to bytes+1 so an oversized body is noticed. A read or write error, or any total other
// than `bytes`, still returns success but with `complete` false, so callers must check it. The
// file is rewound only when complete, ready to be served from its start.
base::Result<fetchedFile> copyToTemporary(http::ClientResponse& body, const std::string& folder,
                                          std::string_view prefix, int64_t bytes) {
  std::string path;
  auto file = createTemporary(folder, prefix, path);
  if (!file) return std::unexpected(std::move(file.error()));
  base::Sha256Hasher hasher;
  std::string buffer(kCopyChunk, '\0');
  int64_t total = 0;
  const int64_t limit = bytes + 1;
  bool copied = true;
  while (total < limit) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(limit - total, kCopyChunk));
    auto n = body.Read(buffer.data(), want);
    if (!n) {
      copied = false;
      break;
    }
    if (*n == 0) break;
    const std::string_view chunk(buffer.data(), *n);
    if (!platform::WriteAll(file->fd(), chunk)) {
      copied = false;
      break;
    }
    hasher.Update(chunk);
    total += static_cast<int64_t>(*n);
  }
  const auto digest = hasher.Finish();
  fetchedFile out{std::move(*file), std::string(DigestView(digest)), copied && total == bytes};
  if (out.complete && ::lseek(out.file.fd(), 0, SEEK_SET) != 0) {
    return base::FailSys("rewind " + path, errno);
  }
  return out;
}

// Returns the slot and wakes one waiter. A moved-from Held has no slots pointer and does nothing.
TransferSlots::Held::~Held() {
  if (s_ == nullptr) return;
  {
    std::lock_guard lock(s_->mu_);
    ++s_->free_;
  }
  s_->cv_.notify_one();
}

// waiting_ counts callers blocked here for Waiting(). If the context ends before a slot frees, no
// slot is taken.
base::Result<TransferSlots::Held> TransferSlots::Acquire(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  ++waiting_;
  const bool free = ctx.Wait(cv_, lock, [&] { return free_ > 0; });
  --waiting_;
  if (!free) return base::Fail("transfer abandoned while waiting for a verification slot");
  --free_;
  return Held(this);
}

int TransferSlots::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_;
}

// Sets the free count outright and wakes every waiter. Slots already held still add one back each
// when released.
void TransferSlots::Resize(int slots) {
  {
    std::lock_guard lock(mu_);
    free_ = slots;
  }
  cv_.notify_all();
}

// The slot is released before the end callback runs.
tokenFreeTransfer::~tokenFreeTransfer() {
  slot.reset();
  if (end) end();
}

// Returns null when the request's context ends while waiting for a slot.
std::unique_ptr<tokenFreeTransfer> beginTransfer(http::ResponseWriter& w, const http::Request& r,
                                                 TransferSlots& slots) {
  auto [request, end] = artifactTransferRequest(w, r);
  auto t = std::make_unique<tokenFreeTransfer>(std::move(request), std::move(end), std::nullopt);
  auto held = slots.Acquire(t->request.context);
  if (!held) return nullptr;
  t->slot.emplace(std::move(*held));
  return t;
}

// No public feed means offline. A feed without a release root means online. Otherwise the feed is
// used only when the root lacks the key file or this platform's latest.json, checked without
// following links. A stat error other than ENOENT counts as present.
bool ManagerReleases::onlineManagerFeed(std::string_view platform) const {
  if (options_.PublicReleaseFeed.empty()) return false;
  if (options_.ReleaseRoot.empty()) return true;
  const auto absent = [&](const std::string& member) {
    struct stat st;
    return ::fstatat(AT_FDCWD, (options_.ReleaseRoot + "/" + member).c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
  };
  return absent(kReleaseKeyFile) ||
         absent("runtime-manager/" + std::string(platform) + "/latest.json");
}

// The configured key must reach kStrongKeyBits. The record is fetched within 15 seconds and capped
// at 32768 bytes. InspectManagerTransfer supplies the offer, and the envelope is decoded again for
// the full release, including the per-artifact signature used later. The raw record bytes are kept
// as the offer's envelope.
base::Result<onlineManagerRelease> ManagerReleases::readOnlineManagerRelease(
    const base::Context& ctx, std::string_view platform) const {
  const std::string pem(options_.ReleaseKeyPEM());
  auto key = updates::PublicKey(pem);
  if (!key || key->Bits() < updates::kStrongKeyBits) {
    return std::unexpected(API(409, kCodeManagerFeedInvalid, kMsgManagerFeedInvalid));
  }
  const http::Client* client = options_.ReleaseHTTPClient ? &*options_.ReleaseHTTPClient : nullptr;
  auto bytes = distribution::Read(ctx.WithTimeout(kRecordTime), client, options_.PublicReleaseFeed,
                                  "runtime-manager/" + std::string(platform) + "/latest.json",
                                  kMaxOnlineRecord);
  if (!bytes) {
    return std::unexpected(API(503, kCodeManagerFeedUnreachable, kMsgManagerFeedUnreachable));
  }
  auto transfer = updates::InspectManagerTransfer(*bytes, pem, platform);
  if (!transfer) {
    return std::unexpected(API(409, kCodeManagerFeedSignature, kMsgOnlineFeedSignature));
  }
  auto envelope = updates::ParseEnvelope(*bytes);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  auto record = updates::DecodeRelease(envelope->payload);
  if (!record) return std::unexpected(std::move(record.error()));
  onlineManagerRelease out{.offer = {.version = transfer->Version,
                                     .sha256 = transfer->SHA256,
                                     .binarySha256 = transfer->BinarySHA256,
                                     .keyFingerprint = transfer->KeyFingerprint,
                                     .artifact = transfer->Artifact,
                                     .envelope = std::move(*bytes)},
                           .bytes = transfer->Size,
                           .release = std::move(*record),
                           .key = std::move(*key)};
  return out;
}

// The download runs under a 5-minute limit. The guards are destroyed in reverse order, so the
// response is closed before the download context is cancelled.
base::Result<temporaryArchive> ManagerReleases::openOnlineManagerArchive(
    const base::Context& ctx, std::string_view platform,
    const onlineManagerRelease& release) const {
  const base::Context download = ctx.WithTimeout(kArchiveTime).WithCancel();
  struct Release {
    base::Context c;
    ~Release() { c.Cancel(); }
  } end{download};
  const http::Client* client = options_.ReleaseHTTPClient ? &*options_.ReleaseHTTPClient : nullptr;
  auto body =
      distribution::Open(download, client, options_.PublicReleaseFeed,
                         "runtime-manager/" + std::string(platform) + "/" + release.offer.artifact);
  if (!body) {
    return std::unexpected(API(503, kCodeManagerFeedUnreachable, kMsgManagerArchiveUnreachable));
  }
  std::unique_ptr<http::ClientResponse>& response = *body;
  struct Close {
    http::ClientResponse* r;
    ~Close() { r->Close(); }
  } close{response.get()};
  auto fetched = copyToTemporary(*response, cache_, ".manager-release-", release.bytes);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // The archive must be complete and the caller still waiting. The release's signature must verify
  // over the digest, and the digest's hex must equal the offered SHA-256.
  if (!fetched->complete || ctx.Done() ||
      !base::VerifyRSASHA256Digest(release.key, fetched->digest, release.release.info.signature) ||
      HexOf(fetched->digest) != release.offer.sha256) {
    return std::unexpected(API(409, kCodeManagerFeedCorrupt, kMsgOnlineFeedIntegrity));
  }
  return std::move(fetched->file);
}

// Downloads and verifies the whole archive only to confirm the offer; the temporary copy is
// deleted on return.
base::Result<onlineManagerRelease> ManagerReleases::onlineManagerOffer(
    const base::Context& ctx, std::string_view platform) const {
  auto release = readOnlineManagerRelease(ctx, platform);
  if (!release) return release;
  auto archive = openOnlineManagerArchive(ctx, platform, *release);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return release;
}

// A name other than the current record's artifact means the feed changed since the client saw it,
// so the request gets a 409. The verified temporary file is served with the record's size and
// deleted afterwards.
void ManagerReleases::onlineManagerArtifact(http::ResponseWriter& w, const http::Request& r,
                                            std::string_view platform,
                                            std::string_view name) const {
  auto release = readOnlineManagerRelease(r.context, platform);
  if (!release) return sendError(w, release.error());
  if (name != release->offer.artifact) {
    return Refuse(w, 409, kCodeManagerFeedChanged, kMsgOnlineReleaseChanged);
  }
  auto archive = openOnlineManagerArchive(r.context, platform, *release);
  if (!archive) return sendError(w, archive.error());
  w.header().Set("Content-Type", "application/zip");
  http::ServeContent(w, r, name, {}, archive->fd(), release->bytes);
}

// Returns no candidate when nothing is published: no release root, or a missing key file or
// latest.json. Any other fault is a 409. The contract checks require an artifact named by
// managerArchiveName, protocol 1, state schema 1 and a readable schema 1. They also require a hex
// binary digest and both features, plus Authenticode for windows-amd64.
base::Result<std::optional<managerCandidate>> ManagerReleases::candidate(
    const base::Context& ctx, std::string_view platform) const {
  if (onlineManagerFeed(platform)) {
    auto online = onlineManagerOffer(ctx, platform);
    if (!online) return std::unexpected(std::move(online.error()));
    return managerCandidate{online->offer.version, online->offer.sha256, online->offer.binarySha256,
                            online->bytes, online->offer.keyFingerprint};
  }
  if (options_.ReleaseRoot.empty()) return std::nullopt;
  auto root = platform::Root::Open(options_.ReleaseRoot);
  if (!root) return std::unexpected(std::move(root.error()));
  auto key = releasePublicKey(*root);
  if (!key && Missing(key.error())) return std::nullopt;
  if (!key || key->key.Bits() < updates::kStrongKeyBits) {
    return std::unexpected(API(409, kCodeManagerFeedInvalid, kMsgManagerFeedInvalid));
  }
  const std::string prefix = std::string(kManagerComponent) + "/" + std::string(platform);
  auto signed_release =
      signedApplicationRelease(*root, prefix, kManagerComponent, platform, key->key);
  if (!signed_release && Missing(signed_release.error())) return std::nullopt;
  if (!signed_release) {
    return std::unexpected(API(409, kCodeManagerFeedSignature, kMsgManagerFeedSignature));
  }
  const updates::Release& record = signed_release->record;
  const updates::ManagerContract contract = record.manager.value_or(updates::ManagerContract{});
  const auto& readable = contract.readableStateSchemas;
  if (record.artifact != updates::managerArchiveName(record.info.version, platform) ||
      contract.protocol != 1 || contract.stateSchema != 1 ||
      std::find(readable.begin(), readable.end(), 1) == readable.end() ||
      !base::IsSha256Hex(contract.binarySha256) || !HasFeatures(contract.features) ||
      (platform == "windows-amd64" && !record.authenticode)) {
    return std::unexpected(API(409, kCodeManagerFeedIncompatible, kMsgManagerFeedIncompatible));
  }
  if (auto s = verifyManagerArtifact(*root, prefix + "/" + record.artifact, key->key, record); !s) {
    return std::unexpected(std::move(s.error()));
  }
  auto fingerprint = updates::Fingerprint(key->pem);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  return managerCandidate{record.info.version, HexOf(record.info.sha256), contract.binarySha256,
                          record.info.size, std::move(*fingerprint)};
}

// Offline, latest.json is read a second time after candidate. Its version, archive digest and
// binary digest must still match, so a record replaced between the two reads is refused. The bytes
// from the second read are what gets forwarded.
base::Result<managerwire::SoftwareOffer> ManagerReleases::managerOffer(
    const base::Context& ctx, std::string_view platform) const {
  if (onlineManagerFeed(platform)) {
    auto online = onlineManagerOffer(ctx, platform);
    if (!online) return std::unexpected(std::move(online.error()));
    return std::move(online->offer);
  }
  auto found = candidate(ctx, platform);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    return std::unexpected(API(409, kCodeManagerFeedUnavailable, kMsgManagerFeedUnavailable));
  }
  auto root = platform::Root::Open(options_.ReleaseRoot);
  if (!root) return std::unexpected(std::move(root.error()));
  auto key = releasePublicKey(*root);
  if (!key) return std::unexpected(std::move(key.error()));
  const std::string prefix = std::string(kManagerComponent) + "/" + std::string(platform);
  auto again = signedApplicationRelease(*root, prefix, kManagerComponent, platform, key->key);
  if (!again) return std::unexpected(std::move(again.error()));
  const updates::Release& record = again->record;
  const managerCandidate& c = **found;
  if (!record.manager || record.info.version != c.version ||
      HexOf(record.info.sha256) != c.sha256 || record.manager->binarySha256 != c.binarySha256) {
    return std::unexpected(API(409, kCodeManagerFeedChanged, kMsgOfflineFeedChanged));
  }
  return managerwire::SoftwareOffer{.version = record.info.version,
                                    .sha256 = c.sha256,
                                    .binarySha256 = record.manager->binarySha256,
                                    .keyFingerprint = c.keyFingerprint,
                                    .artifact = record.artifact,
                                    .envelope = std::move(again->bytes)};
}

}  // namespace app
