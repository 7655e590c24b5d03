// The device backup routes (BackupRoutes::recoveryRoute): the backups of one device of a project,
// as another writer left them in the device backup store; listed, deleted, and downloaded only
// once the archive is proven to be the one its record names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/services/api/options.h"
#include "app/services/api/routes.h"
#include "app/services/connector/connector.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/read.h"
#include "core/http/http.h"
#include "core/json/value.h"
#include "core/platform/file.h"
#include "core/platform/root.h"

namespace app {

class RecoveryStore;

inline constexpr char kCodeInvalidScope[] = "invalid_scope";
inline constexpr char kMsgInvalidScope[] = "Progetto/dispositivo non valido";
inline constexpr char kCodeDeviceNotFound[] = "device_not_found";
inline constexpr char kMsgDeviceNotFound[] = "Dispositivo non trovato";
inline constexpr char kCodeInvalidBackupID[] = "invalid_backup_id";
inline constexpr char kMsgInvalidBackupID[] = "Identificatore backup non valido";
inline constexpr char kCodeBackupNotFound[] = "backup_not_found";
inline constexpr char kMsgBackupNotFound[] = "Backup non trovato";
inline constexpr char kCodeBackupRecordInvalid[] = "backup_record_invalid";
inline constexpr char kMsgBackupEntryInvalid[] = "Archivio backup non verificabile";
inline constexpr char kMsgBackupRecordInvalid[] = "Record backup non verificabile";
inline constexpr char kCodeBackupScopeMismatch[] = "backup_scope_mismatch";
inline constexpr char kMsgBackupScopeMismatch[] = "Backup di un altro progetto/dispositivo";
inline constexpr char kCodeBackupIncomplete[] = "backup_incomplete";
inline constexpr char kMsgBackupIncomplete[] = "Backup non completo";
inline constexpr char kCodeBackupIntegrity[] = "backup_integrity_failed";
inline constexpr char kMsgBackupClaimInvalid[] = "Dimensione o hash del backup non validi";
inline constexpr char kMsgBackupMissing[] = "Backup assente o alterato";
inline constexpr char kMsgBackupAltered[] = "Backup alterato";
inline constexpr char kErrArchiveChanged[] = "recovery archive changed while opening";

// The record of backup `id` in `root` when it belongs to the Manager project `identity` and the
// device `profile` (and, with `succeeded`, is complete); else the API error of the first check
// that fails.
base::Result<json::Value> recoveryRow(const platform::Root& root, std::string_view id,
                                      std::string_view identity, std::string_view profile,
                                      bool succeeded);

// The archive of backup `id`, whose record is `record`: opened, proven to be the file examined,
// of the record's size and digest, and positioned at its start. The hash stops when `ctx` ends.
struct verifiedArchive {
  platform::File file;
  int64_t size = 0;
  int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch
};
base::Result<verifiedArchive> verifiedRecoveryArchive(const base::Context& ctx,
                                                      const platform::Root& root,
                                                      std::string_view id,
                                                      const json::Value& record);

// `read`, failing every read with the context's error once `ctx` has ended.
base::ReadFunc recoveryReader(base::ReadFunc read, const base::Context& ctx);

// The writer of a download. Our writers have no per-write deadline of their own, so each write
// goes through as it is and stays bounded by the server's write limit.
class recoveryDownloadWriter : public http::ResponseWriter {
 public:
  explicit recoveryDownloadWriter(http::ResponseWriter& w) : w_(w) {}
  http::Header& header() override { return w_.header(); }
  void WriteHeader(int status) override { w_.WriteHeader(status); }
  base::Status Write(std::string_view data) override { return w_.Write(data); }
  base::Status Flush() override { return w_.Flush(); }
  void Abort() override { w_.Abort(); }
  void ReportFailure(std::string_view cause) override { w_.ReportFailure(cause); }

 private:
  http::ResponseWriter& w_;
};

// The device backup routes.
class BackupRoutes : public Routes {
 public:
  // `hub` is the application's slot of the Connector hub, read on every request.
  BackupRoutes(const Options& options, std::shared_ptr<connectorHub>& hub, RecoveryStore& store)
      : options_(options), hub_(hub), store_(store) {}

  bool Serve(http::ResponseWriter& w, http::Request& r) override { return recoveryRoute(w, r); }
  bool recoveryRoute(http::ResponseWriter& w, http::Request& r);

 private:
  const Options& options_;
  std::shared_ptr<connectorHub>& hub_;
  RecoveryStore& store_;
};

}  // namespace app
