#include "app/services/projects/project_reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/services/projects/media_catalog.h"
#include "app/services/projects/new_project.h"
#include "app/services/projects/project_source.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/authoring/configuration/configurationcheck.h"
#include "core/base/base64.h"
#include "core/base/forms.h"
#include "core/base/hash.h"
#include "core/json/member.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectsource/error.h"
#include "core/projectsource/source.h"
#include "tests/support/app/api_matchers.h"

namespace app {
namespace {

using testing::Parse;
using testing::Text;
using testsupport::HasAPIError;
using testsupport::IsOk;
using Behaviour = testsupport::FakeConnector::Behaviour;

TEST(ProjectNumber, Readings) {
  struct Case {
    json::Value v;
    int64_t value;
    bool whole;
  };
  const Case cases[] = {
      {json::Value::Int(7), 7, true},
      {json::Value::NumberText("7"), 7, true},
      {json::Value::NumberText("7.0"), 7, true},
      {json::Value::NumberText("7.5"), 7, false},
      {json::Value::NumberText("-3"), -3, true},
      {json::Value::NumberText("1e3"), 1000, true},
      {json::Value::String("7"), 0, false},
      {json::Value::Double(1e300), std::numeric_limits<int64_t>::max(), false},
      {json::Value::Double(-2.5), -2, false},
      {json::Value::Bool(true), 0, false},
      {json::Value(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.v));
    projectsource::WholeNumber n = number(c.v);
    EXPECT_EQ(n.exact, c.whole);
    EXPECT_EQ(n.value, c.value);
  }
  EXPECT_FALSE(number(nullptr).exact);
}

TEST(ProjectValidation, Adapters) {
  EXPECT_THAT(validateProjectSource(Parse(R"({"formatVersion":1})")),
              HasAPIError(400, "invalid_project"));
  EXPECT_THAT(parseProjectSource(Parse(R"({"formatVersion":2})")),
              HasAPIError(409, "editor_format_unsupported"));
  EXPECT_THAT(validateOperationalProjectSource(Parse(R"({"formatVersion":1,"location":{}})")),
              HasAPIError(400, "invalid_project"));
  // Another error passes as it is, and is answered 500.
  base::Error plain = projectValidationError(base::Error{"disk", 0, {}});
  EXPECT_EQ(plain.message, "disk");
  EXPECT_EQ(AsAPIError(plain), nullptr);
  // The model's error keeps its code, message and details.
  auto refused = projectsource::Parse(Parse(R"({"formatVersion":1,"id":"p"})"));
  ASSERT_FALSE(refused.has_value());
  const base::Error converted = projectValidationError(refused.error());
  const apiError* mapped = AsAPIError(converted);
  ASSERT_NE(mapped, nullptr);
  const projectsource::Error* original = projectsource::ErrorOf(refused.error());
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(mapped->Code, original->Code);
  EXPECT_EQ(mapped->Message, original->Message);
  EXPECT_EQ(Text(mapped->Details), Text(original->Details));
}

TEST(ProjectValidation, AdaptersCompileEachDraftOncePerChange) {
  // Labels no earlier run in this process compiled: the memo lives as long as the process.
  static int run = 0;
  const std::string label = "Velocita " + std::to_string(++run);
  auto project = [](std::string_view label) {
    return Parse(
        R"({"formatVersion":1,"id":"p","name":"P","revision":1,"createdAt":"t","updatedAt":"t",)"
        R"("toolchain":{"id":"vorn-web","version":"1.0.0","target":"web-linux-amd64"},)"
        R"("lines":[{"id":"l1","name":"L","config":{}}],"connections":[],)"
        R"("profiles":[{"id":"d1","name":"D"}],"machines":[{"id":"m1","name":"M","lineId":"l1",)"
        R"("position":0,"config":{"schemaVersion":1,"title":"M","signals":[],"commands":[],)"
        R"("components":[],"options":{"configuration":{"parameters":[{"id":"p","label":")" +
        std::string(label) +
        R"(","kind":"number","dataType":"Float"}]}},"privateOptions":{"configurationBuilder":{)"
        R"("fieldBindings":{"p":{"read":{"nodeId":"ns=1;s=P"}}}}}}}]})");
  };
  auto compiled = [] { return projectDraftMemo().Statistics().misses; };
  const uint64_t start = compiled();
  auto first = parseProjectSource(project(label));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string want = Text(*first);
  EXPECT_EQ(compiled(), start + 1);
  // The same drafts again compile nothing, whichever adapter reads them, and the caller's copy
  // is its own.
  first->Find("machines")->Arr()[0].Find("config")->Obj().Erase("signals");
  EXPECT_TRUE(validateProjectSource(project(label)).has_value());
  EXPECT_TRUE(validateOperationalProjectSource(project(label)).has_value());
  auto second = parseProjectSource(project(label));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(Text(*second), want);
  EXPECT_EQ(compiled(), start + 1);
  // A changed draft compiles again.
  EXPECT_TRUE(validateProjectSource(project(label + " bis")).has_value());
  EXPECT_EQ(compiled(), start + 2);
}

