/*
 * Checks the stored form that parsing gives a project document, using the record rules of
 * normalize.cpp. One fixed document with every record kind is compared whole. Kept member sets are
 * compared path by path, and defaults are checked by type and by container identity.
 * sourceDefaults and normalizeSourceLocalization are called directly. A seeded Generator builds
 * 300 valid projects; each must leave its input unchanged, still validate after parsing, come out
 * the same from a second parse, and match the result of the owned parse. MembersAt walks a path of
 * keys and indexes so each case can name the object it inspects.
 */
#include "core/projectsource/internal/normalize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/projectsource/internal/source_testing.h"
#include "core/projectsource/source.h"

namespace projectsource {
namespace {

using testing::CopyingAuthoring;
using testing::J;
using testing::Show;
using testing::W;

// A valid project with every kind of record, members outside the kept sets, blanks around texts
// that are trimmed and around texts that are not, and members absent, present and null.
const char kEveryRecord[] =
    R"({"formatVersion":1,"id":"plant-7","name":"  Linea imbottigliamento\t","revision":3,
 "description":" as written ","createdAt":"2024-01-02T03:04:05Z","updatedAt":"2024-05-06T07:08:09.5Z",
 "runtimeProjectId":"plant-7-rt","appearance":{"faviconAssetId":"123e4567-e89b-12d3-a456-426614174000"},
 "build":{"remoteWeb":true},
 "builderComponents":[{"id":"comp","label":"Comp","widgets":[],"root":{"id":"r","kind":"container"}}],
 "iconLibrary":[{"id":"icon","svg":"<svg/>"}],
 "globalPages":{"options":{"configuration":{"version":2,"layoutPages":[]}},"draftOnly":1},
 "toolchain":{"version":"2.1.0","channel":"beta"},
 "lines":[
  {"id":"l1","name":" Linea 1 ","code":" L1 ","color":"red","config":{
    "schemaVersion":1.0,"extra":true,
    "localization":{"sourceLocale":" de ","notes":"x","translations":{" en ":{" start ":"Start  ","stop":" Stop"}}},
    "synoptics":[{"id":"main","label":"  Vista  ","src":" /media/a.png ","width":800,"height":600,"zoom":2,
      "markers":[{"machineId":"123e4567-e89b-12d3-a456-426614174000","x":1.5,"y":2,"label":"M1"}]},
      {"id":"side","label":"Side","width":1,"height":1}],
    "recipes":[{"id":"r","label":" R ","targets":[{"machineId":"m1","recipeId":"fill","note":1}],"x":1}],
    "presentation":{"options":{"configuration":{"version":2}},"draftOnly":true},
    "lineWidgets":{"w":{"kind":"running"}}}},
  {"id":"l2","name":"Linea 2","config":{}}],
 "machines":[
  {"id":"m1","name":" Riempitrice ","lineId":"l1","position":0,"connectionId":null,"enabled":false,"notes":"drop","config":{"options":{"configuration":{"version":2}}}},
  {"id":"m2","name":"Tappatrice","lineId":"l2","position":1,"connectionId":"c1","moduleType":"capper","config":{}}],
 "connections":[{"id":"c1","name":" PLC ","username":null,"communication":{"pollIntervalMs":250}}],
 "profiles":[{"id":"d1","name":" Pannello ","host":" 10.0.0.5 ","notes":"drop","allLines":true}],
 "recipeStorage":{"m1":{"mode":"local"},"m2":{"mode":"external","host":"db","database":"r","credentialRef":"c","port":3307}},
 "systemLocalization":{"translations":{"it-IT ":{" save":"Salva "}}},
 "contentLocalization":{"sourceLocale":"it","extra":1,"groups":{"project":[{"id":"123e4567e89b12d3a456426614174000","sourceLocale":"it","source":" Avvio ","keys":["start"],"translations":{"en":" Start"},"notes":"kept"}]}},
 "permissions":[{"code":" custom.ack ","name":" Conferma ","scope":"drop"}],
 "commissioning":{"other":1,"alarmDefinitions":{"m1":[{"id":"a1","groupId":"g","index":3,"label":"drop",
   "values":{"type":1,"autoReset":true,"lamp":false,"horn":false,"color":"drop"}}]}}})";

