/*
 * Drives validateProjectSettings through one table of documents, each paired with the single
 * outcome it must produce: "ok", or the JSON path and message of the first failure. The cases
 * cover each field table in turn, the recipe-storage rules and the top-level texts. They then
 * stack several faults into one document to fix which check runs first. Documents are written as
 * JSON text and parsed with J, so number forms such as 22.0 and null members are spelled out as
 * they appear in JSON.
 */
#include "core/projectsource/internal/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::Content;
using testing::J;
using testing::Show;

// Most cases fault one rule in an otherwise valid document. The order cases at the end start with
// a fault for every check and drop the earliest one case by case, so each expected error shows
// that its check runs before all those still faulted. For example, "build fourth" keeps
// description, recipeStorage and build faults but no appearance, and the build error wins.
TEST(ProjectSettings, EachTableAndTheOrderOfTheChecks) {
  struct Case {
    // Printed by SCOPED_TRACE, so it only needs to tell the rows apart when a comparison fails.
    const char* name;
    // Held as a std::string so cases can splice in long runs such as 200, 120 or 121 repeated
    // characters.
    std::string doc;
    // Holds "ok" for a pass, or else the text Content builds from a path and a message, the same
    // form Show gives a failed status; a single string comparison covers both outcomes.
    std::string want;
  };
  // Limits worth keeping: a 200-character name wrapped in blanks passes because trimming comes
  // before the length limit, while 199 characters plus one beyond U+FFFF count as 201 and fail. A
  // missing required name is reported ahead of the bad sshPort and transport in the same entry.
  // sshPort takes 22.0 but refuses the text "22" and 0. A storage entry's machineId may differ
  // from its key. A null host passes the storage table yet fails the external-store rule. Catalogs
  // that are not lists pass this check.
  const Case cases[] = {
      {"nothing to check", "{}", "ok"},
      // Profiles: not strict.
      {"profile undeclared member", R"({"profiles":[{"id":"d","name":"P","notes":1}]})", "ok"},
      {"profile full",
       R"({"profiles":[{"id":"d","name":"P","transport":"ssh","connectorId":"c-1",
           "host":"10.0.0.2","sshPort":22.0,"sshUser":"vorn","hostFingerprint":"SHA256:x",
           "credentialRef":"cred.1","lines":[],"machines":["m1"],"allLines":true,
           "allMachines":false,"runtimeRoot":"C:\\vorn","runtimePlatform":"linux-arm64",
           "nativeConfigPath":"/opt/vorn cfg/panel.json"}]})",
       "ok"},
      {"profile host null", R"({"profiles":[{"id":"d","name":"P","host":null}]})",
       Content(R"(["profiles",0,"host"])", "Valore non valido")},
      {"profile without name", R"({"profiles":[{"id":"d","sshPort":0,"transport":"SSH"}]})",
       Content(R"(["profiles",0,"name"])", "Campo richiesto")},
      {"profile name of blanks", R"({"profiles":[{"id":"d","name":"  "}]})",
       Content(R"(["profiles",0,"name"])", "Valore non valido")},
      {"profile name 200 units in blanks",
       R"({"profiles":[{"id":"d","name":"  )" + std::string(200, 'n') + R"(  "}]})", "ok"},
      {"profile name 201 units",
       R"({"profiles":[{"id":"d","name":")" + std::string(199, 'n') + "\U0001F600" + R"("}]})",
       Content(R"(["profiles",0,"name"])", "Valore non valido")},
      {"profile transport capitals", R"({"profiles":[{"id":"d","name":"P","transport":"SSH"}]})",
       Content(R"(["profiles",0,"transport"])", "Valore non valido")},
      {"profile port text", R"({"profiles":[{"id":"d","name":"P","sshPort":"22"}]})",
       Content(R"(["profiles",0,"sshPort"])", "Valore non valido")},
      {"profile lines hyphen", R"({"profiles":[{"id":"d","name":"P","lines":["-l"]}]})",
       Content(R"(["profiles",0,"lines"])", "Valore non valido")},
      {"profile platform", R"({"profiles":[{"id":"d","name":"P","runtimePlatform":"darwin"}]})",
       Content(R"(["profiles",0,"runtimePlatform"])", "Valore non valido")},
      {"second profile", R"({"profiles":[{"id":"d","name":"P"},{"id":"e"}]})",
       Content(R"(["profiles",1,"name"])", "Campo richiesto")},
      // Connections: strict.
      {"connection undeclared member", R"({"connections":[{"id":"c","name":"C","notes":1}]})",
       Content(R"(["connections",0,"notes"])", "Campo non supportato")},
      {"connection password", R"({"connections":[{"id":"c","name":"C","password":"x"}]})",
       Content(R"(["connections",0,"password"])", "Campo non supportato")},
      {"connection username null",
       R"({"connections":[{"id":"c","name":"C","username":null,"securityMode":"Sign",
           "communication":{}}]})",
       "ok"},
      {"connection mode", R"({"connections":[{"id":"c","name":"C","securityMode":"sign"}]})",
       Content(R"(["connections",0,"securityMode"])", "Valore non valido")},
      {"connection communication",
       R"({"connections":[{"id":"c","name":"C","communication":{"pollIntervalMs":49}}]})",
       Content(R"(["connections",0,"communication"])",
               "connection communication.pollIntervalMs is outside 50..60000")},
      // Appearance and build: strict, null refused.
      {"favicon upper case",
       R"({"appearance":{"faviconAssetId":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})", "ok"},
      {"favicon braces",
       R"({"appearance":{"faviconAssetId":"{0f8fad5b-d9cb-469f-a165-70867728950e}"}})",
       Content(R"(["appearance","faviconAssetId"])", "Valore non valido")},
      {"appearance null", R"({"appearance":null})",
       Content(R"(["appearance"])", "Oggetto richiesto")},
      {"build", R"({"build":{"target":"both","nativeDisplay":"FBDEV","remoteWeb":false,
                    "databaseProvider":"mysql"}})",
       "ok"},
      {"build remoteWeb text", R"({"build":{"remoteWeb":"yes"}})",
       Content(R"(["build","remoteWeb"])", "Valore non valido")},
      {"build null", R"({"build":null})", Content(R"(["build"])", "Oggetto richiesto")},
      {"build undeclared", R"({"build":{"arch":"x"}})",
       Content(R"(["build","arch"])", "Campo non supportato")},
      // Recipe storage.
      {"storage empty", R"({"recipeStorage":{}})", "ok"},
      {"storage not an object", R"({"recipeStorage":[]})",
       Content(R"(["recipeStorage"])", "Catalogo richiesto")},
      {"storage unknown machine first",
       R"({"machines":[{"id":"m1"}],"recipeStorage":{"m2":{"bogus":1}}})",
       Content(R"(["recipeStorage","m2"])", "Macchina inesistente")},
      {"storage local", R"({"machines":[{"id":"m1"}],"recipeStorage":{"m1":{"mode":"local"}}})",
       "ok"},
      {"storage machineId not compared",
       R"({"machines":[{"id":"m1"}],"recipeStorage":{"m1":{"mode":"local","machineId":"m9"}}})",
       "ok"},
      {"storage field before mode",
       R"({"machines":[{"id":"m1"}],"recipeStorage":{"m1":{"port":0}}})",
       Content(R"(["recipeStorage","m1","port"])", "Valore non valido")},
      {"storage without mode", R"({"machines":[{"id":"m1"}],"recipeStorage":{"m1":{}}})",
       Content(R"(["recipeStorage","m1","mode"])", "Tipo archivio richiesto")},
      {"storage external without credential",
       R"({"machines":[{"id":"m1"}],"recipeStorage":{"m1":{"mode":"external","host":"db",
           "database":"r"}}})",
       Content(R"(["recipeStorage","m1","credentialRef"])",
               "Campo richiesto per archivio esterno")},
      {"storage external null host",
       R"({"machines":[{"id":"m1"}],"recipeStorage":{"m1":{"mode":"externalMysql","host":null,
           "database":"r","credentialRef":"c"}}})",
       Content(R"(["recipeStorage","m1","host"])", "Campo richiesto per archivio esterno")},
      {"storage external",
       R"({"machines":[{"id":"m1"}],"recipeStorage":{"m1":{"mode":"external","host":"db",
           "port":3306,"database":"r","username":null,"credentialRef":"c",
           "passwordConfigured":true}}})",
       "ok"},
      // Top-level texts, in their order.
      {"description number", R"({"description":1,"createdAt":2})",
       Content(R"(["description"])", "description: testo richiesto")},
      {"createdAt number", R"({"createdAt":2})",
       Content(R"(["createdAt"])", "createdAt: testo richiesto")},
      {"runtime id empty", R"({"runtimeProjectId":""})",
       Content(R"(["runtimeProjectId"])", "Identificatore Runtime non valido")},
      {"runtime id 120", R"({"runtimeProjectId":")" + std::string(120, 'r') + R"("})", "ok"},
      {"runtime id 121", R"({"runtimeProjectId":")" + std::string(121, 'r') + R"("})",
       Content(R"(["runtimeProjectId"])", "Identificatore Runtime non valido")},
      {"runtime id null", R"({"runtimeProjectId":null})",
       Content(R"(["runtimeProjectId"])", "runtimeProjectId: testo richiesto")},
      // Order: profiles, connections, appearance, build, storage, texts.
      {"profiles first",
       R"({"description":1,"build":null,"appearance":null,"connections":[{"id":"c"}],
           "profiles":[{"id":"d"}]})",
       Content(R"(["profiles",0,"name"])", "Campo richiesto")},
      {"connections second",
       R"({"description":1,"build":null,"appearance":null,"connections":[{"id":"c"}]})",
       Content(R"(["connections",0,"name"])", "Campo richiesto")},
      {"appearance third", R"({"description":1,"build":null,"appearance":null})",
       Content(R"(["appearance"])", "Oggetto richiesto")},
      {"build fourth", R"({"description":1,"recipeStorage":[],"build":null})",
       Content(R"(["build"])", "Oggetto richiesto")},
      {"storage fifth", R"({"description":1,"recipeStorage":[]})",
       Content(R"(["recipeStorage"])", "Catalogo richiesto")},
      // Catalogs that are not lists are passed over here.
      {"catalogs not lists", R"({"profiles":{},"connections":1})", "ok"},
  };
  // Every case runs even after a mismatch, since EXPECT_EQ does not stop the loop.
  for (const Case& c : cases) {
    // Labels any mismatch with the case name, since several cases share one expected message.
    SCOPED_TRACE(c.name);
    // Each document is parsed fresh from its text, and Show renders either ok or the failed
    // status's path and message for the comparison.
    EXPECT_EQ(Show(validateProjectSettings(J(c.doc))), c.want);
  }
}

}  // namespace
}  // namespace projectsource
