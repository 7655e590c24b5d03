/*
 * Tests for the draft memo and its keys: that the canonical key tells apart every difference the
 * compiler could see and ignores none of the shared resources; that the memo compiles a key once,
 * keeps a private copy, evicts the least recently used and shares one compile (or its exception)
 * among concurrent callers. The later tests go through Validate, Parse and ParseToRead with a memo
 * set in the authoring entries and count how many drafts really compile. The last test edits a
 * compilable project at random and checks that every answer given with the memo equals the one
 * given without it.
 */
#include "core/projectsource/memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/projectsource/internal/source_testing.h"
#include "core/projectsource/pool.h"
#include "core/projectsource/source.h"
#include "tests/support/eventually.h"

namespace projectsource {
namespace {

using testing::J;
using testing::Patched;
using testing::Project;
using testing::Show;
using testing::W;

// Answers of the draft entry, counted: a draft compiles to itself with a mark.
struct Counting {
  // Atomic so that the count stays exact when the draft entry is called from several threads at
  // once.
  std::atomic<int> calls{0};
  AuthoringEntries entries;
  DraftMemo memo;
  explicit Counting(size_t bound = DraftMemo::kDefaultBytes) : memo(bound) {
    entries = testing::CopyingAuthoring();
    // Stands in for the draft entry: a draft that is not an object fails, and any other is cloned
    // and marked with "compiled": true, so an answer can be told from its input. The library and
    // icons are ignored, so only the key decides whether a resource change recompiles.
    entries.ParseDraftWithResources = [this](const json::Value& draft, const json::Value&,
                                             const json::Value&) -> base::Result<DraftResult> {
      ++calls;
      if (!draft.IsObject()) return authoring::Fail({}, "Expected machine configuration");
      json::Value config = draft.Clone();
      config.Obj().Set("compiled", json::Value::Bool(true));
      return DraftResult{config, {}};
    };
    entries.Memo = &memo;
  }
};

// A successful outcome with no diagnostics whose config is the tree read from `text`.
DraftOutcome Compiled(std::string_view text) { return DraftResult{J(text), {}}; }

// {key: value}.
json::Value Member(std::string_view key, json::Value value) {
  json::Value v = json::Value::NewObject();
  v.Obj().Set(key, std::move(value));
  return v;
}

// Each pair below differs in exactly one way that the canonical stream must keep. For example,
// "nesting" gives `[` count 2 then `[` count 1 for both halves, against `[` count 1 then `[` count
// 2, and "text against its quoting" is one string of length 3 against two strings of length 1. J
// keeps numbers as decimal text, so the number cases compare the 'x', 'i' and 'd' tags.
TEST(DraftKey, TellsApartEveryDifferenceTheCompilerCouldSee) {
  struct Case {
    const char* name;
    json::Value a;
    json::Value b;
  };
  const Case cases[] = {
      {"one byte of a text", J(R"({"label":"Pagina 1"})"), J(R"({"label":"Pagina 2"})")},
      {"a long text", J(R"({"d":")" + std::string(100, 'x') + R"("})"),
       J(R"({"d":")" + std::string(99, 'x') + R"(y"})")},
      {"integer against decimal text", J(R"({"v":1})"), Member("v", json::Value::Int(1))},
      {"double against decimal text", J(R"({"v":1})"), Member("v", json::Value::Double(1))},
      {"double against integer", Member("v", json::Value::Int(1)),
       Member("v", json::Value::Double(1))},
      {"number text 1.0 against 1", J(R"({"v":1.0})"), J(R"({"v":1})")},
      {"text against number", J(R"({"v":"1"})"), J(R"({"v":1})")},
      {"a key", J(R"({"a":1})"), J(R"({"b":1})")},
      {"null against absent", J(R"({"a":null})"), J("{}")},
      {"nesting", J(R"([[1],[2]])"), J(R"([[1,2]])")},
      {"empty containers", J("[]"), J("{}")},
      {"text against its quoting", J(R"(["a\"b"])"), J(R"(["a","b"])")},
  };
  const DraftKey resources = ResourcesDigest(J("[]"), J("[]"), "c");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(KeyOf(resources, c.a), KeyOf(resources, c.b));
  }
  // The same tree, whether read, copied or built member by member, has one key.
  const json::Value read = J(R"({"b":[1,"x",null,true],"a":{"c":2.50}})");
  json::Value built = json::Value::NewObject();
  built.Obj().Set("a", J(R"({"c":2.50})"));
  built.Obj().Set("b", J(R"([1,"x",null,true])"));
  EXPECT_EQ(KeyOf(resources, read), KeyOf(resources, read.Clone()));
  EXPECT_EQ(KeyOf(resources, read), KeyOf(resources, built));
}

// The library, the icons and the contract each change the key. The last check shows that the two
// trees are hashed one after another in a fixed order, not merged, so moving an entry from one to
// the other changes the digest.
TEST(DraftKey, EachResourceTakesPart) {
  const json::Value draft = J(R"({"a":1})");
  const DraftKey base =
      KeyOf(ResourcesDigest(J(R"([{"id":"c"}])"), J(R"([{"id":"i"}])"), "c1"), draft);
  EXPECT_EQ(base, KeyOf(ResourcesDigest(J(R"([{"id":"c"}])"), J(R"([{"id":"i"}])"), "c1"), draft));
  EXPECT_NE(base, KeyOf(ResourcesDigest(J(R"([{"id":"d"}])"), J(R"([{"id":"i"}])"), "c1"), draft));
  EXPECT_NE(base, KeyOf(ResourcesDigest(J(R"([{"id":"c"}])"), J(R"([{"id":"j"}])"), "c1"), draft));
  EXPECT_NE(base, KeyOf(ResourcesDigest(J(R"([{"id":"c"}])"), J(R"([{"id":"i"}])"), "c2"), draft));
  // A library entry moved to the icons is another input.
  EXPECT_NE(KeyOf(ResourcesDigest(J(R"([{"id":"c"}])"), J("[]"), "c1"), draft),
            KeyOf(ResourcesDigest(J("[]"), J(R"([{"id":"c"}])"), "c1"), draft));
}

// The compile runs only on the first Get; the other two calls are hits on the kept entry, so the
// stats end with 1 miss and 2 hits.
TEST(DraftMemo, CompilesAKeyOnceAndKeepsACopyOfItsOwn) {
  DraftMemo memo;
  const DraftKey key = KeyOf(ResourcesDigest(J("[]"), J("[]"), ""), J("{}"));
  const std::string long_text(64, 'x');
  json::Value given = J(R"({"a":{"b":")" + long_text + R"("}})");
  int calls = 0;
  auto compile = [&]() -> DraftOutcome {
    ++calls;
    return DraftResult{given, {}};
  };
  auto first = memo.Get(key, compile);
  auto second = memo.Get(key, compile);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(first, second);
  ASSERT_TRUE(*first);
  EXPECT_EQ(W((*first)->Config), W(given));
  // Nothing of the compiled answer is shared: neither its containers nor its texts.
  EXPECT_NE((*first)->Config.Identity(), given.Identity());
  EXPECT_FALSE(given.Find("a")->Find("b")->SameBits(*(*first)->Config.Find("a")->Find("b")));
  given.Find("a")->Obj().Set("b", json::Value::String("changed"));
  EXPECT_EQ(W(*(*memo.Get(key, compile))->Config.Find("a")), R"({"b":")" + long_text + R"("})");

  const DraftMemo::Stats s = memo.Statistics();
  EXPECT_EQ(s.entries, 1u);
  EXPECT_EQ(s.misses, 1u);
  EXPECT_EQ(s.hits, 2u);
  // The memo's byte count is exactly the estimate of its single entry.
  EXPECT_EQ(s.bytes, OutcomeBytes(*first));
  EXPECT_GT(s.bytes, long_text.size());
}

// A failed outcome carries its Issue inside the error; the round loop checks that the second Get
// of each key, answered from the memo, still yields the same issue fields. The misses end at 2,
// one for each draft key.
TEST(DraftMemo, KeepsFailuresAndDiagnosticsAsTheyWere) {
  DraftMemo memo;
  const DraftKey resources = ResourcesDigest(J("[]"), J("[]"), "");
  const authoring::Issue issue{
      {"options", int64_t{3}}, "Unknown variable reference x", "missing-variable-reference", "x"};
  auto failure = [&]() -> DraftOutcome { return std::unexpected(authoring::AsError(issue)); };
  auto diagnostics = [&]() -> DraftOutcome { return DraftResult{J("{}"), {issue, issue}}; };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto failed = memo.Get(KeyOf(resources, J("1")), failure);
    ASSERT_FALSE(*failed);
    const authoring::Issue* kept = authoring::IssueOf(failed->error());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Error(), issue.Error());
    EXPECT_EQ(kept->VariableID, "x");
    auto answered = memo.Get(KeyOf(resources, J("2")), diagnostics);
    ASSERT_TRUE(*answered);
    ASSERT_EQ((*answered)->Diagnostics.size(), 2u);
    EXPECT_EQ((*answered)->Diagnostics[1].Code, "missing-variable-reference");
  }
  EXPECT_EQ(memo.Statistics().misses, 2u);
}

