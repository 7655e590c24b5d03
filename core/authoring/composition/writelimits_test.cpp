/*
 * Tests the write-limit compiler through its public functions and through limitSourceCheck
 * directly. The helpers Module, Variable and Selection assemble module documents as JSON text.
 * Each case then runs compileCanonicalWriteLimits and compares either the outcome text or the
 * compiled runtime catalogs with an expected string. The cases cover dependency extraction and
 * physical parameter names, static versus dynamic bounds, the marks and catalogs that compilation
 * writes and later removes, list selections with cycles, depth and budget limits, and a randomised
 * agreement check between the memoised and the plain source walk.
 */
#include "core/authoring/composition/writelimits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/composition/internal/limitsources.h"
#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// Checks the two pure helpers. Dependencies come out once each in order of first use, so "$a + $b
// * 2 - $a" gives "a b ". A comparison and an unfinished expression are both refused.
TEST(WriteLimits, DependenciesAndPhysicalParameters) {
  struct Case {
    const char* source;
    const char* want;
  };
  const Case sources[] = {
      {R"({"mode":"constant","value":3})", ""},
      {R"({"mode":"parameter","parameterId":"p"})", "p "},
      {R"({"mode":"expression","expression":"$a + $b * 2 - $a"})", "a b "},
      {R"({"mode":"expression","expression":"$a > 1"})", "error"},
      {R"({"mode":"expression","expression":"$a +"})", "error"},
      {R"({"mode":"list"})", "plain: invalid canonical write-limit source"},
      {"7", "plain: invalid canonical write-limit source"},
  };
  // A list without the "plain" prefix only has to fail. A list with it must fail with exactly that
  // message.
  for (const Case& tc : sources) {
    SCOPED_TRACE(tc.source);
    base::Result<std::vector<std::string>> d = canonicalLimitDependencies(J(tc.source));
    std::string got;
    if (d) {
      for (const std::string& id : *d) got += id + " ";
    } else {
      // The expected text decides how a failure is rendered. Only the plain cases compare the
      // message itself, because expression errors carry parser detail that these cases do not pin
      // down.
      got = std::string(tc.want).starts_with("plain") ? "plain: " + d.error().message : "error";
    }
    EXPECT_EQ(got, tc.want);
  }
  struct Physical {
    const char* reference;
    const char* entry;
    const char* want;
  };
  // Traced rows: reference "tank" with memberPath "levels[1].max" and case index 2 gives
  // "tank.2.levels.1.max", with brackets turned into dots. Index 2.5 stays "tank.2.5", and a text
  // index falls back to "tank.0". A case's own parameterId wins, a case with a valueSource has no
  // physical parameter, and a listSelection reference names one only through a case's own
  // parameterId.
  const Physical physical[] = {
      {R"({"parameterId":"tank","memberPath":"levels[1].max"})", R"({"index":2})",
       "tank.2.levels.1.max"},
      {R"({"parameterId":"tank"})", R"({"index":2.5})", "tank.2.5"},
      {R"({"parameterId":"tank"})", R"({"index":"x"})", "tank.0"},
      {R"({"parameterId":"tank"})", R"({"index":1,"parameterId":"own"})", "own"},
      {R"({"parameterId":"tank"})", R"({"index":1,"valueSource":{"mode":"constant"}})", ""},
      {R"({"parameterId":"tank","listSelection":{}})", R"({"index":1})", ""},
      {R"({"parameterId":"tank","listSelection":{}})", R"({"parameterId":"own"})", "own"},
  };
  for (const Physical& tc : physical) {
    SCOPED_TRACE(std::string(tc.reference) + tc.entry);
    EXPECT_EQ(limitPhysicalParameter(J(tc.reference), J(tc.entry)), tc.want);
  }
}