// kEveryRecord carries members outside the kept sets, texts with blanks in trimmed and untrimmed
// members, and members that are absent, present or null, so one comparison covers every rule in
// kRecords.
TEST(Normalize, TheStoredFormOfAProject) {
  const json::Value doc = J(kEveryRecord);
  // Serialised before parsing so that the last check can show the input document was left as it
  // was.
  const std::string before = W(doc);
  // The expected builderComponents entry gains "inputs":[] and a root "children":[], which no
  // entry of kRecords adds, so this comparison covers more of parsing than the normalisation
  // tables alone.
  base::Result<json::Value> parsed = Parse(doc, CopyingAuthoring());
  ASSERT_TRUE(parsed) << Show(parsed);
  EXPECT_EQ(
      W(*parsed),
      R"({"appearance":{"faviconAssetId":"123e4567-e89b-12d3-a456-426614174000"},)"
      R"("build":{"nativeDisplay":"X11","remoteWeb":true,"target":"web"},)"
      R"("builderComponents":[{"id":"comp","inputs":[],"label":"Comp",)"
      R"("root":{"children":[],"id":"r","kind":"container"}}],)"
      R"("commissioning":{"alarmDefinitions":{"m1":[{"groupId":"g","id":"a1","index":3,)"
      R"("values":{"autoReset":true,"horn":false,"lamp":false,"type":1}}]}},)"
      R"("connections":[{"communication":{"pollIntervalMs":250},"endpointUrl":"","id":"c1",)"
      R"("name":"PLC","securityMode":"None","securityPolicy":"None","username":null}],)"
      R"("contentLocalization":{"groups":{"project":[{"id":"123e4567e89b12d3a456426614174000",)"
      R"("keys":["start"],"notes":"kept","source":" Avvio ","sourceLocale":"it",)"
      R"("translations":{"en":" Start"}}]},"sourceLocale":"it","translations":{}},)"
      R"("createdAt":"2024-01-02T03:04:05Z","description":" as written ","formatVersion":1,)"
      R"("globalPages":{"draftOnly":1,"options":{"configuration":{"layoutPages":[],)"
      R"("version":2}}},"iconLibrary":[{"id":"icon","svg":"<svg/>"}],"id":"plant-7",)"
      R"("lines":[{"code":" L1 ","config":{"lineWidgets":{"w":{"kind":"running"}},)"
      R"("localization":{"sourceLocale":"de","translations":{"en":{"start":"Start  ",)"
      R"("stop":" Stop"}}},"presentation":{"draftOnly":true,)"
      R"("options":{"configuration":{"version":2}}},"recipes":[{"id":"r","label":" R ",)"
      R"("targets":[{"machineId":"m1","note":1,"recipeId":"fill"}],"x":1}],"schemaVersion":1.0,)"
      R"("synoptics":[{"height":600,"id":"main","label":"Vista",)"
      R"("markers":[{"machineId":"123e4567-e89b-12d3-a456-426614174000","x":1.5,"y":2}],)"
      R"("src":"/media/a.png","width":800},{"height":1,"id":"side","label":"Side","markers":[],)"
      R"("width":1}]},"description":"","id":"l1","name":"Linea 1"},{"code":"",)"
      R"("config":{"schemaVersion":1,"synoptics":[]},"description":"","id":"l2",)"
      R"("name":"Linea 2"}],"machines":[{"config":{"options":{"configuration":{"version":2}}},)"
      R"("connectionId":null,"enabled":false,"id":"m1","lineId":"l1",)"
      R"("moduleType":"generic-machine","moduleVersion":"1.0.0","name":"Riempitrice",)"
      R"("position":0},{"config":{},"connectionId":"c1","enabled":true,"id":"m2","lineId":"l2",)"
      R"("moduleType":"capper","moduleVersion":"1.0.0","name":"Tappatrice","position":1}],)"
      R"("name":"Linea imbottigliamento","permissions":[{"code":"custom.ack","name":"Conferma"}],)"
      R"("profiles":[{"allLines":true,"host":" 10.0.0.5 ","id":"d1","lines":[],"machines":[],)"
      R"("name":"Pannello","sshPort":22}],"recipeStorage":{"m1":{"mode":"local","port":3306},)"
      R"("m2":{"credentialRef":"c","database":"r","host":"db","mode":"external","port":3307}},)"
      R"("revision":3,"runtimeProjectId":"plant-7-rt",)"
      R"("systemLocalization":{"sourceLocale":"it-IT",)"
      R"("translations":{"it-IT":{"save":"Salva "}}},"toolchain":{"id":"vorn-web",)"
      R"("target":"web-linux-amd64","version":"2.1.0"},"updatedAt":"2024-05-06T07:08:09.5Z"})");
  // Parsing works on a copy: the input still serialises exactly as before.
  EXPECT_EQ(W(doc), before);
}

