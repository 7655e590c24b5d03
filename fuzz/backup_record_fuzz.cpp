// Device backup records as another writer leaves them in the backup store: the record of a
// backup read for its listing and its download, its row, its order among others and the claim
// it makes about its archive, which is then proved against an archive of another content.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/backups/backups_route.h"
#include "core/base/context.h"
#include "core/devicebackup/backup.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/platform/root.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"
#include "fuzz/support/scratch.h"

VO_FUZZ_JSON_MUTATOR("id", "runtimeProjectId", "profileId", "status", "succeeded", "running",
                     "failed", "createdAt", "completedAt", "sizeBytes", "sha256", "error",
                     "fileName", "label", "2024-01-01T00:00:00Z",
                     "0b7c4b8e-8d1a-4f39-9a53-2b1f8d6e7c10")

using fuzzsupport::Require;

namespace {

constexpr char kId[] = "0b7c4b8e-8d1a-4f39-9a53-2b1f8d6e7c10";
// At least the smallest archive a record may claim.
constexpr std::string_view kArchive =
    "an archive of a device backup, long enough for a claim that names it (73 bytes or more)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The backup of the project and device the record names, as the route's URL would ask.
  std::string identity = "project-1", profile = "device-1";
  if (auto tree = json::Parse(bytes); tree && tree->IsObject()) {
    if (const json::Value* v = json::StringMember(&*tree, "runtimeProjectId")) identity = v->Str();
    if (const json::Value* v = json::StringMember(&*tree, "profileId")) profile = v->Str();
  }
  const std::string folder = fuzzsupport::FreshFolder("backups");
  const std::string dir = folder + "/" + kId;
  Require(::mkdir(dir.c_str(), 0700) == 0, "a backup folder");
  Require(fuzzsupport::WriteFile(dir + "/" + std::string(devicebackup::kRecordName), bytes) &&
              fuzzsupport::WriteFile(dir + "/" + std::string(devicebackup::kArchiveName), kArchive),
          "a backup's files");
  auto root = platform::Root::Open(folder);
  Require(root.has_value(), "the backup store opens");

  for (bool succeeded : {false, true}) {
    auto record = app::recoveryRow(*root, kId, identity, profile, succeeded);
    if (!record) continue;
    Require(record->IsObject() && json::TextMember(*record, "id") == kId, "the record is its own");
    std::vector<json::Value> rows = {devicebackup::ListRow(*record),
                                     devicebackup::ListRow(*record)};
    devicebackup::SortNewestFirst(rows);
    auto archive = app::verifiedRecoveryArchive(base::Context::Background(), *root, kId, *record);
    auto claim = devicebackup::ClaimOf(*record);
    Require(!archive || (claim && claim->size == static_cast<int64_t>(kArchive.size())),
            "an archive is proved only against its claim");
  }
  (void)app::recoveryRow(*root, kId, "another-project", profile, false);
  return 0;
}