// A module document: parameters (JSON list members), the generated signals and commands of each
// numeric parameter named in `generated`, references (JSON list members) and more runtime members.
std::string Module(const std::string& parameters, const std::vector<std::string>& generated,
                   const std::string& references = "", const std::string& runtime = "",
                   const std::string& more = "") {
  // For each generated id, a signal "parameter.<id>" and a write command "parameter.<id>.write"
  // are built, both bound to node "ns=1;s=<id>" as Float. The command's feedbackSignalId points
  // back at the signal, and the compiler matches the two through it.
  std::string signals, commands;
  for (const std::string& id : generated) {
    signals += std::string(signals.empty() ? "" : ",") + R"({"id":"parameter.)" + id +
               R"(","kind":"number","binding":{"nodeId":"ns=1;s=)" + id +
               R"(","dataType":"Float"}})";
    commands += std::string(commands.empty() ? "" : ",") + R"({"id":"parameter.)" + id +
                R"(.write","mode":"write","payload":{"type":"number"},"dataType":"Float",)" +
                R"("nodeId":"ns=1;s=)" + id + R"(","feedbackSignalId":"parameter.)" + id + "\"}";
  }
  // The HMI entries for v (minimum 0, maximum 9) and lim (maximum 3) are fixed here, so
  // MarksAndCatalogs can see which entry compilation rewrites. The optional runtime members are
  // spliced after indexedReferences, and the optional document members after options.
  return R"({"signals":[)" + signals + R"(],"commands":[)" + commands +
         R"(],"options":{"configuration":{"parameters":[)" + parameters +
         R"(]},"hmi":{"parameters":[{"id":"v","minimum":0,"maximum":9},{"id":"lim","maximum":3}]},)"
         R"("runtime":{"indexedReferences":{"references":[)" +
         references + "]}" + (runtime.empty() ? "" : "," + runtime) + "}}" +
         (more.empty() ? "" : "," + more) + "}";
}

// A writable Float parameter that serves as the dynamic bound source in most cases.
const char kLim[] = R"({"id":"lim","kind":"number","dataType":"Float","access":"read-write"})";

// Members are appended raw, so each one passed in must begin with a comma.
std::string Variable(const std::string& members) {
  return R"({"id":"v","kind":"number","dataType":"Float","access":"read-write")" + members + "}";
}

