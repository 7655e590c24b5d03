/*
 * Reads and checks device backup records. It recognises a backup identifier, copies the passed-on
 * keys of a record into a list row, and shows a run that never finished as failed. It also sorts
 * rows by creation instant and takes the archive size and digest a record claims. HashStream
 * hashes an archive stream up to a bound, giving the count and digest that a caller can compare
 * with ClaimOf's claim.
 */
#include "core/devicebackup/backup.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/hash.h"
#include "core/base/timefmt.h"
#include "core/json/member.h"
#include "core/projectsource/reading.h"

namespace devicebackup {
namespace {

// An identifier has exactly this many characters, and only hex digits and hyphens are allowed, so
// it cannot hold a slash or a dot.
constexpr size_t kIDChars = 36;
// Bytes hashed per read, 1 MiB. HashStream keeps one buffer of this size however large the archive
// is.
constexpr size_t kHashStep = 1 << 20;

// Only these keys reach a list row, in this order; any other key of a record is dropped.
constexpr std::array<std::string_view, 17> kRecordKeys = {"id",
                                                          "projectId",
                                                          "profileId",
                                                          "profileName",
                                                          "runtimeProjectId",
                                                          "projectRevision",
                                                          "status",
                                                          "createdAt",
                                                          "runtimeKind",
                                                          "sourceDeployment",
                                                          "includes",
                                                          "exclusions",
                                                          "consistency",
                                                          "protocolVersion",
                                                          "sizeBytes",
                                                          "sha256",
                                                          "error"};

}  // namespace

bool IsBackupID(std::string_view id) {
  // The length check comes first. Upper-case hex fails because only 'a' to 'f' are allowed.
  return id.size() == kIDChars && std::ranges::all_of(id, [](char c) {
           return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == '-';
         });
}

std::span<const std::string_view> RecordKeys() { return kRecordKeys; }

json::Value ListRow(const json::Value& record) {
  // Sized for every passed-on key. A key missing from the record stays missing from the row and is
  // not set to null.
  json::Value row = json::Value::NewObject(kRecordKeys.size());
  for (std::string_view key : kRecordKeys) {
    if (const json::Value* v = record.Find(key)) row.Obj().Set(key, *v);
  }
  // Only the row is rewritten, both status and error, so a "running" record's own error text is
  // replaced; the record passed in is not changed.
  if (json::TextMember(row, "status") == "running") {
    row.Obj().Set("status", json::Value::String("failed"));
    row.Obj().Set("error", json::Value::String(kInterrupted));
  }
  return row;
}

void SortNewestFirst(std::vector<json::Value>& rows) {
  // The stable sort keeps input order among rows whose times compare equal, and "> 0" puts the
  // later instant first.
  std::ranges::stable_sort(rows, [](const json::Value& a, const json::Value& b) {
    return base::CompareTimeText(json::TextMember(a, "createdAt"),
                                 json::TextMember(b, "createdAt")) > 0;
  });
}

std::optional<ArchiveClaim> ClaimOf(const json::Value& record) {
  const json::Value* size = record.Find("sizeBytes");
  // A missing size, or one stored as a quoted text, gives no claim.
  if (size == nullptr || !size->IsNumber()) return std::nullopt;
  // A value such as 73.0 or 1e3 reads as an exact whole number, while 73.5 is not exact and is
  // refused below.
  const projectsource::WholeNumber n = projectsource::number(*size);
  const std::string_view sha = json::TextMember(record, "sha256");
  if (!n.exact || n.value < kMinArchiveBytes || n.value > kMaxArchiveBytes ||
      !base::IsSha256Hex(sha)) {
    return std::nullopt;
  }
  return ArchiveClaim{n.value, std::string(sha)};
}

base::Result<StreamDigest> HashStream(const base::ReadFunc& read, uint64_t max) {
  base::Sha256Hasher hasher;
  std::string buffer(kHashStep, '\0');
  StreamDigest out;
  // Ends at `max` bytes or at the first read that returns zero bytes, which marks the end of the
  // stream.
  while (out.count < max) {
    // Each request is capped by what is left of `max`. With max 10, the first read asks for 10
    // bytes and not 1 MiB, so no byte past the bound is taken from the source.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), max - out.count));
    auto n = read(buffer.data(), want);
    // A failed read ends hashing at once and passes its error on; no partial digest is returned.
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    hasher.Update(std::string_view(buffer.data(), *n));
    out.count += *n;
  }
  // Getting fewer than `max` bytes is not an error here; the count tells the caller how many were
  // hashed.
  out.sha256 = hasher.FinishHex();
  return out;
}

}  // namespace devicebackup