// The members of the object at `path` (keys and indexes from the root), joined by ",".
std::string MembersAt(const json::Value& root, std::initializer_list<SourcePath::Step> path) {
  // Starts at the root; each step moves one level down.
  const json::Value* v = &root;
  for (const SourcePath::Step& s : path) {
    // Once a step misses, v stays null and the remaining steps do nothing.
    if (!v) break;
    // An index step needs an array and an index below its size; otherwise the path ends in null. A
    // key step uses Find.
    v = s.is_index ? (v->IsArray() && static_cast<size_t>(s.index) < v->Arr().size()
                          ? &v->Arr()[static_cast<size_t>(s.index)]
                          : nullptr)
                   : v->Find(s.key);
  }
  // A missing path and a non-object both give this text, so a case that expects member names fails
  // either way.
  if (!v || !v->IsObject()) return "not an object";
  std::string out;
  // Keys are joined in the order the object yields them. An empty object gives an empty string.
  for (const json::Member& m : v->Obj()) out += (out.empty() ? "" : ",") + std::string(m.Key());
  return out;
}

// Every rebuilt record is given all of its kept members plus "zz". Rebuilt records must drop only
// "zz", while objects that are not rebuilt must keep it.
TEST(Normalize, RebuiltObjectsKeepExactlyTheirMembers) {
  // Every kept member of every rebuilt record, and one more ("zz") that only some keep.
  const json::Value doc = J(R"({"formatVersion":1,"id":"p","name":"P","revision":0,
    "createdAt":"t","updatedAt":"t",
    "toolchain":{"id":"vorn-web","version":"1.0.0","target":"web-linux-amd64","zz":1},
    "build":{"target":"native"},
    "lines":[{"id":"l1","name":"L","code":"c","description":"d","zz":1,"config":{
      "schemaVersion":1,"synoptics":[{"id":"s","label":"S","src":"a","thumbnailSrc":"b",
        "width":1,"height":1,"backgroundColor":"transparent","zz":1,
        "markers":[{"machineId":"123e4567-e89b-12d3-a456-426614174000","x":0,"y":0,"zz":1}]}],
      "localization":{"sourceLocale":"it","translations":{},"zz":1},
      "recipes":[{"id":"r","label":"R","zz":1,"targets":[{"machineId":"m1","recipeId":"r",
        "zz":1}]}],
      "presentation":{"options":{"configuration":{"version":2}},"zz":1},
      "lineWidgets":{"w":{"kind":"running"}},"zz":1}}],
    "machines":[{"id":"m1","lineId":"l1","name":"M","position":0,"moduleType":"t",
      "moduleVersion":"1","enabled":true,"connectionId":"c1","config":{"zz":1},"zz":1}],
    "connections":[{"id":"c1","name":"C","endpointUrl":"e","securityMode":"Sign",
      "securityPolicy":"Basic256","username":"u","credentialRef":"k",
      "communication":{"pollIntervalMs":100}}],
    "profiles":[{"id":"d1","name":"D","transport":"ssh","connectorId":"x","host":"h",
      "sshPort":22,"sshUser":"u","hostFingerprint":"f","credentialRef":"k","lines":[],
      "machines":[],"allLines":true,"allMachines":false,"runtimeRoot":"/r",
      "runtimePlatform":"linux-arm","nativeConfigPath":"/c","zz":1}],
    "recipeStorage":{"m1":{"mode":"local"}},
    "systemLocalization":{"sourceLocale":"it","translations":{},"zz":1},
    "contentLocalization":{"sourceLocale":"it","translations":{},"groups":{},"zz":1},
    "permissions":[{"code":"custom.a","name":"A","zz":1}],
    "commissioning":{"alarmDefinitions":{"m1":[{"id":"a","groupId":"g","index":0,"zz":1,
      "values":{"type":0,"autoReset":true,"lamp":true,"horn":true,"zz":1},
      "expected":{"type":0,"autoReset":true,"lamp":true,"horn":true,"zz":1}}]},"zz":1}})");
  // This document is valid, so a failed parse stops the test before any path is read.
  base::Result<json::Value> parsed = Parse(doc, CopyingAuthoring());
  ASSERT_TRUE(parsed) << Show(parsed);
  // A path of keys and indexes from the root, and the comma-joined member names expected at that
  // path.
  struct Case {
    std::initializer_list<SourcePath::Step> path;
    std::string members;
  };
  // commissioning loses its "zz" because kCommissioning keeps only alarmDefinitions. The machine's
  // config keeps "zz" because machine configurations are set whole rather than rebuilt.
  // Connections have no kept set, so credentialRef and username stay.
  const Case cases[] = {
      {{"toolchain"}, "id,target,version"},
      {{"build"}, "nativeDisplay,target"},
      {{"lines", 0}, "code,config,description,id,name"},
      {{"lines", 0, "config"},
       "lineWidgets,localization,presentation,recipes,schemaVersion,synoptics"},
      {{"lines", 0, "config", "synoptics", 0},
       "backgroundColor,height,id,label,markers,src,thumbnailSrc,width"},
      {{"lines", 0, "config", "synoptics", 0, "markers", 0}, "machineId,x,y"},
      {{"lines", 0, "config", "localization"}, "sourceLocale,translations"},
      // Not rebuilt: recipes, their targets and the presentation as the document gave them.
      {{"lines", 0, "config", "recipes", 0}, "id,label,targets,zz"},
      {{"lines", 0, "config", "recipes", 0, "targets", 0}, "machineId,recipeId,zz"},
      {{"lines", 0, "config", "presentation"}, "options,zz"},
      {{"machines", 0},
       "config,connectionId,enabled,id,lineId,moduleType,moduleVersion,name,position"},
      {{"machines", 0, "config"}, "zz"},
      {{"connections", 0},
       "communication,credentialRef,endpointUrl,id,name,securityMode,securityPolicy,username"},
      {{"connections", 0, "communication"}, "pollIntervalMs"},
      {{"profiles", 0},
       "allLines,allMachines,connectorId,credentialRef,host,hostFingerprint,id,lines,machines,"
       "name,nativeConfigPath,runtimePlatform,runtimeRoot,sshPort,sshUser,transport"},
      {{"recipeStorage", "m1"}, "mode,port"},
      {{"systemLocalization"}, "sourceLocale,translations"},
      {{"contentLocalization"}, "groups,sourceLocale,translations"},
      {{"permissions", 0}, "code,name"},
      {{"commissioning"}, "alarmDefinitions"},
      {{"commissioning", "alarmDefinitions", "m1", 0}, "expected,groupId,id,index,values"},
      {{"commissioning", "alarmDefinitions", "m1", 0, "values"}, "autoReset,horn,lamp,type"},
      {{"commissioning", "alarmDefinitions", "m1", 0, "expected"}, "autoReset,horn,lamp,type"},
  };
  // One loop checks every case; a failure is labelled by its path.
  for (const Case& c : cases) {
    // The path serialised as JSON tells which case failed.
    SCOPED_TRACE(W(SourcePath(c.path).ToJSON()));
    EXPECT_EQ(MembersAt(*parsed, c.path), c.members);
  }
}