// Every outcome has a text of the same 1001 bytes, so each has the same estimate and a bound of 3
// * each holds exactly three (eviction starts only when the total exceeds the bound). Trace: a, b,
// c miss; a hits and moves to the front (a, c, b); d misses, the total reaches 4 * each and b, the
// back, is dropped.
TEST(DraftMemo, StaysWithinItsBoundDroppingTheLeastRecentlyUsed) {
  const std::string text(1000, 'x');
  auto outcome = [&](char c) { return Compiled(R"({"t":")" + std::string(1, c) + text + R"("})"); };
  const size_t each = OutcomeBytes(outcome('a'));
  DraftMemo memo(3 * each);
  const DraftKey resources = ResourcesDigest(J("[]"), J("[]"), "");
  int calls = 0;
  auto get = [&](char c) {
    memo.Get(KeyOf(resources, json::Value::String(std::string(1, c))), [&] {
      ++calls;
      return outcome(c);
    });
  };
  get('a');
  get('b');
  get('c');
  get('a');  // a is now the most recent: b goes first
  get('d');
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(memo.Statistics().evictions, 1u);
  get('a');
  get('c');
  get('d');
  EXPECT_EQ(calls, 4);
  get('b');
  EXPECT_EQ(calls, 5);
  DraftMemo::Stats s = memo.Statistics();
  EXPECT_EQ(s.entries, 3u);
  EXPECT_LE(s.bytes, s.max_bytes);

  // An outcome larger than the bound is answered and not kept.
  DraftMemo small(each / 2);
  int compiled = 0;
  for (int i = 0; i < 2; ++i) {
    auto got = small.Get(KeyOf(resources, J("1")), [&] {
      ++compiled;
      return outcome('a');
    });
    EXPECT_TRUE(*got);
  }
  EXPECT_EQ(compiled, 2);
  EXPECT_EQ(small.Statistics().entries, 0u);
  EXPECT_EQ(small.Statistics().bytes, 0u);
}

