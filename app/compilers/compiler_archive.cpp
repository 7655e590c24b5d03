/*
 * Serves the export and import of signed compiler archives, and the list of trusted signers, over
 * HTTP. Each export or import gets its own temporary work folder in the cache folder; the folder
 * and everything in it go away when the request handler returns. Export looks up the compiler's
 * recipe and signs it with the server key. Import checks the signature either against the server's
 * own key or against a key read from the trust file at the moment it is needed. The trust route
 * updates that file under the distribution's mutex, then logs every addition or replacement.
 */
#include "app/compilers/compiler_archive.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "app/services/api/limited_body.h"
#include "app/services/api/reply.h"
#include "app/services/catalogs/compiler_distribution.h"
#include "core/base/hash.h"
#include "core/compilerstore/files.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/signed_archive.h"
#include "core/compilerstore/signing_key.h"
#include "core/http/multipart.h"
#include "core/http/static.h"
#include "core/json/write.h"
#include "core/platform/app.h"
#include "core/platform/atomic_root.h"
#include "core/platform/file.h"
#include "core/platform/record.h"
#include "core/platform/root.h"

namespace app {

namespace {

// The export route is GET /api/toolchains/<digest>/export; the digest is whatever lies between the
// prefix and this suffix.
constexpr std::string_view kExportSuffix = "/export";
constexpr std::string_view kUploadFile = "upload.tar.gz";

// The work folder of one export or import: "compiler-archive-" and a random suffix in the cache
// folder, with an owner-only "payload"; removed with all it holds when the request ends.
class WorkFolder {
 public:
  // The cache folder is created if missing. The unique_ptr exists before the payload folder is
  // made, so a failure at that step still removes the new folder through the destructor.
  static base::Result<std::unique_ptr<WorkFolder>> Make(const std::string& cache) {
    if (auto made = platform::MkdirAll(cache, 0700); !made) {
      return std::unexpected(std::move(made.error()));
    }
    std::string path = cache + "/compiler-archive-XXXXXX";
    // mkdtemp replaces the six X characters in place, so path then holds the real folder name.
    if (::mkdtemp(path.data()) == nullptr) return base::FailSys("work folder " + path, errno);
    auto folder = std::unique_ptr<WorkFolder>(new WorkFolder(path));
    if (::mkdir((path + "/" + std::string(compilerstore::kPayloadFolder)).c_str(), 0700) != 0) {
      return base::FailSys("work folder " + path, errno);
    }
    return folder;
  }
  // Removal goes through the parent root and the last path component; any failure is ignored,
  // since destructors cannot report errors.
  ~WorkFolder() {
    if (auto parent = platform::Root::Open(platform::FolderOf(path_))) {
      (void)parent->RemoveAll(path_.substr(path_.rfind('/') + 1));
    }
  }
  const std::string& path() const { return path_; }

