// One engineer's day on the real programs: the desktop program starts the launcher and the
// supervised server from an installed release; two engineers' Connectors (the fake agent) link;
// a project is created from a compiler of the local catalog, edited, saved and compiled, shared,
// changed on both sides, previewed and its device backups listed; the server updates itself from
// a release feed on loopback and a broken release is rolled back. At the end every store passes
// its own check and nothing temporary is left behind.
//
// The installed server is the real entry built as vorn-ostrel-feedtest, which trusts the test's
// release key and feed (the program knows only the maker's feed and key). A newer release needs
// programs of a newer version, which one build does not make: the releases on the feed carry a
// launcher script that runs the fake server under the new version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/testing/json_text.h"
#include "core/base/context.h"
#include "core/compilerstore/store.h"
#include "core/json/parse.h"
#include "core/platform/paths.h"
#include "core/updates/control.h"
#include "core/updates/release.h"
#include "core/vault/vault.h"
#include "tests/support/compiler_tree.h"
#include "tests/support/connector/fake_connector.h"
#include "tests/support/eventually.h"
#include "tests/support/httpclient.h"
#include "tests/support/matchers.h"
#include "tests/support/ostrel_release.h"
#include "tests/support/process.h"
#include "tests/support/release_bundle.h"
#include "tests/support/release_feed.h"
#include "tests/support/rsa_key.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeConnector;
using testsupport::HttpAnswer;
using testsupport::HttpCall;
using testsupport::IsOk;

constexpr char kVersion[] = "0.8.105";

using app::testing::At;
const auto J = app::testing::Parse;
const auto W = app::testing::Text;

// The text at `keys`, "" when it is no text.
std::string Str(const json::Value& v, std::initializer_list<std::string_view> keys) {
  json::Value at = At(v, keys);
  return at.IsString() ? std::string(at.Str()) : std::string();
}
std::string Code(const HttpAnswer& a) { return Str(J(a.body), {"error", "code"}); }

// The module the engineer builds: an indicator component, a page-builder card and a button that
// opens the valve an indexed reference chooses (imported Boolean array "valves", one OPC UA leaf
// per element, at the index held by "step").
constexpr char kModule[] = R"({"schemaVersion":1,"title":"Riempitrice","signals":[],
 "commands":[],"components":[{"type":"indicator","id":"lamp"}],
 "options":{"configuration":{"version":2,"pageBuilder":{"components":[]},
  "parameters":[
   {"id":"step","label":"Passo","kind":"number","access":"read-write","dataType":"Float",
    "source":"internal","internal":{"id":"step.state","initialValue":0}},
   {"id":"valves","label":"Valvole","kind":"boolean","access":"read-write","dataType":"Boolean",
    "isArray":true}],
  "layoutPages":[{"id":"main","label":"Principale","tabs":[{"id":"t","label":"Vista",
   "sections":[{"id":"s","label":"Comandi","widgets":[
    {"id":"card","kind":"container","children":[],"component":{"id":"scheda","inputs":{}}},
    {"id":"go","kind":"function","label":"Apri valvola","block":{"id":"b","template":"button",
     "commandSource":{"mode":"indexed-parameter","parameterId":"valves",
      "index":{"mode":"parameter","parameterId":"step"}}}}]}]}]}]}},
 "privateOptions":{"configurationBuilder":{
  "fieldBindings":{"valves":{"read":{"nodeId":"ns=2;s=Valvole","dataType":"Boolean"}}},
  "variableMemberNodes":{"valves":{
   "[0]":{"nodeId":"ns=2;s=Valvole[0]","dataType":"Boolean","writable":true},
   "[1]":{"nodeId":"ns=2;s=Valvole[1]","dataType":"Boolean","writable":true},
   "[2]":{"nodeId":"ns=2;s=Valvole[2]","dataType":"Boolean","writable":true}}}}}})";
constexpr char kLibrary[] =
    R"([{"id":"scheda","label":"Scheda","root":{"id":"r","kind":"container","children":[]}}])";

// An image the engineer had added before the day began, and its catalog.
constexpr char kImageID[] = "5b0f7a34-8c5e-4f0e-9a53-6f1f0b4c2d11";
constexpr char kImageCatalog[] =
    R"([{"id":"5b0f7a34-8c5e-4f0e-9a53-6f1f0b4c2d11","filename":"quadro.png",)"
    R"("thumbnailFilename":"quadro.thumb.png","originalFilename":"quadro.png","revision":1}])";

