/*
 * Drives the device backup routes end to end through a live server. The fixture seeds project p1
 * in a fake agent and writes backup folders (a record.json and, when given, a backup.vornrecovery)
 * straight into the server's recovery store. Tests then call the list, delete and download routes
 * over HTTP. They check the listing's filtering and order, the status, code and message of each
 * refusal, and deletion of the whole folder. They also check conditional and ranged downloads and
 * the size, digest and link checks. A last test checks recoveryReader alone with a cancellable
 * context.
 */
#include "app/backups/backups_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/backups/recovery_store.h"
#include "app/services/api/reply.h"
#include "app/testing/access.h"
#include "app/testing/http_answers.h"
#include "app/testing/live_ostrel.h"
#include "core/base/hash.h"
#include "core/devicebackup/backup.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "tests/support/httpclient.h"

namespace app {
namespace {

using testing::Access;
using testing::CodeOf;
using testing::LiveOstrel;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;

// Returns the "message" member of the body's "error" object, or an empty string when the body is
// not JSON; checks compare it with the kMsg constants.
std::string MessageOf(const HttpAnswer& a) {
  auto v = json::Parse(a.body);
  return v ? std::string(json::TextMember(json::MemberOf(&*v, "error"), "message")) : "";
}

// The id of backup `n`.
std::string ID(int n) {
  // The id has 36 characters plus the terminator. %08d fills the first group, so ID(1) is
  // "00000001-0000-4000-8000-000000000000". ListedIDs reads back characters 6 and 7 of it, here
  // "01".
  char text[37];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
  return text;
}

// A live server whose agent holds project p1 (Manager identity "rt-1", devices d1 and d2); the
// test writes backups straight into the server's store folder.
class Backups : public ::testing::Test {
 protected:
  // The agent must hold p1 before any call. store_ is the path of the app's own recovery folder,
  // read through the test Access hook, so Put writes exactly where the routes read.
  Backups() {
    agent_ = o_.Agent();
    testsupport::FakeProject p;
    p.metadata = {
        {"project.json",
         R"({"id":"p1","runtimeProjectId":"rt-1","profiles":[{"id":"d1"},{"id":"d2"}]})"}};
    agent_->PutProject("p1", std::move(p));
    store_ = Access::RecoveryFolder(*Access::Recovery(o_.app())).root.path();
  }
  std::string Folder(const std::string& id) const { return store_ + "/" + id; }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Backup `id` with the record members `members` (JSON without braces) after the id, and,
  // unless empty, an archive of `archive`.
  void Put(const std::string& id, const std::string& members, const std::string& archive = "") {
    std::filesystem::create_directories(Folder(id));
    // With empty members the record is {"id":"<id>"}; otherwise a comma joins the members after
    // the id. The record's id therefore matches its folder unless a test writes record.json
    // itself.
    Write(Folder(id) + "/record.json",
          R"({"id":")" + id + "\"" + (members.empty() ? "" : ",") + members + "}");
    // An empty archive means no archive file at all, which the download refusals use for their
    // missing-archive case.
    if (!archive.empty()) Write(Folder(id) + "/backup.vornrecovery", archive);
  }
  // A complete backup of `archive` for d1.
  void PutComplete(const std::string& id, const std::string& archive,
                   const std::string& extra = "") {
    // sizeBytes and sha256 are computed from the archive itself, so the record matches its
    // archive. Any extra members must begin with a comma.
    Put(id,
        R"("runtimeProjectId":"rt-1","profileId":"d1","status":"succeeded","sizeBytes":)" +
            std::to_string(archive.size()) + R"(,"sha256":")" + base::Sha256Hex(archive) + "\"" +
            extra,
        archive);
  }
  HttpAnswer Call(const std::string& method, const std::string& rest,
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    // Every call goes under project p1 through the agent; rest begins with the device id.
    return o_.ProjectCall(*agent_, method, "/api/projects/p1/devices/" + rest, "", "",
                          std::move(extra));
  }
  std::string ListedIDs() {
    HttpAnswer a = Call("GET", "d1/backups");
    EXPECT_EQ(a.status, 200) << a.body;
    auto v = json::Parse(a.body);
    std::string out;
    const json::Value* list = v ? json::MemberOf(&*v, "backups") : nullptr;
    if (list == nullptr || !list->IsArray()) return "?";
    for (const json::Value& row : list->Arr()) {
      // Keeps only the two digits that tell backups apart, so three rows read e.g. "04 03 01 " in
      // response order. An answer with no backups array gives "?".
      out += std::string(json::TextMember(row, "id")).substr(6, 2) + " ";
    }
    return out;
  }