TEST(ProjectGzip, AcceptEncoding) {
  struct Case {
    std::string header;
    bool gzip;
  };
  const Case cases[] = {
      {"gzip", true},
      {"GZip", true},
      {"gzip;q=0", false},
      {"gzip;q=0.001", true},
      {"gzip;q=1.5", false},
      {"gzip;q=x", false},
      {"gzip; Q=0", false},
      {"gzip;q=0, *", false},
      {"*", true},
      {"*;q=0", false},
      {"x-gzip", false},
      {"", false},
      {" br ,\u3000gzip ", true},
      {"br, *;q=0.1", true},
      {"gzip;level;q=0.5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(acceptsProjectGzip(c.header), c.gzip);
  }
}

TEST(ProjectToolbar, KeepsOnlyEntriesOfLivePages) {
  json::Value project = Parse(R"({"machines":[
    {"config":{"options":{"configuration":{"version":2,
      "layoutPages":[{"id":"p1","tabs":[{"id":"t1"}]},{"id":"p2"}],
      "toolbar":[{"kind":"page","pageId":"p1"},{"kind":"page","pageId":"p1","tabId":"t1"},
                 {"kind":"page","pageId":"p1","tabId":"gone"},{"kind":"page","pageId":"p9"},
                 {"kind":"link","pageId":"p1"},{"kind":"page","pageId":"p2","tabId":""},7]}}}},
    {"config":{"options":{"configuration":{"version":1,"toolbar":[{"kind":"x"}]}}}},
    {"config":{"options":{"configuration":{"version":2.0,"toolbar":null}}}},
    {"config":{"options":{"configuration":{"version":2}}}},
    {"config":"text"}]})");
  normalizeProjectToolbar(project);
  EXPECT_EQ(Text(project), Text(Parse(R"({"machines":[
    {"config":{"options":{"configuration":{"version":2,
      "layoutPages":[{"id":"p1","tabs":[{"id":"t1"}]},{"id":"p2"}],
      "toolbar":[{"kind":"page","pageId":"p1"},{"kind":"page","pageId":"p1","tabId":"t1"},
                 {"kind":"page","pageId":"p2","tabId":""}]}}}},
    {"config":{"options":{"configuration":{"version":1,"toolbar":[{"kind":"x"}]}}}},
    {"config":{"options":{"configuration":{"version":2.0,"toolbar":[]}}}},
    {"config":{"options":{"configuration":{"version":2}}}},
    {"config":"text"}]})")));
}