// The widget of `id` in the page layout below `v`, or null.
const json::Value* Widget(const json::Value& v, std::string_view id) {
  if (v.IsObject()) {
    if (Str(v, {"id"}) == id && v.Find("kind") != nullptr) return &v;
    for (const json::Member& m : v.Obj()) {
      if (const json::Value* found = Widget(m.value, id)) return found;
    }
  } else if (v.IsArray()) {
    for (const json::Value& item : v.Arr()) {
      if (const json::Value* found = Widget(item, id)) return found;
    }
  }
  return nullptr;
}

// The record of `list` (an array of records) whose "id" is `id`, or null.
const json::Value* WithID(const json::Value& list, std::string_view id) {
  if (!list.IsArray()) return nullptr;
  for (const json::Value& item : list.Arr()) {
    if (Str(item, {"id"}) == id) return &item;
  }
  return nullptr;
}

// The compiled form of the module. The saved configuration is the authoring form: the card keeps
// its unexpanded instance, the button its indexed source, and the library's definitions stay in
// the project's library. What the compiler made of them lives beside it: the indexed reference
// lowered into the runtime reference table with one case per imported valve, the button served by
// a copy of that reference, and their generated signals and commands, listed as managed.
void ExpectFullyCompiled(const json::Value& config) {
  const json::Value layout = At(config, {"options", "configuration"});
  const json::Value* card = Widget(At(layout, {"layoutPages"}), "card");
  ASSERT_NE(card, nullptr) << W(config);
  EXPECT_EQ(W(At(*card, {"component"})), R"({"id":"scheda","inputs":{}})") << W(*card);
  EXPECT_EQ(W(At(*card, {"children"})), "[]") << W(*card);
  EXPECT_EQ(W(At(layout, {"pageBuilder", "components"})), "[]") << W(layout);
  const json::Value* go = Widget(At(layout, {"layoutPages"}), "go");
  ASSERT_NE(go, nullptr) << W(config);
  EXPECT_EQ(Str(*go, {"block", "commandSource", "mode"}), "indexed-parameter") << W(*go);
  EXPECT_EQ(WithID(At(layout, {"parameters"}), "indexed.ref000001"), nullptr) << W(layout);

  const json::Value refs = At(config, {"options", "runtime", "indexedReferences", "references"});
  ASSERT_TRUE(refs.IsArray() && refs.Arr().size() == 2) << W(config);
  const json::Value& element = refs.Arr()[0];
  const json::Value& button = refs.Arr()[1];
  struct Expected {
    const json::Value& ref;
    const char *id, *signal, *command, *commandMode;
  } references[] = {
      {element, "indexed.ref000001", "parameter.indexed.ref000001",
       "parameter.indexed.ref000001.write", "write"},
      {button, "button.command.000001", "function.b.feedback", "function.b", "hold"},
  };
  for (const Expected& want : references) {
    SCOPED_TRACE(want.id);
    EXPECT_EQ(Str(want.ref, {"id"}), want.id);
    EXPECT_EQ(Str(want.ref, {"signalId"}), want.signal);
    EXPECT_EQ(Str(want.ref, {"commandId"}), want.command);
    EXPECT_EQ(Str(want.ref, {"parameterId"}), "valves");
    EXPECT_EQ(Str(want.ref, {"kind"}), "boolean");
    EXPECT_EQ(W(At(want.ref, {"index"})), R"({"mode":"parameter","parameterId":"step"})");
    const json::Value cases = At(want.ref, {"cases"});
    ASSERT_TRUE(cases.IsArray() && cases.Arr().size() == 3) << W(want.ref);
    for (size_t k = 0; k < 3; ++k) {
      const json::Value& c = cases.Arr()[k];
      const std::string node = "ns=2;s=Valvole[" + std::to_string(k) + "]";
      EXPECT_EQ(W(At(c, {"index"})), std::to_string(k)) << W(c);
      EXPECT_EQ(Str(c, {"signal", "binding", "nodeId"}), node) << W(c);
      EXPECT_EQ(Str(c, {"command", "nodeId"}), node) << W(c);
      EXPECT_EQ(Str(c, {"command", "mode"}), want.commandMode) << W(c);
    }
  }
  EXPECT_EQ(Str(button, {"commandPolicy"}), "button");
  EXPECT_EQ(W(At(button.Find("cases")->Arr()[0], {"command", "payload"})), R"({"type":"none"})");
  EXPECT_EQ(W(At(button.Find("cases")->Arr()[0], {"command", "value"})), "true");

  // The button's command and feedback go through the button reference; the element reference
  // and the index variable get their own.
  const json::Value* command = WithID(At(config, {"commands"}), "function.b");
  ASSERT_NE(command, nullptr) << W(config);
  EXPECT_EQ(Str(*command, {"indexedReferenceId"}), "button.command.000001");
  EXPECT_EQ(Str(*command, {"label"}), "Apri valvola");  // the widget's label
  EXPECT_EQ(Str(*command, {"mode"}), "hold");
  EXPECT_EQ(Str(*command, {"feedbackSignalId"}), "function.b.feedback");
  const json::Value* feedback = WithID(At(config, {"signals"}), "function.b.feedback");
  ASSERT_NE(feedback, nullptr) << W(config);
  EXPECT_EQ(Str(*feedback, {"binding", "indexedReferenceId"}), "button.command.000001");
  EXPECT_EQ(Str(*feedback, {"label"}), "Apri valvola stato");
  const json::Value builder = At(config, {"privateOptions", "configurationBuilder"});
  EXPECT_EQ(W(At(builder, {"managedSignalIds"})),
            R"(["function.b.feedback","parameter.step","parameter.indexed.ref000001"])");
  EXPECT_EQ(W(At(builder, {"managedCommandIds"})),
            R"(["function.b","parameter.step.write","parameter.indexed.ref000001.write"])");
  for (std::string_view list : {"signals", "commands"}) {
    const json::Value records = At(config, {list});
    const json::Value managed =
        At(builder, {list == "signals" ? "managedSignalIds" : "managedCommandIds"});
    ASSERT_TRUE(records.IsArray() && managed.IsArray()) << W(config);
    EXPECT_EQ(records.Arr().size(), managed.Arr().size()) << list;
    for (const json::Value& id : managed.Arr()) {
      EXPECT_NE(WithID(records, id.Str()), nullptr) << list << " " << id.Str();
    }
  }
}