// Eight threads ask for one key. Each either finds the key being compiled and waits on its shared
// future, or finds the kept entry, so every thread gets the same pointer and the compile runs
// once.
TEST(DraftMemo, CallersOfOneKeyShareOneCompile) {
  DraftMemo memo;
  const DraftKey key = KeyOf(ResourcesDigest(J("[]"), J("[]"), ""), J("{}"));
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const DraftOutcome>> got(8);
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      got[t] = memo.Get(key, [&] {
        ++calls;
        return Compiled(R"({"a":1})");
      });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

// The throwing compile holds its key in the compiling set until the main thread has counted its
// hit, which it does under the lock just before waiting on the future. The main thread's compile
// must therefore never run, and both threads must see the one exception.
TEST(DraftMemo, CallersWaitingForACompileThatThrowsGetItsException) {
  DraftMemo memo;
  const DraftKey key = KeyOf(ResourcesDigest(J("[]"), J("[]"), ""), J("{}"));
  std::atomic<bool> compiling{false};
  std::string first;
  std::thread thrower([&] {
    try {
      (void)memo.Get(key, [&]() -> DraftOutcome {
        compiling = true;
        // Until the other caller waits for this compile.
        EXPECT_TRUE(testsupport::Eventually([&] { return memo.Statistics().hits == 1; }));
        throw std::runtime_error("compile failed");
      });
    } catch (const std::runtime_error& e) {
      first = e.what();
    }
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return compiling.load(); }));
  std::string waiting;
  try {
    (void)memo.Get(key, []() -> DraftOutcome {
      ADD_FAILURE() << "a second compile of the key";
      return Compiled("{}");
    });
  } catch (const std::runtime_error& e) {
    waiting = e.what();
  }
  thrower.join();
  EXPECT_EQ(first, "compile failed");
  EXPECT_EQ(waiting, "compile failed");
  // Nothing is kept: the key compiles again.
  EXPECT_EQ(W((*memo.Get(key, [] { return Compiled(R"({"a":1})"); }))->Config), R"({"a":1})");
  EXPECT_EQ(memo.Statistics().misses, 2u);
}

