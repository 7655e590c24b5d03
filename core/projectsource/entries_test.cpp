/*
 * Checks the default authoring entries through the real authoring code: the component library's
 * size limit and error paths, icon and draft failures, one real module compile, and that each
 * result is a separate copy the caller may change without touching the input.
 */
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
  // Renders a success or a failure as one string, so one case table can compare both.
  return r ? "ok " + show(*r) : r.error().What();
}
std::string ShowValue(const json::Value& v) { return W(v); }
std::string ShowDraft(const DraftResult& d) {
  return W(d.Config) + " diagnostics " + std::to_string(d.Diagnostics.size());
}

const std::string kIcon = R"({"id":"lucide:a","label":"A","viewBox":"0 0 24 24",)"
                          R"("nodes":[{"tag":"path","attrs":{"d":"M1 1"}}]})";

// `n` component definitions c0, c1, ... whose root is an empty container.
std::string Components(size_t n) {
  // Only the first element has no comma before it; Components(2) gives "[" then c0, a comma, c1,
  // then "]".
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
  // Cuts the closing bracket off two valid definitions and appends a third whose input name "1x"
  // is refused, so the error path reads element 2, inputs, index 0, name.
  const std::string faulty = Components(2).substr(0, Components(2).size() - 1) +
                             R"(,{"id":"c2","label":"C","inputs":[{"name":"1x","label":"",)"
                             R"("type":"number"}],"root":{"id":"r","kind":"container"}}])";
  // null, an object and 1001 definitions all fail the same count check at the root path; a failure
  // of the set check, such as an unknown referenced component, carries no path prefix.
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
  // Exactly 1000 definitions parse, and each comes back filled out: an empty inputs list appears,
  // and the root gains an empty children list.
  base::Result<json::Value> r =
      DefaultAuthoring().ParseBuilderComponentLibrary(J(Components(1000)));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->Arr().size(), 1000u);
  EXPECT_EQ(
      W(r->Arr()[999]),
      R"({"id":"c999","inputs":[],"label":"C","root":{"children":[],"id":"r","kind":"container"}})");
}

TEST(DefaultAuthoring, IconsAndDraftsGoThroughTheCompiler) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const json::Value empty = J("[]");
  const AuthoringEntries& a = DefaultAuthoring();
  constexpr char kModule[] =
      R"({"schemaVersion":1,"title":"M","signals":[],"commands":[],"components":[],)"
      R"("options":{"configuration":{"parameters":[{"id":"p","label":"P","kind":"number",)"
      R"("dataType":"Float"}]}},"privateOptions":{"functionPasswords":{"p":"x"},)"
      R"("configurationBuilder":{"fieldBindings":{"p":{"read":{"nodeId":"ns=1;s=P"}}}}}})";
  // Failure paths start at the value passed: the root for icons that are not a list and for drafts
  // that are null or a list, and element 1's id for the second of two identical icons.
  const Case cases[] = {
      {"icons not a list", Shown(a.ParseIconLibrary(J(R"({"id":"a"})")), ShowValue),
       "authoring []: Expected array"},
      {"icons duplicate", Shown(a.ParseIconLibrary(J("[" + kIcon + "," + kIcon + "]")), ShowValue),
       "authoring [1 id]: Duplicate project icon"},
      {"draft null", Shown(a.ParseDraftWithResources(J("null"), empty, empty), ShowDraft),
       "authoring []: Expected machine configuration"},
      {"draft list", Shown(a.ParseDraftWithResources(J("[]"), empty, empty), ShowDraft),
       "authoring []: Expected machine configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // A saved module compiles for real: generated records, the panel section and no passwords.
  base::Result<DraftResult> r = a.ParseDraftWithResources(J(kModule), empty, empty);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_TRUE(r->Diagnostics.empty());
  const json::Value* signals = r->Config.Find("signals");
  ASSERT_EQ(signals->Arr().size(), 1u);
  EXPECT_EQ(W(*signals->Arr()[0].Find("id")), R"("parameter.p")");
  EXPECT_NE(r->Config.Find("options")->Find("hmi"), nullptr);
  EXPECT_EQ(r->Config.Find("privateOptions")->Find("functionPasswords"), nullptr);
}

TEST(DefaultAuthoring, ReturnDeepCopiesThatTheCallerOwns) {
  const json::Value draft = J(R"({"schemaVersion":1,"title":"M","signals":[],"commands":[],)"
                              R"("components":[],"options":{"configuration":{"version":2}}})");
  base::Result<DraftResult> r = DefaultAuthoring().ParseDraftWithResources(draft, J("[]"), J("[]"));
  ASSERT_TRUE(r) << r.error().What();
  // Changing the compiled config leaves the draft's options unchanged, and erasing nodes from the
  // parsed icon leaves the input icons intact.
  r->Config.Find("options")->Obj().Set("changed", json::Value::Bool(true));
  EXPECT_EQ(W(*draft.Find("options")), R"({"configuration":{"version":2}})");

  const json::Value icons = J("[" + kIcon + "]");
  base::Result<json::Value> parsed = DefaultAuthoring().ParseIconLibrary(icons);
  ASSERT_TRUE(parsed) << parsed.error().What();
  parsed->Arr()[0].Obj().Erase("nodes");
  EXPECT_EQ(W(icons), "[" + W(J(kIcon)) + "]");

  const json::Value library = J(R"([{"id":"c","label":"C","root":{"id":"r","kind":"text"}}])");
  parsed = DefaultAuthoring().ParseBuilderComponentLibrary(library);
  ASSERT_TRUE(parsed);
  // Identity differs both for the parsed array and for its first element, so the library copy
  // shares neither its top level nor its children with the input.
  EXPECT_NE(parsed->Identity(), library.Identity());
  EXPECT_NE((*parsed).Arr()[0].Identity(), library.Arr()[0].Identity());
}

}  // namespace
}  // namespace projectsource