// One entry at a time in a version-2 configuration: the entry stays exactly when the
// configuration check accepts it. Such a configuration holds no define pages or synoptic assets
// (the check refuses them there), so entries of those kinds always go; every kind against lists
// that hold its target is tested on ToolbarTargets itself.
TEST(ProjectToolbar, KeepsEntriesWhoseTargetExists) {
  struct Case {
    std::string name, entry;
    bool kept;
  };
  const Case cases[] = {
      {"standard screen", R"({"id":"b","kind":"standard","target":"alarms"})", true},
      {"layout page", R"({"id":"b","kind":"page","pageId":"lp"})", true},
      {"tab of a layout page", R"({"id":"b","kind":"page","pageId":"lp","tabId":"tab"})", true},
      {"empty tab", R"({"id":"b","kind":"page","pageId":"lp","tabId":""})", true},
      {"removed tab", R"({"id":"b","kind":"page","pageId":"lp","tabId":"gone"})", false},
      {"removed layout page", R"({"id":"b","kind":"page","pageId":"gone"})", false},
      {"define page, no define pages", R"({"id":"b","kind":"define-page","pageId":"dp"})", false},
      {"synoptic, no synoptic assets", R"({"id":"b","kind":"synoptic","synopticId":"sa"})", false},
  };
  // "pages" absent, "synopticAssets" empty.
  auto configuration = [](const std::string& toolbar) {
    return R"({"version":2,"layoutPages":[{"id":"lp","label":"Pagina","tabs":[{"id":"tab",)"
           R"("label":"Scheda","sections":[]}]}],"synopticAssets":[],"toolbar":)" +
           toolbar + "}";
  };
  auto accepted = [](const std::string& text) {
    json::Value cfg = Parse(text);
    return authoring::refineConfigurationWithContext(&cfg, {}, nullptr).has_value();
  };
  auto project = [&](const std::string& toolbar) {
    return Parse(R"({"machines":[{"config":{"options":{"configuration":)" + configuration(toolbar) +
                 "}}}]}");
  };
  ASSERT_TRUE(accepted(configuration("[]")));
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The check agrees: it accepts the kept entry and refuses the dropped one.
    EXPECT_EQ(accepted(configuration("[" + tc.entry + "]")), tc.kept);
    json::Value cleaned = project("[" + tc.entry + "]");
    normalizeProjectToolbar(cleaned);
    EXPECT_EQ(Text(cleaned), Text(project(tc.kept ? "[" + tc.entry + "]" : "[]")));
  }
}

// The toolbar of the first machine of `project`.
json::Value& FirstToolbar(json::Value& project) {
  return *project.Find("machines")
              ->Arr()[0]
              .Find("config")
              ->Find("options")
              ->Find("configuration")
              ->Find("toolbar");
}