// The project below with three machines, global pages and one line presentation.
json::Value Drafted() {
  return Patched(Project(), R"({
    "builderComponents":[{"id":"c","label":"C","root":{"id":"r","kind":"container"}}],
    "iconLibrary":[{"id":"i","label":"I"}],
    "globalPages":{"options":{"configuration":{"version":2}},"g":1},
    "lines":[{"id":"l1","name":"Linea 1","config":{"presentation":{
      "options":{"configuration":{"version":2}},"p":1}}}],
    "machines":[
      {"id":"m1","name":"A","lineId":"l1","position":0,"config":{"n":"uno"}},
      {"id":"m2","name":"B","lineId":"l1","position":1,"config":{"n":"due"}},
      {"id":"m3","name":"C","lineId":"l1","position":2,"config":{"n":"tre","v":1}}]})");
}

// `compiles` counts the draft-entry calls made by one Validate. A library or icon change alters
// the resources digest and so the key of all five drafts, while a change to one draft or to the
// global pages recompiles only that one. Each case then runs a second time and must compile
// nothing.
TEST(DraftMemo, AChangedInputAlwaysMisses) {
  Counting c;
  const json::Value base = Drafted();
  auto compiles = [&](const json::Value& doc, const AuthoringEntries& entries) {
    const int before = c.calls;
    EXPECT_EQ(Show(Validate(doc, entries)), "ok");
    return c.calls - before;
  };
  ASSERT_EQ(compiles(base, c.entries), 5);
  struct Case {
    const char* name;
    json::Value doc;
    int want;  // drafts compiled
  };
  // Base reads `v` of m3 as decimal text 1; setting Int(1) keeps the value but changes the
  // number's form, and so the key.
  json::Value form = base.Clone();
  form.Find("machines")->Arr()[2].Find("config")->Obj().Set("v", json::Value::Int(1));
  const Case cases[] = {
      {"unchanged", base.Clone(), 0},
      {"a library", Patched(base, R"({"builderComponents":[{"id":"c","label":"C2",
                                       "root":{"id":"r","kind":"container"}}]})"),
       5},
      {"an icon", Patched(base, R"({"iconLibrary":[{"id":"i","label":"I2"}]})"), 5},
      {"an icon more", Patched(base, R"({"iconLibrary":[{"id":"i","label":"I"},{"id":"j"}]})"), 5},
      {"one byte of one draft", Patched(base, R"({"machines":[
          {"id":"m1","name":"A","lineId":"l1","position":0,"config":{"n":"uno"}},
          {"id":"m2","name":"B","lineId":"l1","position":1,"config":{"n":"dua"}},
          {"id":"m3","name":"C","lineId":"l1","position":2,"config":{"n":"tre","v":1}}]})"),
       1},
      {"a number's form", form, 1},
      {"the global pages",
       Patched(base, R"({"globalPages":{"options":{"configuration":{"version":2}},"g":2}})"), 1},
      {"what is not a draft", Patched(base, R"({"name":"Altro nome"})"), 0},
      {"back to the start", base.Clone(), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(compiles(k.doc, c.entries), k.want);
    EXPECT_EQ(compiles(k.doc, c.entries), 0);
  }
  // Another contract: every draft again, then kept under the new identity too.
  AuthoringEntries other = c.entries;
  other.Contract = "another contract";
  EXPECT_EQ(compiles(base, other), 5);
  EXPECT_EQ(compiles(base, other), 0);
  EXPECT_EQ(compiles(base, c.entries), 0);
}

