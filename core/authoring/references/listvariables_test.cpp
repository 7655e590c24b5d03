/*
 * Table tests for the list-source helpers: the canonical key, the collection walk, the operand
 * search, the rewrite walk and the operational-lookup check. Shared builders make a configuration
 * with three parameters and three value lists, wrap sources as expression operands or widgets, and
 * run the collection from the top of the configuration as the lowering does, printing what it
 * found as short text. Each case runs under SCOPED_TRACE with its name so that a failure shows
 * which case it was.
 */
#include "core/authoring/references/listvariables.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// A source `depth` levels deep: {"mode":"list","x":[[...[1]...]]}, the 1 at `depth`.
std::string Nested(int depth) {
  // The loop wraps depth-1 arrays around the 1 and the object is one more level: Nested(3) is
  // {"mode":"list","x":[[1]]}.
  std::string inner = "1";
  for (int i = 1; i < depth; ++i) inner = "[" + inner + "]";
  return R"({"mode":"list","x":)" + inner + "}";
}

// Each case gives the source and either the exact key or the expected failure text; 3.0 becomes 3,
// 1e21 becomes 1e+21, -0.0 becomes -0 and 12345678901234567890 is rounded to the double
// 12345678901234567000.
TEST(ListTargetKey, WritesTheWholeSourceCanonically) {
  struct Case {
    std::string name, source, want;
  } cases[] = {
      {"members in byte order, numbers as doubles",
       R"({"mode":"list","listId":"l","b":3.0,"a":[1e21,1e-7,0.5,-0.0,12345678901234567890]})",
       R"({"a":[1e+21,1e-7,0.5,-0,12345678901234567000],"b":3,"listId":"l","mode":"list"})"},
      {"HTML characters and line separators escaped",
       "{\"mode\":\"list\",\"field\":\"<a>&\xE2\x80\xA8\xE2\x80\xA9\"}",
       R"({"field":"\u003ca\u003e\u0026\u2028\u2029","mode":"list"})"},
      {"invalid UTF-8 as U+FFFD", "", R"({"field":"a\ufffdb","mode":"list"})"},
      {"a selector with an empty expression",
       R"({"mode":"list","selector":{"mode":"parameter","parameterId":"p"},"expression":""})",
       R"({"expression":"","mode":"list","selector":{"mode":"parameter","parameterId":"p"}})"},
      {"a null selector with an expression", R"({"mode":"list","selector":null,"expression":"1"})",
       R"({"expression":"1","mode":"list","selector":null})"},
      {"a selector with an expression",
       R"({"mode":"list","selector":{"mode":"parameter","parameterId":"p"},"expression":"x"})",
       "plain: choose one list selector"},
      {"the deepest value 64 levels down", Nested(64), ""},
      {"one level deeper", Nested(65), "plain: list selector exceeds eight levels"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::Value source;
    // An empty source marks the invalid UTF-8 case, whose 0xFF byte is put into the string value
    // after parsing instead of going through J.
    if (tc.source.empty()) {
      source = J(R"({"mode":"list"})");
      // The literal is split so that the escape stays \xFF; "\xFFb" would read b as a third hex
      // digit of one escape.
      source.Obj().Set("field", json::Value::String("a\xFF"
                                                    "b"));
    } else {
      source = J(tc.source);
    }
    base::Result<std::string> key = listTargetKey(source);
    // An empty want asks only for success, as for the 64-level source whose key text is not
    // spelled out.
    if (tc.want.empty()) {
      EXPECT_TRUE(key) << key.error().message;
    } else {
      // A failure is compared through Outcome's text, e.g. "plain: choose one list selector".
      EXPECT_EQ(key ? *key : Outcome(key), tc.want);
    }
  }
}

// Parameters, a list of each column kind the walks tell apart, and `more` beside them.
std::string Configuration(const std::string& more) {
  // Parameter "lim" has a list-driven minimum and, as a parameter record, is exempt from the limit
  // refusal, so its operand nums/v appears in every successful collection; "n" is read-write and
  // "ro" read-only for the limit cases, and list "axes" has an operational axis column.
  return R"({
    "parameters":[
      {"id":"n","kind":"number","dataType":"Float","access":"read-write"},
      {"id":"ro","kind":"number","dataType":"Float","access":"read"},
      {"id":"lim","kind":"number","dataType":"Float",
       "minimum":{"mode":"expression","expression":"$a","listReferences":{
         "a":{"mode":"list","listId":"nums","field":"v"}}}}],
    "valueLists":[
      {"id":"vars","label":"Vars","columns":[{"id":"v","type":"variable"},{"id":"t","type":"text"}],
       "rows":[{"cells":{"v":{"kind":"variable","id":"n"},"t":"a"}}]},
      {"id":"nums","columns":[{"id":"v","type":"number"}],"rows":[{"cells":{"v":1}}]},
      {"id":"axes","columns":[{"id":"a","type":"axis"}],"rows":[{"cells":{"a":{"kind":"axis","id":"x"}}}]}],
    )" + more +
         "}";
}