class EngineersDay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed release: the real desktop program and the server's feed-test build.
    fs::create_directory(tmp_.Join("release"));
    testsupport::AssembleDesktopRelease(tmp_.Join("release"), DESKTOP_BINARY, FEEDTEST_OSTREL,
                                        kVersion);
    program_ = tmp_.Join("release/vorn-ostrel-desktop");
    auto paths = platform::UserPaths("Ostrel", root_);
    ASSERT_TRUE(paths.has_value());
    ASSERT_TRUE(paths->Initialize().has_value());
    paths_ = *paths;
    // The local compiler catalog holds one original compiler.
    testsupport::CompilerTree tree;
    tree.id = "vorn-quenn";
    tree.sources = testsupport::GeneratedSources(12, 2, 2, 200, 7);
    const std::string staging = tmp_.Join("compiler");
    digest_ = testsupport::WriteCompilerTree(staging, tree);
    fs::create_directories(paths_.Data + "/toolchains");
    fs::rename(staging, paths_.Data + "/toolchains/" + digest_);
  }

  // A step that failed may leave the desktop's processes running: every process started from or
  // for this test's folders ends with the test.
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = testsupport::ReadWholeFile(e.path().string() + "/cmdline");
      if (cmdline.find(tmp_.path() + "/") != std::string::npos) {
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
      }
    }
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"--no-tray", "--no-browser", "--data-root",
                                  root_,       "--port",       std::to_string(port_)};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  static bool WaitFor(const std::function<bool()>& done) {
    return testsupport::Eventually(done, std::chrono::seconds(120));
  }
  std::string Desktop() const { return paths_.Data + "/desktop.json"; }
  // The end of the server's log, to explain a failure.
  std::string Log() const {
    const std::string log = testsupport::ReadWholeFile(paths_.Logs + "/app.log");
    const std::string out = testsupport::ReadWholeFile(paths_.Logs + "/desktop-server.log");
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0) +
           out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }

  HttpAnswer Get(const std::string& target) {
    HttpCall call;
    call.target = target;
    call.wait_seconds = 60;
    return testsupport::Http(Address(), call);
  }
  // A browser request of `agent`'s session on the local Connector storage.
  HttpAnswer Call(const FakeConnector& agent, std::string method, std::string target,
                  std::string body = "") {
    HttpCall call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.headers = agent.SessionHeaders();
    call.headers.emplace_back("X-Vorn-Project-Storage", "connector");
    if (!body.empty()) call.headers.emplace_back("Content-Type", "application/json");
    call.body = std::move(body);
    call.wait_seconds = 60;
    return testsupport::Http(Address(), call);
  }
  // An engineer's Connector, linked, listing the local compiler catalog (the compiler's identity
  // as its "toolchain.json" describes it: texts).
  std::unique_ptr<FakeConnector> Engineer(const std::string& name, char presence) {
    testsupport::FakeConnectorOptions o;
    o.name = name;
    o.presenceId = std::string(64, presence);
    o.keepHistory = true;
    auto agent = FakeConnector::Start(Address(), o);
    EXPECT_THAT(agent, IsOk());
    if (!agent) return nullptr;
    json::Value entry = J(R"({"available":true,"target":"web-linux-amd64",)"
                          R"("supportedProjectFormats":[1],"protocolVersion":"3",)"
                          R"("createdAt":"2026-01-01T00:00:00Z","id":"vorn-quenn",)"
                          R"("version":"1.0.0","managedQuenn":{"driver":{"formatVersion":1,)"
                          R"("platform":"linux-amd64"}}})");
    entry.Obj().Set("digest", json::Value::String(digest_));
    (*agent)->SetToolchains(J(R"({"hostPlatform":"linux-amd64","toolchains":[)" + W(entry) + "]}"));
    return std::move(*agent);
  }
  // The project document that `agent` keeps for `id`.
  json::Value Stored(const FakeConnector& agent, const std::string& id) {
    auto p = agent.Project(id);
    EXPECT_TRUE(p.has_value()) << id;
    return p ? J(p->metadata.at("project.json").value_or("null")) : json::Value();
  }
  // Saves `changes` (a JSON list of change records) on `agent`'s project `id`; the reply.
  HttpAnswer Patch(const FakeConnector& agent, const std::string& id, const std::string& changes) {
    const json::Value doc = Stored(agent, id);
    return Call(agent, "PATCH", "/api/projects/" + id,
                R"({"revision":)" + W(At(doc, {"revision"})) + R"(,"sourceVersion":")" +
                    agent.Project(id)->version + R"(","changes":)" + changes + "}");
  }
  // The change record that sets top-level member `key` of `agent`'s project `id` to `after`.
  std::string Change(const FakeConnector& agent, const std::string& id, const std::string& key,
                     const std::string& after) {
    const json::Value before = At(Stored(agent, id), {key});
    return R"({"path":[")" + key + R"("],"beforeExists":)" + (before.IsNull() ? "false" : "true") +
           (before.IsNull() ? "" : R"(,"before":)" + W(before)) +
           R"(,"afterExists":true,"after":)" + after + "}";
  }
  // POST on the shared project `pid`'s `op` with `body`.
  HttpAnswer Shared(const FakeConnector& agent, const std::string& pid, const std::string& op,
                    const std::string& body) {
    return Call(agent, "POST", "/api/shared-projects/" + pid + "/" + op, body);
  }

  // The environment that points the installed server at the test's feed and key.
  std::vector<std::string> FeedEnvironment() const {
    return {"VORN_TEST_RELEASE_FEED=" + feed_.base(),
            "VORN_TEST_RELEASE_KEY=" + testsupport::ReleaseKey().PublicPEM(),
            "VORN_TEST_FEED_CERT=" + feed_.certificate()};
  }
  // The standard input of the fake server, which ends when its input does: a pipe that stays open.
  std::string Input() {
    const std::string fifo = tmp_.Join("input");
    if (!fs::exists(fifo)) {
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    return fifo;
  }
  // Publishes server release `version` on the feed. Its launcher passes the self-test of staging;
  // run, it becomes the fake server answering as `version` for itself as the launcher's child, or,
  // when `broken`, dies at once.
  void Publish(const std::string& version, bool broken) {
    const std::string platform = "linux-" + updates::ServerHost().Arch;
    const std::string run = broken
                                ? "exit 3"
                                : "exec env FAKE_OSTREL_VERSION=" + version + " '" + FAKE_OSTREL +
                                      "' --desktop-owner-pid $$ --listen " + Address() +
                                      " --data-root '" + root_ + "' 0<>'" + Input() + "'";
    const testsupport::Published p = testsupport::OstrelRelease(
        tmp_, platform, version,
        testsupport::OstrelFiles(
            platform, testsupport::Script("test \"$1\" = --self-test && exit 0\n" + run)));
    ASSERT_FALSE(p.archive.empty());
    feed_.Put("ostrel/" + platform + "/latest.json", p.envelope);
    feed_.Put("ostrel/" + platform + "/ostrel-" + version + ".zip", p.archive);
  }
  HttpAnswer Updates(const std::string& body = "") {
    HttpCall call;
    call.method = body.empty() ? "GET" : "POST";
    call.target = "/api/ostrel/updates";
    if (!body.empty()) call.headers.emplace_back("Content-Type", "application/json");
    call.body = body;
    call.wait_seconds = 60;
    return testsupport::Http(Address(), call);
  }
  // Has the running server check the feed and stage what it offers; the status it settles in.
  json::Value Stage() {
    // The server's own first check may still be running: the request waits its turn.
    HttpAnswer asked;
    EXPECT_TRUE(WaitFor([&] {
      asked = Updates(R"({"action":"check"})");
      return asked.status == 200;
    })) << asked.body;
    json::Value status;
    WaitFor([&] {
      status = J(Updates().body);
      const std::string phase = Str(status, {"phase"});
      return phase != "checking" && phase != "downloading";
    });
    return status;
  }
  // The update result the launcher wrote, once its status is `status`.
  json::Value Result(const std::string& status) {
    const std::string path = paths_.Data + "/" + std::string(updates::kUpdateResultFile);
    json::Value result;
    EXPECT_TRUE(WaitFor([&] {
      auto v = json::Parse(testsupport::ReadWholeFile(path));
      if (v) result = *v;
      return v && Str(*v, {"status"}) == status;
    })) << testsupport::ReadWholeFile(path);
    return result;
  }
  // The version that answers "/health", once it is `version`.
  bool Serving(const std::string& version) {
    return WaitFor([&] {
      HttpAnswer h = Get("/health");
      return h.status == 200 && Str(J(h.body), {"version"}) == version;
    });
  }

  // Files that a run may leave only for a moment: pending writes and working folders.
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".pending-") || name.starts_with("pending-") || name.ends_with(".tmp") ||
          name.starts_with("project-import-") || name.starts_with("update-self-test-") ||
          name.starts_with(".tmp")) {
        found.push_back(it->path().string());
      }
    }
    for (const char* folder : {"/cache", "/compiler-components/pending"}) {
      const std::string at = (std::string(folder) == "/cache" ? root_ : paths_.Data) + folder;
      if (fs::is_directory(at, ec) && !fs::is_empty(at, ec)) {
        for (const auto& e : fs::directory_iterator(at, ec)) found.push_back(e.path().string());
      }
    }
    return found;
  }

  testsupport::ReleaseFeed feed_;
  testsupport::TempDir tmp_;
  std::string program_;
  std::string root_ = tmp_.Join("root");
  platform::Paths paths_;
  std::string digest_;
  int port_ = testsupport::FreePort();
};

