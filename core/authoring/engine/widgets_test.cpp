/*
 * Tests the widget tree bounds, widgetChildren and builderVisual on trees built in code or parsed
 * from JSON. The helpers build widgets, chains of nested containers and a one-section
 * configuration, and ChainPath spells the Issue expected when a chain is one level too deep.
 * Expected outcomes are the Outcome text of a status, "authoring [path]: message".
 */
#include "core/authoring/engine/widgets.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

json::Value Widget(std::string_view kind, std::string_view id = "") {
  json::Value w = json::Value::NewObject();
  w.Obj().Set("kind", json::Value::String(kind));
  // An empty id leaves the widget without an "id" member, so such widgets never collide as
  // duplicates.
  if (!id.empty()) w.Obj().Set("id", json::Value::String(id));
  return w;
}

// Replaces the widget's children with an empty array and returns that member, so callers push
// children into it in place.
json::Value& Children(json::Value& w) { return w.Obj().Set("children", json::Value::NewArray()); }

// A chain of `levels` containers.
json::Value Chain(int levels) {
  // Built inside out: the innermost container comes first and each new one wraps the previous, so
  // the outermost is at depth 1 and the innermost at depth `levels`.
  json::Value w = Widget("container");
  for (int i = 1; i < levels; ++i) {
    json::Value outer = Widget("container");
    Children(outer).Arr().push_back(std::move(w));
    w = std::move(outer);
  }
  return w;
}

std::string ChainPath(int depth) {
  std::string out = "authoring [";
  // The failing widget of a chain of `depth` levels lies under depth-1 "children 0" segments; for
  // 3 this gives "authoring [children 0 children 0]: " followed by the bound message.
  for (int i = 1; i < depth; ++i) out += i > 1 ? " children 0" : "children 0";
  return out + "]: " + kWidgetBounds;
}

TEST(BoundedWidgetTree, DepthCountAndIds) {
  json::Value sixteen = Chain(16), seventeen = Chain(17);
  EXPECT_TRUE(boundedWidgetTree(&sixteen));
  // Sixteen levels is the limit; the seventeenth container fails with its full path.
  EXPECT_EQ(Outcome(boundedWidgetTree(&seventeen)), ChainPath(17));

  json::Value flat = Widget("tabs");
  json::Array& items = Children(flat).Arr();
  // The tabs root plus 9,999 children makes exactly 10,000 widgets; the next child, at index 9999,
  // is the 10,001st and fails there.
  for (int i = 0; i < 9999; ++i) items.push_back(Widget("text"));
  EXPECT_TRUE(boundedWidgetTree(&flat));
  items.push_back(Widget("text"));
  EXPECT_EQ(Outcome(boundedWidgetTree(&flat)),
            "authoring [children 9999]: " + std::string(kWidgetBounds));

  json::Value dup = J(R"({"kind":"function","id":"a","children":[{"id":"b"},
      {"kind":"container","children":[5,{"id":"a"}]}]})");
  // The 5 is no object and is skipped, so the repeat of the root's id "a" is reported at children
  // 1 children 1 id.
  EXPECT_EQ(Outcome(boundedWidgetTree(&dup)),
            "authoring [children 1 children 1 id]: Duplicate page element a");

  json::Value synoptic = J(R"({"kind":"synoptic","id":"s","views":[{"items":[{"widget":"x"},
      {"widget":{"id":"p"}}]},"v",{"items":[{},{"widget":{"id":"p"}}]}]})");
  // The string widget "x", the string view "v" and the item without a widget are skipped; the
  // second "p", in the third view, is the duplicate.
  EXPECT_EQ(Outcome(boundedWidgetTree(&synoptic)),
            "authoring [views 2 items 1 widget id]: Duplicate page element p");
  // A tree with more ids than are compared in place finds a repeat of any earlier one.
  json::Value wide = Widget("container", "w0");
  json::Array& row = Children(wide).Arr();
  // w0 plus w1 to w39 make 40 ids, more than the 32 compared in place; the repeated w3 lands at
  // index 39 of the children.
  for (int i = 1; i < 40; ++i) row.push_back(Widget("text", "w" + std::to_string(i)));
  EXPECT_TRUE(boundedWidgetTree(&wide));
  row.push_back(Widget("text", "w3"));
  EXPECT_EQ(Outcome(boundedWidgetTree(&wide)),
            "authoring [children 39 id]: Duplicate page element w3");

  json::Value other = J(R"({"kind":"text","children":[{"id":"x"},{"id":"x"}]})");
  // A text widget's children are not walked, so its repeated ids pass; a scalar is no widget tree
  // at all.
  EXPECT_TRUE(boundedWidgetTree(&other));
  json::Value scalar = J("3");
  EXPECT_TRUE(boundedWidgetTree(&scalar));
}

