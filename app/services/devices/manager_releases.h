// Manager software of panels and signed releases: the device profile and Manager status checks
// shared by the device and job routes, the readers of the offline release folder, the online
// Manager feed with its verified temporary archives, and the cap on token-free verifications.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/api/options.h"
#include "app/services/connector/connector_source.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/spki.h"
#include "core/http/client.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/managerwire/software.h"
#include "core/platform/file.h"
#include "core/platform/root.h"
#include "core/platform/target.h"
#include "core/updates/release.h"

namespace app {

// API errors of the device and Manager checks.
inline constexpr char kCodeManagerSSHRequired[] = "manager_ssh_required";
inline constexpr char kMsgManagerSSHRequired[] =
    "Verificare prima host, utente, fingerprint e credenziali SSH del dispositivo sul Connector";
inline constexpr char kCodeManagerStatusUnconfirmed[] = "manager_status_unconfirmed";
inline constexpr char kMsgManagerStatusUnconfirmed[] =
    "Stato o identita del Manager non verificati. Controllare installazione e versione sul "
    "dispositivo";
inline constexpr char kCodeManagerKeyMismatch[] = "manager_signing_key_mismatch";
inline constexpr char kMsgManagerKeyMismatch[] =
    "La fonte usa una chiave diversa da quella autorizzata sul dispositivo; nessuna chiave viene "
    "sostituita";
inline constexpr char kCodeManagerFeedInvalid[] = "manager_feed_invalid";
inline constexpr char kMsgManagerFeedInvalid[] = "Chiave pubblica Manager RSA3072 non valida";
inline constexpr char kCodeManagerFeedSignature[] = "manager_feed_signature_invalid";
inline constexpr char kMsgManagerFeedSignature[] = "Firma del feed Manager non valida";
inline constexpr char kMsgOnlineFeedSignature[] =
    "Firma o contratto del feed Manager online non valido";
inline constexpr char kCodeManagerFeedIncompatible[] = "manager_feed_incompatible";
inline constexpr char kMsgManagerFeedIncompatible[] = "Aggiornamento Manager non compatibile";
inline constexpr char kCodeManagerFeedCorrupt[] = "manager_feed_corrupt";
inline constexpr char kMsgManagerFeedIncomplete[] = "Pacchetto Manager incompleto";
inline constexpr char kMsgManagerFeedIntegrity[] =
    "Integrita o firma del pacchetto Manager non valida";
inline constexpr char kMsgOnlineFeedIntegrity[] =
    "Integrita o firma del pacchetto Manager online non valida";
inline constexpr char kCodeManagerFeedUnreachable[] = "manager_feed_unreachable";
inline constexpr char kMsgManagerFeedUnreachable[] =
    "Fonte aggiornamenti Manager online non raggiungibile";
inline constexpr char kMsgManagerArchiveUnreachable[] =
    "Pacchetto Manager online non raggiungibile";
inline constexpr char kCodeManagerFeedChanged[] = "manager_feed_changed";
inline constexpr char kMsgOnlineReleaseChanged[] = "Release Manager cambiata; ripetere la verifica";
inline constexpr char kMsgOfflineFeedChanged[] =
    "Fonte aggiornamenti cambiata; ripetere la verifica";
inline constexpr char kCodeManagerFeedUnavailable[] = "manager_feed_unavailable";
inline constexpr char kMsgManagerFeedUnavailable[] = "Fonte aggiornamenti Manager non disponibile";
inline constexpr char kCodeManagerConfirmation[] = "manager_confirmation_required";
inline constexpr char kMsgManagerConfirmation[] = "Confermare l'operazione sul Manager";
inline constexpr char kCodeManagerUpdateChanged[] = "manager_update_changed";
inline constexpr char kMsgManagerUpdateChanged[] =
    "L'aggiornamento non e piu recente del Manager installato";
// Plain errors.
inline constexpr char kErrArtifactChanged[] = "Manager artifact changed while opening";
inline constexpr char kErrReleaseKeyPEM[] = "public release key required";
inline constexpr char kErrReleaseKeyBits[] = "RSA release public key must be at least 2048 bits";
inline constexpr char kErrReleaseSignature[] = "invalid release metadata signature";
inline constexpr char kErrApplicationRelease[] = "invalid signed application release";

// Members of the offline release folder.
inline constexpr char kReleaseKeyFile[] = "release-public.pem";
inline constexpr int64_t kMaxReleaseKeyBytes = 32768;
inline constexpr int64_t kMaxReleaseRecordBytes = 1048576;
inline constexpr int64_t kMaxApplicationArchive = 209715200;
// Token-free verifications of whole artifacts that may run at once across the server.
inline constexpr int kTransferSlots = 2;

// The folder key of a release root: the key and its canonical PEM text.
struct releaseKey {
  base::PublicKey key;
  std::string pem;
};
// "release-public.pem" of `root`: one "PUBLIC KEY" block of an RSA key of at least 2048 bits. A
// missing file keeps its ENOENT failure.
base::Result<releaseKey> releasePublicKey(const platform::Root& root);

// The record of a "latest.json", and the file's bytes as read.
struct signedRelease {
  std::string bytes;
  updates::Release record;
};
// The "latest.json" below `prefix` (component "/" platform), signed by `key` and naming exactly
// `component` and `platform`. A missing file keeps its ENOENT failure.
base::Result<signedRelease> signedApplicationRelease(const platform::Root& root,
                                                     std::string_view prefix,
                                                     std::string_view component,
                                                     std::string_view platform,
                                                     const base::PublicKey& key);

// True when the failure is a missing file.
bool Missing(const base::Error& e);

// Opens `name` of `root` as the regular file of exactly `size` bytes that it was when examined;
// `incomplete` is the failure of a missing, non-regular or wrongly sized file, `changed` that of
// a file replaced between the examination and the opening; an open failure is returned.
base::Result<platform::File> openExamined(const platform::Root& root, std::string_view name,
                                          int64_t size, const base::Error& incomplete,
                                          const base::Error& changed,
                                          struct stat* examined = nullptr);
// Reads at most `size` + 1 bytes of `fd` from its start through SHA-256; the raw digest, or
// nothing when the read failed, `ctx` ended, or the count is not `size`. The file is left at
// its start again.
std::optional<std::string> hashExactly(const base::Context& ctx, int fd, int64_t size);

// The archive `path` of `root` proved to be the one `record` signs with `key`.
base::Status verifyManagerArtifact(const platform::Root& root, std::string_view path,
                                   const base::PublicKey& key, const updates::Release& record);

// The SSH target of device profile `profile` of `document`.
base::Result<platform::Target> managerProfile(const json::Value& document,
                                              std::string_view profile);
// The software object of a Manager status reply that proves a Manager able to take software
// jobs, for `target`.
base::Result<json::Value> validateManagerStatus(const json::Value& reply,
                                                const platform::Target& target);
// True when x.y.z `a` is newer than `b`; false on equal or unreadable versions.
bool newerSoftware(std::string_view a, std::string_view b);
// The project identity Manager requests carry: "runtimeProjectId" when non-empty text, else "id".
std::string managerProjectIdentity(const json::Value& document);

// What "manager.inspect" proved about one device.
struct managerInspection {
  platform::Target target;
  std::string requestId;
  json::Value reply;     // the status reply object
  json::Value software;  // its software object
};
// Runs the software-status inspection of profile `profile` through `source`.
base::Result<managerInspection> inspectManager(const base::Context& ctx, connectorSource& source,
                                               const json::Value& document,
                                               std::string_view profile);

// A Manager release candidate, and the fingerprint of the key that signed it.
struct managerCandidate {
  std::string version;
  std::string sha256;
  std::string binarySha256;
  int64_t bytes = 0;
  std::string keyFingerprint;