TEST_F(EngineersDay, FromDesktopStartToEveningEveryStoreHolds) {
  // --- Morning: the desktop program starts the launcher, which runs the server. ---
  testsupport::Process launcher(program_, Args(), FeedEnvironment(), tmp_.Join("launcher.out"),
                                tmp_.Join("launcher.err"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Desktop()); })) << launcher.Err() << Log();
  HttpAnswer health = Get("/health");
  ASSERT_EQ(health.status, 200) << health.error;
  EXPECT_EQ(Str(J(health.body), {"version"}), kVersion);
  HttpAnswer editor = Get("/projects/x/editor");
  EXPECT_EQ(editor.status, 200);
  EXPECT_EQ(editor.body, "<html></html>");

  // --- Anna's Connector links and fetches the compiler of the server's catalog. ---
  std::unique_ptr<FakeConnector> anna = Engineer("Anna", 'a');
  ASSERT_TRUE(anna);
  auto own = compilerstore::New(tmp_.Join("anna/store"), tmp_.Join("anna/catalog"));
  ASSERT_THAT(own, IsOk());
  auto fetched = anna->FetchCompiler(digest_, *own);
  ASSERT_THAT(fetched, IsOk());
  compilerstore::Installation installed;
  EXPECT_THAT(own->Install(base::Context::Background(), fetched->recipe, installed), IsOk());

  // --- A project from that compiler. ---
  HttpAnswer created =
      Call(*anna, "POST", "/api/projects", R"({"name":"Linea 1","directory":"C:/Progetti/l1"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = Str(J(created.body), {"project", "id"});
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Str(J(created.body), {"project", "toolchainLock", "digest"}), digest_);
  // The picture of the panel that Anna had added to the folder earlier.
  {
    testsupport::FakeProject p = *anna->Project(id);
    p.metadata["media/index.json"] = kImageCatalog;
    p.files["media/quadro.png"] = "picture of the panel";
    p.files["media/quadro.thumb.png"] = "thumbnail of the panel";
    anna->PutProject(id, p);
  }

  // --- The module with its component library, saved by changes and compiled. ---
  const std::string machines =
      R"([{"id":"m1","name":"Riempitrice","lineId":"l1","position":0,"config":)" +
      std::string(kModule) + "}]";
  HttpAnswer saved = Patch(
      *anna, id,
      "[" + Change(*anna, id, "builderComponents", kLibrary) + "," +
          Change(*anna, id, "lines", R"([{"id":"l1","name":"Imbottigliamento","config":{}}])") +
          "," + Change(*anna, id, "machines", machines) + "]");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(W(At(J(saved.body), {"changes"})), "[]");
  const json::Value document = Stored(*anna, id);
  EXPECT_EQ(W(At(document, {"revision"})), "1");
  EXPECT_EQ(W(At(J(saved.body), {"metadata", "revision"})), "1");
  // The saved document, the project as the editor reads it and its history revision agree.
  HttpAnswer read = Call(*anna, "GET", "/api/projects/" + id);
  ASSERT_EQ(read.status, 200) << read.body;
  for (std::string_view key : {"machines", "builderComponents", "revision", "name"}) {
    EXPECT_EQ(W(At(J(read.body), {"project", key})), W(At(document, {key}))) << key;
  }
  HttpAnswer history = Call(*anna, "GET", "/api/projects/" + id + "/history");
  ASSERT_EQ(history.status, 200) << history.body;
  const json::Value revisions = At(J(history.body), {"revisions"});
  ASSERT_TRUE(revisions.IsArray() && revisions.Arr().size() == 2) << history.body;
  const std::string revision = Str(revisions.Arr()[0], {"id"});
  HttpAnswer kept = Call(*anna, "GET", "/api/projects/" + id + "/history/" + revision);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(W(At(J(kept.body), {"project"})), W(document));
  // The compiled module is the machine's configuration in the saved document.
  const json::Value config = At(document, {"machines"}).Arr()[0].Find("config")->Clone();
  EXPECT_EQ(Str(config, {"title"}), "Riempitrice");
  EXPECT_EQ(W(At(config, {"components"})), R"([{"id":"lamp","type":"indicator"}])");
  ExpectFullyCompiled(config);

  // --- Shared: Anna publishes, Bruno's session takes a copy, both change it. ---
  std::unique_ptr<FakeConnector> bruno = Engineer("Bruno", 'b');
  ASSERT_TRUE(bruno);
  HttpAnswer published =
      Call(*anna, "POST", "/api/shared-projects/from-local", R"({"id":")" + id + R"("})");
  ASSERT_EQ(published.status, 201) << published.body << Log();
  const std::string pid = id;  // a published project keeps its identifier
  HttpAnswer catalog = Get("/api/shared-projects");
  EXPECT_NE(catalog.body.find(pid), std::string::npos) << catalog.body;
  auto checkout = [&](FakeConnector& who, const std::string& folder) {
    HttpAnswer a = Shared(who, pid, "checkout", R"({"path":")" + folder + R"("})");
    EXPECT_EQ(a.status, 201) << a.body;
    return Str(J(a.body), {"project", "id"});
  };
  const std::string annaCopy = checkout(*anna, "C:/Progetti/anna");
  const std::string brunoCopy = checkout(*bruno, "D:/Lavori/bruno");
  ASSERT_FALSE(annaCopy.empty());
  ASSERT_FALSE(brunoCopy.empty());
  EXPECT_EQ(W(At(Stored(*bruno, brunoCopy), {"machines"})), W(At(document, {"machines"})));

  auto sync = [&](FakeConnector& who, const std::string& op, const std::string& copy,
                  const std::string& extra = "") {
    return Shared(who, pid, op, R"({"checkoutId":")" + copy + "\"" + extra + "}");
  };
  // Each saves a new description in the editor.
  auto describe = [&](FakeConnector& who, const std::string& copy, const std::string& text) {
    HttpAnswer a = Patch(who, copy, "[" + Change(who, copy, "description", text) + "]");
    EXPECT_EQ(a.status, 200) << a.body;
  };
  describe(*anna, annaCopy, R"("Turno di Anna")");
  HttpAnswer pushed = sync(*anna, "push", annaCopy);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  describe(*bruno, brunoCopy, R"("Turno di Bruno")");
  // Bruno's push meets Anna's change: a conflict, resolved with his explicit choice.
  HttpAnswer conflict = sync(*bruno, "push", brunoCopy);
  ASSERT_EQ(conflict.status, 409) << conflict.body;
  EXPECT_EQ(Code(conflict), "shared_project_conflict");
  const json::Value error = J(conflict.body);
  EXPECT_EQ(Str(At(error, {"error", "conflicts"}).Arr()[0], {"key"}), R"(["description"])");
  HttpAnswer resolved = sync(*bruno, "push", brunoCopy,
                             R"(,"choices":{"[\"description\"]":"local"},"masterVersion":)" +
                                 W(At(error, {"error", "masterVersion"})));
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  HttpAnswer pulled = sync(*anna, "pull", annaCopy);
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  EXPECT_EQ(Str(Stored(*anna, annaCopy), {"description"}), "Turno di Bruno");
  for (std::string_view list : {"localChanges", "remoteChanges", "conflicts"}) {
    EXPECT_EQ(W(At(J(pulled.body), {"status", list})), "[]") << list;
  }
  // Presence: each sees the other editing the project.
  {
    HttpAnswer a = sync(*anna, "presence", annaCopy, R"(,"name":"Anna")");
    HttpAnswer b = sync(*bruno, "presence", brunoCopy,
                        R"(,"name":"Bruno","changes":[)" +
                            Change(*bruno, brunoCopy, "name", R"("Linea 1 bis")") + "]");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;
    const json::Value peers = At(J(b.body), {"peers"});
    ASSERT_TRUE(peers.IsArray() && peers.Arr().size() == 1) << b.body;
    EXPECT_EQ(Str(peers.Arr()[0], {"name"}), "Anna");
    EXPECT_EQ(Str(peers.Arr()[0], {"checkoutId"}), annaCopy);
    HttpAnswer again = sync(*anna, "presence", annaCopy, R"(,"name":"Anna")");
    const json::Value seen = At(J(again.body), {"peers"});
    ASSERT_TRUE(seen.IsArray() && seen.Arr().size() == 1) << again.body;
    EXPECT_EQ(Str(seen.Arr()[0], {"name"}), "Bruno");
    EXPECT_TRUE(At(seen.Arr()[0], {"dirty"}).AsBool());
  }

  // --- A preview of the project, with the picture restored from its history. ---
  {
    testsupport::FakeProject p = *anna->Project(id);
    p.metadata["media/index.json"] = "[]";
    p.files.clear();
    anna->PutProject(id, p);
  }
  HttpAnswer preview =
      Call(*anna, "POST", "/api/projects/" + id + "/jobs",
           R"({"kind":"preview","historyRestores":[{"scope":"local","projectId":")" + id +
               R"(","revision":")" + revision + R"(","assets":[{"id":")" + kImageID + R"("}]}]})");
  ASSERT_EQ(preview.status, 202) << preview.body;
  const std::string job = Str(J(preview.body), {"job", "id"});
  const json::Value payload = anna->Calls().back().payload;
  EXPECT_EQ(anna->Calls().back().operation, "compiler.jobs.create");
  EXPECT_EQ(Str(payload, {"historyMedia", kImageID, "asset", "id"}), kImageID);
  EXPECT_NE(Str(payload, {"historyMedia", kImageID, "path"}).find(revision), std::string::npos)
      << W(payload);
  // The preview is stopped before the day's update.
  HttpAnswer stopped = Call(*anna, "DELETE", "/api/jobs/" + job);
  EXPECT_EQ(stopped.status, 200) << stopped.body;

  // --- The panel's backups, as the device backup store keeps them. ---
  {
    const std::string backup = "00000001-0000-4000-8000-000000000000";
    const std::string folder = paths_.Data + "/recovery/" + backup;
    fs::create_directories(folder);
    std::ofstream(folder + "/record.json")
        << R"({"id":")" << backup << R"(","runtimeProjectId":")"
        << Str(document, {"runtimeProjectId"})
        << R"(","profileId":"device-1","status":"succeeded","createdAt":"2026-12-15T07:00:00Z"})";
    HttpAnswer listed = Call(*anna, "GET", "/api/projects/" + id + "/devices/device-1/backups");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json::Value rows = At(J(listed.body), {"backups"});
    ASSERT_TRUE(rows.IsArray() && rows.Arr().size() == 1) << listed.body;
    EXPECT_EQ(Str(rows.Arr()[0], {"id"}), backup);
  }

  anna.reset();
  bruno.reset();

  // --- The day's update from the release feed. A broken release first: it dies before it is
  // healthy, and the launcher rolls back to the installed release. ---
  Publish("0.9.1", true);
  json::Value staged = Stage();
  ASSERT_EQ(Str(staged, {"phase"}), "ready") << W(staged);
  EXPECT_EQ(Str(staged, {"version"}), "0.9.1");
  EXPECT_TRUE(At(staged, {"supervised"}).AsBool());
  HttpAnswer applied = Updates(R"({"action":"apply"})");
  ASSERT_EQ(applied.status, 200) << applied.body;
  const json::Value rolled = Result("rolled-back");
  EXPECT_EQ(Str(rolled, {"version"}), "0.9.1");
  EXPECT_NE(Str(rolled, {"reason"}).find("candidate exited before healthy"), std::string::npos)
      << W(rolled);
  // The installed server is back (the launcher's own output says why when it is not).
  ASSERT_TRUE(Serving(kVersion)) << launcher.Err()
                                 << testsupport::ReadWholeFile(tmp_.Join("launcher.out"));
  // A sound release: staged, activated, and the server restarts into it.
  Publish("0.9.2", false);
  staged = Stage();
  ASSERT_EQ(Str(staged, {"phase"}), "ready") << W(staged);
  EXPECT_EQ(Str(staged, {"version"}), "0.9.2");
  applied = Updates(R"({"action":"apply"})");
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(Str(Result("healthy"), {"version"}), "0.9.2");
  EXPECT_TRUE(Serving("0.9.2")) << launcher.Err()
                                << testsupport::ReadWholeFile(tmp_.Join("launcher.out"));

  // --- Evening: the launcher stops with its server; every store passes its own check. ---
  launcher.Signal(SIGTERM);
  EXPECT_EQ(launcher.Wait(std::chrono::seconds(60)), 0) << launcher.Err();
  EXPECT_FALSE(fs::exists(paths_.Data + "/launcher.json"));

  // The shared revision logs are sound Git repositories.
  int logs = 0;
  for (const auto& e : fs::recursive_directory_iterator(paths_.Data + "/shared")) {
    if (!e.is_directory() || !fs::exists(e.path() / "objects") || !fs::exists(e.path() / "HEAD")) {
      continue;
    }
    ++logs;
    const std::string out = tmp_.Join("fsck.txt");
    const int rc = std::system(
        ("git --git-dir='" + e.path().string() + "' fsck --strict >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(rc, 0) << e.path() << "\n" << testsupport::ReadWholeFile(out);
  }
  EXPECT_GE(logs, 1);
  // The compiler store proves every blob of the compiler it distributed, and keeps nothing loose.
  auto store =
      compilerstore::New(paths_.Data + "/compiler-components", paths_.Data + "/toolchains");
  ASSERT_THAT(store, IsOk());
  const base::Context& ctx = base::Context::Background();
  auto recipe = store->ReadRecipe(ctx, digest_);
  ASSERT_THAT(recipe, IsOk());
  EXPECT_THAT(store->Plan(ctx, *recipe), IsOk());
  compilerstore::Collection loose;
  EXPECT_THAT(store->Collect(ctx, false, loose), IsOk());
  EXPECT_EQ(loose.blobFiles + loose.components, 0);
  // The vault opens with every record.
  auto vault = vault::openOstrelVault(paths_.Data + "/vault");
  ASSERT_THAT(vault, IsOk());
  EXPECT_THAT((*vault)->close(), IsOk());
  // Nothing temporary is left.
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

}  // namespace
