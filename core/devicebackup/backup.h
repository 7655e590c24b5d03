// Device backups as their store holds them: one folder per backup, named by its identifier, with
// a JSON record and one archive. What the server reads from a record, the rows it lists, and the
// proof that an archive is the one its record names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/read.h"
#include "core/json/value.h"

namespace devicebackup {

inline constexpr std::string_view kRecordName = "record.json";
inline constexpr std::string_view kArchiveName = "backup.vornrecovery";
inline constexpr std::string_view kArchiveExtension = ".vornrecovery";
inline constexpr int64_t kMaxRecordBytes = 65536;
inline constexpr int64_t kMinArchiveBytes = 73;
inline constexpr int64_t kMaxArchiveBytes = 8589934592;
// The error a listed backup shows when a restart cut it off while running.
inline constexpr std::string_view kInterrupted =
    "Ostrel riavviato durante il backup; nessuna copia completa disponibile";

// True for a backup identifier: 36 characters of "a"-"f", "0"-"9" and "-".
bool IsBackupID(std::string_view id);

// The record keys the server passes on, in their order.
std::span<const std::string_view> RecordKeys();
// The list row of `record`: the record keys it holds; a "running" backup, which a restart cut
// off, is shown as failed with kInterrupted.
json::Value ListRow(const json::Value& record);
// Orders rows newest first by their "createdAt" read as instants (texts that do not read as one
// come last); ties keep their order.
void SortNewestFirst(std::vector<json::Value>& rows);

// What a record says of its archive, when both are in form: "sizeBytes" a whole number from
// kMinArchiveBytes to kMaxArchiveBytes, "sha256" 64 lower-case hexadecimal digits.
struct ArchiveClaim {
  int64_t size = 0;
  std::string sha256;
};
std::optional<ArchiveClaim> ClaimOf(const json::Value& record);

// The SHA-256 of what `read` gives, at most `max` bytes, and how many it gave; a read failure
// is returned unchanged.
struct StreamDigest {
  uint64_t count = 0;
  std::string sha256;  // lower-case hexadecimal
};
base::Result<StreamDigest> HashStream(const base::ReadFunc& read, uint64_t max);

}  // namespace devicebackup