  LiveOstrel o_;
  std::unique_ptr<FakeConnector> agent_;
  std::string store_;
};

// Only IDs 1, 2, 3, 4 and 9 name rt-1 and d1. ID 5 uses the project id instead of the Manager
// identity, and ID 6 is for d2. not-a-backup and ID 7 are not backup folders, and ID 8's record
// does not parse. Times compare as instants: ID 4 is 11:00Z, ID 3 is 10:00:00.250Z, ID 1 is 10:00Z
// and ID 2 is 09:30Z. Newest first therefore gives 04 03 01 02, then 09, which has no time.
TEST_F(Backups, ListsOnlyThisDevicesBackupsNewestFirst) {
  EXPECT_EQ(ListedIDs(), "");
  const std::string scope = R"("runtimeProjectId":"rt-1","profileId":"d1",)";
  Put(ID(1), scope + R"("status":"succeeded","createdAt":"2026-03-01T10:00:00Z","secret":"x")");
  Put(ID(2), scope + R"("status":"running","createdAt":"2026-03-01T11:30:00+02:00")");
  Put(ID(3), scope + R"("status":"failed","createdAt":"2026-03-01T10:00:00.250Z")");
  Put(ID(4), scope + R"("createdAt":"2026-03-01T05:00:00-06:00")");
  Put(ID(5), R"("runtimeProjectId":"p1","profileId":"d1","createdAt":"2027-01-01T00:00:00Z")");
  Put(ID(6), R"("runtimeProjectId":"rt-1","profileId":"d2","createdAt":"2027-01-01T00:00:00Z")");
  std::filesystem::create_directories(Folder("not-a-backup"));
  Write(Folder(ID(7)), "a plain file");
  std::filesystem::create_directories(Folder(ID(8)));
  Write(Folder(ID(8)) + "/record.json", "{broken");
  Put(ID(9), scope + R"("status":"failed")");  // no time: listed last
  EXPECT_EQ(ListedIDs(), "04 03 01 02 09 ");

  HttpAnswer a = Call("GET", "d1/backups");
  auto v = json::Parse(a.body);
  ASSERT_TRUE(v.has_value());
  const json::Value& rows = *json::MemberOf(&*v, "backups");
  // The third row is ID 1, and its record's extra "secret" member is not echoed in the listing.
  EXPECT_EQ(rows.Arr()[2].Find("secret"), nullptr);
  // The fourth row is ID 2, recorded as running. The listing reports it as failed with the
  // interrupted error, while the file on disk keeps "running".
  EXPECT_EQ(json::TextMember(rows.Arr()[3], "status"), "failed");
  EXPECT_EQ(json::TextMember(rows.Arr()[3], "error"), devicebackup::kInterrupted);
  // The record on disk keeps what the writer left.
  std::ifstream kept(Folder(ID(2)) + "/record.json");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(kept), {}).find("running"),
            std::string::npos);
}

