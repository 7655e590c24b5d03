// The Git history of a local project as its Connector exports it in portable form: the export is
// opened (connectorSource::exportHistory), its files read piece by piece and checked, and
// released again on the Connector even when the client has gone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/connector/connector_source.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace app {

// Plain errors.
inline constexpr char kErrInvalidHistoryExport[] = "invalid Connector history export";
inline constexpr char kErrInvalidHistoryFile[] = "invalid Connector history file";
inline constexpr char kErrHistoryManifestMissing[] = "history export manifest missing";
inline constexpr char kErrInvalidHistoryExportChunk[] = "invalid history export chunk";
inline constexpr char kErrHistoryExportChecksum[] = "history export checksum differs";
// An export holds at most this many files.
inline constexpr size_t kMaxHistoryExportFiles = 257;

// A portable history export held open on the Connector.
struct projectHistoryTransfer {
  connectorSource Source;
  std::string ID;
  std::string Token;
  std::vector<fileRecord> Files;  // in the Connector's order

  // The checked bytes of the exported file `name` of `bytes` bytes and SHA-256 `sha256`.
  base::Result<std::string> read(const base::Context& ctx, std::string_view name, int64_t bytes,
                                 std::string_view sha256);
  // Releases the export on the Connector, within a deadline of its own; never fails.
  void close();
};

// Releases `t` when it holds a transfer, once, at the latest when the guard goes.
class historyTransferRelease {
 public:
  explicit historyTransferRelease(std::optional<projectHistoryTransfer>& t) : t_(t) {}
  ~historyTransferRelease() {
    if (t_) t_->close();
  }
  historyTransferRelease(const historyTransferRelease&) = delete;
  historyTransferRelease& operator=(const historyTransferRelease&) = delete;

 private:
  std::optional<projectHistoryTransfer>& t_;
};

}  // namespace app