// toolchain and build are given empty, the two profiles have only id and name, and the recipe
// store has no port, so every default in those records must be filled.
TEST(Normalize, DefaultsAreIntegersBooleansTextsAndContainersOfTheirOwn) {
  const json::Value doc = testing::Patched(testing::Project(), R"({
      "toolchain":{},"build":{},
      "profiles":[{"id":"d1","name":"A"},{"id":"d2","name":"B"}],
      "recipeStorage":{"m1":{"mode":"local"}}})");
  base::Result<json::Value> parsed = Parse(doc, CopyingAuthoring());
  ASSERT_TRUE(parsed) << Show(parsed);
  const json::Value& p = *parsed;
  // at returns the member by value. The push further down relies on that value sharing d1's list,
  // just as Rebuilt shares values with its source.
  auto at = [](const json::Value& v, std::string_view key) { return *v.Find(key); };
  const json::Value& d1 = p.Find("profiles")->Arr()[0];
  const json::Value& d2 = p.Find("profiles")->Arr()[1];
  const json::Value& line = p.Find("lines")->Arr()[0];
  const json::Value& machine = p.Find("machines")->Arr()[0];
  // Reached through recipeStorage, then m1, then port. m1 had only "mode", so the value must be
  // the kRecipeStore default.
  const json::Value port = at(at(at(p, "recipeStorage"), "m1"), "port");
  // The kInteger defaults (22, 1 and 3306) must come out in integer form, not as numbers with a
  // fraction, because Made uses json::Value::Int.
  for (const json::Value& n : {at(d1, "sshPort"), at(at(line, "config"), "schemaVersion"), port}) {
    ASSERT_TRUE(n.IsNumber());
    EXPECT_EQ(n.Form(), json::NumberForm::kInt);
  }
  EXPECT_EQ(W(at(d1, "sshPort")), "22");
  EXPECT_EQ(W(at(at(line, "config"), "schemaVersion")), "1");
  EXPECT_EQ(W(port), "3306");
  // The kTrue default gives a boolean, not the text "true".
  EXPECT_TRUE(at(machine, "enabled").IsBool());
  EXPECT_EQ(W(at(p, "toolchain")),
            R"({"id":"vorn-web","target":"web-linux-amd64","version":"1.0.0"})");
  EXPECT_EQ(W(at(p, "build")), R"({"nativeDisplay":"X11","target":"web"})");
  // Worked case: commissioning was absent, kTopLevel fills it with {}, and kCommissioning then
  // fills alarmDefinitions with {}. The commissioning pass relies on this order, since it
  // dereferences the looked-up member without a null check.
  EXPECT_EQ(W(at(p, "commissioning")), R"({"alarmDefinitions":{}})");
  // The description default is kText with no text, which gives "".
  EXPECT_EQ(W(at(p, "description")), R"("")");
  // A document without a toolchain fails validation; were it normalised, it would get one.
  const json::Value bare = J(R"({"name":"P"})");
  // The toolchain is absent, so OrNull gives null; Rebuilt turns that into an empty object, and
  // the three text defaults fill it.
  EXPECT_EQ(W(*Normalize(bare, {}).Find("toolchain")),
            R"({"id":"vorn-web","target":"web-linux-amd64","version":"1.0.0"})");
  // Each object gets containers of its own, so changing one changes no other.
  at(d1, "lines").Arr().push_back(json::Value::String("l1"));
  EXPECT_EQ(W(at(d2, "lines")), "[]");
  // The two profiles' machines lists are distinct containers, not one shared default.
  EXPECT_NE(at(d1, "machines").Identity(), at(d2, "machines").Identity());
}

