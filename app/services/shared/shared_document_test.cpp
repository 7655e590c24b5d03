/*
 * Tests the shared-document helpers and the merges built on them, mostly as tables run under
 * SCOPED_TRACE. J parses and S writes compact JSON, so expectations compare texts. They cover
 * rebinding and its sharing view, the comparison form and binding a checkout's state. They also
 * cover the compiler unit as one merge decision, both by hand and with seeded generated edits, the
 * push selection helpers, and building a source from a merged document.
 */
#include "app/services/shared/shared_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/services/projects/new_project.h"
#include "app/services/shared/checkout_state.h"
#include "app/services/shared/shared_compiler.h"
#include "app/services/shared/shared_projects.h"
#include "app/testing/compilers.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/projectdoc/value.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/matchers.h"

namespace app {
namespace {

using testsupport::HasAPIError;
using testsupport::IsOk;

// The parse result is dereferenced unchecked, so every text given to J must be valid JSON.
json::Value J(std::string_view text) { return *json::Parse(text); }
// The expected texts list members by key, whatever order they were set in.
std::string S(const json::Value& v) {
  std::string out;
  json::Writer w(out, json::kCompact);
  w.Tree(v);
  return out;
}

// Rebinding moves image addresses of one project to another and nothing else; the view for
// readers gives the same document.
TEST(RewriteProject, RebindsOnlyTheOldProjectsImageAddresses) {
  // Each case gives an input and the text that both rebinding functions must produce when moving
  // from "p1" to "p2".
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"an address", R"({"id":"p1","u":"/api/projects/p1/media/a.png"})",
       R"({"id":"p2","u":"/api/projects/p2/media/a.png"})"},
      {"a longer id is another project", R"({"id":"p1","u":"/api/projects/p10/media/a.png"})",
       R"({"id":"p2","u":"/api/projects/p10/media/a.png"})"},
      {"twice in one text, nested in lists",
       R"({"l":[{"t":"x /api/projects/p1/media/a y /api/projects/p1/media/b"}]})",
       R"({"id":"p2","l":[{"t":"x /api/projects/p2/media/a y /api/projects/p2/media/b"}]})"},
      {"keys, numbers and other paths stay",
       R"({"/api/projects/p1/media/k":1.50,"n":null,"b":true,"u":"/api/projects/p1/other"})",
       R"({"/api/projects/p1/media/k":1.50,"b":true,"id":"p2","n":null,"u":"/api/projects/p1/other"})"},
      {"members and elements around a rewritten one keep their places",
       R"({"a":[1,"/api/projects/p1/media/x",{"k":"v"}],"b":{"c":"d"},"id":7})",
       R"({"a":[1,"/api/projects/p2/media/x",{"k":"v"}],"b":{"c":"d"},"id":"p2"})"},
      {"a document without any address", R"({"b":{"c":"d"}})", R"({"b":{"c":"d"},"id":"p2"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value in = J(c.in);
    const std::string before = S(in);
    EXPECT_EQ(S(rewriteProject(in, "p2", "p1")), c.out);
    EXPECT_EQ(S(rewrittenProjectView(in, "p2", "p1")), c.out);
    // Both calls must leave the input text as it was, the view included, even though the view
    // shares parts of `in`.
    EXPECT_EQ(S(in), before);  // the input is not changed
  }