// Reads the Variable column of "vars": a target wherever it stands outside an operand table.
constexpr char kTarget[] = R"({"mode":"list","listId":"vars","field":"v"})";
// Reads the text column: collected only as an operand, never as a target.
constexpr char kText[] = R"({"mode":"list","listId":"vars","field":"t"})";

// Wraps a source as operand "o" of "$o + 1".
std::string Operand(const std::string& source) {
  return R"({"mode":"expression","expression":"$o + 1","listReferences":{"o":)" + source + "}}";
}

// What the collection holds: each key as list/field with its class, or the failure.
std::string Collected(const std::string& more) {
  // The configuration is also placed at options.configuration of a module document, which the
  // scope carries for kinds and lookups.
  const json::Value configuration = J(Configuration(more));
  json::Value document = json::Value::NewObject();
  document.Obj().Set("options", json::Value::NewObject());
  document.Find("options")->Obj().Set("configuration", configuration);
  const listsByID lists = listsOf(configuration);
  listVariableCollection out;
  // Started as the lowering starts it: on the configuration, outside operand tables, not a
  // parameter record, at the top.
  base::Status s = collectListVariableReferences({document, configuration, lists}, configuration,
                                                 false, false, true, out);
  if (!s) return Outcome(s);
  std::string text;
  // Keys are canonical JSON with "field" first, so results list vars/t before nums/v before
  // vars/v: "t" sorts before "v", then "nums" before "vars".
  for (const auto& [key, source] : out.references) {
    text += std::string(json::TextMember(&source, "listId")) + "/" +
            std::string(json::TextMember(&source, "field")) +
            (out.targets.contains(key) ? ":target " : "") +
            (out.operands.contains(key) ? ":operand " : "");
  }
  // Lookups print their compiled tree, e.g. a lookup of 3 as
  // {"kind":"number","mode":"constant","value":3}.
  for (const auto& [key, tree] : out.lookups) text += "lookup:" + Compact(tree) + " ";
  return text;
}

// Places the widgets array in one section of one tab of one page.
std::string Widgets(const std::string& widgets) {
  return R"("layoutPages":[{"id":"p","tabs":[{"id":"t","sections":[{"id":"s","widgets":)" +
         widgets + "}]}]}]";
}

