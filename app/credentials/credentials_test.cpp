/*
 * Tests the credential routes end to end through an application built over a vault written
 * beforehand, along with the runtime credential lookups that read project documents. The fixture
 * seals two records, an internal "recovery" entry and an "opcua" credential under kID, and turns
 * on ProjectWrites, without which the application has no vault. Each refusal case checks the
 * status and the exact error body, and the vault is then checked to still list one record and hold
 * no pending file. The coverage test walks the profile selection rules over lines, machines and
 * recipe storage, with malformed entries mixed in.
 */
#include "app/credentials/credentials.h"

#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/services/api/reply.h"
#include "app/testing/fixture.h"
#include "core/json/parse.h"
#include "core/vault/vault.h"
#include "gtest/gtest.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/matchers.h"
#include "tests/support/vault_files.h"

namespace app {
namespace {

using testsupport::FailsWith;
using testsupport::HasAPIError;
using testsupport::IsOk;

// A fixed id for the sealed opcua record, so list bodies and DELETE targets can be spelled out.
constexpr char kID[] = "0b6f3c6e-4b57-4a1c-9d4e-2f0f6f5a1c11";

class CredentialRouteTest : public testing::AppTest {
 protected:
  void SetUp() override {
    // The "rec" record has an internal type: it stays out of the list and cannot be removed
    // through the route.
    testsupport::WriteVault(tmp_.Join("vault"), testsupport::VaultKey(),
                            {{"rec", "recovery key", "recovery", "2026-01-01T00:00:00Z", "{}"},
                             {kID, "Linea", "opcua", "2026-01-01T00:00:00Z",
                              R"({"username":"op","password":"pw","ca":"CA"})"}});
    Options o = Base();
    o.VaultRoot = tmp_.Join("vault");
    // Without ProjectWrites there is no vault; WithoutProjectWritesThereIsNoVault covers that
    // case.
    o.ProjectWrites = true;
    Make(std::move(o));
  }
};

TEST_F(CredentialRouteTest, CreateListDelete) {
  auto w = Do("GET", "/api/credentials");
  EXPECT_EQ(w.status, 200);
  // Only kID is listed, since "rec" is internal; the trailing newline is part of the written
  // reply.
  EXPECT_EQ(w.body, R"({"credentials":[{"id":")" + std::string(kID) +
                        R"(","name":"Linea","type":"opcua","createdAt":"2026-01-01T00:00:00Z"}]})"
                        "\n");

  // The name holds HTML characters to check the escaping of the reply.
  w = Do("POST", "/api/credentials",
         R"({"name":"Forno <2>","type":"mysql","value":{"username":"u","password":"s3cret"}})");
  ASSERT_EQ(w.status, 201) << w.body;
  auto created = json::Parse(w.body);
  ASSERT_THAT(created, IsOk());
  const json::Value* c = created->Find("credential");
  ASSERT_TRUE(c && c->IsObject());
  EXPECT_EQ(c->Find("name")->Str(), "Forno <2>");
  EXPECT_EQ(c->Find("type")->Str(), "mysql");
  // Four members and no "value": the secret is not echoed back.
  EXPECT_EQ(c->Obj().size(), 4u);
  EXPECT_EQ(w.body.find("s3cret"), std::string::npos);
  const std::string id(c->Find("id")->Str());
  // The answer keeps the keys' order; HTML characters are escaped as in every reply.
  EXPECT_EQ(w.body, R"({"credential":{"id":")" + id +
                        R"(","name":"Forno \u003c2\u003e","type":"mysql","createdAt":")" +
                        std::string(c->Find("createdAt")->Str()) + "\"}}\n");

  // The list shows the new id and still no secret.
  w = Do("GET", "/api/credentials");
  EXPECT_EQ(w.body.find("s3cret"), std::string::npos);
  EXPECT_NE(w.body.find(id), std::string::npos);

  w = Do("DELETE", "/api/credentials/" + id + "?confirmed=true");
  EXPECT_EQ(w.status, 204);
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(Do("GET", "/api/credentials").body.find(id), std::string::npos);
}