json::Value Configuration(json::Value widgets) {
  json::Value section = json::Value::NewObject();
  section.Obj().Set("widgets", std::move(widgets));
  json::Value tab = J(R"({"sections":[]})");
  tab.Find("sections")->Arr().push_back(section);
  json::Value page = J(R"({"tabs":[]})");
  page.Find("tabs")->Arr().push_back(tab);
  // The first page's "tabs" is no list and must be passed over; the built page follows it.
  json::Value config = J(R"({"layoutPages":[{"tabs":"none"}]})");
  config.Find("layoutPages")->Arr().push_back(page);
  return config;
}

TEST(BoundedConfigurationWidgets, OneBudgetForEveryTree) {
  const Segments at = {"options", "configuration"};
  const std::string bounds =
      "authoring [options configuration layoutPages]: " + std::string(kWidgetBounds);
  json::Value leaves = json::Value::NewArray();
  // These 12,000 leaves exceed the widget count, yet pass while no widget nests.
  for (int i = 0; i < 12000; ++i) leaves.Arr().push_back(Widget("text", "same"));
  json::Value config = Configuration(leaves);
  // Without a nesting widget only depth bounds the layout; ids are not compared.
  EXPECT_TRUE(boundedConfigurationWidgets(&config, at));
  // The configuration sees this push because it shares the array with `leaves`; the container
  // turns nesting on, and the 12,001 widgets now exceed the budget.
  leaves.Arr().push_back(Widget("container"));
  EXPECT_EQ(Outcome(boundedConfigurationWidgets(&config, at)), bounds);

  // A button block with children nests; another function block does not.
  json::Value few = J(R"([{"kind":"function","block":{"template":"gauge"},"children":[]}])");
  // The integers are no widgets but still count: with the gauge block that is 10,001 entries,
  // which pass while nothing nests.
  for (int i = 0; i < 10000; ++i) few.Arr().push_back(json::Value::Int(i));
  json::Value other = Configuration(few);
  EXPECT_TRUE(boundedConfigurationWidgets(&other, at));
  // The button block turns nesting on, and the 10,002 counted entries fail.
  few.Arr().push_back(J(R"({"kind":"function","block":{"template":"button"},"children":[]})"));
  EXPECT_EQ(Outcome(boundedConfigurationWidgets(&other, at)), bounds);

  json::Value deep = json::Value::NewArray();
  deep.Arr().push_back(Chain(16));
  json::Value shallowConfig = Configuration(deep);
  EXPECT_TRUE(boundedConfigurationWidgets(&shallowConfig, at));
  json::Value deeper = json::Value::NewArray();
  deeper.Arr().push_back(Chain(17));
  json::Value deepConfig = Configuration(deeper);
  // Level 17 fails at the layout path, not at the widget.
  EXPECT_EQ(Outcome(boundedConfigurationWidgets(&deepConfig, at)), bounds);
  // A null configuration has no layout pages and passes.
  EXPECT_TRUE(boundedConfigurationWidgets(nullptr, at));
}

TEST(WidgetChildren, ListsChildrenAndSynopticWidgets) {
  json::Value synoptic = J(R"({"kind":"synoptic","views":[{"items":[{"widget":{"id":"a"}},
      {"widget":3},{}]},{"items":[{"widget":{"id":"b"}}]}]})");
  auto children = widgetChildren(synoptic);
  // Two widgets from the first view (the number 3 and the item without a widget each become an
  // empty object), then one from the second view.
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(*json::Write(children[0]), R"({"id":"a"})");
  EXPECT_EQ(*json::Write(children[1]), "{}");
  EXPECT_EQ(*json::Write(children[2]), "{}");
  // The returned child is the very widget in the document, not a copy with the same content.
  EXPECT_EQ(children[3].Identity(),
            synoptic.Find("views")->Arr()[1].Find("items")->Arr()[0].Find("widget")->Identity());
  EXPECT_EQ(widgetChildren(J(R"({"kind":"function","children":[{},"x"]})")).size(), 2u);
  // A text widget's children are not listed, and a container whose children member is an object
  // has none.
  EXPECT_TRUE(widgetChildren(J(R"({"kind":"text","children":[{}]})")).empty());
  EXPECT_TRUE(widgetChildren(J(R"({"kind":"container","children":{}})")).empty());
}

// A container qualifies only if every child is an object that is itself visual; an empty object or
// a bare string does not qualify.
TEST(BuilderVisual, TextIconsImagesAndContainersOfThem) {
  struct Case {
    const char* widget;
    bool want;
  } cases[] = {
      {R"({"kind":"text"})", true},
      {R"({"kind":"image"})", true},
      {R"({"kind":"container"})", true},
      {R"({"kind":"container","children":[{"kind":"text"},{"kind":"icon"}]})", true},
      {R"({"kind":"container","children":[{"kind":"container","children":[{"kind":"image"}]}]})",
       true},
      {R"({"kind":"container","children":[{"kind":"text"},{"kind":"button"}]})", false},
      {R"({"kind":"container","children":["text"]})", false},
      {R"({"kind":"chart"})", false},
      {R"({})", false},
      {R"("text")", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.widget);
    EXPECT_EQ(builderVisual(J(tc.widget)), tc.want);
  }
}

}  // namespace
}  // namespace authoring
