/*
 * Serves signed application releases: the signing key, a component and platform's latest record,
 * and its zip archive. These come from the release folder or, for the Manager platforms
 * ManagerReleases assigns to the online feed, from the feed. applicationUpdateRoute claims two
 * path families and reduces both to one rest path for answer. answer tries the online cases first,
 * then the folder. There the record's signature is checked, and an archive is served only once its
 * size, digest and the signature over that digest all match.
 */
#include "app/releases/release_routes.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/devices/manager_releases.h"
#include "core/base/pattern.h"
#include "core/base/text.h"
#include "core/http/static.h"
#include "core/json/write.h"
#include "core/updates/envelope.h"

namespace app {
namespace {

constexpr std::string_view kUpdatesPrefix = "/api/application-updates/";
constexpr std::string_view kReleasesPrefix = "/api/application-releases/";
constexpr std::string_view kManagerReleasesPrefix = "/api/application-releases/runtime-manager/";

// Requires a leading letter or digit, then letters, digits, '_', '.' or '-', ending in ".zip". No
// slash or leading dot can pass, and "x.tar" fails.
const RE2& ArchiveName() {
  static const RE2& re = base::MustCompile(R"(^[A-Za-z0-9][A-Za-z0-9_.-]*\.zip$)");
  return re;
}

void SendKey(http::ResponseWriter& w, std::string_view pem) {
  std::string text;
  json::Writer out(text, json::WriteOptions{.escape_html = true});
  out.BeginObject();
  out.Field("publicKey", pem);
  out.EndObject();
  SendWritten(w, 200, out, text);
}

std::chrono::system_clock::time_point ModTime(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

}  // namespace

bool ReleaseRoutes::applicationUpdateRoute(http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  std::string rest;
  if (path.starts_with(kUpdatesPrefix)) {
    rest = path.substr(kUpdatesPrefix.size());
  } else if (path.starts_with(kManagerReleasesPrefix)) {
    const std::vector<std::string_view> parts =
        base::Split(path.substr(kManagerReleasesPrefix.size()), '/');
    // Only the artifact form is claimed here. For example,
    // "runtime-manager/linux-arm64/artifacts/x.zip" becomes rest
    // "runtime-manager/linux-arm64/artifacts/x.zip", while ".../linux-arm64/latest" returns false.
    if (parts.size() != 3 || parts[1] != "artifacts") return false;
    rest = "runtime-manager/" + std::string(path.substr(kManagerReleasesPrefix.size()));
  } else {
    return false;
  }
  // GET only, so HEAD is refused too.
  if (r.method != "GET") {
    RefuseMethod(w);
    return true;
  }
  answer(w, r, rest);
  return true;
}

void ReleaseRoutes::answer(http::ResponseWriter& w, http::Request& r, std::string_view rest) {
  const std::vector<std::string_view> parts = base::Split(rest, '/');
  if (!options_.PublicReleaseFeed.empty()) {
    // Same rule as the installer routes: the folder key counts as present unless lstat fails with
    // ENOENT.
    const bool no_folder_key = [&] {
      if (options_.ReleaseRoot.empty()) return true;
      struct stat st;
      return ::lstat((options_.ReleaseRoot + "/" + kReleaseKeyFile).c_str(), &st) != 0 &&
             errno == ENOENT;
    }();
    // Without a folder key, the key is the configured PEM. It is refused unless it parses and has
    // at least kStrongKeyBits.
    if (rest == "signing-key" && no_folder_key) {
      const std::string pem(options_.ReleaseKeyPEM());
      auto key = updates::PublicKey(pem);
      if (!key || key->Bits() < updates::kStrongKeyBits) {
        return Refuse(w, 409, kCodeUpdateKeyInvalid, kMsgUpdateKeyInvalid);
      }
      return SendKey(w, pem);
    }
    static const RE2& device = base::MustCompile("^(linux-(amd64|arm64|arm)|windows-amd64)$");
    // Manager platforms go online only where onlineManagerFeed says so. Every other request falls
    // through to the folder.
    if ((parts.size() == 3 || parts.size() == 4) && parts[0] == "runtime-manager" &&
        RE2::FullMatch(parts[1], device) && releases_.onlineManagerFeed(parts[1])) {
      if (parts.size() == 3 && parts[2] == "latest") {
        // The latest record also takes a transfer slot while the offer is fetched. Without a slot,
        // the handler returns without writing.
        auto held = releases_.slots().Acquire(r.context);
        if (!held) return;
        auto offer = releases_.onlineManagerOffer(r.context, parts[1]);
        if (!offer) return sendError(w, offer.error());
        // The signed envelope is written unchanged.
        w.header().Set("Content-Type", "application/json");
        w.WriteHeader(200);
        (void)w.Write(offer->offer.envelope);
        return;
      }
      if (parts.size() == 4 && parts[2] == "artifacts" && RE2::FullMatch(parts[3], ArchiveName())) {
        auto t = beginTransfer(w, r, releases_.slots());
        if (t) releases_.onlineManagerArtifact(w, t->request, parts[1], parts[3]);
        return;
      }
    }
  }
  if (options_.ReleaseRoot.empty()) {
    return Refuse(w, 404, kCodeUpdateNotAvailable, kMsgUpdateNotConfigured);
  }
  auto root = platform::Root::Open(options_.ReleaseRoot);
  // Any failure to open the folder is a 404 here, where the installer routes answer 409.
  if (!root) return Refuse(w, 404, kCodeUpdateNotAvailable, kMsgUpdateSourceMissing);
  auto key = releasePublicKey(*root);
  if (!key) {
    if (Missing(key.error())) {
      return Refuse(w, 404, kCodeUpdateNotAvailable, kMsgUpdateNotConfigured);
    }
    return Refuse(w, 409, kCodeUpdateKeyInvalid, kMsgUpdateKeyInvalid);
  }
  if (rest == "signing-key") return SendKey(w, key->pem);
  static const RE2& component = base::MustCompile("^(connector|runtime|runtime-manager)$");
  static const RE2& platform = base::MustCompile("^(linux|windows|darwin)-(amd64|arm64|arm)$");
  // Scope is checked before the name, so a request with both a bad platform and a bad name reports
  // the scope.
  if ((parts.size() != 3 && parts.size() != 4) || !RE2::FullMatch(parts[0], component) ||
      !RE2::FullMatch(parts[1], platform)) {
    return Refuse(w, 400, kCodeUpdateScopeInvalid, kMsgUpdateScopeInvalid);
  }
  if ((parts.size() == 3 && parts[2] != "latest") ||
      (parts.size() == 4 &&
       (parts[2] != "artifacts" || !RE2::FullMatch(parts[3], ArchiveName())))) {
    return Refuse(w, 400, kCodeUpdateNameInvalid, kMsgUpdateNameInvalid);
  }
  // For example "connector/windows-amd64", the folder that holds latest.json and the archive.
  const std::string prefix = std::string(parts[0]) + "/" + std::string(parts[1]);
  auto release = signedApplicationRelease(*root, prefix, parts[0], parts[1], key->key);
  if (!release) {
    // A missing record is 404. Any other failure, such as a signature by another key, is 409.
    if (Missing(release.error())) {
      return Refuse(w, 404, kCodeUpdateNotAvailable, kMsgNoSignedUpdate);
    }
    return Refuse(w, 409, kCodeUpdateUnsigned, kMsgUpdateUnsigned);
  }
  if (parts.size() == 3) {
    w.header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(release->bytes);
    return;
  }
  const updates::Release& record = release->record;
  // A valid archive name that is not the record's artifact is 404.
  if (parts[3] != record.artifact) {
    return Refuse(w, 404, kCodeUpdateNotAvailable, kMsgReleaseNotPublished);
  }
  auto t = beginTransfer(w, r, releases_.slots());
  if (!t) return;
  const http::Request& transfer = t->request;
  struct stat examined;
  // Expects exactly the signed size. A different size gives kCodeUpdateSizeInvalid, and
  // openExamined's other check gives kCodeUpdateFileInvalid.
  auto file =
      openExamined(*root, prefix + "/" + record.artifact, record.info.size,
                   APIFailure(409, kCodeUpdateSizeInvalid, kMsgUpdateSizeInvalid),
                   APIFailure(409, kCodeUpdateFileInvalid, kMsgUpdateFileInvalid), &examined);
  if (!file) {
    if (AsAPIError(file.error()) != nullptr) return sendError(w, file.error());
    return Refuse(w, 404, kCodeUpdateNotAvailable, kMsgReleaseUnavailable);
  }
  auto digest = hashExactly(transfer.context, file->fd(), record.info.size);
  // Hashes exactly the signed size, then requires the record's digest and a valid signature over
  // that digest by the folder key.
  if (!digest || *digest != record.info.sha256 ||
      !base::VerifyRSASHA256Digest(key->key, *digest, record.info.signature)) {
    return Refuse(w, 409, kCodeUpdateChecksumInvalid, kMsgUpdateChecksumInvalid);
  }
  w.header().Set("Content-Type", "application/zip");
  // ServeContent answers ranges and conditional requests from the open file, using its
  // modification time.
  http::ServeContent(w, transfer, record.artifact, ModTime(examined), file->fd(), record.info.size);
}

}  // namespace app