// A merged machine "m1" whose toolbar names a target twice keeps the entry that the head's "m1"
// holds with that target, else the first; every other entry stays where it is. What the head
// holds itself never goes, even when the head repeats a target.
TEST(ProjectToolbar, MergesDropRepeatedTargets) {
  struct Case {
    std::string name, merged, head, kept, dropped;
  };
  const std::string alarms_a = R"({"id":"a","kind":"standard","target":"alarms"})";
  const std::string alarms_b = R"({"id":"b","kind":"standard","target":"alarms"})";
  const std::string others = R"({"id":"o1","kind":"standard","target":"history"},
                                {"id":"o2","kind":"page","pageId":"p1","tabId":"t1"})";
  const Case cases[] = {
      {"the head's entry stays, after the other", alarms_b + "," + others + "," + alarms_a,
       alarms_a + "," + others, "o1,o2,a", "b>a"},
      {"the head's entry stays, before the other", alarms_a + "," + others + "," + alarms_b,
       alarms_a, "a,o1,o2", "b>a"},
      {"neither in the head: the first stays", alarms_b + "," + alarms_a, others, "b", "a>b"},
      {"no head machine: the first stays", alarms_b + "," + alarms_a, "", "b", "a>b"},
      {"an id the head holds with another target does not count", alarms_b + "," + alarms_a,
       R"({"id":"a","kind":"standard","target":"history"})", "b", "a>b"},
      {"a button moved to the head's target gives way",
       R"({"id":"h","kind":"standard","target":"alarms"},)" + alarms_a,
       R"({"id":"h","kind":"standard","target":"history"},)" + alarms_a, "a", "h>a"},
      {"one layout page twice", R"({"id":"a","kind":"page","pageId":"p1"},
                                   {"id":"b","kind":"page","pageId":"p1","tabId":""})",
       R"({"id":"b","kind":"page","pageId":"p1"})", "b", "a>b"},
      {"one tab twice", R"({"id":"a","kind":"page","pageId":"p1","tabId":"t1"},
                           {"id":"b","kind":"page","pageId":"p1","tabId":"t1"})",
       R"({"id":"b","kind":"page","pageId":"p1","tabId":"t1"})", "b", "a>b"},
      {"three of one target", alarms_a + "," + alarms_b + R"(,{"id":"c","kind":"standard",
                                                              "target":"alarms"})",
       R"({"id":"c","kind":"standard","target":"alarms"})", "c", "a>c,b>c"},
      {"a page and one of its tabs are two targets", R"({"id":"a","kind":"page","pageId":"p1"},
                                   {"id":"b","kind":"page","pageId":"p1","tabId":"t1"})",
       "", "a,b", ""},
      {"nothing repeated", alarms_a + "," + others, alarms_b, "a,o1,o2", ""},
      {"a head that repeats a target itself keeps both", alarms_a + "," + others + "," + alarms_b,
       alarms_a + "," + alarms_b, "a,o1,o2,b", ""},
      {"only the copy's entry gives way beside the head's own repeat",
       alarms_a + R"(,{"id":"c","kind":"standard","target":"alarms"},)" + alarms_b,
       alarms_a + "," + alarms_b, "a,b", "c>a"},
  };
  auto project = [](const std::string& machine, const std::string& toolbar) {
    return Parse(R"({"machines":[{"id":")" + machine +
                 R"(","config":{"options":{"configuration":{"version":2,
      "layoutPages":[{"id":"p1","tabs":[{"id":"t1"}]}],"toolbar":[)" +
                 toolbar + "]}}}}]}");
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value merged = project("m1", tc.merged);
    const json::Value head = project(tc.head.empty() ? "m2" : "m1", tc.head);
    const std::vector<droppedToolbarEntry> dropped = dropRepeatedToolbarTargets(merged, head);
    std::string ids, gone;
    for (const json::Value& e : FirstToolbar(merged).Arr()) {
      ids += (ids.empty() ? "" : ",") + std::string(json::TextMember(e, "id"));
    }
    for (const droppedToolbarEntry& d : dropped) {
      EXPECT_EQ(d.machine, "m1");
      gone += (gone.empty() ? "" : ",") + d.dropped + ">" + d.kept;
    }
    EXPECT_EQ(ids, tc.kept);
    EXPECT_EQ(gone, tc.dropped);
    // What stays is the merged entries themselves, unchanged and in their order.
    json::Value want = project("m1", tc.merged);
    json::Value& toolbar = FirstToolbar(want);
    json::Value only = json::Value::NewArray();
    for (const json::Value& e : toolbar.Arr()) {
      if (("," + tc.kept + ",").find("," + std::string(json::TextMember(e, "id")) + ",") !=
          std::string::npos) {
        only.Arr().push_back(e);
      }
    }
    toolbar = std::move(only);
    EXPECT_EQ(Text(merged), Text(want));
  }
}

// Every machine on its own, whatever its configuration's version; toolbars that are no list, or
// configurations that are no object, are left as they are.
TEST(ProjectToolbar, MergesDropRepeatedTargetsOfEachMachine) {
  json::Value merged = Parse(R"({"machines":[
    {"id":"m1","config":{"options":{"configuration":{"version":2,"toolbar":[
      {"id":"a","kind":"standard","target":"alarms"},
      {"id":"b","kind":"standard","target":"alarms"}]}}}},
    {"id":"m2","config":{"options":{"configuration":{"version":1,"pages":[{"id":"dp"}],"toolbar":[
      {"id":"a","kind":"define-page","pageId":"dp"},{"id":"b","kind":"define-page","pageId":"dp"},
      {"id":"c","kind":"define-page","pageId":"gone"}]}}}},
    {"id":"m3","config":{"options":{"configuration":{"version":2,"toolbar":{"a":1}}}}},
    {"id":"m4","config":{"options":"none"}},
    "text"]})");
  const json::Value head = Parse(R"({"machines":[
    {"id":"m2","config":{"options":{"configuration":{"toolbar":[
      {"id":"b","kind":"define-page","pageId":"dp"}]}}}},
    {"id":"m1","config":{"options":{"configuration":{"toolbar":[
      {"id":"b","kind":"standard","target":"alarms"}]}}}}]})");
  const std::vector<droppedToolbarEntry> dropped = dropRepeatedToolbarTargets(merged, head);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].machine + ":" + dropped[0].dropped + ">" + dropped[0].kept, "m1:a>b");
  EXPECT_EQ(dropped[1].machine + ":" + dropped[1].dropped + ">" + dropped[1].kept, "m2:a>b");
  EXPECT_EQ(Text(merged), Text(Parse(R"({"machines":[
    {"id":"m1","config":{"options":{"configuration":{"version":2,"toolbar":[
      {"id":"b","kind":"standard","target":"alarms"}]}}}},
    {"id":"m2","config":{"options":{"configuration":{"version":1,"pages":[{"id":"dp"}],"toolbar":[
      {"id":"b","kind":"define-page","pageId":"dp"},
      {"id":"c","kind":"define-page","pageId":"gone"}]}}}},
    {"id":"m3","config":{"options":{"configuration":{"version":2,"toolbar":{"a":1}}}}},
    {"id":"m4","config":{"options":"none"}},
    "text"]})")));
  // A project without machines, or no object, is left as it is.
  for (const char* text : {R"({"machines":{}})", "[1]", "{}"}) {
    json::Value v = Parse(text);
    EXPECT_TRUE(dropRepeatedToolbarTargets(v, head).empty());
    EXPECT_EQ(Text(v), Text(Parse(text)));
  }
}

