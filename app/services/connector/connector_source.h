// A local project as its Connector agent holds it: snapshot reads, the agent's compiler catalog,
// and the transaction that writes changed files and metadata back (begin, chunks, commit, read).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/connector/connector.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace app {

// Plain errors of the protocol.
inline constexpr char kErrInvalidSnapshot[] = "invalid Connector source snapshot";
inline constexpr char kErrInvalidTransaction[] = "invalid Connector transaction";
inline constexpr char kErrTransferInputChanged[] = "project transfer input changed";
// A compiler catalog that cannot be checked, the agent's or the server's own.
inline constexpr char kCodeToolchainCatalogInvalid[] = "toolchain_catalog_invalid";
inline constexpr char kMsgToolchainCatalogInvalid[] = "Catalogo compilatori non verificabile";
inline constexpr char kMsgConnectorCatalogInvalid[] =
    "Catalogo compilatori del Connector non verificabile";
// File content carried by one "projects.writeChunk".
inline constexpr size_t kChunkBytes = 262144;

struct projectHistoryTransfer;

// One file of a project as the agent lists it.
struct fileRecord {
  std::string Name;
  int64_t Bytes = 0;
  std::string SHA256;  // lower-case hexadecimal
};

// Metadata documents by name, each held as its JSON text, or null.
using ProjectMetadata = std::map<std::string, std::optional<std::string>>;

// The agent's view of one project.
struct projectSnapshot {
  std::string Path;
  std::string Version;  // 64 lower-case hexadecimal characters
  ProjectMetadata Metadata;
  std::vector<fileRecord> Files;
  std::string HistoryBackend;
};

// Whether the agent's snapshot of a project with `metadata` and `files` comes back whole in one
// link message, the documents carried as JSON text; one that cannot must not be written at all.
// The metadata text named `written` (none when empty), if any, was written by jsonBytes: compact
// JSON of valid UTF-8 that holds no control character and no line separator unescaped, so that
// only its quotes, backslashes and HTML characters grow when it is escaped, and only they are
// counted.
bool snapshotFits(const ProjectMetadata& metadata, const std::vector<fileRecord>& files,
                  std::string_view written = {});
// The refusal of a project whose snapshot would not fit.
inline constexpr char kCodeProjectTooLarge[] = "project_too_large";
inline constexpr char kMsgProjectTooLarge[] =
    "Progetto troppo grande per il Connector: il documento deve restare sotto i 32 MiB";

// The snapshot a reply carries; metadata texts are taken over as they stand.
base::Result<projectSnapshot> decodeProjectSnapshot(const json::Value& reply);
// The same read from the bytes of the reply's result as the link reads them (a reader of the
// reply, rpc::ResultReader): each metadata text unescaped once, straight into the snapshot. A
// result that is no JSON fails; what decodeProjectSnapshot gives for it goes to `out`. `in_place`:
// as for json::UncheckedMembers.
base::Status readProjectSnapshot(std::string_view result, bool in_place,
                                 std::optional<base::Result<projectSnapshot>>& out);
// The JSON object of a file record: {"name", "bytes", "sha256"}.
json::Value FileRecordJSON(const fileRecord& f);

// The agent's compilers.
struct ToolchainCatalog {
  json::Value Toolchains;  // an array of objects
  std::string HostPlatform;
};

// One Connector session's project operations; it holds no state of its own.
class connectorSource {
 public:
  connectorSource(std::shared_ptr<connectorHub> hub, connectorSession session)
      : hub_(std::move(hub)), session_(std::move(session)) {}

  // Runs an operation that answers with a snapshot, and checks the snapshot.
  base::Result<projectSnapshot> snapshot(const base::Context& ctx, std::string_view operation,
                                         const json::Value& payload);
  // "compiler.toolchains"; 409 "toolchain_catalog_invalid" for an answer without a list.
  base::Result<ToolchainCatalog> compilerCatalog(const base::Context& ctx);

  // Gives a file's content when its turn comes: a view of the caller's own bytes, or of
  // `buffer` once filled; the view need only last until the next file is asked for.
  using Loader =
      std::function<base::Result<std::string_view>(const fileRecord& file, std::string& buffer)>;
  // Writes `files` (loaded one at a time) and `metadata` as one transaction based on `base`,
  // then reads the project again. `historySource`, when given, is sent even when empty.
  base::Result<projectSnapshot> commitFiles(const base::Context& ctx, std::string_view projectID,
                                            const ProjectMetadata& metadata, const Loader& loader,
                                            const projectSnapshot& base,
                                            const std::vector<fileRecord>& files,
                                            const std::optional<std::string>& historySource);
  // commitFiles of whole contents by file name, without history source.
  base::Result<projectSnapshot> commit(const base::Context& ctx, std::string_view projectID,
                                       const ProjectMetadata& metadata,
                                       const std::map<std::string, std::string>& contents,
                                       const projectSnapshot& base);

  // The whole content of the project file `name` that `snapshot` lists, read in chunks and
  // checked against its record (app/services/projects/media_catalog.cpp); 404 "media_not_found"
  // when the snapshot does not list it usably.
  base::Result<std::string> file(const base::Context& ctx, std::string_view projectID,
                                 std::string_view name, const projectSnapshot& snapshot);

  // The project's Git history exported in portable form and held open on the agent
  // (app/projects/history_transfer.cpp); none when the project has no Git history or nothing to
  // export.
  base::Result<std::optional<projectHistoryTransfer>> exportHistory(
      const base::Context& ctx, std::string_view projectID, const projectSnapshot& snapshot);

  // Any operation of the session, its reply as the agent sent it.
  base::Result<json::Value> call(const base::Context& ctx, std::string_view operation,
                                 const json::Value& payload);

  // The same with a payload that is one record, written by `payload` in the order of its fields.
  base::Result<json::Value> call(const base::Context& ctx, std::string_view operation,
                                 const json::WriteFunc& payload);
  // The same with records among the payload's members (connectorHub::call).
  base::Result<json::Value> call(const base::Context& ctx, std::string_view operation,
                                 const json::Value& tree,
                                 std::span<const json::WrittenMember> records);

  const connectorSession& session() const { return session_; }

 private:
  // commitFiles; `verify` checks each loaded file against its record before sending it, for
  // contents that may have changed since the records were made.
  base::Result<projectSnapshot> commitLoaded(const base::Context& ctx, std::string_view projectID,
                                             const ProjectMetadata& metadata, const Loader& loader,
                                             const projectSnapshot& base,
                                             const std::vector<fileRecord>& files,
                                             const std::optional<std::string>& historySource,
                                             bool verify);

  std::shared_ptr<connectorHub> hub_;
  connectorSession session_;
};

}  // namespace app