// Calls sourceDefaults directly, away from any record table.
TEST(SourceDefaults, FillsOnlyAbsentMembersAndTrimsOnlyListedTexts) {
  using enum SourceDefault::Kind;
  // One default of each kind, plus "nulled", which has a default although it is present as null.
  const SourceDefault defaults[] = {{"a", kText, "x"},   {"b", kInteger, {}, 7},
                                    {"c", kTrue},        {"d", kEmptyList},
                                    {"e", kEmptyObject}, {"nulled", kText, "x"}};
  // The trimmed list names a number, an absent member, a null and "a", which holds text only once
  // its default is filled. Defaults run first, so "a" is also trimmed.
  const std::string_view trimmed[] = {"t", "n", "absent", "nulled", "a"};
  // "t" is wrapped in a space, a no-break space and a tab. "u" has blanks too but is not listed,
  // so it must keep them.
  json::Value object = J(R"({"b":5,"nulled":null,"t":" \u00a0t\t","n":3,"u":" u "})");
  // Changes object in place; the expected text below shows the result.
  sourceDefaults(object, defaults, trimmed);
  // b keeps its 5 because only absent members are filled. nulled stays null because Contains is
  // true and non-text is skipped. n stays 3, and t loses every blank, including the no-break
  // space.
  EXPECT_EQ(W(object),
            R"({"a":"x","b":5,"c":true,"d":[],"e":{},"n":3,"nulled":null,"t":"t","u":" u "})");
  // A list is not an object, so sourceDefaults returns at once.
  json::Value list = J("[1]");
  sourceDefaults(list, defaults, trimmed);
  // The list comes back exactly as it was.
  EXPECT_EQ(W(list), "[1]");
}