TEST_F(CredentialRouteTest, Refusals) {
  const std::string kMethod = ErrorBody("method_not_allowed", "Metodo non consentito");
  // Every case must leave the vault unchanged; the checks after the loop depend on that.
  struct Case {
    std::string name, method, target, body;
    int status;
    std::string answer;
  } cases[] = {
      {"internal type", "POST", "/api/credentials", R"({"name":"k","type":"signing","value":{}})",
       400, ErrorBody("invalid_credential_type", "Le chiavi interne sono gestite da Ostrel")},
      {"no type", "POST", "/api/credentials", R"({"name":"k","value":{}})", 400,
       ErrorBody("invalid_credential_type", "Le chiavi interne sono gestite da Ostrel")},
      {"line feed in the name", "POST", "/api/credentials",
       R"({"name":"a\nb","type":"ssh","value":{}})", 400,
       ErrorBody("invalid_credential", "Credenziali non valide")},
      {"name of 201 bytes", "POST", "/api/credentials",
       R"({"name":")" + std::string(201, 'x') + R"(","type":"ssh","value":{}})", 400,
       ErrorBody("invalid_credential", "Credenziali non valide")},
      {"no value", "POST", "/api/credentials", R"({"name":"k","type":"ssh"})", 400,
       ErrorBody("invalid_credential", "Credenziali non valide")},
      {"value not an object", "POST", "/api/credentials",
       R"({"name":"k","type":"ssh","value":"pw"})", 400,
       ErrorBody("invalid_json", "Richiesta JSON non valida o troppo grande")},
      {"name not a text", "POST", "/api/credentials", R"({"name":1,"type":"ssh","value":{}})", 400,
       ErrorBody("invalid_json", "Richiesta JSON non valida o troppo grande")},
      {"body not an object", "POST", "/api/credentials", "[]", 400,
       ErrorBody("invalid_json", "Richiesta JSON non valida o troppo grande")},
      {"two values", "POST", "/api/credentials", "{} {}", 400,
       ErrorBody("invalid_json", "Contenuto aggiuntivo non consentito")},
      {"value too large for the vault", "POST", "/api/credentials",
       R"({"name":"k","type":"ssh","value":{"ca":")" + std::string(1 << 20, 'c') + "\"}}", 400,
       ErrorBody("invalid_credential", "Credenziali non valide o troppo grandi")},
      {"too large", "POST", "/api/credentials",
       R"({"name":"k","type":"ssh","value":{"ca":")" + std::string(2 << 20, 'c') + "\"}}", 413,
       ErrorBody("request_too_large", "Richiesta troppo grande")},
      {"unconfirmed", "DELETE", "/api/credentials/" + std::string(kID), "", 409,
       ErrorBody("credential_confirmation_required",
                 "Confermare: i progetti che usano queste credenziali dovranno essere "
                 "riassociati. Nessun file progetto verra modificato.")},
      {"confirmed false first", "DELETE",
       "/api/credentials/" + std::string(kID) + "?confirmed=false&confirmed=true", "", 409,
       ErrorBody("credential_confirmation_required",
                 "Confermare: i progetti che usano queste credenziali dovranno essere "
                 "riassociati. Nessun file progetto verra modificato.")},
      {"internal key", "DELETE", "/api/credentials/rec?confirmed=true", "", 404,
       ErrorBody("credential_not_found", "Credenziali non trovate")},
      {"unknown", "DELETE", "/api/credentials/nobody?confirmed=true", "", 404,
       ErrorBody("credential_not_found", "Credenziali non trovate")},
      {"ID with a space", "DELETE", "/api/credentials/a b?confirmed=true", "", 405, kMethod},
      {"no ID", "DELETE", "/api/credentials/?confirmed=true", "", 405, kMethod},
      {"nested", "DELETE", "/api/credentials/a/b?confirmed=true", "", 405, kMethod},
      {"DELETE of the list", "DELETE", "/api/credentials", "", 405, kMethod},
      {"PUT", "PUT", "/api/credentials", "{}", 405, kMethod},
      {"GET of one", "GET", "/api/credentials/" + std::string(kID), "", 405, kMethod},
  };
  // The cases run in order against one application, so a stray write by any of them would show in
  // the count below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do(c.method, c.target, c.body);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.answer);
  }
  // Nothing was stored or removed.
  EXPECT_EQ(testing::Access::Vault(*app_)->list().size(), 1u);
  // No case left a ".pending" entry in the vault folder.
  EXPECT_FALSE(std::filesystem::exists(tmp_.Join("vault/.pending")));
}