// Each backup makes one refusal. ID 1 belongs to d2, and ID 2 is a plain file. ID 3 has a record
// of 70002 bytes, and ID 4's record names another id. ID 6 is still running, ID 7's record is an
// array, and ID 9 is never written. A 35-character id (ID 9 less its first character) is
// malformed, while the full ID 9 is merely not found.
TEST_F(Backups, Refusals) {
  const std::string scope = R"("runtimeProjectId":"rt-1","profileId":"d1")";
  Put(ID(1), R"("runtimeProjectId":"rt-1","profileId":"d2","status":"succeeded")");
  Write(Folder(ID(2)), "file");
  std::filesystem::create_directories(Folder(ID(3)));
  Write(Folder(ID(3)) + "/record.json", "{" + std::string(70000, ' ') + "}");
  std::filesystem::create_directories(Folder(ID(4)));
  Write(Folder(ID(4)) + "/record.json", R"({"id":")" + ID(5) + "\"}");
  Put(ID(6), scope + R"(,"status":"running")");
  std::filesystem::create_directories(Folder(ID(7)));
  Write(Folder(ID(7)) + "/record.json", "[]");
  struct Case {
    std::string method, target;
    int status;
    std::string code, message;
  } cases[] = {
      {"GET", "d9/backups", 404, kCodeDeviceNotFound, kMsgDeviceNotFound},
      {"GET", ".d/backups", 400, kCodeInvalidScope, kMsgInvalidScope},
      {"DELETE", "d1/backups/" + ID(9).substr(1), 400, kCodeInvalidBackupID, kMsgInvalidBackupID},
      {"DELETE", "d1/backups/" + ID(9), 404, kCodeBackupNotFound, kMsgBackupNotFound},
      {"DELETE", "d1/backups/" + ID(1), 400, kCodeBackupScopeMismatch, kMsgBackupScopeMismatch},
      {"DELETE", "d1/backups/" + ID(2), 409, kCodeBackupRecordInvalid, kMsgBackupEntryInvalid},
      {"DELETE", "d1/backups/" + ID(3), 409, kCodeBackupRecordInvalid, kMsgBackupRecordInvalid},
      {"DELETE", "d1/backups/" + ID(4), 409, kCodeBackupRecordInvalid, kMsgBackupRecordInvalid},
      {"DELETE", "d1/backups/" + ID(7), 409, kCodeBackupRecordInvalid, kMsgBackupRecordInvalid},
      {"GET", "d1/backups/" + ID(6) + "/download", 409, kCodeBackupIncomplete,
       kMsgBackupIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpAnswer a = Call(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(CodeOf(a), c.code);
    EXPECT_EQ(MessageOf(a), c.message);
  }
  // Shapes and methods of no backup route are left to the rest of the chain.
  const std::pair<std::string, std::string> others[] = {
      {"POST", "d1/backups"}, {"GET", "d1/backups/x/y/z"}, {"PUT", "d1/backups/" + ID(1)}};
  // Requests of other methods or shapes must not be answered as an invalid backup id by these
  // routes.
  for (const auto& [method, target] : others) {
    SCOPED_TRACE(method + " " + target);
    EXPECT_NE(CodeOf(Call(method, target)), kCodeInvalidBackupID);
  }
  // ID 1 was only refused (scope mismatch) and sent a PUT, so its folder must still exist.
  EXPECT_TRUE(std::filesystem::exists(Folder(ID(1))));
}

// Deleting one of two complete backups answers 204 with no body and removes its folder. The other
// stays listed, and a repeated delete finds nothing (404).
TEST_F(Backups, DeleteRemovesTheWholeFolder) {
  PutComplete(ID(1), std::string(100, 'a'), R"(,"createdAt":"2026-01-01T00:00:00Z")");
  PutComplete(ID(2), std::string(100, 'b'), R"(,"createdAt":"2026-01-02T00:00:00Z")");
  HttpAnswer a = Call("DELETE", "d1/backups/" + ID(1));
  EXPECT_EQ(a.status, 204) << a.body;
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(std::filesystem::exists(Folder(ID(1))));
  EXPECT_EQ(ListedIDs(), "02 ");
  EXPECT_EQ(Call("DELETE", "d1/backups/" + ID(1)).status, 404);
}

// The archive is 23890 bytes of text. Its quoted digest is the ETag, so If-None-Match with it
// gives 304 and an empty body, while another tag gives 200. Range bytes=10-19 gives 206 and the 10
// bytes from offset 10. HEAD gives the full Content-Length and no body.
TEST_F(Backups, DownloadServesTheProvenArchive) {
  std::string archive;
  for (int i = 0; i < 5000; ++i) archive += std::to_string(i) + ",";
  PutComplete(ID(1), archive);
  const std::string etag = "\"" + base::Sha256Hex(archive) + "\"";
  const std::string target = "d1/backups/" + ID(1) + "/download";

  HttpAnswer a = Call("GET", target);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.body == archive);
  EXPECT_EQ(a.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(a.Header("Content-Disposition"), "attachment; filename=\"" + ID(1) + ".vornrecovery\"");
  EXPECT_EQ(a.Header("ETag"), etag);
  EXPECT_NE(a.Header("Last-Modified"), "");

  a = Call("GET", target, {{"If-None-Match", etag}});
  EXPECT_EQ(a.status, 304);
  EXPECT_TRUE(a.body.empty());
  a = Call("GET", target, {{"If-None-Match", "\"other\""}});
  EXPECT_EQ(a.status, 200);
  a = Call("GET", target, {{"Range", "bytes=10-19"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, archive.substr(10, 10));
  a = Call("HEAD", target);
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(a.Header("Content-Length"), std::to_string(archive.size()));
}

// Each case gets its own id. 73 bytes is the smallest size accepted, 8589934593 (8 GiB plus one)
// is too large, and a digest in capitals is refused. These three fail as an invalid claim. A
// missing archive, one a byte longer than recorded, or a link to a good copy count as missing.
// Right-length bytes with the wrong digest count as altered.
TEST_F(Backups, DownloadRefusesWhatItCannotProve) {
  const std::string good(73, 'g');
  struct Case {
    std::string name;
    std::string record_size;  // "sizeBytes" as JSON
    std::string sha;          // "sha256"
    std::string archive;      // "" for none
    bool link = false;        // the archive is a link to a good copy
    int status;
    std::string message;
  } cases[] = {
      {"smallest size", "73", base::Sha256Hex(good), good, false, 200, ""},
      {"size 72", "72", base::Sha256Hex(good), good, false, 409, kMsgBackupClaimInvalid},
      {"size past 8 GiB", "8589934593", base::Sha256Hex(good), good, false, 409,
       kMsgBackupClaimInvalid},
      {"digest in capitals", "73", std::string(64, 'A'), good, false, 409, kMsgBackupClaimInvalid},
      {"no archive", "73", base::Sha256Hex(good), "", false, 409, kMsgBackupMissing},
      {"longer archive", "73", base::Sha256Hex(good), good + "x", false, 409, kMsgBackupMissing},
      {"linked archive", "73", base::Sha256Hex(good), "", true, 409, kMsgBackupMissing},
      {"altered archive", "73", base::Sha256Hex(good), std::string(73, 'h'), false, 409,
       kMsgBackupAltered},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = ID(++n);
    Put(id,
        R"("runtimeProjectId":"rt-1","profileId":"d1","status":"succeeded","sizeBytes":)" +
            c.record_size + R"(,"sha256":")" + c.sha + "\"",
        c.archive);
    if (c.link) {
      // The good copy lies outside the backup folder; the link to it is refused even though its
      // bytes match the record.
      Write(store_ + "/good-copy", good);
      std::filesystem::create_symlink(store_ + "/good-copy", Folder(id) + "/backup.vornrecovery");
    }
    HttpAnswer a = Call("GET", "d1/backups/" + id + "/download");
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status != 200) {
      EXPECT_EQ(CodeOf(a), kCodeBackupIntegrity);
      EXPECT_EQ(MessageOf(a), c.message);
    } else {
      EXPECT_TRUE(a.body == good);
    }
  }
}

// The first read is forwarded. After Cancel the next read fails without reaching the wrapped
// reader, so the count stays at 1.
TEST(RecoveryReader, StopsWithItsContext) {
  base::Context ctx = base::Context::Background().WithCancel();
  int reads = 0;
  base::ReadFunc read = recoveryReader(
      [&](char*, size_t n) -> base::Result<size_t> {
        ++reads;
        return n;
      },
      ctx);
  char buf[4];
  EXPECT_TRUE(read(buf, sizeof buf).has_value());
  ctx.Cancel();
  EXPECT_FALSE(read(buf, sizeof buf).has_value());
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace app