// Calls normalizeSourceLocalization directly, with records of various shapes.
TEST(NormalizeSourceLocalization, KeepsTwoMembersAndTrimsCodesAndKeys) {
  struct Case {
    const char* name;
    std::string record;
    std::string want;
  };
  // "[1]" is not an object, so Rebuilt gives an empty object and the two defaults fill it. A BOM,
  // a trailing space and an ideographic space are trimmed from codes and keys, but never from
  // texts. "other" is dropped. A present null passes the default untouched, and translations that
  // are not an object are not walked.
  const Case cases[] = {
      {"empty", "{}", R"({"sourceLocale":"it-IT","translations":{}})"},
      {"not an object", "[1]", R"({"sourceLocale":"it-IT","translations":{}})"},
      {"codes and keys trimmed, texts as they are",
       R"({"sourceLocale":"\ufeffde ","translations":{" en-GB\u3000":{" a":" x ","b\t":""},
           "fr":{}},"other":1})",
       R"({"sourceLocale":"de","translations":{"en-GB":{"a":" x ","b":""},"fr":{}}})"},
      {"a present null stays", R"({"sourceLocale":null})",
       R"({"sourceLocale":null,"translations":{}})"},
      {"shapes it does not know stay", R"({"translations":{" it":5,"en":[]}})",
       R"({"sourceLocale":"it-IT","translations":{"en":[],"it":5}})"},
      {"translations not an object", R"({"translations":"x"})",
       R"({"sourceLocale":"it-IT","translations":"x"})"},
  };
  // Each case runs on its own record, named by SCOPED_TRACE.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value record = J(c.record);
    const std::string before = W(record);
    // The result comes from a copy: Store rebuilds the copy's value as a new object before
    // defaults change it.
    EXPECT_EQ(W(normalizeSourceLocalization(record)), c.want);
    // Proves the record passed in was not changed.
    EXPECT_EQ(W(record), before);
  }
}

