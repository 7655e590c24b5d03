/*
 * Tests toolbar target lookup and target keys. Each lookup case runs twice: once through the list
 * index of ToolbarTargets and once through ToolbarTargetOf with a direct firstWithID scan of the
 * list, so the two paths must give the same result. Key cases check whether two items' keys are
 * equal, not the key texts themselves, and print both keys on a mismatch.
 */
#include "core/authoring/configuration/toolbar.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/reading.h"
#include "core/authoring/testing/contract_fixture.h"
#include "core/json/member.h"

namespace authoring {
namespace {

using testing::J;

// A configuration with a target of every kind; "twice" names two layout pages, each with a tab
// of its own, and a legacy synoptic sits beside the synoptic assets.
constexpr char kConfiguration[] = R"({
  "layoutPages":[{"id":"lp","tabs":[{"id":"tab"}]},5,{"id":"twice","tabs":[{"id":"first"}]},
                 {"id":"twice","tabs":[{"id":"second"}]}],
  "pages":[{"id":"dp"}],"functionPages":[{"id":"fp"}],"manualPages":[{"id":"mp"}],
  "synopticAssets":[{"id":"sa"}],"synoptics":[{"id":"legacy"}]})";

// One lookup case: a name for the trace, the item as JSON text and the expected target.
struct Case {
  std::string name, item;
  ToolbarTarget want;
};

// Each item against `configuration`: through its lists indexed by ToolbarTargets, and through a
// plain scan of each list, which must agree.
void ExpectTargets(const std::string& configuration, const Case* begin, const Case* end) {
  const json::Value cfg = J(configuration);
  ToolbarTargets targets(cfg);
  // A direct scan of the named list, the reference that the indexed lookup must match.
  auto scan = [&](std::string_view collection, std::string_view id) {
    return firstWithID(json::NonNullMember(&cfg, collection), id);
  };
  for (const Case* tc = begin; tc != end; ++tc) {
    SCOPED_TRACE(tc->name);
    const json::Value item = J(tc->item);
    // One ToolbarTargets serves every case, so its lists are indexed once and reused; a fault in
    // that caching would show up as a disagreement with the scan below.
    EXPECT_EQ(targets.Of(item), tc->want);
    EXPECT_EQ(ToolbarTargetOf(item, scan), tc->want);
  }
}