// Parse must hand out trees the caller owns: changing every machine config and dropping a
// global-pages member leaves the second Parse's answer as the first one was. Five calls overall
// show that the second Parse was answered from the memo.
TEST(DraftMemo, ParseGivesCopiesThatTheCallerOwns) {
  Counting c;
  const json::Value doc = Drafted();
  base::Result<json::Value> first = Parse(doc, c.entries);
  ASSERT_TRUE(first) << Show(first);
  const std::string want = W(*first);
  for (json::Value& machine : first->Find("machines")->Arr()) {
    machine.Find("config")->Obj().Set("n", json::Value::String("cambiato"));
  }
  first->Find("globalPages")->Obj().Erase("options");
  base::Result<json::Value> second = Parse(doc, c.entries);
  ASSERT_TRUE(second) << Show(second);
  EXPECT_EQ(W(*second), want);
  EXPECT_EQ(c.calls, 5);
}

// ParseToRead returns trees that share the memo's kept configs, so two reads give the same
// identity, while Parse's copy has its own; all three answers come from the five compiles of the
// first call.
TEST(DraftMemo, ParseToReadSharesWhatTheMemoKeeps) {
  Counting c;
  const json::Value doc = Drafted();
  base::Result<json::Value> owned = Parse(doc, c.entries);
  base::Result<json::Value> first = ParseToRead(doc, c.entries);
  base::Result<json::Value> second = ParseToRead(doc, c.entries);
  ASSERT_TRUE(owned && first && second) << Show(first);
  EXPECT_EQ(W(*first), W(*owned));
  EXPECT_EQ(W(*second), W(*owned));
  const json::Value& config = *first->Find("machines")->Arr()[0].Find("config");
  EXPECT_EQ(config.Identity(), second->Find("machines")->Arr()[0].Find("config")->Identity());
  EXPECT_NE(config.Identity(), owned->Find("machines")->Arr()[0].Find("config")->Identity());
  EXPECT_EQ(first->Find("globalPages")->Identity(), second->Find("globalPages")->Identity());
  EXPECT_EQ(c.calls, 5);
}