projectSnapshot Snapshot(std::string project, ProjectMetadata more = {}) {
  projectSnapshot s;
  s.Path = "C:/p";
  s.Version = std::string(64, 'b');
  s.Metadata = std::move(more);
  s.Metadata["project.json"] = std::move(project);
  return s;
}

TEST(ProjectReply, Records) {
  // Another format version is answered as stored, with the reply members.
  auto v2 = projectDTO(
      Snapshot(R"({"formatVersion":2,"id":"p","x":1.50})", {{"toolchain.lock", std::nullopt}}));
  ASSERT_TRUE(v2.has_value()) << v2.error().message;
  EXPECT_EQ(Text(*v2),
            R"({"formatVersion":2,"id":"p","location":{"path":"C:/p","storage":"connector",)"
            R"("version":")" +
                std::string(64, 'b') + R"("},"mediaAssets":[],"toolchainLock":null,"x":1.50})");
  // A checkout record goes into the location.
  auto copy = projectDTO(Snapshot(R"({"formatVersion":3,"id":"p"})",
                                  {{"checkout.json", R"({"sharedProjectId":"s"})"}}));
  ASSERT_TRUE(copy.has_value());
  const json::Value* checkout = copy->Find("location")->Find("checkout");
  ASSERT_NE(checkout, nullptr);
  EXPECT_EQ(Text(*checkout), R"({"sharedProjectId":"s"})");
  // Refusals: the document missing or null, bad metadata text, a damaged catalog, an invalid
  // current document.
  EXPECT_FALSE(projectFromSnapshot(Snapshot("null")).has_value());
  EXPECT_FALSE(projectFromSnapshot(Snapshot("[]")).has_value());
  EXPECT_FALSE(projectDTO(Snapshot("{}", {{"toolchain.lock", "{"}})).has_value());
  EXPECT_FALSE(projectDTO(Snapshot("{}", {{"media/index.json", "{}"}})).has_value());
  EXPECT_THAT(projectDTO(Snapshot(R"({"formatVersion":1})")), HasAPIError(400, "invalid_project"));
  projectSnapshot none = Snapshot("{}");
  none.Metadata.erase("project.json");
  EXPECT_FALSE(projectFromSnapshot(none).has_value());
  // withMetadata: compact text, null for no value, the snapshot untouched.
  projectSnapshot s = Snapshot("{}");
  auto m = withMetadata("a.json", Parse(R"({"b":"<&>","a":1.0})"), s);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->at("a.json"), R"({"a":1.0,"b":"<&>"})");
  EXPECT_FALSE(s.Metadata.contains("a.json"));
  auto cleared = withMetadata("project.json", std::nullopt, s);
  EXPECT_FALSE(cleared->at("project.json").has_value());
}

// A reply written around a document's text is the one the writer makes of the whole tree, with
// the reply members in key order among the document's and in place of those of their names.
TEST(ProjectReply, WrittenAroundTheDocumentText) {
  const projectSnapshot s = Snapshot("{}", {{"checkout.json", R"({"sharedProjectId":"s"})"}});
  auto members = projectReplyMembers(s, "p");
  ASSERT_TRUE(members.has_value());
  const std::string documents[] = {
      "{}",
      R"({"id":"p"})",
      R"({"a":[1,{"b":"< >"}],"id":"p","z":{"location":1}})",
      R"({"id":"p","lines":[],"location":{"old":true},"machines":[],"toolchainLock":7})",
      R"({"location":1,"mediaAssets":2,"toolchainLock":3})",
      R"({"zz":1.50,"è":"x"})",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    const json::Value tree = Parse(document);
    auto text = projectDocumentText(tree, document.size());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->text, *jsonBytes(tree));
    auto around = projectReplyText(text->text, text->members, *members);
    ASSERT_TRUE(around.has_value());
    json::Value whole = tree.Clone();
    for (const json::Member& m : members->Obj()) whole.Obj().Set(m.Key(), m.value);
    json::Value reply = json::Value::NewObject(1);
    reply.Obj().Set("project", std::move(whole));
    EXPECT_EQ(*around, *jsonBytes(reply));
  }
}