// Runs against kConfiguration. Its non-object element of "layoutPages" must be skipped, and its
// two "twice" pages check that only the first page of an id supplies tabs: "first" is found and
// "second" is an unknown tab.
TEST(ToolbarTargets, EachKindLooksInItsOwnList) {
  constexpr auto kFound = ToolbarTarget::kFound;
  constexpr auto kUnknownTarget = ToolbarTarget::kUnknownTarget;
  constexpr auto kUnknownTab = ToolbarTarget::kUnknownTab;
  // A tabId of 3 is no text and so is not looked up. Tabs are checked for "page" items only, so a
  // define page with a missing tab is found. Each kind reads only its own target member, so a
  // synoptic named by "pageId" looks up "" and is not found. "Page" misses because kinds match
  // exactly. Items that are no object read as having no kind.
  const Case cases[] = {
      // Found.
      {"standard screen", R"({"kind":"standard","target":"alarms"})", kFound},
      {"standard screens are not looked up", R"({"kind":"standard","target":"nowhere"})", kFound},
      {"standard screen without a target", R"({"kind":"standard"})", kFound},
      {"layout page", R"({"kind":"page","pageId":"lp"})", kFound},
      {"tab of a layout page", R"({"kind":"page","pageId":"lp","tabId":"tab"})", kFound},
      {"empty tab", R"({"kind":"page","pageId":"lp","tabId":""})", kFound},
      {"tab that is no text", R"({"kind":"page","pageId":"lp","tabId":3})", kFound},
      {"define page", R"({"kind":"define-page","pageId":"dp"})", kFound},
      {"function page", R"({"kind":"function-page","pageId":"fp"})", kFound},
      {"manual page", R"({"kind":"manual-page","pageId":"mp"})", kFound},
      {"synoptic", R"({"kind":"synoptic","synopticId":"sa"})", kFound},
      {"tabs of a define page are not looked up",
       R"({"kind":"define-page","pageId":"dp","tabId":"gone"})", kFound},
      // Missing page or synoptic.
      {"missing layout page", R"({"kind":"page","pageId":"gone"})", kUnknownTarget},
      {"missing layout page with a tab", R"({"kind":"page","pageId":"gone","tabId":"tab"})",
       kUnknownTarget},
      {"page id that is no text", R"({"kind":"page","pageId":1})", kUnknownTarget},
      {"missing define page", R"({"kind":"define-page","pageId":"gone"})", kUnknownTarget},
      {"missing function page", R"({"kind":"function-page","pageId":"gone"})", kUnknownTarget},
      {"missing manual page", R"({"kind":"manual-page","pageId":"gone"})", kUnknownTarget},
      {"missing synoptic", R"({"kind":"synoptic","synopticId":"gone"})", kUnknownTarget},
      {"a legacy synoptic is no synoptic asset", R"({"kind":"synoptic","synopticId":"legacy"})",
       kUnknownTarget},
      // Tabs of a layout page.
      {"missing tab", R"({"kind":"page","pageId":"lp","tabId":"gone"})", kUnknownTab},
      {"a tab of another page", R"({"kind":"page","pageId":"lp","tabId":"first"})", kUnknownTab},
      {"the first page of an id holds its tabs",
       R"({"kind":"page","pageId":"twice","tabId":"first"})", kFound},
      {"a later page of the same id does not",
       R"({"kind":"page","pageId":"twice","tabId":"second"})", kUnknownTab},
      // A page under the wrong kind.
      {"a define page as a function page", R"({"kind":"function-page","pageId":"dp"})",
       kUnknownTarget},
      {"a layout page as a manual page", R"({"kind":"manual-page","pageId":"lp"})", kUnknownTarget},
      {"a define page as a layout page", R"({"kind":"page","pageId":"dp"})", kUnknownTarget},
      {"a layout page as a synoptic", R"({"kind":"synoptic","synopticId":"lp"})", kUnknownTarget},
      {"a synoptic named by pageId", R"({"kind":"synoptic","pageId":"sa"})", kUnknownTarget},
      // Unknown or missing kind, and items that are no object.
      {"kind outside the table", R"({"kind":"link","pageId":"lp"})", kUnknownTarget},
      {"kinds are matched exactly", R"({"kind":"Page","pageId":"lp"})", kUnknownTarget},
      {"kind that is no text", R"({"kind":1,"pageId":"lp"})", kUnknownTarget},
      {"no kind", R"({"pageId":"lp"})", kUnknownTarget},
      {"number", "7", kUnknownTarget},
      {"text", R"("page")", kUnknownTarget},
      {"null", "null", kUnknownTarget},
      {"list", R"([{"kind":"standard"}])", kUnknownTarget},
  };
  ExpectTargets(kConfiguration, std::begin(cases), std::end(cases));
}