  json::Value JSON() const;
};

// A verified online Manager release.
struct onlineManagerRelease {
  managerwire::SoftwareOffer offer;
  int64_t bytes = 0;
  updates::Release release;
  base::PublicKey key;
};

// A verified archive in the cache folder, removed when the object goes away.
class temporaryArchive {
 public:
  temporaryArchive(platform::File file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  temporaryArchive(temporaryArchive&&) noexcept;
  temporaryArchive& operator=(temporaryArchive&&) = delete;
  ~temporaryArchive();
  int fd() const { return file_.fd(); }

 private:
  platform::File file_;
  std::string path_;
};
// Creates a file named `prefix` and a random suffix in `folder`, owner-only.
base::Result<temporaryArchive> createTemporary(const std::string& folder, std::string_view prefix,
                                               std::string& path);

// A download copied into a temporary file and through SHA-256 at once.
struct fetchedFile {
  temporaryArchive file;
  std::string digest;     // raw SHA-256 of what arrived
  bool complete = false;  // the copy succeeded and exactly the expected count arrived
};
// Copies at most `bytes` + 1 bytes of `body` into a new file named `prefix` and a random suffix
// in `folder`; the failure is the file's creation or, once complete, its rewind.
base::Result<fetchedFile> copyToTemporary(http::ClientResponse& body, const std::string& folder,
                                          std::string_view prefix, int64_t bytes);

// At most a fixed number of whole-artifact verifications at once.
class TransferSlots {
 public:
  explicit TransferSlots(int slots = kTransferSlots) : free_(slots) {}
  // Waits for a slot within `ctx`; the result gives it back when it goes away. Fails when `ctx`
  // ends first.
  class Held {
   public:
    explicit Held(TransferSlots* s) : s_(s) {}
    Held(Held&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    TransferSlots* s_;
  };
  base::Result<Held> Acquire(const base::Context& ctx);
  // Sets the number of slots; for tests, while nothing holds one.
  void Resize(int slots);
  // How many Acquire calls wait for a slot now; for tests.
  int Waiting();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int free_;
  int waiting_ = 0;
};

// A token-free artifact transfer: its own 30-minute request and a verification slot, both given
// back when it goes away.
struct tokenFreeTransfer {
  http::Request request;
  std::function<void()> end;
  std::optional<TransferSlots::Held> slot;
  ~tokenFreeTransfer();
};
// The transfer of `r` once a slot is free; nullptr when the client left while waiting.
std::unique_ptr<tokenFreeTransfer> beginTransfer(http::ResponseWriter& w, const http::Request& r,
                                                 TransferSlots& slots);

// The Manager releases of the server: online feed and offline release folder.
class ManagerReleases {
 public:
  // `cache` is the private cache folder of temporary archives.
  ManagerReleases(const Options& options, std::string cache)
      : options_(options), cache_(std::move(cache)) {}