  // The view shares what it does not rewrite.
  json::Value in = J(R"({"a":["/api/projects/p1/media/x"],"b":{"c":"d"}})");
  json::Value view = rewrittenProjectView(in, "p2", "p1");
  EXPECT_EQ(view.Find("b")->Identity(), in.Find("b")->Identity());
  EXPECT_NE(view.Find("a")->Identity(), in.Find("a")->Identity());
  EXPECT_NE(rewriteProject(in, "p2", "p1").Find("b")->Identity(), in.Find("b")->Identity());
}

TEST(SharedDocument, ComparisonFormOfASource) {
  sharedstore::sharedSource s;
  // revision, updatedAt, editor and location must not reach the comparison form.
  s.Project = J(R"({"id":"p1","name":"A","revision":4,"updatedAt":"t","editor":{},"location":{}})");
  // m1 has both of its files in the inventory, m2's file is missing, and 7 is not an object.
  s.Media = J(R"([{"id":"m1","filename":"a.png","thumbnailFilename":"a.t.png","revision":2,)"
              R"("updatedAt":"t","title":"x"},{"id":"m2","filename":"gone.png"},7])");
  s.Files["media/a.png"] = {3, std::string(64, 'a')};
  s.Files["media/a.t.png"] = {2, std::string(64, 'b')};
  json::Value doc = sharedDocument(s);
  EXPECT_FALSE(doc.Find("revision"));
  EXPECT_FALSE(doc.Find("updatedAt"));
  EXPECT_FALSE(doc.Find("editor"));
  EXPECT_FALSE(doc.Find("location"));
  // A source with no lock gives a null member, not a missing one.
  EXPECT_TRUE(doc.Find("toolchainLock")->IsNull());
  // m1 gains both digests and loses revision and updatedAt, m2 gains none, and 7 becomes {}.
  EXPECT_EQ(
      S(*doc.Find("mediaAssets")),
      R"([{"contentDigest":")" + std::string(64, 'a') +
          R"(","filename":"a.png","id":"m1","thumbnailDigest":")" + std::string(64, 'b') +
          R"(","thumbnailFilename":"a.t.png","title":"x"},{"filename":"gone.png","id":"m2"},{}])");
  s.Lock = J(R"({"id":"c"})");
  EXPECT_EQ(S(*sharedDocument(s).Find("toolchainLock")), R"({"id":"c"})");
}