// A list that is absent, empty, null or no list holds no target.
TEST(ToolbarTargets, ListsThatHoldNothing) {
  // Each list the cases need has a shape that holds nothing: "pages" is absent, "functionPages" is
  // empty, "manualPages" is null, "synopticAssets" is an object keyed by id rather than a list,
  // and "layoutPages" is a list of bare id texts whose elements carry no "id" member.
  const Case cases[] = {
      {"define page, no pages", R"({"kind":"define-page","pageId":"dp"})",
       ToolbarTarget::kUnknownTarget},
      {"function page, empty list", R"({"kind":"function-page","pageId":"fp"})",
       ToolbarTarget::kUnknownTarget},
      {"manual page, null", R"({"kind":"manual-page","pageId":"mp"})",
       ToolbarTarget::kUnknownTarget},
      {"synoptic, an object", R"({"kind":"synoptic","synopticId":"sa"})",
       ToolbarTarget::kUnknownTarget},
      {"layout page, a list of ids", R"({"kind":"page","pageId":"lp"})",
       ToolbarTarget::kUnknownTarget},
      {"standard screens need no list", R"({"kind":"standard","target":"alarms"})",
       ToolbarTarget::kFound},
  };
  // Only the standard item is found here, since it never reads a list.
  ExpectTargets(R"({"functionPages":[],"manualPages":null,"synopticAssets":{"sa":{"id":"sa"}},
                    "layoutPages":["lp"]})",
                std::begin(cases), std::end(cases));
}

// Two items open the same target exactly when their keys are equal.
TEST(ToolbarTargetKey, NamesWhatAnItemOpens) {
  // Two items and whether their keys must be equal.
  struct Pair {
    std::string name, a, b;
    bool same;
  };
  // An empty or non-text tabId reads as "", so {"pageId":"lp"} and the same item with "tabId":""
  // both give "page:lp:". Tabs join the key for "page" only, so two define-page items that differ
  // only in tab are equal. Members other than the kind's target, such as "label" or another kind's
  // "pageId", never count. A non-object item and an object without a kind both key to the empty
  // text.
  const Pair pairs[] = {
      {"one standard screen", R"({"id":"x","kind":"standard","target":"alarms"})",
       R"({"id":"y","kind":"standard","target":"alarms","label":"Allarmi"})", true},
      {"two standard screens", R"({"kind":"standard","target":"alarms"})",
       R"({"kind":"standard","target":"history"})", false},
      {"one layout page", R"({"kind":"page","pageId":"lp"})", R"({"kind":"page","pageId":"lp"})",
       true},
      {"a page and one of its tabs", R"({"kind":"page","pageId":"lp"})",
       R"({"kind":"page","pageId":"lp","tabId":"tab"})", false},
      {"one tab", R"({"kind":"page","pageId":"lp","tabId":"tab"})",
       R"({"kind":"page","pageId":"lp","tabId":"tab"})", true},
      {"an empty tab is none", R"({"kind":"page","pageId":"lp"})",
       R"({"kind":"page","pageId":"lp","tabId":""})", true},
      {"a tab that is no text is none", R"({"kind":"page","pageId":"lp","tabId":3})",
       R"({"kind":"page","pageId":"lp"})", true},
      {"tabs count for layout pages only", R"({"kind":"define-page","pageId":"dp","tabId":"a"})",
       R"({"kind":"define-page","pageId":"dp","tabId":"b"})", true},
      {"one id under two kinds", R"({"kind":"define-page","pageId":"p"})",
       R"({"kind":"function-page","pageId":"p"})", false},
      {"each kind reads its own member", R"({"kind":"synoptic","synopticId":"s","pageId":"a"})",
       R"({"kind":"synoptic","synopticId":"s","pageId":"b"})", true},
      {"a standard screen has no page", R"({"kind":"standard","target":"x","pageId":"a"})",
       R"({"kind":"standard","target":"x","pageId":"b"})", true},
      {"kinds outside the table by kind alone", R"({"kind":"link","pageId":"a"})",
       R"({"kind":"link","pageId":"b"})", true},
      {"an item that is no object", "7", R"({"pageId":"lp"})", true},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    // Comparing the equality of keys holds the test to the rule that equal keys mean the same
    // target, not to the exact key format; the streamed keys show both on failure.
    EXPECT_EQ(ToolbarTargetKey(J(p.a)) == ToolbarTargetKey(J(p.b)), p.same)
        << ToolbarTargetKey(J(p.a)) << " / " << ToolbarTargetKey(J(p.b));
  }
}

}  // namespace
}  // namespace authoring