  // True when the online feed is the source of `platform`'s Manager releases.
  bool onlineManagerFeed(std::string_view platform) const;
  base::Result<onlineManagerRelease> readOnlineManagerRelease(const base::Context& ctx,
                                                              std::string_view platform) const;
  // The archive of `release`, downloaded, verified and rewound.
  base::Result<temporaryArchive> openOnlineManagerArchive(
      const base::Context& ctx, std::string_view platform,
      const onlineManagerRelease& release) const;
  // The verified release once its archive was downloaded and verified.
  base::Result<onlineManagerRelease> onlineManagerOffer(const base::Context& ctx,
                                                        std::string_view platform) const;
  // Writes the verified archive `name` of `platform`, or an API error.
  void onlineManagerArtifact(http::ResponseWriter& w, const http::Request& r,
                             std::string_view platform, std::string_view name) const;

  // The newest signed Manager release for `platform`, from the feed or the folder; none when
  // neither offers one.
  base::Result<std::optional<managerCandidate>> candidate(const base::Context& ctx,
                                                          std::string_view platform) const;
  // The signed offer of `platform` for a software job.
  base::Result<managerwire::SoftwareOffer> managerOffer(const base::Context& ctx,
                                                        std::string_view platform) const;

  TransferSlots& slots() { return slots_; }
  const Options& options() const { return options_; }
  const std::string& cache() const { return cache_; }

 private:
  const Options& options_;
  std::string cache_;
  TransferSlots slots_;
};

}  // namespace app