// Valid projects of every shape, with blanks around texts and members left out at random.
class Generator {
 public:
  // The output depends only on the seed, so a failing seed reproduces the same project text.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Builds 1 to 3 lines and 0 to 3 machines, with the members that validation needs always
  // present.
  std::string Project() {
    const int lines = 1 + Below(3);
    const int machines = Below(4);
    // Project ids, timestamps and formatVersion are fixed; only the revision varies, from 0 to 8.
    std::string s = R"({"formatVersion":1,"id":"p","revision":)" + std::to_string(Below(9)) +
                    R"(,"name":)" + Padded("Progetto") +
                    R"(,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z")";
    if (Chance(50)) s += R"(,"description":)" + Padded("Descrizione");
    if (Chance(30)) s += R"(,"runtimeProjectId":"rt-1")";
    // Toolchains range from empty to having an extra member and a non-default id, so the defaults
    // and the kept set are both exercised.
    s += R"(,"toolchain":)" +
         Pick({R"({})", R"({"version":"1.2.3"})", R"({"id":"vorn-quenn","zz":[1]})",
               R"({"target":"web-linux-amd64"})"});
    if (Chance(40)) s += R"(,"build":)" + Pick({R"({})", R"({"target":"native"})"});
    s += R"(,"lines":[)";
    for (int i = 0; i < lines; ++i) s += (i ? "," : "") + Line(i, lines, machines);
    s += R"(],"machines":[)";
    for (int j = 0; j < machines; ++j) s += (j ? "," : "") + Machine(j, lines);
    const bool connection = Chance(50);
    s += R"(],"connections":[)";
    if (connection) {
      s += R"({"id":"c1","name":)" + Padded("PLC") + Maybe(R"(,"username":null)") +
           Maybe(R"(,"securityMode":"Sign")") + "}";
    }
    // Every project has exactly one profile, d1, with optional members that test kept and dropped
    // members.
    s += R"(],"profiles":[{"id":"d1","name":)" + Padded("Pannello") + Maybe(R"(,"sshPort":2222)") +
         Maybe(R"(,"lines":["l0"])") + Maybe(R"(,"zz":{})") + "}]";
    // Recipe storage is keyed m0, so it is added only when machine m0 exists.
    if (machines > 0 && Chance(40)) {
      s += R"(,"recipeStorage":{"m0":)" +
           Pick({R"({"mode":"local"})", R"({"mode":"local","port":1234})"}) + "}";
    }
    if (Chance(50)) {
      s += R"(,"permissions":[)";
      for (int k = 0, n = Below(3); k < n; ++k) {
        s += std::string(k ? "," : "") + R"({"code":)" + Padded("custom.p" + std::to_string(k)) +
             R"(,"name":)" + Padded("Permesso") + Maybe(R"(,"zz":1)") + "}";
      }
      s += "]";
    }
    if (Chance(50)) {
      s += R"(,"commissioning":)" +
           Pick({R"({})", R"({"alarmDefinitions":{}})",
                 R"({"zz":1,"alarmDefinitions":{"m0":[{"id":"a1","index":1,"zz":1,)"
                 R"("values":{"type":2,"autoReset":true,"lamp":true,"horn":false,"zz":1}}]}})"});
    }
    if (Chance(50)) s += R"(,"systemLocalization":)" + Localization("");
    if (Chance(50)) {
      s += R"(,"contentLocalization":)" +
           Localization(Maybe(R"(,"groups":{"line:l0":[{"id":"{123e4567-e89b-12d3-a456-)"
                              R"(426614174000}","sourceLocale":"it","source":" Avvio ",)"
                              R"("keys":["start"],"translations":{"en":"Start "},"zz":1}]})"));
    }
    return s + "}";
  }

 private:
  // n must be above zero, or the modulo divides by zero. Every call here passes a positive n.
  int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  // Returns a copy of one choice picked uniformly by Below.
  std::string Pick(std::initializer_list<std::string_view> choices) {
    return std::string(choices.begin()[Below(static_cast<int>(choices.size()))]);
  }
  std::string Maybe(std::string_view text) { return Chance(50) ? std::string(text) : ""; }
  // Blanks of the trim set, JSON-escaped where they must be.
  std::string Blanks() { return Pick({"", "", " ", "\\t", "\u00a0", "\u3000", "\ufeff", "\\n "}); }
  // `text` as a JSON text with blanks around it.
  std::string Padded(std::string_view text) {
    // Blanks are drawn separately for each side, so leading and trailing blanks vary
    // independently.
    return "\"" + Blanks() + std::string(text) + Blanks() + "\"";
  }

  // A localization record, with `more` (",member:value" texts) after its members.
  std::string Localization(std::string_view more) {
    // Each member is optional except "zy", so the record is never empty.
    std::vector<std::string> members;
    if (Chance(60)) members.push_back(R"("sourceLocale":)" + Padded("it"));
    if (Chance(70)) {
      members.push_back(R"("translations":{)" + Padded("en") + R"(:{)" + Padded("start") +
                        R"(:" Start ",)" + Padded("stop") + R"(:"Stop"},"de":{}})");
    }
    if (Chance(30)) members.push_back(R"("zz":1)");
    // "zy" always comes last, so `more`, which begins with a comma, always follows a member.
    members.push_back(R"("zy":0)" + std::string(more));
    return "{" + Joined(members) + "}";
  }

  // Joins with commas and no trailing separator; an empty vector gives "".
  static std::string Joined(const std::vector<std::string>& members) {
    std::string s;
    for (size_t k = 0; k < members.size(); ++k) s += (k ? "," : "") + members[k];
    return s;
  }

  // Builds line l<i>; its config members are each optional.
  std::string Line(int i, int lines, int machines) {
    std::string s = R"({"id":"l)" + std::to_string(i) + R"(","name":)" + Padded("Linea") +
                    Maybe(R"(,"code":" C ")") + Maybe(R"(,"zz":2)") + R"(,"config":{)";
    std::vector<std::string> members;
    // schemaVersion comes in three numeric spellings of one, and a present value is kept as
    // written.
    if (Chance(50)) members.push_back(R"("schemaVersion":)" + Pick({"1", "1.0", "1e0"}));
    if (Chance(30)) members.push_back(R"("localization":)" + Localization(""));
    if (Chance(60)) {
      std::string views = R"("synoptics":[)";
      // Each line gets 0 to 2 views, and each view 0 to 2 markers.
      for (int v = 0, n = Below(3); v < n; ++v) {
        views += std::string(v ? "," : "") + R"({"id":"v)" + std::to_string(v) + R"(","label":)" +
                 Padded("Vista") + Maybe(R"(,"src":" /a.png ")") + R"(,"width":640,"height":480)" +
                 Maybe(R"(,"zz":1)");
        if (Chance(60)) {
          views += R"(,"markers":[)";
          for (int k = 0, m = Below(3); k < m; ++k) {
            // The last digit of the machine id is the marker index, so markers within one view
            // differ.
            views += std::string(k ? "," : "") +
                     R"({"machineId":"123e4567-e89b-12d3-a456-42661417400)" + std::to_string(k) +
                     R"(","x":)" + std::to_string(Below(101)) + R"(,"y":12.5)" +
                     Maybe(R"(,"zz":1)") + "}";
          }
          views += "]";
        }
        views += "}";
      }
      members.push_back(views + "]");
    }
    if (Chance(40)) {
      // Targets name a machine of this line, or a machine the project does not have.
      std::string machine = "ghost";
      // Keeps the last machine with j % lines == i, matching the lineId that Machine gives.
      // "ghost" remains when the line has no machine.
      for (int j = 0; j < machines; ++j) {
        if (j % lines == i) machine = "m" + std::to_string(j);
      }
      members.push_back(R"("recipes":[{"id":"r1","label":)" + Padded("Ricetta") +
                        R"(,"targets":[{"machineId":")" + machine + R"(","recipeId":"fill"}]}])");
    }
    // lineWidgets appear only next to a presentation, or else as null.
    if (Chance(30)) {
      members.push_back(R"("presentation":{"options":{"configuration":{"version":2}}})");
      if (Chance(50)) members.push_back(R"("lineWidgets":{"w":{"kind":"running"}})");
    } else if (Chance(20)) {
      members.push_back(R"("lineWidgets":null)");
    }
    if (Chance(20)) members.push_back(R"("zz":3)");
    return s + Joined(members) + "}}";
  }

  // lineId l<j % lines> always names one of the generated lines, and position equals the index.
  std::string Machine(int j, int lines) {
    return R"({"id":"m)" + std::to_string(j) + R"(","name":)" + Padded("Macchina") +
           R"(,"lineId":"l)" + std::to_string(j % lines) + R"(","position":)" + std::to_string(j) +
           Maybe(R"(,"enabled":false)") + Maybe(R"(,"moduleType":"filler")") + Maybe(R"(,"zz":1)") +
           R"(,"config":)" + Pick({"{}", R"({"options":{"configuration":{"version":2}}})"}) + "}";
  }

  // The only state; each draw advances it, so the order of calls in Project fixes the text.
  std::mt19937 rng_;
};

