/*
 * Serves the Connector installer list and downloads below kInstallersPath, from either the online
 * signed catalog or the offline release folder. desktopInstallerRoute picks the online source only
 * when a feed is configured and there is no release folder or no key file in it. Both sources hand
 * out links naming platform, version and digest. A download must match the current descriptor
 * exactly, holds a transfer slot from ManagerReleases, and is served only once its size and
 * SHA-256 match.
 */
#include "app/releases/installer_routes.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/devices/manager_releases.h"
#include "core/base/hash.h"
#include "core/base/text.h"
#include "core/distribution/distribution.h"
#include "core/http/static.h"
#include "core/json/write.h"
#include "core/platform/record.h"

namespace app {
namespace {

// List order follows this array, and offline downloads must name one of these platforms.
constexpr std::array<std::string_view, 5> kPlatforms = {"windows-amd64", "windows-arm64",
                                                        "linux-amd64", "linux-arm64", "linux-arm"};
// Relative to both the release folder and the feed. Each platform's latest.json and artifact sit
// below it, and the online catalog.json sits at its top.
constexpr std::string_view kFolder = "desktop-installers/connector/";
constexpr auto kCatalogTime = std::chrono::seconds(60);

bool KnownPlatform(std::string_view p) {
  return std::find(kPlatforms.begin(), kPlatforms.end(), p) != kPlatforms.end();
}

// Writes configured and the installers, each with a downloadUrl. Adds keyFingerprint only when
// configured and source only when non-empty. For example, windows-amd64 version 2.1.0 gets
// "<kInstallersPath>/windows-amd64/2.1.0/<sha256>/download".
void SendList(http::ResponseWriter& w, const std::vector<desktoprelease::DesktopInstaller>& list,
              bool configured, std::string_view fingerprint, std::string_view source) {
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  out.BeginObject();
  out.FieldBool("configured", configured);
  out.Key("installers");
  out.BeginArray();
  for (const auto& d : list) {
    out.BeginObject();
    d.WriteFields(out);
    out.Field("downloadUrl", std::string(kInstallersPath) + "/" + d.platform + "/" + d.version +
                                 "/" + d.sha256 + "/download");
    out.EndObject();
  }
  out.EndArray();
  if (configured) out.Field("keyFingerprint", fingerprint);
  if (!source.empty()) out.Field("source", source);
  out.EndObject();
  SendWritten(w, 200, out, text);
}

void InstallerHeaders(http::ResponseWriter& w, const desktoprelease::DesktopInstaller& d) {
  w.header().Set("Content-Type", "application/octet-stream");
  w.header().Set("Content-Disposition", "attachment; filename=\"" + d.artifact + "\"");
  // The attachment name comes from the descriptor's artifact, and the descriptor's digest goes out
  // in a header.
  w.header().Set("X-Vorn-Artifact-Sha256", d.sha256);
}

// The download path's parts after the list path and "/": platform, version, digest, "download".
bool Selection(std::string_view path, std::vector<std::string_view>& parts) {
  // The caller has already checked that a '/' follows kInstallersPath, so the substr start is in
  // range.
  parts = base::Split(path.substr(kInstallersPath.size() + 1), '/');
  return parts.size() == 4 && base::IsSha256Hex(parts[2]) && parts[3] == "download";
}

// Joins the seconds and nanoseconds of the file's modification time into one system clock time for
// ServeContent.
std::chrono::system_clock::time_point ModTime(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

}  // namespace

bool InstallerRoutes::desktopInstallerRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  const bool list = path == kInstallersPath;
  // Claims the list path itself or anything below it after a '/'. A path like
  // "/api/desktop-installers/connectorX" returns false and is left to other routes.
  if (!list && !(path.starts_with(kInstallersPath) && path.size() > kInstallersPath.size() &&
                 path[kInstallersPath.size()] == '/')) {
    return false;
  }
  // HEAD is allowed here, unlike the release routes.
  if (r.method != "GET" && r.method != "HEAD") {
    RefuseMethod(w);
    return true;
  }
  const bool no_folder_key = [&] {
    if (options_.ReleaseRoot.empty()) return true;
    struct stat st;
    // Any lstat failure other than ENOENT counts as a key being present, which keeps the folder as
    // the source. Because lstat is used, a link at that name also counts as present.
    return ::lstat((options_.ReleaseRoot + "/" + kReleaseKeyFile).c_str(), &st) != 0 &&
           errno == ENOENT;
  }();
  // A folder key takes precedence over a configured feed.
  if (!options_.PublicReleaseFeed.empty() && no_folder_key) {
    onlineDesktopInstaller(w, r, kInstallersPath);
    return true;
  }
  offline(w, r, list);
  return true;
}

base::Result<desktoprelease::DesktopInstaller> InstallerRoutes::installerRecord(
    const platform::Root& root, std::string_view platform, std::string_view pem) const {
  auto bytes =
      platform::privateRecord(root, std::string(kFolder) + std::string(platform) + "/latest.json",
                              static_cast<int64_t>(desktoprelease::kMaxSignedBytes));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto d = desktoprelease::VerifyDesktopInstaller(*bytes, pem);
  // A bad signature, another component, or a descriptor for a platform other than its folder's all
  // fail the same way.
  if (!d || d->component != "connector" || d->platform != platform) {
    return base::Fail(base::Code::kInvalid, kErrInstallerScope);
  }
  // Returning the named error lets callers skip unapproved installers instead of failing on them.
  if (!d->productionApproved && !options_.EngineeringInstallers) {
    return std::unexpected(updates::NotProductionApproved());
  }
  return d;
}

void InstallerRoutes::offline(http::ResponseWriter& w, http::Request& r, bool list) {
  // List requests still answer 200, with configured false and no installers. Downloads answer 404.
  const auto unconfigured = [&] {
    if (list) return SendList(w, {}, false, "", "");
    Refuse(w, 404, kCodeInstallerNotAvailable, kMsgInstallerNotConfigured);
  };
  if (options_.ReleaseRoot.empty()) return unconfigured();
  auto root = platform::Root::Open(options_.ReleaseRoot);
  if (!root) {
    // A missing root or key means unconfigured; any other failure is a 409.
    if (Missing(root.error())) return unconfigured();
    return Refuse(w, 409, kCodeInstallerSourceInvalid, kMsgInstallerSourceInvalid);
  }
  auto key = releasePublicKey(*root);
  if (!key) {
    if (Missing(key.error())) return unconfigured();
    return Refuse(w, 409, kCodeInstallerKeyInvalid, kMsgInstallerKeyInvalid);
  }
  // Platforms whose descriptor is missing or unapproved are left out of the list and answer 404 on
  // download.
  const auto skipped = [](const base::Error& e) {
    return Missing(e) || e.As<desktoprelease::ErrNotProductionApproved>() != nullptr;
  };
  if (list) {
    std::vector<desktoprelease::DesktopInstaller> found;
    for (std::string_view platform : kPlatforms) {
      auto d = installerRecord(*root, platform, key->pem);
      if (!d && skipped(d.error())) continue;
      // Any other failure refuses the whole list rather than sending part of it.
      if (!d) return Refuse(w, 409, kCodeInstallerMetadataInvalid, kMsgInstallerCatalogInvalid);
      found.push_back(std::move(*d));
    }
    // A folder key below 3072 bits verifies no descriptor and has no fingerprint.
    auto fingerprint = desktoprelease::Fingerprint(key->pem);
    return SendList(w, found, true, fingerprint ? *fingerprint : "", "");
  }
  std::vector<std::string_view> parts;
  // Selection runs first, so parts[0] exists before KnownPlatform reads it.
  if (!Selection(r.path, parts) || !KnownPlatform(parts[0])) {
    return Refuse(w, 400, kCodeInstallerSelectionInvalid, kMsgInstallerSelectionInvalid);
  }
  auto d = installerRecord(*root, parts[0], key->pem);
  if (!d && skipped(d.error())) {
    return Refuse(w, 404, kCodeInstallerNotAvailable, kMsgInstallerNotAvailable);
  }
  if (!d) return Refuse(w, 409, kCodeInstallerMetadataInvalid, kMsgInstallerInvalid);
  // The link's version and digest must equal the current descriptor's. An older link gets 409 so
  // that the client refreshes its list.
  if (parts[1] != d->version || parts[2] != d->sha256) {
    return Refuse(w, 409, kCodeInstallerSelectionChanged, kMsgInstallerSelectionChanged);
  }
  auto t = beginTransfer(w, r, releases_.slots());
  // Without a transfer the route ends here. The rest uses the transfer's request and context.
  if (!t) return;
  const http::Request& transfer = t->request;
  struct stat examined;
  // Opens the artifact expecting exactly d->bytes, with API failures for a missing or a changed
  // file. It also fills examined, which supplies the modification time.
  auto file =
      openExamined(*root, std::string(kFolder) + std::string(parts[0]) + "/" + d->artifact,
                   d->bytes, APIFailure(409, kCodeInstallerFileInvalid, kMsgInstallerFileMissing),
                   APIFailure(409, kCodeInstallerFileInvalid, kMsgInstallerFileChanged), &examined);
  if (!file) {
    // API failures are sent as they are; other errors become a generic 409.
    if (AsAPIError(file.error()) != nullptr) return sendError(w, file.error());
    return Refuse(w, 409, kCodeInstallerFileInvalid, kMsgInstallerFileUnavailable);
  }
  // Hashes exactly d->bytes from the same open file that is then served.
  auto digest = hashExactly(transfer.context, file->fd(), d->bytes);
  if (!digest || base::Hex(std::span(reinterpret_cast<const uint8_t*>(digest->data()),
                                     digest->size())) != d->sha256) {
    return Refuse(w, 409, kCodeInstallerChecksumInvalid, kMsgInstallerChecksumInvalid);
  }
  InstallerHeaders(w, *d);
  // ServeContent answers HEAD, ranges and conditional requests from the open file, limited to the
  // descriptor's size.
  http::ServeContent(w, transfer, d->artifact, ModTime(examined), file->fd(), d->bytes);
}

void InstallerRoutes::onlineDesktopInstaller(http::ResponseWriter& w, http::Request& r,
                                             std::string_view list) {
  const http::Client* client = options_.ReleaseHTTPClient ? &*options_.ReleaseHTTPClient : nullptr;
  // The catalog read is bounded by kCatalogTime and kMaxSignedBytes, and any failure answers 503.
  auto bytes = distribution::Read(r.context.WithTimeout(kCatalogTime), client,
                                  options_.PublicReleaseFeed, std::string(kFolder) + "catalog.json",
                                  static_cast<int64_t>(desktoprelease::kMaxSignedBytes));
  if (!bytes) {
    return Refuse(w, 503, kCodeInstallerSourceUnreachable, kMsgInstallerSourceUnreachable);
  }
  const std::string pem(options_.ReleaseKeyPEM());
  auto catalog = desktoprelease::VerifyCatalog(*bytes, pem, "connector");
  if (!catalog) {
    return Refuse(w, 409, kCodeInstallerMetadataInvalid, kMsgOnlineCatalogInvalid);
  }
  std::vector<desktoprelease::DesktopInstaller> offers;
  for (auto& d : catalog->installers) {
    // Unapproved installers are dropped unless engineering installers are allowed. The offers are
    // moved out of the catalog.
    if (d.productionApproved || options_.EngineeringInstallers) offers.push_back(std::move(d));
  }
  // The list path is passed in because this one method serves both the list and the downloads.
  if (r.path == list) {
    auto fingerprint = desktoprelease::Fingerprint(pem);
    return SendList(w, offers, true, fingerprint ? *fingerprint : "", options_.PublicReleaseFeed);
  }
  std::vector<std::string_view> parts;
  // Only the link's shape is checked here; the platform is checked by matching an offer.
  if (!Selection(r.path, parts)) {
    return Refuse(w, 400, kCodeInstallerSelectionInvalid, kMsgInstallerSelectionInvalid);
  }
  const desktoprelease::DesktopInstaller* chosen = nullptr;
  for (const auto& d : offers) {
    // Platform, version and digest must all match one offer. An unapproved or replaced installer
    // gets 409 with kMsgOnlineSelectionChanged.
    if (d.platform == parts[0] && d.version == parts[1] && d.sha256 == parts[2]) {
      chosen = &d;
      break;
    }
  }
  if (chosen == nullptr) {
    return Refuse(w, 409, kCodeInstallerSelectionChanged, kMsgOnlineSelectionChanged);
  }
  auto t = beginTransfer(w, r, releases_.slots());
  if (!t) return;
  const http::Request& transfer = t->request;
  auto body = distribution::Open(transfer.context, client, options_.PublicReleaseFeed,
                                 std::string(kFolder) + chosen->platform + "/" + chosen->artifact);
  if (!body) {
    return Refuse(w, 503, kCodeInstallerSourceUnreachable, kMsgInstallerDownloadUnreachable);
  }
  // Closes the feed response on every return from here on.
  struct Close {
    http::ClientResponse* r;
    ~Close() { r->Close(); }
  } close{body->get()};
  // Copies at most chosen->bytes into a temporary in the release cache. The result reports whether
  // the full size arrived and the digest of what was copied.
  auto fetched = copyToTemporary(**body, releases_.cache(), ".installer-", chosen->bytes);
  if (!fetched) return sendError(w, fetched.error());
  // A short body or a different digest gives 409, and so does a body one byte longer.
  if (!fetched->complete ||
      base::Hex(std::span(reinterpret_cast<const uint8_t*>(fetched->digest.data()),
                          fetched->digest.size())) != chosen->sha256) {
    return Refuse(w, 409, kCodeInstallerChecksumInvalid, kMsgOnlineChecksumInvalid);
  }
  InstallerHeaders(w, *chosen);
  // Served from the temporary copy, with no modification time.
  http::ServeContent(w, transfer, chosen->artifact, {}, fetched->file.fd(), chosen->bytes);
}

}  // namespace app
