// Signed compiler archives between servers: export of an original compiler signed with the
// server's key, import of one signed by the server itself or by a trusted signer, and the list of
// trusted signers ("compiler-trust.json" in the data folder: key id -> PEM text as submitted).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/base/spki.h"
#include "core/http/http.h"
#include "core/json/value.h"

namespace platform {
class App;
}

namespace app {

struct compilerDistribution;

inline constexpr std::string_view kToolchainImportPath = "/api/toolchains/import";
inline constexpr std::string_view kToolchainTrustPath = "/api/toolchains/trust";
inline constexpr std::string_view kTrustFile = "compiler-trust.json";
inline constexpr int64_t kTrustFileBound = 1 << 20;
inline constexpr int64_t kTrustBodyBound = 32768;
inline constexpr int64_t kImportBodyBound = int64_t{2} << 30;

inline constexpr char kErrTrustCatalog[] = "compiler trust catalog invalid";
inline constexpr char kErrTrustIdentity[] = "stored compiler trust identity invalid";
inline constexpr char kErrOneArchive[] = "exactly one compiler archive required";

// Codes and messages of the route.
inline constexpr char kMsgArchiveMethod[] = "Operazione non consentita";
inline constexpr char kCodeInvalidToolchainDigest[] = "invalid_toolchain_digest";
inline constexpr char kMsgInvalidToolchainDigest[] = "Digest compilatore non valido";
inline constexpr char kCodeExportFailed[] = "toolchain_export_failed";
inline constexpr char kCodeCompilerArchiveRequired[] = "archive_required";
inline constexpr char kMsgCompilerArchiveRequired[] = "Selezionare un archivio compilatore";
inline constexpr char kCodeOneArchiveRequired[] = "one_archive_required";
inline constexpr char kCodeImportFailed[] = "toolchain_import_failed";
inline constexpr char kCodeInvalidPublicKey[] = "invalid_public_key";

// A compiler signer's public key and its key id.
struct compilerKey {
  base::PublicKey key;
  std::string id;
};
// The key of `text` (at most 32 KiB, one PEM Ed25519 public key, only white space after it); its
// id is taken over the whole text as given.
base::Result<compilerKey> compilerPublic(std::string_view text);

class CompilerArchive : public Routes {
 public:
  // `distribution` is null while compiler distribution is off: nothing is served then.
  CompilerArchive(const Options& options, platform::App& platform,
                  compilerDistribution* distribution)
      : options_(options), platform_(platform), distribution_(distribution) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override {
    return compilerArchiveRoute(w, r);
  }
  bool compilerArchiveRoute(http::ResponseWriter& w, http::Request& r);

  // The trusted signers: key id -> PEM text; a missing list is empty.
  base::Result<std::map<std::string, std::string>> compilerTrust() const;
  // Writes the signed archive of compiler `digest` in the work folder `folder`; its path.
  base::Result<std::string> exportCompiler(const base::Context& ctx, std::string_view digest,
                                           const std::string& folder);
  // Imports the signed archive `src` through the work folder `folder`; its "toolchain.json".
  base::Result<json::Value> importCompiler(const base::Context& ctx, const base::ReadFunc& src,
                                           const std::string& folder);

 private:
  void ServeExport(http::ResponseWriter& w, http::Request& r, std::string_view digest);
  void ServeImport(http::ResponseWriter& w, http::Request& r);
  void ServeTrust(http::ResponseWriter& w, http::Request& r);

  const Options& options_;
  platform::App& platform_;
  compilerDistribution* distribution_;
};

}  // namespace app
