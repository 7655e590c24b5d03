/*
 * Tests icon-library parsing and the two compilation entry points against a small contract that
 * Base builds and IconContract loads once. The ParseIconLibrary cases cover the 2048-icon bound,
 * repeated ids and a schema result that is not a list. The CompileGraphicalWithResources cases
 * cover how a project library meets a machine's own iconLibrary under that machine's bound of two.
 * The compileGraphicalWithLibrary cases cover the pipeline's failures, its normalised output and
 * builder component libraries. Every compile case also compares the input's serialised form before
 * and after the call, so the calls must leave their arguments unchanged.
 */
#include "core/authoring/icons.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/composition/pipeline.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/write.h"

namespace authoring {
namespace {

using testing::Fixture;
using testing::J;
using testing::Outcome;

// A contract with an icon library root (with or without its uniqueness effect) and the roots
// that the pipeline parses: a configuration of at most two icons, a strict configuration
// builder with a default, and a module root that takes anything.
Fixture Base() {
  Fixture f;
  // Each def names a schema node that later defs refer to by name. "machineIcons" allows only two
  // items, so a union of one own icon and two project icons (three in all) already exceeds it.
  f.def("str", "ZodString", "", R"("type":"string")")
      .def("optstr", "ZodOptional", R"("inner":"str")")
      .def("num", "ZodNumber", "", R"("type":"number")")
      .def("optnum", "ZodOptional", R"("inner":"num")")
      .def("unknown", "ZodUnknown")
      .def("icon", "ZodObject",
           R"("unknown":"strict","fields":{"id":"str","label":"str","nodes":"unknown"},)"
           R"("order":["id","label","nodes"])")
      .def("library", "ZodArray", R"("inner":"icon")", R"("maxItems":2048)")
      .def("uniqueLibrary", "ZodEffects",
           R"("inner":"library","effect":"project-icon-library","phase":"refinement")")
      .def("machineIcons", "ZodArray", R"("inner":"unknown")", R"("maxItems":2)")
      .def("optIcons", "ZodOptional", R"("inner":"machineIcons")")
      .def("configuration", "ZodObject",
           R"("unknown":"passthrough","fields":{"iconLibrary":"optIcons","version":"optnum"},)"
           R"("order":["iconLibrary","version"])")
      .def("record", "ZodRecord", R"("key":"str","inner":"unknown")")
      .def("fieldBindings", "ZodDefault", R"("inner":"record","default":{})")
      .def("builder", "ZodObject",
           R"("unknown":"strict","fields":{"fieldBindings":"fieldBindings","note":"optstr"},)"
           R"("order":["fieldBindings","note"])")
      .root("projectIconLibrarySchema", "library")
      .root("uniqueIconLibrary", "uniqueLibrary")
      .root("machineConfigurationSchema", "configuration")
      .root("configurationBuilderSchema", "builder")
      .root("machineModuleConfigSchema", "unknown");
  return f;
}

const contract& IconContract() {
  // The contract loads on first use and is shared by every test here; tests that need other roots
  // build their own contract from Base instead.
  static const contract c = Base().load();
  return c;
}

// Builds a JSON list of n icons with ids "lucide:i<from>" through "lucide:i<from+n-1>", each
// labelled "I"; for example, Icons(2) gives the ids lucide:i0 and lucide:i1.
std::string Icons(int n, int from = 0) {
  std::string out = "[";
  for (int i = from; i < from + n; ++i) {
    // The comma goes before every element except the first, so n = 0 gives "[]".
    out += (i > from ? "," : "") + (R"({"id":"lucide:i)" + std::to_string(i) + R"(","label":"I"})");
  }
  return out + "]";
}

TEST(ParseIconLibrary, ListBoundAndUniqueIds) {
  struct Case {
    std::string name, library, want;
  } cases[] = {
      {"2048 icons", Icons(2048), "ok"},
      {"2049 icons", Icons(2049), "authoring []: Array is too long"},
      {"a repeated id",
       R"([{"id":"lucide:a","label":"A"},{"id":"lucide:b","label":"B"},{"id":"lucide:a","label":"C"}])",
       "authoring [2 id]: Duplicate project icon"},
      {"not a list", "{}", "authoring []: Expected array"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value library = J(tc.library);
    auto got = ParseIconLibrary(IconContract(), library);
    // A success is compared as "ok"; a failure is compared as its Outcome text, which includes the
    // failing path, such as "2 id" for the second occurrence of lucide:a at index 2.
    EXPECT_EQ(got ? "ok" : Outcome(got), tc.want);
  }
  // The effect on the root answers the same.
  json::Value repeated = J(R"([{"id":"lucide:a","label":"A"},{"id":"lucide:a","label":"B"}])");
  // The duplicate reported is the later entry, index 1, as in the ParseIconLibrary case.
  EXPECT_EQ(Outcome(IconContract().parseRoot("uniqueIconLibrary", repeated)),
            "authoring [1 id]: Duplicate project icon");
}

TEST(ParseIconLibrary, AResultThatIsNoListIsRefused) {
  // The root accepts anything, so "{}" passes the schema and the refusal comes from
  // ParseIconLibrary's own check on the parsed result.
  contract c = Fixture().def("s0", "ZodUnknown").root("projectIconLibrarySchema", "s0").load();
  EXPECT_EQ(Outcome(ParseIconLibrary(c, J("{}"))), "authoring []: Expected project icon library");
}

// A machine module with an optional own icon list.
json::Value Machine(const std::string& icons) {
  // An empty argument means the configuration has no iconLibrary member at all, not an empty list.
  std::string configuration = icons.empty() ? "{}" : R"({"iconLibrary":)" + icons + "}";
  return J(R"({"signals":[],"commands":[],"components":[],"options":{"configuration":)" +
           configuration + "}}");
}

std::string IconsOf(const json::Value& compiled) {
  // options and configuration are dereferenced without checks; Machine always supplies both, so
  // only iconLibrary can be missing, which is reported as "absent".
  const json::Value* icons = compiled.Find("options")->Find("configuration")->Find("iconLibrary");
  return icons == nullptr ? "absent" : *json::Write(*icons);
}

TEST(CompileGraphicalWithResources, ProjectIconsAreLentForTheCompilation) {
  const std::string own = R"([{"id":"lucide:a","label":"A"}])";
  struct Case {
    std::string name, machine, project, want;
  } cases[] = {
      {"no project icons", own, "[]", own},
      {"no icons at all", "", "[]", "absent"},
      {"a machine without icons", "", R"([{"id":"lucide:p","label":"P"}])", "absent"},
      {"the same icon in both", own, R"([{"id":"lucide:a","label":"A"}])", own},
      {"an icon that differs only in its label", own, R"([{"id":"lucide:a","label":"B"}])",
       "authoring [options configuration iconLibrary]: Conflicting project icon lucide:a"},
      // The machine's own list and the project's may each be valid and too many together.
      {"two lists over the machine's bound", own + "", Icons(2),
       "authoring [options configuration "
       "iconLibrary]: Array is too long"},
      {"a machine list that is no list", "5", R"([{"id":"lucide:p","label":"P"}])", "5"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value machine = Machine(tc.machine);
    const std::string before = *json::Write(machine);
    json::Value project = J(tc.project);
    // The builder component library passed here is empty; only the project icon list varies
    // between cases.
    auto got = CompileGraphicalWithResources(IconContract(), machine, J("[]"), project);
    EXPECT_EQ(got ? IconsOf(*got) : Outcome(got), tc.want);
    // The call must not modify the machine document it was given.
    EXPECT_EQ(*json::Write(machine), before);
  }
}

TEST(CompileGraphicalWithLibrary, ThePipelineStepsOfItsOwn) {
  const contract& c = IconContract();
  struct Case {
    std::string name, document, want;
  } cases[] = {
      {"not an object", "[1]", "authoring []: Expected machine configuration"},
      {"options of another type", R"({"options":5})", "authoring [options]: Expected object"},
      {"private options of another type", R"({"options":{},"privateOptions":"x"})",
       "authoring [privateOptions]: Expected object"},
      {"no configuration: passwords dropped, nothing else",
       R"({"options":null,"privateOptions":{"functionPasswords":{"p":"secret"},"k":1}})",
       R"({"options":null,"privateOptions":{"k":1}})"},
      {"lists checked in order", R"({"signals":[],"commands":{},"options":{"configuration":{}}})",
       "authoring [commands]: Expected array"},
      {"no components", R"({"signals":[],"commands":[],"options":{"configuration":{}}})",
       "authoring [components]: Expected array"},
      {"a configuration that fails its parse",
       R"({"signals":[],"commands":[],"components":[],"options":{"configuration":{"version":"2"}}})",
       "authoring [options configuration version]: Expected finite number"},
      {"a builder that fails its parse",
       R"({"signals":[],"commands":[],"components":[],"options":{"configuration":{}},
           "privateOptions":{"configurationBuilder":{"extra":1}}})",
       "authoring [privateOptions configurationBuilder extra]: Unrecognized field"},
      {"normalised, with technical options dropped",
       R"({"signals":[],"commands":[],"components":[],"options":{"configuration":{"version":2},"technical":{}},
           "privateOptions":{"functionPasswords":{},"configurationBuilder":null}})",
       R"({"commands":[],"components":[],"options":{"configuration":{"axes":[],"version":2},)"
       R"("hmi":{"manuals":[],"parameters":[],"sensors":[],"synoptics":[],"utilities":[]}},)"
       R"("privateOptions":{"configurationBuilder":{"fieldBindings":{},"managedCommandIds":[],)"
       R"("managedSignalIds":[]}},"signals":[]})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value document = J(tc.document);
    const std::string before = *json::Write(document);
    // Outcome yields the compiled document's JSON on success, so success cases expect the whole
    // normalised document: default hmi lists, axes and builder ids are added, while "technical"
    // options and functionPasswords are dropped.
    EXPECT_EQ(Outcome(compileGraphicalWithLibrary(c, document, J("[]"))), tc.want);
    EXPECT_EQ(*json::Write(document), before);
  }
}

TEST(CompileGraphicalWithLibrary, ALibraryNeedsComponentsAndLeavesTheDocumentsOwn) {
  json::Value library = J(R"([{"id":"lib","root":{"id":"r","kind":"container"}}])");
  json::Value document = J(R"({"signals":[],"commands":[],"components":[],
      "options":{"configuration":{"pageBuilder":{}}}})");
  // A non-empty library fails against a contract without a builderComponentDefinitionSchema root.
  EXPECT_EQ(Outcome(compileGraphicalWithLibrary(IconContract(), document, library)),
            "plain: Project components require a newer authoring contract");
  // Adding that root to Base makes the same library compile.
  contract c = Base()
                   .def("component", "ZodUnknown")
                   .root("builderComponentDefinitionSchema", "component")
                   .load();
  auto compiled = compileGraphicalWithLibrary(c, document, library);
  ASSERT_TRUE(compiled) << Outcome(compiled);
  // The library's "lib" component is not copied into the document; pageBuilder only gains an empty
  // components list.
  EXPECT_EQ(*json::Write(*compiled->Find("options")->Find("configuration")),
            R"({"pageBuilder":{"components":[]}})");
  json::Value own = J(R"({"signals":[],"commands":[],"components":[],
      "options":{"configuration":{"pageBuilder":{"components":[
        {"id":"mine","root":{"id":"r","kind":"container"}}]}}}})");
  compiled = compileGraphicalWithLibrary(c, own, library);
  ASSERT_TRUE(compiled) << Outcome(compiled);
  EXPECT_EQ(
      *json::Write(*compiled->Find("options")->Find("configuration")),
      R"({"pageBuilder":{"components":[{"id":"mine","root":{"id":"r","kind":"container"}}]}})");
}

}  // namespace
}  // namespace authoring
