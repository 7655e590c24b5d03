// The credential vault as a user meets it: credentials created, listed and deleted over HTTP in a
// real vault folder, found again after a restart, and the vault refusing a second owner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/json/parse.h"
#include "tests/blackbox/server.h"
#include "tests/support/matchers.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_files.h"

namespace {

using blackbox::Server;
using testsupport::Http;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using testsupport::IsOk;

// A JSON content type is set only when there is a body, so GET and DELETE go without extra
// headers.
HttpAnswer Call(Server& s, std::string method, std::string target, std::string body = "") {
  HttpCall call;
  call.method = std::move(method);
  call.target = std::move(target);
  call.body = std::move(body);
  if (!call.body.empty()) call.headers = {{"Content-Type", "application/json"}};
  return Http(s.address(), call);
}

// Starts a server that must refuse to start; its exit status and error output.
std::pair<int, std::string> Refused(const std::string& vault) {
  // Each call gets its own temporary data root, so the running server and this run share only the
  // vault.
  testsupport::TempDir dir;
  testsupport::Process p(VORN_OSTREL_BINARY,
                         {"--data-root", dir.Join("state"), "--listen", "127.0.0.1:0",
                          "--project-writes", "--vault-root", vault},
                         {}, dir.Join("out"), dir.Join("err"));
  // Waits for the exit first, then reads standard error.
  int status = p.Wait();
  return {status, p.Err()};
}

TEST(VaultServerTest, CredentialsSurviveARestartAndTheVaultHasOneOwner) {
  testsupport::TempDir shared, first_dir, second_dir;
  const std::string vault = shared.Join("vault");
  std::string kept_id, kept_row;
  {
    Server server(first_dir, {"--project-writes", "--vault-root", vault});
    ASSERT_EQ(server.listeners(), 1u) << server.process().Err();
    HttpAnswer a = Call(server, "GET", "/api/credentials");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"credentials\":[]}\n");

    // Two credentials are made; the second is then deleted and the first is kept.
    a = Call(
        server, "POST", "/api/credentials",
        R"({"name":"PLC linea 1","type":"opcua","value":{"username":"op","password":"Segreto-1"}})");
    ASSERT_EQ(a.status, 201) << a.body;
    auto created = json::Parse(a.body);
    ASSERT_THAT(created, IsOk());
    // The id is read from credential.id in the 201 answer.
    kept_id = std::string(created->Find("credential")->Find("id")->Str());
    a = Call(server, "POST", "/api/credentials",
             R"({"name":"Ricette","type":"mysql","value":{"password":"Segreto-2"}})");
    ASSERT_EQ(a.status, 201) << a.body;
    const std::string gone_id(json::Parse(a.body)->Find("credential")->Find("id")->Str());

    // A plain DELETE is refused with 409 until ?confirmed=true is added.
    a = Call(server, "DELETE", "/api/credentials/" + gone_id);
    EXPECT_EQ(a.status, 409);
    EXPECT_NE(a.body.find("credential_confirmation_required"), std::string::npos);
    a = Call(server, "DELETE", "/api/credentials/" + gone_id + "?confirmed=true");
    EXPECT_EQ(a.status, 204);
    a = Call(server, "GET", "/api/credentials");
    EXPECT_EQ(a.status, 200);
    // The listing never carries secret values, which all contain Segreto.
    EXPECT_EQ(a.body.find("Segreto"), std::string::npos);
    EXPECT_EQ(a.body.find(gone_id), std::string::npos);
    // The exact listing is kept to compare after the refused second owner and after the restart.
    kept_row = a.body;
    EXPECT_NE(kept_row.find(kept_id), std::string::npos);

    // A second server on the same vault stops at once, leaving the first one untouched.
    auto [status, err] = Refused(vault);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "another Ostrel Quenn instance owns this vault\n");
    EXPECT_EQ(Call(server, "GET", "/api/credentials").body, kept_row);

    server.process().CloseInput();
    EXPECT_EQ(server.process().Wait(), 0) << server.process().Err();
  }
  // On disk after the stop: the vault file holds the kept id but no secret in plain text.
  const std::string stored = shared.ReadFile("vault/vault.json");
  EXPECT_EQ(stored.find("Segreto"), std::string::npos);
  EXPECT_NE(stored.find(kept_id), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(shared.Join("vault/machine.key").c_str(), &st), 0);
  // Masking with 0777 keeps the permission bits; 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A different data root but the same vault, so the listing can only come from the vault.
  Server again(second_dir, {"--project-writes", "--vault-root", vault});
  ASSERT_EQ(again.listeners(), 1u) << again.process().Err();
  EXPECT_EQ(Call(again, "GET", "/api/credentials").body, kept_row);
}