TEST(WriteLimits, StaticAndDynamic) {
  const std::string byParameter = R"(,"maximum":{"mode":"parameter","parameterId":"lim"})";
  const std::string internal = R"(,"source":"internal")";
  struct Case {
    const char* name;
    std::string document;
    std::string want;  // "-" when nothing is compiled
  };
  // Outcomes traced: a parameter bound on a PLC variable and constant bounds on an Internal one
  // stay static, so no commandLimits appear. A parameter bound on an Internal variable, or any
  // stepSource, compiles. A fixed step joins the catalog as a constant source only alongside
  // another dynamic bound. A Double variable fails because Module generates Float commands.
  const Case cases[] = {
      {"a bound on a parameter is static on a PLC variable",
       Module(std::string(kLim) + "," + Variable(byParameter), {"lim", "v"}), "-"},
      {"constant bounds are static on an Internal variable",
       Module(std::string(kLim) + "," +
                  Variable(internal + R"(,"minimum":{"mode":"constant","value":1})"),
              {"lim", "v"}),
       "-"},
      {"a bound on a parameter is guarded on an Internal variable",
       Module(std::string(kLim) + "," + Variable(internal + byParameter), {"lim", "v"}),
       R"({"commands":[{"commandId":"parameter.v.write","maximum":{"mode":"parameter",)"
       R"("parameterId":"lim"},"signalId":"parameter.v"}],"version":1})"},
      {"any step source is dynamic",
       Module(Variable(R"(,"step":5,"stepSource":{"mode":"constant","value":2})"), {"v"}),
       R"({"commands":[{"commandId":"parameter.v.write","signalId":"parameter.v",)"
       R"("step":{"mode":"constant","value":2}}],"version":1})"},
      {"a fixed step goes as a constant source",
       Module(std::string(kLim) + "," + Variable(internal + byParameter + R"(,"step":0.5)"),
              {"lim", "v"}),
       R"({"commands":[{"commandId":"parameter.v.write","maximum":{"mode":"parameter",)"
       R"("parameterId":"lim"},"signalId":"parameter.v","step":{"mode":"constant",)"
       R"("value":0.5}}],"version":1})"},
      {"Int64 is no writable numeric scalar",
       Module(R"({"id":"v","kind":"number","dataType":"Int64","access":"read-write",)"
              R"("stepSource":{"mode":"constant","value":1}})",
              {"v"}),
       "plain: canonical write limits require a writable numeric scalar: v"},
      {"nor is a read-only one",
       Module(R"({"id":"v","kind":"number","dataType":"Float","access":"read",)"
              R"("stepSource":{"mode":"constant","value":1}})",
              {"v"}),
       "plain: canonical write limits require a writable numeric scalar: v"},
      {"a dependency without numeric signal",
       Module(std::string(kLim) + "," + Variable(internal + byParameter), {"v"}),
       "plain: canonical write limits require a known numeric source: lim"},
      {"a dynamic bound without a generated target",
       Module(std::string(kLim) + "," + Variable(R"(,"stepSource":{"mode":"constant","value":1})"),
              {"lim"}),
       "authoring [options configuration parameters 1 stepSource]: dynamic write limits "
       "require a generated finite writable target for this exact metadata origin"},
      {"a guarded target whose command writes another data type",
       Module(R"({"id":"v","kind":"number","dataType":"Double","access":"read-write",)"
              R"("stepSource":{"mode":"constant","value":1}})",
              {"v"}),
       "plain: invalid canonical guarded target: v"},
      {"an invalid source fails also where limits are static",
       Module(Variable(R"(,"minimum":{"mode":"list"})"), {"v"}),
       "plain: invalid canonical write-limit source"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = J(tc.document);
    const base::Status s = compileCanonicalWriteLimits(document);
    if (!s) {
      EXPECT_EQ(Outcome(s), tc.want);
      continue;
    }
    // commandLimits lives under options.runtime, and "-" stands for its absence.
    const json::Value* runtime = objectMember(objectMember(&document, "options"), "runtime");
    const json::Value* limits = json::MemberOf(runtime, "commandLimits");
    EXPECT_EQ(limits != nullptr ? Compact(*limits) : "-", tc.want);
  }
}

// A second run on the same document must undo the first run's output, not just add to it.
TEST(WriteLimits, MarksAndCatalogs) {
  json::Value document = J(Module(
      std::string(kLim) + "," +
          Variable(R"(,"source":"internal","maximum":{"mode":"parameter","parameterId":"lim"})"),
      {"lim", "v"}, "", R"("requiredFeatures":["z-feature","typed-list-write-limits-v1"])"));
  ASSERT_EQ(Outcome(compileCanonicalWriteLimits(document)), "ok");
  const json::Value* options = objectMember(&document, "options");
  const json::Value* runtime = objectMember(options, "runtime");
  EXPECT_EQ(Compact(*runtime->Find("guardedCommands")),
            R"({"commands":[{"commandId":"parameter.v.write","signalId":"parameter.v"}],)"
            R"("version":1})");
  // The feature is added once, and the list comes out sorted, so it now precedes "z-feature".
  EXPECT_EQ(Compact(*runtime->Find("requiredFeatures")),
            R"(["typed-list-write-limits-v1","z-feature"])");
  // The guarded v loses its static HMI minimum and maximum, while lim, which is not guarded, keeps
  // its maximum of 3.
  EXPECT_EQ(Compact(*json::MemberOf(objectMember(options, "hmi"), "parameters")),
            R"([{"id":"v"},{"id":"lim","maximum":3}])");
  // Only the signal of a guarded leaf carries the guardedTarget mark; the source signal
  // parameter.lim gets none.
  EXPECT_EQ(Compact(*firstWithID(document.Find("signals"), "parameter.v")->Find("guardedTarget")),
            "true");
  EXPECT_EQ(firstWithID(document.Find("signals"), "parameter.lim")->Find("guardedTarget"), nullptr);

  // Once nothing is dynamic, the catalogs, their feature and the marks go.
  json::Value* variable =
      &editMember(editMember(editMember(&document, "options"), "configuration"), "parameters")
           ->Arr()[1];
  // Without "source", v becomes a PLC variable, so its parameter bound turns static and nothing
  // dynamic remains.
  variable->Obj().Erase("source");
  ASSERT_EQ(Outcome(compileCanonicalWriteLimits(document)), "ok");
  EXPECT_EQ(Compact(*runtime),
            R"({"indexedReferences":{"references":[]},"requiredFeatures":["z-feature"]})");
  EXPECT_EQ(firstWithID(document.Find("signals"), "parameter.v")->Find("guardedTarget"), nullptr);

  // Without a configuration nothing changes, stale catalogs included.
  json::Value bare = J(R"({"options":{"runtime":{"commandLimits":{},"requiredFeatures":[]}}})");
  ASSERT_EQ(Outcome(compileCanonicalWriteLimits(bare)), "ok");
  EXPECT_EQ(Compact(bare), R"({"options":{"runtime":{"commandLimits":{},"requiredFeatures":[]}}})");
}

// References selecting through their cases: `sel` is a guarded Internal variable whose maximum
// selects reference `first`.
std::string Selection(const std::string& references, const std::vector<std::string>& signals,
                      const std::string& first) {
  // Reference signals are numeric but bound only by dataType, without a node id.
  std::string extra;
  for (const std::string& s : signals) {
    extra += R"(,{"id":")" + s + R"(","kind":"number","binding":{"dataType":"Float"}})";
  }
  std::string document =
      Module(Variable(R"(,"source":"internal","maximum":{"mode":"parameter","parameterId":")" +
                      first + "\"}"),
             {"v"}, references);
  // The reference signals join the generated ones.
  const size_t at = document.find("],\"commands\"");
  // The first "],\"commands\"" is the end of the signals array, so the reference signals land
  // inside it.
  return document.insert(at, extra);
}