// A machine module that the compiler compiles: parameters bound to nodes, a page of widgets.
std::string Module(int m, std::string_view label) {
  // The machine number goes into the title and node ids, so each machine's draft differs from the
  // others and gets its own key. Widget w-1 shows parameter `p`, w-2 commands `start`, and w-3
  // uses icon lucide:icon-1, which Compilable defines.
  const std::string n = std::to_string(m);
  return R"({"schemaVersion":1,"title":"Macchina )" + n +
         R"(","signals":[],"commands":[],"components":[],"options":{"configuration":{)"
         R"("version":2,"pageBuilder":{"components":[]},"parameters":[{"id":"start",)"
         R"("label":"Avvio","kind":"boolean",)"
         R"("dataType":"Boolean","access":"read-write"},{"id":"p","label":"Velocita",)"
         R"("nodeId":"ns=2;s=M)" +
         n +
         R"(.Speed","kind":"number","dataType":"Float","maximum":{"mode":"constant",)"
         R"("value":5000.5}}],"permissions":[{"code":"custom.ack","name":"Conferma"}],)"
         R"("layoutPages":[{"id":"page-0","label":")" +
         std::string(label) +
         R"(","tabs":[{"id":"t-0","sections":[{"id":"s-0","widgets":[)"
         R"({"id":"w-1","kind":"variable","label":"Velocita","parameterId":"p"},)"
         R"({"id":"w-2","kind":"function","label":"Avvia","block":{"id":"w-2-b",)"
         R"("template":"button","commandSource":{"mode":"parameter","parameterId":"start"}}},)"
         R"({"id":"w-3","kind":"icon","label":"Icona","icon":"lucide:icon-1"}]}]}]}]}},)"
         R"("privateOptions":{"configurationBuilder":{"fieldBindings":{"start":{"read":)"
         R"({"nodeId":"ns=2;s=M)" +
         n + R"(.Start"}}}}}})";
}