// Each case adds members beside the configuration and expects either the classification text or
// the first refusal; the two order cases show that a target wins over an operand of the same key
// whichever comes first.
TEST(CollectListVariableReferences, ClassifiesAndRefuses) {
  // A lookup on the text column: not operational, so it is compiled, and its own members are not
  // walked.
  const std::string lookup = R"({"mode":"list","listId":"vars","field":"t","lookup":3})";
  // Among the expectations: equal operands share one key, a press or release setter is refused
  // over any list column while a click setter is collected, and limits on a read-only variable
  // pass.
  struct Case {
    std::string name, more, want;
  } cases[] = {
      {"the parameter record's list-driven minimum is an operand", R"("x":1)", "nums/v:operand "},
      {"two equal operands in different expressions share one key",
       R"("a":)" + Operand(kText) + R"(,"b":[)" + Operand(kText) + "]",
       "vars/t:operand nums/v:operand "},
      {"a text column outside operand tables is not collected", R"("a":)" + std::string(kText),
       "nums/v:operand "},
      {"an operand met later as a target is a target",
       R"("a":)" + Operand(kTarget) + R"(,"b":{"kind":"variable","parameterSource":)" + kTarget +
           "}",
       "nums/v:operand vars/v:target "},
      {"a target met later as an operand stays a target",
       R"("a":{"kind":"variable","parameterSource":)" + std::string(kTarget) + R"(},"b":)" +
           Operand(kTarget),
       "nums/v:operand vars/v:target "},
      {"a click setter through a Variable column",
       Widgets(R"([{"id":"w","events":{"click":[{"type":"set-variable","target":)" +
               std::string(kTarget) + "}]}}]"),
       "nums/v:operand vars/v:target "},
      {"a press setter through a list",
       Widgets(R"([{"id":"w","events":{"press":[{"type":"set-variable","target":)" +
               std::string(kText) + "}]}}]"),
       "plain: dynamic list press/release setters require a server-managed hold"},
      {"a release setter through a list",
       Widgets(R"([{"id":"w","events":{"release":[{"type":"set-variable","target":)" +
               std::string(kTarget) + "}]}}]"),
       "plain: dynamic list press/release setters require a server-managed hold"},
      {"a variable widget over a text column",
       Widgets(R"([{"kind":"variable","parameterSource":)" + std::string(kText) + "}]"),
       "plain: a variable widget target requires a Variable list column"},
      {"a variable widget over a row property",
       Widgets(R"([{"kind":"variable","parameterSource":{"mode":"list","listId":"vars",)"
               R"("field":"v","property":"unit"}}])"),
       "plain: a variable widget target requires a Variable list column"},
      {"list-driven limits on a widget of a read-write variable",
       Widgets(R"([{"kind":"variable","label":"Speed","parameterId":"n","minimum":)" +
               Operand(kText) + "}]"),
       "plain: Typed-list widget limits on writable variable Speed require a widget-scoped "
       "limit-selection guard; use canonical variable limits"},
      {"list-driven member limits on a widget of an unknown variable",
       Widgets(R"([{"kind":"variable","label":"X","parameterId":"gone","memberMetadata":{"m":)"
               R"({"maximum":)" +
               Operand(kText) + "}}}]"),
       "plain: Typed-list widget limits on writable variable X require a widget-scoped "
       "limit-selection guard; use canonical variable limits"},
      {"list-driven limits on a widget of a read-only variable",
       Widgets(R"([{"kind":"variable","label":"R","parameterId":"ro","minimum":)" + Operand(kText) +
               "}]"),
       "vars/t:operand nums/v:operand "},
      {"a lookup source", R"("a":)" + lookup,
       R"(nums/v:operand lookup:{"kind":"number","mode":"constant","value":3} )"},
      {"an operational lookup is left alone",
       R"("a":{"mode":"list","listId":"axes","field":"a","lookup":3})", "nums/v:operand "},
      {"constants and skipped members are not searched",
       R"("a":{"mode":"constant","value":)" + lookup + R"(},"initialValue":)" + lookup +
           R"(,"pageBuilder":)" + lookup,
       "nums/v:operand "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Collected(tc.more), tc.want);
  }
}