const std::string kImage = "0b8e9a3c-5d0f-4b7e-9a41-6f2d8c1e7a55";

TEST(MediaCatalog, Checks) {
  auto record = [](std::string id, std::string file = "a.png", std::string thumb = "a.thumb.png") {
    return R"({"id":")" + id + R"(","filename":")" + file + R"(","thumbnailFilename":")" + thumb +
           R"("})";
  };
  std::string many = "[";
  for (int i = 0; i < 5001; ++i) many += (i ? "," : "") + std::string("{}");
  many += "]";
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::string error;  // "" when valid
  };
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"null", "null", ""},
      {"one", "[" + record(kImage) + "]", ""},
      {"upper case, braces, bare",
       "[" + record("0B8E9A3C-5D0F-4B7E-9A41-6F2D8C1E7A55") + "," +
           record("{1b8e9a3c-5d0f-4b7e-9a41-6f2d8c1e7a55}") + "," +
           record("2b8e9a3c5d0f4b7e9a416f2d8c1e7a55") + "]",
       ""},
      {"object", "{}", kErrInvalidMediaCatalog},
      {"5001 records", many, kErrInvalidMediaCatalog},
      {"not an object", "[1]", kErrInvalidMediaItem},
      {"repeated id", "[" + record(kImage) + "," + record(kImage) + "]", kErrInvalidMediaItem},
      {"bad id", "[" + record("x") + "]", kErrInvalidMediaItem},
      {"dot file", "[" + record(kImage, ".a.png") + "]", kErrInvalidMediaItem},
      {"underscore thumbnail", "[" + record(kImage, "a.png", "_t.png") + "]", kErrInvalidMediaItem},
      {"no thumbnail", R"([{"id":")" + kImage + R"(","filename":"a.png"}])", kErrInvalidMediaItem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    projectSnapshot s = Snapshot("{}");
    if (c.text) s.Metadata["media/index.json"] = *c.text;
    auto catalog = mediaCatalog(s);
    if (c.error.empty()) {
      ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
      EXPECT_TRUE(catalog->IsArray());
    } else {
      ASSERT_FALSE(catalog.has_value());
      EXPECT_EQ(catalog.error().message, c.error);
    }
  }
}

TEST(MediaCatalog, EditorView) {
  json::Value records = Parse(R"([{"id":")" + kImage +
                              R"(","filename":"a.png","thumbnailFilename":"t.png",)"
                              R"("sha256":"x","sizeBytes":3,"url":"old","extra":true}])");
  const std::string url = "/api/projects/p1/media/" + kImage;
  EXPECT_EQ(Text(mediaDTO("p1", records)), R"([{"extra":true,"id":")" + kImage + R"(","key":")" +
                                               kImage + R"(","originalUrl":")" + url +
                                               R"(","sha256":"x","sizeBytes":3,)"
                                               R"("thumbnailUrl":")" +
                                               url + R"(?thumbnail=1","url":")" + url + R"("}])");
  EXPECT_TRUE(records.Arr()[0].Find("filename"));  // the records are not changed
  EXPECT_EQ(Text(mediaDTO("p1", json::Value::NewArray())), "[]");
}