TEST(WriteLimits, SelectedSources) {
  // Every reference built here selects through listSelection and has signal "s.<id>". A reference
  // without a matching signal therefore tests the missing-source refusal.
  auto reference = [](const std::string& id, const std::string& cases) {
    return R"({"id":")" + id + R"(","signalId":"s.)" + id + R"(","listSelection":{},"cases":[)" +
           cases + "]}";
  };
  auto selects = [](const std::string& id) {
    return R"({"valueSource":{"mode":"parameter","parameterId":")" + id + "\"}}";
  };
  // References R0 to R(n-1), each selecting the next, the last a constant.
  auto chain = [&](int n) {
    std::string references;
    std::vector<std::string> signals;
    for (int i = 0; i < n; ++i) {
      const std::string id = "r" + std::to_string(i);
      references += std::string(i ? "," : "") +
                    reference(id, i + 1 < n ? selects("r" + std::to_string(i + 1))
                                            : R"({"valueSource":{"mode":"constant","value":1}})");
      signals.push_back("s." + id);
    }
    return Selection(references, signals, "r0");
  };
  struct Case {
    const char* name;
    std::string document;
    std::string want;
  };
  const Case cases[] = {
      {"constant list cases",
       Selection(reference("a", R"({"valueSource":{"mode":"constant","value":2}})"), {"s.a"}, "a"),
       "ok"},
      {"a text list case",
       Selection(reference("a", R"({"valueSource":{"mode":"constant","value":"2"}})"), {"s.a"},
                 "a"),
       "plain: canonical write limits require numeric list cases"},
      {"two references selecting each other",
       Selection(reference("a", selects("b")) + "," + reference("b", selects("a")), {"s.a", "s.b"},
                 "a"),
       "plain: cyclic canonical write-limit dependency: a"},
      {"a reference without numeric signal", Selection(reference("a", ""), {}, "a"),
       "plain: canonical write limits require a known numeric source: a"},
      {"nine references in a chain", chain(9), "ok"},
      {"ten references in a chain", chain(10),
       "plain: write-limit dependency graph exceeds eight levels"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = J(tc.document);
    EXPECT_EQ(Outcome(compileCanonicalWriteLimits(document)), tc.want);
  }
}