// Shared pages, as global pages and a line presentation carry them.
std::string Pages(std::string_view label) {
  // The container widget uses component comp-1 and the text widget navigates to page-0; both exist
  // in the project built by Compilable.
  return R"({"schemaVersion":1,"title":"Pagine","signals":[],"commands":[],"components":[],)"
         R"("options":{"configuration":{"version":2,"pageBuilder":{"components":[]},)"
         R"("layoutPages":[{"id":"page-0","label":")" +
         std::string(label) +
         R"(","tabs":[{"id":"t","sections":[{"id":"s","widgets":[{"id":"a","kind":"text",)"
         R"("label":"Linea","events":{"click":[{"type":"navigate","page":"page-0"}]}},)"
         R"({"id":"b","kind":"container","component":{"id":"comp-1"}}]}]}]}]}}})";
}

// Three machines built from Module, component comp-1, icon lucide:icon-1 and a project permission
// custom.ack with the same name the modules give it. Edit's case 10 breaks that agreement by
// renaming a module's permission.
json::Value Compilable() {
  std::string machines;
  for (int m = 0; m < 3; ++m) {
    machines += (m ? "," : "") + (R"({"id":"m)" + std::to_string(m) +
                                  R"(","name":"M","lineId":"l1","position":0,"config":)" +
                                  Module(m, "Pagina 0") + "}");
  }
  return Patched(Project(), R"({"builderComponents":[{"id":"comp-1","label":"Componente",)"
                            R"("root":{"id":"r","kind":"container","children":[{"id":"t",)"
                            R"("kind":"text","label":"Titolo"}]}}],)"
                            R"("iconLibrary":[{"id":"lucide:icon-1","label":"Icona",)"
                            R"("viewBox":"0 0 24 24","nodes":[{"tag":"circle","attrs":)"
                            R"({"cx":12,"cy":12,"r":10}}]}],"globalPages":)" +
                                Pages("Globale") +
                                R"(,"permissions":[{"code":"custom.ack","name":"Conferma"}],)"
                                R"("lines":[{"id":"l1","name":"Linea 1","config":{)"
                                R"("presentation":)" +
                                Pages("Linea") +
                                R"(,"lineWidgets":{"w":{"kind":"running"}}}}],)"
                                R"("machines":[)" +
                                machines + "]}");
}

// Some value of another type or form.
json::Value Other(std::mt19937& rng) {
  // Eight kinds, among them the number 7 in all three forms (integer, decimal text, double) and
  // both empty containers, so a replacement can change only a value's form.
  switch (rng() % 8) {
    case 0:
      return json::Value();
    case 1:
      return json::Value::Bool(true);
    case 2:
      return json::Value::Int(7);
    case 3:
      return J("7");
    case 4:
      return json::Value::Double(7);
    case 5:
      return json::Value::String("p");
    case 6:
      return J("[]");
    default:
      return J("{}");
  }
}

// A slot somewhere below `v` replaced, or a member dropped.
void Scramble(json::Value& v, std::mt19937& rng) {
  // Walks down from `v`, taking a random child at each level. With chance 1/4 it stops there and
  // replaces that child, or, in an object half of those times, erases a member picked separately.
  // A leaf or empty container reached by the walk is itself replaced, so `v` may be replaced
  // whole.
  json::Value* at = &v;
  while (at->IsObject() || at->IsArray()) {
    const size_t n = at->IsObject() ? at->Obj().size() : at->Arr().size();
    if (n == 0) break;
    json::Value& next =
        at->IsObject() ? at->Obj().members()[rng() % n].value : at->Arr()[rng() % n];
    if (rng() % 4 == 0) {
      if (at->IsObject() && rng() % 2) {
        // The key is copied into a string first because the view points into the member that Erase
        // removes.
        at->Obj().Erase(std::string(at->Obj().members()[rng() % n].Key()));
      } else {
        next = Other(rng);
      }
      return;
    }
    at = &next;
  }
  *at = Other(rng);
}

// The value below `v` at the keys and indexes of `path`, or nullptr when it is not there.
struct Step {
  Step(const char* k) : key(k) {}
  Step(size_t i) : index(i), is_index(true) {}
  std::string_view key;
  size_t index = 0;
  bool is_index = false;
};
// A null `v`, or a null result from any step, makes the result nullptr, so At can be chained on
// the result of another At; an index past the end, or on a value that is not an array, also gives
// nullptr.
json::Value* At(json::Value* v, std::initializer_list<Step> path) {
  for (const Step& s : path) {
    if (v == nullptr) return nullptr;
    if (!s.is_index) {
      v = v->Find(s.key);
    } else if (v->IsArray() && s.index < v->Arr().size()) {
      v = &v->Arr()[s.index];
    } else {
      return nullptr;
    }
  }
  return v;
}

// One edit of the kinds an engineer or a broken file makes, chosen by `rng`; `history` holds
// earlier versions to go back to. An edit whose place a former one broke does nothing.
void Edit(json::Value& doc, std::mt19937& rng, const std::vector<json::Value>& history) {
  // `m` picks one of the three machines and `n` a random text for labels and ids. The pointers
  // below are found before the edit and may be null, or point at something other than an object,
  // when earlier edits broke that place; every case checks them before use.
  const size_t m = rng() % 3;
  const std::string n = std::to_string(rng() % 1000);
  json::Value* configuration = At(&doc, {"machines", m, "config", "options", "configuration"});
  json::Value* page = At(configuration, {"layoutPages", size_t{0}});
  json::Value* widgets = At(page, {"tabs", size_t{0}, "sections", size_t{0}, "widgets"});
  json::Value* parameters = At(configuration, {"parameters"});
  auto set = [&](json::Value* object, std::string_view key, json::Value v) {
    if (object && object->IsObject()) object->Obj().Set(key, std::move(v));
  };
  // Twelve cases, each equally likely: texts, diagnostics, unresolved and dropped variables,
  // resource changes, random scrambles, number forms, a return to an earlier version and a
  // permission conflict.
  switch (rng() % 12) {
    case 0:
      set(page, "label", json::Value::String(n));
      break;
    case 1:  // a widget on a variable that does not exist: a diagnostic
      if (widgets && widgets->IsArray()) {
        widgets->Arr().push_back(
            J(R"({"id":"x)" + n + R"(","kind":"variable","parameterId":"gone)" + n + R"("})"));
      }
      break;
    case 2:  // a variable deleted: an unresolved record
      set(configuration, "unresolvedVariables",
          J(R"([{"id":"gone)" + n + R"(","label":"G","kind":"number","dataType":"Float"}])"));
      break;
    case 3:  // the variable its widget shows dropped
      if (parameters && parameters->IsArray() && parameters->Arr().size() > 1) {
        // Index 1 is parameter `p`, which widget w-1 shows, so the widget is left on a variable
        // that is gone.
        parameters->Arr().erase(1);
      }
      break;
    case 4:
      set(At(&doc, {"builderComponents", size_t{0}}), "label", json::Value::String(n));
      break;
    case 5:
      if (json::Value* icons = At(&doc, {"iconLibrary"}); icons && icons->IsArray()) {
        icons->Arr().push_back(
            J(R"({"id":"lucide:icon-)" + n + R"(","label":"I","viewBox":"0 0 24 24","nodes":[]})"));
      }
      break;
    case 6:
      if (configuration) Scramble(*configuration, rng);
      break;
    case 7:  // the same number in another form
      set(At(parameters, {size_t{1}, "maximum"}), "value",
          rng() % 2 ? json::Value::Double(5000.5) : J("5000.5"));
      break;
    case 8:
      // Replaces the whole document; the pointers found above are not used after this.
      doc = history[rng() % history.size()].Clone();
      break;
    case 9:
      set(At(&doc, {"globalPages", "options", "configuration", "layoutPages", size_t{0}}), "label",
          json::Value::String(n));
      break;
    case 10:  // another name for a permission: a conflict with the project's
      set(At(configuration, {"permissions", size_t{0}}), "name", json::Value::String(n));
      break;
    default:
      if (json::Value* p = At(&doc, {"lines", size_t{0}, "config", "presentation"})) {
        Scramble(*p, rng);
      }
      break;
  }
}

// Over two seeds of twenty steps, each version is checked three ways, ValidateOperational,
// ParseToRead and Parse, comparing the answer with the memo and work pool against the one without
// them. `failures` and the memo's hits must both be nonzero, so refused versions and answers from
// kept entries were both exercised.
TEST(DraftMemo, EveryAnswerIsTheAnswerWithoutIt) {
  const json::Value start = Compilable();
  ASSERT_EQ(Show(Validate(start)), "ok");
  WorkPool pool(4);
  DraftMemo memo;
  AuthoringEntries kept = DefaultAuthoring();
  kept.Memo = &memo;
  kept.Pool = &pool;
  int failures = 0;
  for (unsigned seed : {7u, 1234u}) {
    std::mt19937 rng(seed);
    json::Value doc = start.Clone();
    std::vector<json::Value> history{start.Clone()};
    std::vector<json::Value> good{start.Clone()};  // versions that passed
    for (int step = 0; step < 20; ++step) {
      // A refused version is mostly mended, as the editor would, by going back to a good one.
      if (rng() % 3 && !Parse(doc)) {
        doc = good[rng() % good.size()].Clone();
      } else {
        Edit(doc, rng, history);
      }
      history.push_back(doc.Clone());
      SCOPED_TRACE(std::to_string(seed) + " step " + std::to_string(step) + " " + W(doc));
      const std::string operational = Show(ValidateOperational(doc));
      EXPECT_EQ(Show(ValidateOperational(doc, kept)), operational);
      base::Result<json::Value> parsed = Parse(doc);
      base::Result<json::Value> read = ParseToRead(doc, kept);
      EXPECT_EQ(Show(read), Show(parsed));
      if (parsed && read) {
        EXPECT_EQ(W(*read), W(*parsed));
      }
      base::Result<json::Value> with = Parse(doc, kept);
      EXPECT_EQ(Show(with), Show(parsed));
      if (parsed && with) {
        EXPECT_EQ(W(*with), W(*parsed));
        // What the caller does with its copy reaches no later answer.
        for (json::Value& machine : with->Find("machines")->Arr()) {
          if (json::Value* config = machine.Find("config")) Scramble(*config, rng);
        }
      }
      if (!parsed) ++failures;
      if (parsed) good.push_back(doc.Clone());
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(memo.Statistics().hits, 0u);
}

}  // namespace
}  // namespace projectsource