// Empty operand tables, scalars and operands under "valueLists" or "initialValue" give false; an
// operand nested in arrays still counts.
TEST(HasListReferenceOperands, LooksEverywhereButListsAndInitialValues) {
  struct Case {
    std::string value;
    bool want;
  } cases[] = {
      {Operand(kText), true},
      {R"({"listReferences":{}})", false},
      {"[1,[" + Operand(kText) + "]]", true},
      {R"({"valueLists":)" + Operand(kText) + "}", false},
      {R"({"initialValue":[)" + Operand(kText) + "]}", false},
      {"3", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    EXPECT_EQ(hasListReferenceOperands(J(tc.value)), tc.want);
  }
}

// Ids are assigned by hand to the keys the collection would produce, so the rewrite is checked on
// its own; the lookup key is taken from the full source, with the expression, properties and
// indexedReferences that the rewrite later strips.
TEST(RewriteListVariableReferences, PutsGeneratedParametersInPlace) {
  const json::Value configuration = J(Configuration(R"("x":1)"));
  const listsByID lists = listsOf(configuration);
  listReferenceIDs ids;
  ids.parameters.emplace(*listTargetKey(J(kTarget)), "list.ref000001");
  ids.parameters.emplace(*listTargetKey(J(kText)), "list.ref000003");
  const std::string lookup = R"({"mode":"list","listId":"vars","field":"t","lookup":3,)"
                             R"("expression":"$a","properties":{},"indexedReferences":{}})";
  ids.lookups.emplace(*listTargetKey(J(lookup)), "lookup.ref000002");
  // The cases include $speedy staying whole beside the replaced $speed, a null parameterId
  // replaced by the target's id, and an uncollected source still failing the key checks.
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"an expression operand",
       R"({"mode":"expression","expression":"$speed * 2 + $other + $speedy","listReferences":)"
       R"({"speed":)" +
           std::string(kText) + "}}",
       R"({"expression":"$list.ref000003 * 2 + $other + $speedy","mode":"expression"})"},
      {"an operand without a generated parameter",
       R"({"mode":"expression","expression":"$a","listReferences":{"a":{"mode":"list"}}})",
       "plain: unresolved list expression operand"},
      {"a variable widget's list target",
       R"({"kind":"variable","label":"W","parameterSource":)" + std::string(kTarget) + "}",
       R"({"kind":"variable","label":"W","parameterId":"list.ref000001"})"},
      {"a variable widget with a null parameter id",
       R"({"kind":"variable","parameterId":null,"parameterSource":)" + std::string(kTarget) + "}",
       R"({"kind":"variable","parameterId":"list.ref000001"})"},
      {"a variable widget with a second target",
       R"({"kind":"variable","field":"f","parameterSource":)" + std::string(kTarget) + "}",
       "plain: choose one variable target"},
      {"a setter target", R"({"target":)" + std::string(kTarget) + "}",
       R"({"target":{"mode":"parameter","parameterId":"list.ref000001"}})"},
      {"a lookup source", "[" + lookup + "]",
       R"([{"field":"t","listId":"vars","mode":"list",)"
       R"("selector":{"mode":"parameter","parameterId":"lookup.ref000002"}}])"},
      {"an operational lookup",
       R"({"mode":"list","listId":"axes","field":"a","lookup":3,"expression":"x"})",
       R"({"expression":"x","field":"a","listId":"axes","lookup":3,"mode":"list"})"},
      {"a list source that was not collected",
       R"({"mode":"list","listId":"vars","field":"t","value":{"mode":"list"}})",
       R"({"field":"t","listId":"vars","mode":"list","value":{"mode":"list"}})"},
      {"an uncollected source with two selectors",
       R"({"a":{"mode":"list","listId":"vars","field":"t","selector":{},"expression":"x"}})",
       "plain: choose one list selector"},
      {"constants and skipped members stay",
       R"({"a":{"mode":"constant","value":)" + std::string(kTarget) + R"(},"valueLists":)" +
           kTarget + "}",
       R"({"a":{"mode":"constant","value":{"field":"v","listId":"vars","mode":"list"}},)"
       R"("valueLists":{"field":"v","listId":"vars","mode":"list"}})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const json::Value value = J(tc.value);
    // Kept to show that the input is unchanged after the rewrite builds its new tree.
    const std::string before = Compact(value);
    base::Result<json::Value> out = rewriteListVariableReferences(value, ids, lists);
    EXPECT_EQ(out ? Compact(*out) : Outcome(out), tc.want);
    EXPECT_EQ(Compact(value), before);
  }
}

// A given property rules a source out, a null property does not, and a list id with no list gives
// no column type and so false.
TEST(IsOperationalLookup, AxisLinearizationAndRecipeColumns) {
  const json::Value configuration = J(R"({"valueLists":[
    {"id":"l","columns":[{"id":"a","type":"axis"},{"id":"z","type":"linearization"},
      {"id":"r","type":"recipe"},{"id":"t","type":"text"}]}]})");
  const listsByID lists = listsOf(configuration);
  struct Case {
    std::string source;
    bool want;
  } cases[] = {
      {R"({"listId":"l","field":"a"})", true},
      {R"({"listId":"l","field":"z"})", true},
      {R"({"listId":"l","field":"r"})", true},
      {R"({"listId":"l","field":"a","property":"title"})", false},
      {R"({"listId":"l","field":"a","property":null})", true},
      {R"({"listId":"l","field":"t"})", false},
      {R"({"listId":"other","field":"a"})", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.source);
    EXPECT_EQ(isOperationalLookup(J(tc.source), lists), tc.want);
  }
}

}  // namespace
}  // namespace authoring