// 300 seeds give 300 different projects.
TEST(Parse, OfGeneratedProjects) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const std::string text = Generator(seed).Project();
    SCOPED_TRACE(text);
    const json::Value doc = J(text);
    // The generator must yield valid projects, or the checks after it test nothing.
    ASSERT_EQ(Show(Validate(doc, CopyingAuthoring())), "ok");
    const std::string before = W(doc);
    base::Result<json::Value> once = Parse(doc, CopyingAuthoring());
    ASSERT_TRUE(once) << Show(once);
    // Parse must not change the document it was given.
    EXPECT_EQ(W(doc), before);  // the input is not changed
    EXPECT_EQ(Show(Validate(*once, CopyingAuthoring())), "ok");
    // Parsing the stored form again must give the same text, so normalising twice changes nothing.
    base::Result<json::Value> twice = Parse(*once, CopyingAuthoring());
    ASSERT_TRUE(twice) << Show(twice);
    EXPECT_EQ(W(*twice), W(*once));
    // Made of a document given up whole, in place, the normalised copy is the same.
    base::Result<json::Value> owned = ParseOwnedToRead(J(text), CopyingAuthoring());
    ASSERT_TRUE(owned) << Show(owned);
    EXPECT_EQ(W(*owned), W(*once));
  }
}

}  // namespace
}  // namespace projectsource