// Eight layers of 32 references, each selecting every reference of the next layer: 8,192 cases,
// about 32^8 paths for a walk without memory.
TEST(WriteLimits, LayeredGraphCompletes) {
  // 8 layers times 32 references, each with 32 cases, gives 256 references and 8,192 cases. Only a
  // walk that remembers finished references completes this in reasonable time.
  constexpr int kLayers = 8, kWidth = 32;
  std::string references;
  std::vector<std::string> signals;
  for (int l = 0; l < kLayers; ++l) {
    for (int w = 0; w < kWidth; ++w) {
      const std::string id = "l" + std::to_string(l) + "_" + std::to_string(w);
      std::string cases;
      for (int n = 0; n < kWidth; ++n) {
        cases += std::string(n ? "," : "") +
                 (l + 1 < kLayers ? R"({"valueSource":{"mode":"parameter","parameterId":"l)" +
                                        std::to_string(l + 1) + "_" + std::to_string(n) + "\"}}"
                                  : R"({"valueSource":{"mode":"constant","value":1}})");
      }
      references += std::string(references.empty() ? "" : ",") + R"({"id":")" + id +
                    R"(","signalId":"s.)" + id + R"(","listSelection":{},"cases":[)" + cases + "]}";
      signals.push_back("s." + id);
    }
  }
  json::Value document = J(Selection(references, signals, "l0_0"));
  EXPECT_EQ(Outcome(compileCanonicalWriteLimits(document)), "ok");
  // One reference more is beyond the budget of the table.
  json::Value deeper = J(Selection(
      references + R"(,{"id":"top","signalId":"s.top",)"
                   R"("listSelection":{},"cases":[{"valueSource":)"
                   R"({"mode":"parameter","parameterId":"l0_0"}}]})",
      [&] {
        std::vector<std::string> s = signals;
        s.push_back("s.top");
        return s;
      }(),
      "top"));
  EXPECT_EQ(Outcome(compileCanonicalWriteLimits(deeper)),
            "plain: canonical write-limit graph exceeds finite budgets");
}

// The check with memory gives what the plain walk gives, on small generated graphs.
TEST(WriteLimits, MemoisedCheckAgreesWithThePlainWalk) {
  // A fixed seed makes all 300 rounds repeat identically, so a failing round and source can be
  // replayed from the message.
  uint64_t seed = 12345;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Only the upper bits of the state are used for the draw.
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 300; ++round) {
    const int count = 2 + static_cast<int>(next(9));
    limitSourceCheck::byID references, signals;
    for (int r = 0; r < count; ++r) {
      const std::string id = "R" + std::to_string(r);
      json::Value cases = json::Value::NewArray();
      const int caseCount = static_cast<int>(next(4));
      for (int c = 0; c < caseCount; ++c) {
        json::Value entry = json::Value::NewObject();
        // One draw in ten gives a text constant, which must be refused as a non-numeric list case.
        // Two in ten give a numeric constant, and the rest select a parameter.
        const uint64_t kind = next(10);
        if (kind == 0) {
          entry.Obj().Set("valueSource", J(R"({"mode":"constant","value":"x"})"));
        } else if (kind < 3) {
          entry.Obj().Set("valueSource", J(R"({"mode":"constant","value":1})"));
        } else {
          // Mostly forward, sometimes backward (cycles) or to a parameter without signal.
          const int target =
              next(5) == 0 ? static_cast<int>(next(count)) : r + 1 + static_cast<int>(next(count));
          const std::string to =
              target < count ? "R" + std::to_string(target) : (next(3) == 0 ? "missing" : "p");
          entry.Obj().Set("valueSource", J(R"({"mode":"parameter","parameterId":")" + to + "\"}"));
        }
        cases.Arr().push_back(std::move(entry));
      }
      json::Value reference = json::Value::NewObject();
      reference.Obj().Set("cases", cases);
      reference.Obj().Set("id", json::Value::String(id));
      reference.Obj().Set("signalId", json::Value::String("s." + id));
      references[id] = reference;
      signals["s." + id] = J(R"({"kind":"number"})");
    }
    signals["parameter.p"] = J(R"({"kind":"number"})");
    // The same reference and signal maps feed both checkers; the false argument selects the plain
    // walk.
    limitSourceCheck memoised(references, signals), plain(references, signals, false);
    for (int r = 0; r < count; ++r) {
      const json::Value source =
          J(R"({"mode":"parameter","parameterId":"R)" + std::to_string(r) + "\"}");
      // Both the verdict and the message must match, for every reference used as the bound's
      // source.
      ASSERT_EQ(Outcome(memoised.check(source)), Outcome(plain.check(source)))
          << "round " << round << " source R" << r;
    }
  }
}

}  // namespace
}  // namespace authoring