// A copy is bound to the shared identity, takes the base's credential references, and its
// baseline carries the acknowledged changes whose first key a push may record.
TEST(PrepareCheckoutState, BindsTheCopyAndChecksAcknowledgedPaths) {
  // prepareCheckoutState edits the state, so each run starts from a fresh one.
  auto state = [] {
    checkoutState st;
    st.Base.Project =
        J(R"({"id":"p1","createdAt":"c0","runtimeProjectId":"",)"
          R"("name":"A","profiles":[{"id":"a","credentialRef":"ref-a"},{"id":"b"}]})");
    st.Base.Media = J("[]");
    st.Local.Project =
        J(R"({"id":"c9","createdAt":"c1","name":"B","u":"/api/projects/c9/media/x",)"
          R"("profiles":[{"id":"a","credentialRef":"mine"},{"id":"b","credentialRef":"x"}]})");
    st.Checkout = J("{}");
    return st;
  };
  checkoutState st = state();
  ASSERT_THAT(prepareCheckoutState("p1", "c9", st), IsOk());
  // The copy takes the base's id, createdAt and credential refs; "b" has none, since the base has
  // none. runtimeProjectId becomes "p1", the image address moves from c9 to p1, and the copy's own
  // name stays.
  EXPECT_EQ(
      S(st.Local.Project),
      R"({"createdAt":"c0","id":"p1","name":"B","profiles":[{"credentialRef":"ref-a","id":"a"},)"
      R"({"id":"b"}],"runtimeProjectId":"p1","u":"/api/projects/p1/media/x"})");

  // An acknowledged change is applied to the baseline when its path exists and skipped when its
  // element is gone. It is rejected with 409 checkout_invalid for "revision" or an empty path.
  struct Case {
    std::string name, acknowledged;
    bool ok;
    std::string baselineName;
  } cases[] = {
      {"a change of the name", R"([{"path":["name"],"afterExists":true,"after":"N"}])", true,
       "\"N\""},
      {"a gone element is skipped",
       R"([{"path":["machines","m9","name"],"afterExists":true,"after":"N"}])", true, "\"A\""},
      {"a save of the localization",
       R"([{"path":["systemLocalization"],"afterExists":true,"after":{}}])", true, "\"A\""},
      {"the revision", R"([{"path":["revision"],"afterExists":true,"after":5}])", false, ""},
      {"an empty path", R"([{"path":[],"afterExists":true,"after":{}}])", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checkoutState st = state();
    st.Checkout->Obj().Set("acknowledged", J(c.acknowledged));
    auto s = prepareCheckoutState("p1", "c9", st);
    if (!c.ok) {
      EXPECT_THAT(s, HasAPIError(409, "checkout_invalid"));
      continue;
    }
    ASSERT_THAT(s, IsOk());
    EXPECT_EQ(S(*st.Baseline.Find("name")), c.baselineName);
  }
}

// The compiler and its lock are merged as one value.
TEST(MergeSharedAuthoring, TheCompilerUnitIsOneDecision) {
  // Both halves of the unit are set in the base, so each case can change either one.
  const std::string base = R"({"name":"A","toolchain":{"v":"1"},"toolchainLock":{"d":"1"}})";
  struct Case {
    std::string name, local, remote, choice;
    bool fails;
    size_t conflicts;
    std::string unit;  // the merged document's compiler unit
  } cases[] = {
      {"only the copy changes", R"({"name":"A","toolchain":{"v":"2"},"toolchainLock":{"d":"2"}})",
       base, "", false, 0, R"({"v":"2"}{"d":"2"})"},
      {"both change alike", R"({"name":"A","toolchain":{"v":"2"},"toolchainLock":{"d":"2"}})",
       R"({"name":"A","toolchain":{"v":"2"},"toolchainLock":{"d":"2"}})", "", false, 0,
       R"({"v":"2"}{"d":"2"})"},
      {"lock here, compiler there",
       R"({"name":"A","toolchain":{"v":"1"},"toolchainLock":{"d":"2"}})",
       R"({"name":"A","toolchain":{"v":"3"},"toolchainLock":{"d":"1"}})", "", false, 1,
       R"({"v":"1"}{"d":"2"})"},
      {"resolved for the master", R"({"name":"A","toolchain":{"v":"1"},"toolchainLock":{"d":"2"}})",
       R"({"name":"A","toolchain":{"v":"3"},"toolchainLock":{"d":"1"}})", "remote", false, 0,
       R"({"v":"3"}{"d":"1"})"},
      {"resolved for the copy", R"({"name":"A","toolchain":{"v":"1"},"toolchainLock":{"d":"2"}})",
       R"({"name":"A","toolchain":{"v":"3"},"toolchainLock":{"d":"1"}})", "local", false, 0,
       R"({"v":"1"}{"d":"2"})"},
      {"the master drops the lock", base, R"({"name":"A","toolchain":{"v":"1"}})", "", false, 0,
       R"({"v":"1"}-)"},
      {"a bad choice", base, base, "both", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    projectdoc::Choices choices;
    // Choices are keyed by kCompilerConflictKey, the key the unit's conflict is reported under.
    if (!c.choice.empty()) choices[kCompilerConflictKey] = c.choice;
    const json::Value l = J(c.local);
    const std::string before = S(l);
    auto merged = mergeSharedAuthoring(J(base), l, J(c.remote), choices);
    EXPECT_EQ(S(l), before);
    if (c.fails) {
      EXPECT_FALSE(merged.has_value());
      continue;
    }
    ASSERT_THAT(merged, IsOk());
    // "lock here, compiler there" is the only case that leaves a conflict: each side changed a
    // different half, yet the two units differ.
    ASSERT_EQ(merged->Conflicts.size(), c.conflicts);
    if (c.conflicts) {
      const projectdoc::Conflict& k = merged->Conflicts[0];
      // The literal key must equal what projectdoc::Key builds for ["toolchain"], so it names the
      // path the way other conflicts do.
      EXPECT_EQ(k.Key, projectdoc::Key(std::vector<std::string>{"toolchain"}));
      EXPECT_EQ(k.Key, kCompilerConflictKey);
      EXPECT_EQ(k.Kind, "value");
      // Base, Local and Remote carry the whole unit, not just the toolchain.
      EXPECT_EQ(S(*k.Base), R"({"toolchain":{"v":"1"},"toolchainLock":{"d":"1"}})");
      EXPECT_EQ(S(*k.Local), R"({"toolchain":{"v":"1"},"toolchainLock":{"d":"2"}})");
      EXPECT_EQ(S(*k.Remote), R"({"toolchain":{"v":"3"},"toolchainLock":{"d":"1"}})");
    }
    const json::Value* t = merged->Document.Find("toolchain");
    const json::Value* k = merged->Document.Find("toolchainLock");
    // The unit is written as toolchain then lock, with "-" for a missing one.
    EXPECT_EQ((t ? S(*t) : "-") + (k ? S(*k) : "-"), c.unit);
  }
}

// Generated edits with fixed seeds: two sides that change different members (the compiler unit
// counting as one) merge to both changes; two that change one member differently give one
// conflict under its key, which each choice settles for its side.
TEST(MergeSharedAuthoring, GeneratedEditsOfDisjointAndSharedMembers) {
  // Eight top-level keys, two of which form the compiler unit.
  const std::vector<std::string> keys = {"name",     "description", "lines",     "machines",
                                         "profiles", "appearance",  "toolchain", "toolchainLock"};
  // Maps both halves of the unit to one member, so picks of the two halves count as the same
  // member.
  auto unit = [](const std::string& key) {
    return key == "toolchainLock" ? std::string("toolchain") : key;
  };
  // Sixty fixed seeds keep each run reproducible and tie each failure to a seed in the trace.
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::function<json::Value(int)> value = [&](int depth) -> json::Value {
      // Past depth 1 only scalars (cases 0 to 3) are drawn, so generated values nest at most three
      // levels.
      switch (depth > 1 ? pick(4) : pick(6)) {
        case 0:
          return json::Value();
        case 1:
          return json::Value::Int(static_cast<int64_t>(pick(5)));
        case 2:
          return json::Value::Bool(pick(2) == 1);
        case 3:
          return json::Value::String(std::string(1, static_cast<char>('a' + pick(4))));
        case 4: {
          json::Value o = json::Value::NewObject();
          for (size_t i = pick(4); i > 0; --i) {
            o.Obj().Set(std::string(1, static_cast<char>('p' + pick(4))), value(depth + 1));
          }
          return o;
        }
        default: {
          json::Value a = json::Value::NewArray();
          for (size_t i = pick(4); i > 0; --i) a.Arr().push_back(value(depth + 1));
          return a;
        }
      }
    };
    json::Value base = json::Value::NewObject();
    for (const std::string& k : keys) {
      // Each key is in the base with a chance of 4 in 5, so edits also add members.
      if (pick(5) > 0) base.Obj().Set(k, value(0));
    }
    // A side's edit of `key`: a removal now and then, else a generated value.
    auto edit = [&](json::Value& doc, const std::string& key) {
      if (pick(4) == 0) {
        doc.Obj().Erase(key);
      } else {
        doc.Obj().Set(key, value(0));
      }
    };

    std::string mine = keys[pick(keys.size())];
    std::string theirs;
    // `theirs` must fall in another unit than `mine`, so the two edits never meet.
    do theirs = keys[pick(keys.size())];
    while (unit(theirs) == unit(mine));
    json::Value local = base.Clone(), remote = base.Clone();
    edit(local, mine);
    edit(remote, theirs);
    // `both` is the expected merge: the base with each side's edit applied, where a removal erases
    // the key.
    json::Value both = base.Clone();
    for (auto [doc, key] : {std::pair{&local, &mine}, std::pair{&remote, &theirs}}) {
      const json::Value* v = doc->Find(*key);
      if (v) {
        both.Obj().Set(*key, *v);
      } else {
        both.Obj().Erase(*key);
      }
    }
    auto merged = mergeSharedAuthoring(base, local, remote);
    ASSERT_THAT(merged, IsOk());
    EXPECT_TRUE(merged->Conflicts.empty()) << mine << " / " << theirs;
    EXPECT_TRUE(projectdoc::Same(merged->Document, both))
        << S(merged->Document) << " != " << S(both);

    // One member, or the two halves of the compiler unit, changed apart on each side.
    std::string other;
    // `other` is in the same unit as `mine` and may be the very same key.
    do other = keys[pick(keys.size())];
    while (unit(other) != unit(mine));
    local = base.Clone();
    remote = base.Clone();
    // Local either erases a member the base has or writes a seed-tagged string that no generated
    // one-letter value matches. Either way, local truly changes the member and differs from
    // remote.
    if (base.Find(mine) && pick(4) == 0) {
      local.Obj().Erase(mine);
    } else {
      local.Obj().Set(mine, json::Value::String("local " + std::to_string(seed)));
    }
    remote.Obj().Set(other, json::Value::String("remote " + std::to_string(seed)));
    auto open = mergeSharedAuthoring(base, local, remote);
    ASSERT_THAT(open, IsOk());
    ASSERT_EQ(open->Conflicts.size(), 1u) << mine << " / " << other;
    // The expected key comes from unit(mine), so a lock edit is reported under "toolchain".
    const std::string key = projectdoc::Key(std::vector<std::string>{unit(mine)});
    EXPECT_EQ(open->Conflicts[0].Key, key);
    for (const char* choice : {"local", "remote"}) {
      SCOPED_TRACE(choice);
      const json::Value& side = std::string_view(choice) == "local" ? local : remote;
      // The choice under that key must settle the conflict for its side: both edited members then
      // read as in the chosen document.
      auto settled = mergeSharedAuthoring(base, local, remote, {{key, choice}});
      ASSERT_THAT(settled, IsOk());
      EXPECT_TRUE(settled->Conflicts.empty());
      for (const std::string& k : {mine, other}) {
        EXPECT_TRUE(projectdoc::Same(projectdoc::At(settled->Document, std::vector{k}),
                                     projectdoc::At(side, std::vector{k})))
            << k;
      }
    }
  }
}

TEST(CompilerSelection, APushPublishesTheWholeUnit) {
  // Builds a change that sets one top-level key to "x".
  auto change = [](std::string key) {
    projectdoc::Change c;
    c.Path = {key};
    c.AfterExists = true;
    c.After = json::Value::String("x");
    return c;
  };
  auto keys = [](const std::vector<projectdoc::Change>& list) {
    std::string out;
    for (const auto& c : list) out += c.Path.front() + ",";
    return out;
  };
  const std::vector<projectdoc::Change> pending = {change("name"), change("toolchain"),
                                                   change("description"), change("toolchainLock")};
  // Selecting the lock pulls in the pending toolchain change; "name" stays first, and the unit
  // follows in pending order.
  EXPECT_EQ(keys(completeCompilerSelection(std::vector{pending[3], pending[0]}, pending)),
            "name,toolchain,toolchainLock,");
  // Without a compiler change the selection comes back as given.
  EXPECT_EQ(keys(completeCompilerSelection(std::vector{pending[2], pending[0]}, pending)),
            "description,name,");

  json::Value proposed = J(R"({"name":"p","toolchain":1,"toolchainLock":2})");
  // The unit is taken whole from local: toolchain becomes 3, and the lock is removed because local
  // has none.
  completeCompilerProposal(proposed, J(R"({"toolchain":3})"), std::vector{pending[1]});
  EXPECT_EQ(S(proposed), R"({"name":"p","toolchain":3})");

  // The merged document lost the lock that the baseline had: the copy loses it too.
  auto accepted =
      acceptedCompilerSelection(std::vector{pending[0], pending[1]},
                                J(R"({"toolchain":1,"toolchainLock":2})"), J(R"({"toolchain":3})"));
  // The accepted toolchain change is replaced by whole-member changes: toolchain from 1 to 3, and
  // the lock, present before and absent after.
  ASSERT_EQ(keys(accepted), "name,toolchain,toolchainLock,");
  EXPECT_TRUE(accepted[1].BeforeExists && accepted[1].AfterExists);
  EXPECT_EQ(S(accepted[1].After), "3");
  EXPECT_TRUE(accepted[2].BeforeExists);
  EXPECT_FALSE(accepted[2].AfterExists);
  // Without a compiler change the documents are not consulted.
  EXPECT_EQ(keys(acceptedCompilerSelection(std::vector{pending[2]}, J("{}"), J("{}"))),
            "description,");
}

// A merged document becomes a source only with images some version holds and no image that the
// project still mentions removed.
TEST(MergeSharedSource, ImagesAndHistoryFilesComeFromTheVersions) {
  // newProject is given one compiler entry and one host to make the project the versions start
  // from.
  const std::string hosts[] = {"linux-amd64"};
  json::Value entries = json::Value::NewArray();
  entries.Arr().push_back(app::testing::Compiler());
  auto made = newProject(J(R"({"name":"Linea","description":""})"), entries, hosts);
  ASSERT_THAT(made, IsOk());
  const std::string digest(64, 'a');
  // Each version starts with image m1 at revision 3 and its file in the inventory.
  auto source = [&](json::Value project) {
    sharedstore::sharedSource s;
    s.Project = std::move(project);
    s.Media = J(R"([{"id":"m1","filename":"a.png","revision":3}])");
    s.Files["media/a.png"] = {3, digest};
    return s;
  };
  const sharedstore::sharedSource a = source(made->Project);
  sharedstore::sharedSource b = source(made->Project);
  // b's catalog has moved m1 to revision 7.
  b.Media = J(R"([{"id":"m1","filename":"a.png","revision":7}])");
  const sharedstore::sharedSource x = source(made->Project);

  auto merged = sharedDocument(a);
  // The merged source takes the given revision 9, the file digest from the versions and b's
  // catalog revision. It drops contentDigest, which exists only in the comparison form.
  auto out = mergeSharedSource(x, merged, 9, a, b);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(S(*out->Project.Find("revision")), "9");
  EXPECT_EQ(out->Files.at("media/a.png").SHA256, digest);
  EXPECT_EQ(S(*out->Media.Arr()[0].Find("revision")), "7");
  EXPECT_FALSE(out->Media.Arr()[0].Find("contentDigest"));

  struct Case {
    std::string name;
    std::function<void(json::Value&, sharedstore::sharedSource&)> change;
    std::string code;
  } cases[] = {
      {"a digest no version holds",
       [](json::Value& m, sharedstore::sharedSource&) {
         m.Obj().Set("mediaAssets", J(R"([{"id":"m1","filename":"a.png","contentDigest":")" +
                                      std::string(64, 'c') + R"("}])"));
       },
       "shared_media_missing"},
      {"a removed image still mentioned",
       [](json::Value& m, sharedstore::sharedSource&) {
         m.Obj().Set("mediaAssets", J("[]"));
         m.Obj().Set("description", json::Value::String("vedi m1"));
       },
       "media_in_use"},
      {"one history file, two contents",
       [&](json::Value&, sharedstore::sharedSource& copy) {
         copy.Files["history/revisions.json"] = {1, std::string(64, 'd')};
         // This case edits b itself through the reference, so it must stay last in the table for
         // the earlier cases to see b unchanged.
         b.Files["history/revisions.json"] = {2, std::string(64, 'e')};
       },
       "shared_history_conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own clone of a's comparison form and its own copy of a.
    json::Value m = sharedDocument(a).Clone();
    sharedstore::sharedSource copy = a;
    c.change(m, copy);
    EXPECT_THAT(mergeSharedSource(x, m, 1, copy, b), HasAPIError(409, c.code));
  }
}

}  // namespace
}  // namespace app