TEST(MediaCatalog, InUse) {
  const std::string address = "/api/projects/p1/media/" + kImage;
  struct Case {
    std::string name, project;
    bool used;
  };
  const Case cases[] = {
      {"favicon", R"({"appearance":{"faviconAssetId":")" + kImage + R"("}})", true},
      {"machine widget address", R"({"machines":[{"w":{"src":")" + address + R"(?thumbnail=1"}}]})",
       true},
      {"scheme in a line", R"({"lines":[["media://)" + kImage + R"("]]})", true},
      {"global page", R"({"globalPages":[{"src":")" + address + R"("}]})", false},
      {"in the middle", R"({"lines":[")" + address + R"(/x"]})", false},
      {"key only", R"({"lines":{")" + address + R"(":1}})", false},
      {"other id", R"({"lines":["media://)" + kImage + R"(0"]})", false},
      {"nothing", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mediaInUse(Parse(c.project), kImage), c.used);
  }
}

TEST(MediaCatalog, FileReads) {
  testing::LiveOstrel o;
  auto agent = o.Agent();
  ASSERT_TRUE(agent);
  connectorSource source(testing::Access::Hub(o.app()), o.Session(*agent));
  const std::string big(600000, 'x');  // three chunks
  testsupport::FakeProject p;
  p.metadata["project.json"] = "{}";
  p.files["media/big.png"] = big;
  p.files["media/small.png"] = "abc";
  agent->PutProject("p1", p);
  json::Value id = Parse(R"({"id":"p1"})");
  auto s = source.snapshot(base::Context::Background(), "projects.read", id);
  ASSERT_TRUE(s.has_value());
  const base::Context& ctx = base::Context::Background();
  auto read = source.file(ctx, "p1", "media/big.png", *s);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, big);
  EXPECT_EQ(agent->Operations().size(), 4u);  // the read and three chunks

  // Records that are not usable: 404 without a call.
  projectSnapshot unusable = *s;
  unusable.Files = {{"media/empty.png", 0, std::string(64, 'a')},
                    {"media/huge.png", kMaxProjectFileBytes + 1, std::string(64, 'a')},
                    {"media/upper.png", 3, std::string(64, 'A')},
                    {"other/x.png", 3, std::string(64, 'a')}};
  agent->ClearCalls();
  for (const fileRecord& f : unusable.Files) {
    EXPECT_THAT(source.file(ctx, "p1", f.Name, unusable), HasAPIError(404, kCodeMediaNotFound));
  }
  EXPECT_THAT(source.file(ctx, "p1", "media/none.png", *s), HasAPIError(404, kCodeMediaNotFound));
  EXPECT_TRUE(agent->Calls().empty());

  // Bad chunks.
  struct Case {
    std::string name, data, error;
  };
  const Case cases[] = {
      {"empty", "", kErrInvalidMediaChunk},
      {"not base64", "@@@@", kErrInvalidMediaChunk},
      {"too long", base::Base64Encode(std::string(kChunkBytes + 1, 'a')), kErrInvalidMediaChunk},
      {"past the size", base::Base64Encode("abcd"), kErrInvalidMediaChunk},
      {"other content", base::Base64Encode("abd"), kErrMediaChecksum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent->On("projects.chunk", Behaviour::Answer([&](const json::Value&) {
                json::Value v = json::Value::NewObject();
                v.Obj().Set("data", json::Value::String(c.data));
                return base::Result<json::Value>(v);
              }));
    auto bad = source.file(ctx, "p1", "media/small.png", *s);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, c.error);
  }
}

// A compiler entry that qualifies on `host` descriptions of its driver.
json::Value Entry(std::string fields) {
  json::Value e =
      Parse(R"({"available":true,"id":"vorn-quenn","target":"web-linux-amd64",)"
            R"("digest":")" +
            std::string(64, 'a') +
            R"(","version":"1.0.0","supportedProjectFormats":[2,1.0],)"
            R"("managedQuenn":{"driver":{"formatVersion":1,"platform":"linux-amd64"}}})");
  json::Value more = Parse(fields);
  for (const json::Member& m : more.Obj()) e.Obj().Set(m.Key(), m.value);
  return e;
}