TEST_F(CredentialRouteTest, WithoutProjectWritesThereIsNoVault) {
  // A fresh Options, not Base(), leaves ProjectWrites off.
  Options o;
  o.DataRoot = tmp_.Join("data2");
  o.VaultRoot = tmp_.Join("vault2");
  Make(std::move(o));
  auto w = Do("GET", "/api/credentials");
  // 501, and no vault folder is made, not even for a read.
  EXPECT_EQ(w.status, 501);
  EXPECT_FALSE(std::filesystem::exists(tmp_.Join("vault2")));
}

TEST_F(CredentialRouteTest, RuntimeCredentialsOfAProfile) {
  // Profile p1 covers line L1 with all its machines, so only M1's connection C1 and its kID
  // reference are picked up; M2 on L2 is left out.
  auto project = json::Parse(R"({
    "profiles": [{"id": "p1", "lines": ["L1"], "allMachines": true}],
    "lines": [{"id": "L1"}, {"id": "L2"}],
    "machines": [{"id": "M1", "lineId": "L1", "connectionId": "C1"},
                 {"id": "M2", "lineId": "L2", "connectionId": "C2"}],
    "connections": [{"id": "C1", "credentialRef": ")" +
                             std::string(kID) + R"("},
                    {"id": "C2", "credentialRef": "other"}],
    "recipeStorage": {}
  })");
  ASSERT_THAT(project, IsOk());
  // Resolves each selected reference through the vault and returns the record's type and fields.
  auto creds = runtimeCredentials(testing::Access::Vault(*app_), *project, "p1");
  ASSERT_THAT(creds, IsOk());
  ASSERT_EQ(creds->size(), 1u);
  EXPECT_EQ((*creds)[0].ref, kID);
  EXPECT_EQ((*creds)[0].type, "opcua");
  EXPECT_EQ((*creds)[0].username, "op");
  EXPECT_EQ((*creds)[0].password, "pw");
  EXPECT_EQ((*creds)[0].ca, "CA");

  // A reference whose record has another type is not found, and nothing is returned.
  project->Find("recipeStorage")
      ->Obj()
      .Set("M1", *json::Parse(R"({"mode":"external","credentialRef":"rec"})"));
  // M1's recipe storage now names "rec", whose type is internal, so the lookup fails with 400
  // credential_not_found and returns nothing.
  creds = runtimeCredentials(testing::Access::Vault(*app_), *project, "p1");
  ASSERT_THAT(creds, HasAPIError(400, "credential_not_found"));
  EXPECT_EQ(AsAPIError(creds.error())->Message,
            "Credenziale non disponibile su questa installazione Ostrel");
}

// Ten thousand records fill the vault. The next put is refused as a plain conflict, with the
// full-store message and not the size message.
TEST_F(CredentialRouteTest, FullVaultAndUnwritableVault) {
  std::vector<testsupport::SealedRecord> records;
  for (int i = 0; i < 10000; ++i) {
    records.push_back({"r" + std::to_string(i), "n", "ssh", "2026-01-01T00:00:00Z", "{}"});
  }
  testsupport::WriteVault(tmp_.Join("full"), testsupport::VaultKey(), records);
  Options o;
  o.DataRoot = tmp_.Join("data2");
  o.VaultRoot = tmp_.Join("full");
  o.ProjectWrites = true;
  // The first application is kept so that the later DELETE can run against its vault after the
  // folder is gone.
  App& first = *app_;
  Make(std::move(o));
  auto w = Do("POST", "/api/credentials", R"({"name":"k","type":"ssh","value":{}})");
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(w.body, ErrorBody("credential_limit", "Archivio credenziali pieno"));

  // A vault whose folder went away cannot store its file: no refusal of the credential, the
  // generic failure.
  app_ = &first;
  // The removal's write then fails with a kind that has no row in kRemoveAnswers, so it passes
  // through as a 500.
  std::filesystem::remove_all(tmp_.Join("vault"));
  w = Do("DELETE", "/api/credentials/" + std::string(kID) + "?confirmed=true");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, ErrorBody("ostrel_operation_failed", "Operazione Ostrel non riuscita"));
}

