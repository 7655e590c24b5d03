#include "core/projectsource/entries.h"

#include <gtest/gtest.h>

#include <string>

#include "core/projectsource/internal/source_testing.h"

namespace projectsource {
namespace {

using testing::J;
using testing::W;

// "ok " and the result, or the failure's text.
template <class T>
std::string Shown(const base::Result<T>& r, std::string (*show)(const T&)) {
  return r ? "ok " + show(*r) : r.error().What();
}
std::string ShowValue(const json::Value& v) { return W(v); }
std::string ShowDraft(const DraftResult& d) {
  return W(d.Config) + " diagnostics " + std::to_string(d.Diagnostics.size());
}

// `n` component definitions c0, c1, ... whose root is an empty container.
std::string Components(size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    s += (i ? "," : "") + (R"({"id":"c)" + std::to_string(i) +
                           R"(","label":"C","root":{"id":"r","kind":"container"}})");
  }
  return s + "]";
}

TEST(DefaultAuthoring, ParsesTheComponentLibraryWithTheContract) {
  struct Case {
    const char* name;
    std::string library;
    std::string want;
  };
  const std::string faulty = Components(2).substr(0, Components(2).size() - 1) +
                             R"(,{"id":"c2","label":"C","inputs":[{"name":"1x","label":"",)"
                             R"("type":"number"}],"root":{"id":"r","kind":"container"}}])";
  const Case cases[] = {
      {"null", "null", "authoring []: Expected at most 1000 component definitions"},
      {"object", "{}", "authoring []: Expected at most 1000 component definitions"},
      {"1001", Components(1001), "authoring []: Expected at most 1000 component definitions"},
      {"the third element's fault", faulty, "authoring [2 inputs 0 name]: "},
      {"a plain failure of the set check",
       R"([{"id":"a","label":"","root":{"id":"r","kind":"container","component":{"id":"b"}}}])",
       "Unknown component b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<json::Value> r = DefaultAuthoring().ParseBuilderComponentLibrary(J(c.library));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().What().starts_with(c.want)) << r.error().What();
  }
  base::Result<json::Value> r =
      DefaultAuthoring().ParseBuilderComponentLibrary(J(Components(1000)));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->Arr().size(), 1000u);
  EXPECT_EQ(
      W(r->Arr()[999]),
      R"({"id":"c999","inputs":[],"label":"C","root":{"children":[],"id":"r","kind":"container"}})");
}

TEST(StandIns, GiveTheFailuresThatNeedNoContract) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const json::Value empty = J("[]");
  const Case cases[] = {
      {"icons not a list", Shown(StandInIconLibrary(J(R"({"id":"a"})")), ShowValue),
       "authoring []: Expected project icon library"},
      {"icons", Shown(StandInIconLibrary(J(R"([{"id":"a"},{"id":"b"}])")), ShowValue),
       R"(ok [{"id":"a"},{"id":"b"}])"},
      {"icons duplicate",
       Shown(StandInIconLibrary(J(R"([{"id":"a"},{"id":"b"},{"id":"a"}])")), ShowValue),
       "authoring [2 id]: Duplicate project icon"},
      // A missing or non-text id reads as the empty text.
      {"icons missing ids", Shown(StandInIconLibrary(J(R"([{"id":1},"x"])")), ShowValue),
       "authoring [1 id]: Duplicate project icon"},
      {"draft null", Shown(StandInDraft(J("null"), empty, empty), ShowDraft),
       "authoring []: Expected machine configuration"},
      {"draft list", Shown(StandInDraft(J("[]"), empty, empty), ShowDraft),
       "authoring []: Expected machine configuration"},
      {"draft", Shown(StandInDraft(J(R"({"options":{"a":[1]}})"), empty, empty), ShowDraft),
       R"(ok {"options":{"a":[1]}} diagnostics 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(StandIns, ReturnDeepCopiesThatTheCallerOwns) {
  const json::Value draft = J(R"({"options":{"configuration":{"version":2}}})");
  base::Result<DraftResult> r = DefaultAuthoring().ParseDraftWithResources(draft, J("[]"), J("[]"));
  ASSERT_TRUE(r);
  r->Config.Find("options")->Obj().Set("changed", json::Value::Bool(true));
  EXPECT_EQ(W(draft), R"({"options":{"configuration":{"version":2}}})");

  const json::Value icons = J(R"([{"id":"a","svg":{}}])");
  base::Result<json::Value> parsed = DefaultAuthoring().ParseIconLibrary(icons);
  ASSERT_TRUE(parsed);
  parsed->Arr()[0].Obj().Erase("svg");
  EXPECT_EQ(W(icons), R"([{"id":"a","svg":{}}])");

  const json::Value library = J(R"([{"id":"c","label":"C","root":{"id":"r","kind":"text"}}])");
  parsed = DefaultAuthoring().ParseBuilderComponentLibrary(library);
  ASSERT_TRUE(parsed);
  EXPECT_NE(parsed->Identity(), library.Identity());
  EXPECT_NE((*parsed).Arr()[0].Identity(), library.Arr()[0].Identity());
}

}  // namespace
}  // namespace projectsource