TEST(NewProjectCompiler, Choice) {
  const std::string both =
      R"({"managedQuenn":{"driver":{"formatVersion":2,"hosts":{"linux-amd64":{},"windows-amd64":{}}}}})";
  const std::string digest_b = R"({"digest":")" + std::string(64, 'b') + R"("})";
  struct Case {
    std::string name;
    std::vector<std::string> entries;  // field overrides of Entry
    std::vector<std::string> hosts;
    int chosen;  // index, or -1 for none
  };
  const Case cases[] = {
      {"quenn before web", {R"({"id":"vorn-web","version":"2.0.0"})", "{}"}, {"linux-amd64"}, 1},
      {"numeric versions",
       {R"({"version":"1.9.0"})", R"({"version":"1.10.0"})"},
       {"linux-amd64"},
       1},
      {"later createdAt",
       {R"({"createdAt":"2026-01-01"})", R"({"createdAt":"2026-02-01"})"},
       {"linux-amd64"},
       1},
      {"smaller digest", {digest_b, "{}"}, {"linux-amd64"}, 1},
      {"available missing", {R"({"available":null})"}, {"linux-amd64"}, -1},
      {"available as text", {R"({"available":"true"})"}, {"linux-amd64"}, -1},
      {"other target", {R"({"target":"web-linux-arm64"})"}, {"linux-amd64"}, -1},
      {"two-part version", {R"({"version":"1.0"})"}, {"linux-amd64"}, -1},
      {"letter in version", {R"({"version":"v1.0.0"})"}, {"linux-amd64"}, -1},
      {"version past 64 bits", {R"({"version":"18446744073709551616.0.0"})"}, {"linux-amd64"}, -1},
      {"upper-case digest",
       {R"({"digest":")" + std::string(64, 'A') + R"("})"},
       {"linux-amd64"},
       -1},
      {"no format 1", {R"({"supportedProjectFormats":[2,1.5]})"}, {"linux-amd64"}, -1},
      {"other host", {"{}"}, {"windows-amd64"}, -1},
      {"empty host, one platform", {"{}"}, {""}, -1},
      {"empty host, both platforms", {both}, {""}, 0},
      {"two hosts count as none", {both}, {"linux-amd64", "windows-amd64"}, 0},
      {"no entries", {}, {"linux-amd64"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value entries = json::Value::NewArray();
    for (const std::string& e : c.entries) entries.Arr().push_back(Entry(e));
    auto chosen = newProjectCompiler(entries, c.hosts);
    if (c.chosen < 0) {
      EXPECT_THAT(chosen, HasAPIError(409, kCodeCompilerUnavailable));
    } else {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(Text(*chosen), Text(entries.Arr()[static_cast<size_t>(c.chosen)]));
    }
  }
}

TEST(NewProject, Template) {
  json::Value entries = json::Value::NewArray();
  entries.Arr().push_back(Entry(R"({"protocolVersion":"4"})"));
  const std::string hosts[] = {"linux-amd64"};
  auto made = newProject(Parse(R"({"name":"\u00a0 A ","description":" d "})"), entries, hosts);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const json::Value& d = made->Project;
  EXPECT_EQ(json::TextMember(d, "name"), "A");
  EXPECT_EQ(json::TextMember(d, "description"), " d ");
  EXPECT_EQ(json::TextMember(d, "runtimeProjectId"), json::TextMember(d, "id"));
  EXPECT_TRUE(base::IsUUIDText(json::TextMember(d, "id")));
  EXPECT_EQ(Text(*d.Find("profiles")),
            R"([{"id":"device-1","lines":[],"machines":[],"name":"Dispositivo 1","sshPort":22}])");
  EXPECT_EQ(Text(made->Lock), R"({"digest":")" + std::string(64, 'a') +
                                  R"(","formatVersion":1,"id":"vorn-quenn","protocolVersion":"4",)"
                                  R"("target":"web-linux-amd64","version":"1.0.0"})");
  // A name the model refuses is its error.
  EXPECT_THAT(newProject(Parse(R"({"name":")" + std::string(5000, 'n') + R"("})"), entries, hosts),
              HasAPIError(400, "invalid_project"));
}

// A compiler whose protocol no compiler lock of a revision can keep would make a project that can
// never be published: it is refused, naming the field, before anything is made.
TEST(NewProject, ACompilerWithoutATextProtocolIsRefused) {
  const std::string hosts[] = {"linux-amd64"};
  struct Case {
    const char* name;
    const char* fields;
  };
  const Case cases[] = {
      {"a number", R"({"protocolVersion":4})"},
      {"missing", R"({"protocolVersion":null})"},
      {"an object", R"({"protocolVersion":{"major":4}})"},
      {"too long", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fields = c.fields
                                   ? std::string(c.fields)
                                   : R"({"protocolVersion":")" + std::string(2001, '4') + R"("})";
    json::Value entries = json::Value::NewArray();
    entries.Arr().push_back(Entry(fields));
    auto made = newProject(Parse(R"({"name":"A"})"), entries, hosts);
    ASSERT_THAT(made, HasAPIError(409, kCodeCompilerEntryInvalid));
    const apiError* e = AsAPIError(made.error());
    EXPECT_EQ(e->Message,
              "Compilatore del Connector non utilizzabile: il campo protocolVersion "
              "deve essere un testo di al massimo 2000 byte");
    EXPECT_EQ(Text(e->Details), R"({"field":"protocolVersion"})");
  }
  json::Value longest = json::Value::NewArray();
  longest.Arr().push_back(Entry(R"({"protocolVersion":")" + std::string(2000, '4') + R"("})"));
  EXPECT_THAT(newProject(Parse(R"({"name":"A"})"), longest, hosts), IsOk());
}

}  // namespace
}  // namespace app