 private:
  explicit WorkFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Converts the file's modification time, seconds plus nanoseconds, into a system_clock time point
// for ServeContent.
std::chrono::system_clock::time_point ModTime(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

// The id comes from the whole text as given, so the same key written with different white space
// gets a different id.
base::Result<compilerKey> compilerPublic(std::string_view text) {
  auto key = compilerstore::publicSigner(text);
  if (!key) return std::unexpected(std::move(key.error()));
  return compilerKey{std::move(*key), compilerstore::KeyId(text)};
}

// A missing file (ENOENT) means no trusted signers; any other read error is returned. The read is
// bounded by kTrustFileBound.
base::Result<std::map<std::string, std::string>> CompilerArchive::compilerTrust() const {
  std::map<std::string, std::string> out;
  auto data = platform::Root::Open(platform_.Paths.Data);
  if (!data) return std::unexpected(std::move(data.error()));
  auto bytes = platform::privateRecord(*data, kTrustFile, kTrustFileBound);
  if (!bytes) {
    if (bytes.error().sys == ENOENT) return out;
    return std::unexpected(std::move(bytes.error()));
  }
  auto list = decodeJSON(*bytes);
  if (!list || !list->IsObject()) return base::Fail(base::Code::kInvalid, kErrTrustCatalog);
  for (const json::Member& m : list->Obj().members()) {
    if (!m.value.IsString()) return base::Fail(base::Code::kInvalid, kErrTrustCatalog);
    auto key = compilerPublic(m.value.Str());
    // Each stored id must equal the id recomputed from its PEM text; an edited or mismatched entry
    // makes the whole list invalid, not just that entry.
    if (!key || key->id != m.Key()) return base::Fail(base::Code::kInvalid, kErrTrustIdentity);
    out.emplace(std::string(m.Key()), std::string(m.value.Str()));
  }
  return out;
}

base::Result<std::string> CompilerArchive::exportCompiler(const base::Context& ctx,
                                                          std::string_view digest,
                                                          const std::string& folder) {
  // Export fails early if the distribution has no recipe for this digest; the signed archive is
  // written inside `folder`.
  auto recipe = distribution_->recipe(ctx, digest);
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  return compilerstore::ExportSigned(ctx, distribution_->store, *recipe, distribution_->signer,
                                     folder);
}

base::Result<json::Value> CompilerArchive::importCompiler(const base::Context& ctx,
                                                          const base::ReadFunc& src,
                                                          const std::string& folder) {
  const compilerDistribution& d = *distribution_;
  return compilerstore::ImportSigned(ctx, d.store, src, folder,
                                     [&](std::string_view id) -> base::Result<std::string> {
                                       if (id == d.signer.id) return d.signer.publicPEM;
                                       auto trust = compilerTrust();
                                       if (!trust) return std::unexpected(std::move(trust.error()));
                                       auto entry = trust->find(std::string(id));
                                       return entry == trust->end() ? std::string() : entry->second;
                                     });
}

bool CompilerArchive::compilerArchiveRoute(http::ResponseWriter& w, http::Request& r) {
  if (distribution_ == nullptr) return false;
  const std::string_view path = r.path;
  // Import and trust both change state, so anything but POST, or a server without project writes,
  // gets 405 while the route still claims the path.
  if (path == kToolchainImportPath || path == kToolchainTrustPath) {
    if (r.method != "POST" || !options_.ProjectWrites) {
      Refuse(w, 405, kCodeMethodNotAllowed, kMsgArchiveMethod);
    } else if (path == kToolchainImportPath) {
      ServeImport(w, r);
    } else {
      ServeTrust(w, r);
    }
    return true;
  }
  const std::string_view prefix = "/api/toolchains/";
  // The size check rejects prefix and suffix overlapping on their shared slash:
  // "/api/toolchains/export" has 22 characters, fewer than 16+7, so it falls through to other
  // routes.
  if (r.method != "GET" || !path.starts_with(prefix) || !path.ends_with(kExportSuffix) ||
      path.size() < prefix.size() + kExportSuffix.size()) {
    return false;
  }
  ServeExport(w, r, path.substr(prefix.size(), path.size() - prefix.size() - kExportSuffix.size()));
  return true;
}

void CompilerArchive::ServeExport(http::ResponseWriter& w, http::Request& r,
                                  std::string_view digest) {
  // The work folder is made before the digest is checked, so even a rejected request briefly
  // creates one.
  auto work = WorkFolder::Make(platform_.Paths.Cache);
  if (!work) return sendError(w, work.error());
  if (!base::IsSha256Hex(digest)) {
    return Refuse(w, 400, kCodeInvalidToolchainDigest, kMsgInvalidToolchainDigest);
  }
  // The archive lies inside the work folder, which is removed when `work` goes out of scope;
  // ServeContent must therefore finish streaming before this function returns.
  auto archive = exportCompiler(r.context, digest, (*work)->path());
  if (!archive) return Refuse(w, 409, kCodeExportFailed, archive.error().message);
  // O_NOFOLLOW refuses a symlink put in place of the archive; `file` below closes the descriptor
  // on every return path.
  const int fd = ::open(archive->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return sendError(w, base::FailSys("open " + *archive, errno).error());
  platform::File file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return sendError(w, base::FailSys("stat " + *archive, errno).error());
  w.header().Set("Content-Type", "application/gzip");
  w.header().Set("Content-Disposition",
                 "attachment; filename=\"vorn-toolchain-" + std::string(digest) + ".tar.gz\"");
  http::ServeContent(w, r, "compiler.tar.gz", ModTime(st), fd, st.st_size);
}

void CompilerArchive::ServeImport(http::ResponseWriter& w, http::Request& r) {
  auto work = WorkFolder::Make(platform_.Paths.Cache);
  if (!work) return sendError(w, work.error());
  // The whole request body is capped at kImportBodyBound (2 GiB), whichever form it takes.
  LimitedBody body(r.body, kImportBodyBound, std::string(http::kBodyTooLarge));
  const std::string content_type(r.header.Get("Content-Type"));
  base::Result<json::Value> imported;
  if (content_type.starts_with("multipart/form-data")) {
    auto form = http::MultipartReader::Open(content_type, &body);
    if (!form) return sendError(w, form.error());
    auto part = form->Next();
    // A missing part, a read error, or a part with no file name all get the same 400.
    if (!part || !*part || (*part)->file_name.empty()) {
      return Refuse(w, 400, kCodeCompilerArchiveRequired, kMsgCompilerArchiveRequired);
    }
    const std::string upload = (*work)->path() + "/" + std::string(kUploadFile);
    // O_EXCL with mode 0600 creates a new owner-only file in the fresh work folder, never an
    // existing one.
    const int fd = ::open(upload.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return sendError(w, base::FailSys("create " + upload, errno).error());
    platform::File file(fd);
    auto copied =
        compilerstore::copyContext(r.context, platform::FileWriter(fd),
                                   [&form](char* p, size_t n) { return form->Read(p, n); });
    if (!copied) return Refuse(w, 400, kCodeOneArchiveRequired, copied.error().message);
    // A second part, or an error while looking for one, is refused, so the archive must be the
    // form's only part.
    auto next = form->Next();
    if (!next || *next) return Refuse(w, 400, kCodeOneArchiveRequired, kErrOneArchive);
    // The copy left the offset at the end; without rewinding, the import would read nothing.
    if (::lseek(fd, 0, SEEK_SET) != 0)
      return sendError(w, base::FailSys("seek " + upload, errno).error());
    imported = importCompiler(r.context, platform::FileReader(fd), (*work)->path());
  } else {
    // A non-multipart body is streamed to the import as it arrives, with no copy on disk.
    imported = importCompiler(
        r.context, [&body](char* p, size_t n) { return body.Read(p, n); }, (*work)->path());
  }
  if (!imported) return Refuse(w, 400, kCodeImportFailed, imported.error().message);
  // A successful import answers 201 with the compiler's descriptor under "toolchain".
  json::Value reply = json::Value::NewObject(1);
  reply.Obj().Set("toolchain", std::move(*imported));
  sendJSON(w, 201, reply);
}

void CompilerArchive::ServeTrust(http::ResponseWriter& w, http::Request& r) {
  auto body = decodeRequest(r, kTrustBodyBound);
  if (!body) return sendError(w, body.error());
  std::string_view text;
  // Only an object or null body is accepted; an absent or null publicKey leaves the text empty,
  // and it goes to compilerPublic as such.
  if (body->IsObject()) {
    if (const json::Value* v = body->Obj().Find("publicKey"); v != nullptr && !v->IsNull()) {
      if (!v->IsString()) return sendError(w, InvalidJSON());
      text = v->Str();
    }
  } else if (!body->IsNull()) {
    return sendError(w, InvalidJSON());
  }
  auto key = compilerPublic(text);
  if (!key) return Refuse(w, 400, kCodeInvalidPublicKey, key.error().message);
  bool replaced = false;
  {
    // The lock covers the whole read, merge and write of the trust file, so concurrent trust
    // requests cannot overwrite each other's additions.
    std::lock_guard lock(distribution_->mu);
    auto trust = compilerTrust();
    if (!trust) return sendError(w, trust.error());
    replaced = trust->contains(key->id);
    json::Value list = json::Value::NewObject(trust->size() + 1);
    for (const auto& [id, pem] : *trust) list.Obj().Set(id, json::Value::String(pem));
    // Set on an id that is already present replaces its PEM, which is the "replaced" case logged
    // below.
    list.Obj().Set(key->id, json::Value::String(text));
    auto data = platform::Root::Open(platform_.Paths.Data);
    if (!data) return sendError(w, data.error());
    // The new list is written atomically, so a failed write leaves the previous trust file in
    // place.
    if (auto s = platform::atomicRootJSON(*data, kTrustFile, list); !s) {
      return sendError(w, s.error());
    }
  }
  // Trust lets foreign compilers in: every change leaves a trace.
  platform_.Log.Info("compiler signer trusted",
                     {{"keyId", key->id}, {"change", replaced ? "replaced" : "added"}});
  json::Value reply = json::Value::NewObject(1);
  reply.Obj().Set("keyId", json::Value::String(key->id));
  sendJSON(w, 200, reply);
}

}  // namespace app