// Credentials of a megabyte each fill the vault to the size it opens with: the next one is refused
// with a clear answer, and the server starts again with every credential kept.
TEST(VaultServerTest, AFullVaultIsRefusedAndStillOpens) {
  testsupport::TempDir dir;
  const std::string vault = dir.Join("vault");
  // Each body carries a 1,000,000-byte key, about a megabyte per credential.
  const std::string body =
      R"({"name":"Grande","type":"ssh","value":{"key":")" + std::string(1000000, 'k') + R"("}})";
  int stored = 0;
  {
    Server server(dir, {"--project-writes", "--vault-root", vault});
    ASSERT_EQ(server.listeners(), 1u) << server.process().Err();
    HttpAnswer refused;
    // Up to 20 tries; the loop stops at the first answer that is not 201.
    for (int i = 0; i < 20; ++i) {
      HttpAnswer a = Call(server, "POST", "/api/credentials", body);
      if (a.status != 201) {
        refused = a;
        break;
      }
      ++stored;
    }
    // More than 10 stored at about 1 MB each, and the file stays within 16 MiB (16 << 20 =
    // 16,777,216 bytes).
    EXPECT_GT(stored, 10);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body,
              R"({"error":{"code":"credential_limit","message":"Archivio credenziali al limite di )"
              R"(dimensione: eliminare credenziali non usate prima di aggiungerne altre"}})"
              "\n");
    EXPECT_LE(std::filesystem::file_size(vault + "/vault.json"), size_t{16} << 20);
    server.process().CloseInput();
    EXPECT_EQ(server.process().Wait(), 0) << server.process().Err();
  }
  // A data root of its own: the first one's log names an address already.
  testsupport::TempDir second;
  Server again(second, {"--project-writes", "--vault-root", vault});
  ASSERT_EQ(again.listeners(), 1u) << again.process().Err();
  auto list = json::Parse(Call(again, "GET", "/api/credentials").body);
  ASSERT_THAT(list, IsOk());
  // Every credential stored before the refusal is listed after the restart.
  EXPECT_EQ(list->Find("credentials")->Arr().size(), static_cast<size_t>(stored));
}

// Each case builds a broken vault in a fresh folder; a start on it must exit 1 with the given line
// and leave machine.key as it was. The key cases give WriteVault a key one byte short or one byte
// long.
TEST(VaultServerTest, ABrokenVaultStopsTheStart) {
  const std::string key = testsupport::VaultKey();
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string err;
  } cases[] = {
      {"records without a key",
       [](const std::string& dir) {
         // Only vault.json is made, with no machine.key beside it.
         std::filesystem::create_directories(dir);
         std::ofstream(dir + "/vault.json") << "{}";
       },
       "existing vault has no machine key; never regenerate implicitly\n"},
      {"short key",
       [&](const std::string& dir) { testsupport::WriteVault(dir, key.substr(1), {}); },
       "invalid Ostrel vault key; never rotate implicitly\n"},
      {"long key", [&](const std::string& dir) { testsupport::WriteVault(dir, key + "x", {}); },
       "bounded regular private record required\n"},
      {"broken seal",
       [&](const std::string& dir) {
         // Written twice: first with record r1 under the real key, then with a different key, so
         // the expected line shows r1 failing to authenticate.
         testsupport::WriteVault(dir, key, {{"r1", "n", "ssh", "2026-01-01T00:00:00Z", "{}"}});
         testsupport::WriteVault(dir, testsupport::VaultKey('z'), {});
       },
       "Ostrel vault record \"r1\": Ostrel vault authentication failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    c.make(dir.Join("vault"));
    // The key is read before the start, so the check below shows it was neither made anew nor
    // rewritten.
    const std::string key_before = dir.ReadFile("vault/machine.key");
    auto [status, err] = Refused(dir.Join("vault"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, c.err);
    // Nothing is made anew.
    EXPECT_EQ(dir.ReadFile("vault/machine.key"), key_before);
  }
}

}  // namespace