// "profiles" starts with the number 3, "lines" holds a 7, M3 points at the undeclared line L9, and
// C1 appears a second time with an empty reference; the expected maps show all of these are passed
// over.
TEST(RuntimeCredentialRefsTest, Coverage) {
  const std::string machines = R"(
    "lines": [{"id": "L1"}, {"id": "L2"}, 7],
    "machines": [{"id": "M1", "lineId": "L1", "connectionId": "C1"},
                 {"id": "M2", "lineId": "L2", "connectionId": "C2"},
                 {"id": "M3", "lineId": "L9", "connectionId": "C3"}],
    "connections": [{"id": "C1", "credentialRef": "r1"}, {"id": "C2", "credentialRef": "r2"},
                    {"id": "C3", "credentialRef": "r3"}, {"id": "C1", "credentialRef": ""}],
    "recipeStorage": {"M1": {"mode": "externalMysql", "credentialRef": "db1"},
                      "M2": {"mode": "local", "credentialRef": "db2"},
                      "M3": {"mode": "external", "credentialRef": "db3"}})";
  using Refs = std::map<std::string, std::string>;
  // profile is the profile's JSON; recipes says whether recipe storage references count; refs maps
  // each expected reference to its type.
  struct Case {
    std::string profile;
    bool recipes;
    Refs refs;
  } cases[] = {
      {R"({"id":"p","lines":[]})", true, {{"db1", "mysql"}, {"r1", "opcua"}, {"r2", "opcua"}}},
      {R"({"id":"p","allLines":false,"lines":[]})", true, {}},
      {R"({"id":"p","allLines":"yes","lines":["L2"]})", true, {{"r2", "opcua"}}},
      {R"({"id":"p","allLines":true,"lines":["L2"],"machines":["M1"]})",
       true,
       {{"db1", "mysql"}, {"r1", "opcua"}}},
      {R"({"id":"p","allMachines":false,"machines":["M1"]})", false, {{"r1", "opcua"}}},
      {R"({"id":"p","lines":"L1"})", false, {{"r1", "opcua"}, {"r2", "opcua"}}},
  };
  // In the first case, an empty "lines" without allLines gives r1 and r2 plus db1 as mysql from
  // M1's externalMysql storage, while M2's local storage and M3 add nothing. A text "lines" such
  // as "L1" acts as absent, a non-boolean allLines is not true, and a "machines" list narrows even
  // allLines true down to M1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // The leading 3 is a non-object entry in "profiles" that the lookup must step over to find
    // "p".
    auto project = json::Parse("{\"profiles\": [3, " + c.profile + "]," + machines + "}");
    ASSERT_THAT(project, IsOk());
    auto refs = runtimeCredentialRefs(*project, "p", c.recipes);
    ASSERT_THAT(refs, IsOk());
    EXPECT_EQ(*refs, c.refs);
  }

  auto project = json::Parse("{\"profiles\": [{\"id\":\"p\"}]," + machines + "}");
  // An unknown profile id fails with kErrProfileNotFound.
  auto missing = runtimeCredentialRefs(*project, "q", true);
  ASSERT_THAT(missing, FailsWith(kErrProfileNotFound));
  // M1's recipe storage now reuses r1, the opcua connection's reference, as mysql. With recipes
  // the same reference has two types and fails with kErrMixedCredential; without recipes the
  // storage is ignored and the call succeeds.
  project->Find("recipeStorage")->Find("M1")->Obj().Set("credentialRef", json::Value::String("r1"));
  auto mixed = runtimeCredentialRefs(*project, "p", true);
  ASSERT_THAT(mixed, FailsWith(kErrMixedCredential));
  EXPECT_TRUE(runtimeCredentialRefs(*project, "p", false));
}

}  // namespace
}  // namespace app
