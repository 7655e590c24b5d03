/*
 * Tests the numeric presentation rules as tables of JSON inputs and expected compact outputs. The
 * cases trace the replacement rules between format forms and scaling forms, how coordinate and
 * linearization keys are found, that bindings take over only scaling and deep-copy the side, how
 * axis roles resolve through the contract, the order in which decimals are read, and the checks on
 * 64-bit widget values. Missing and non-object layers appear throughout to show that they
 * contribute nothing.
 */
#include "core/authoring/module/numericpresentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::Compact;
using testing::J;
using testing::Outcome;

// Layers written as one JSON list; an element that is no object is a missing layer.
std::vector<const json::Value*> Layers(const json::Value& list) {
  // Non-object elements are kept as pointers; presentationOf turns them into empty layers.
  std::vector<const json::Value*> out;
  for (const json::Value& layer : list.Arr()) out.push_back(&layer);
  return out;
}

TEST(NumericPresentation, MergeAndDisplayForm) {
  // First case traced: {decimals:1} alone is a bare decimals, so it drops the earlier format;
  // display then turns it into a numericFormat with integer false, width 0 and zeroPad false.
  struct Case {
    const char* layers;
    const char* merged;
    const char* display;
  } cases[] = {
      // A later bare decimals removes an earlier format; the display form makes it a format.
      {R"([{"format":"%.2f"},{"decimals":1}])", R"({"decimals":1})",
       R"({"numericFormat":{"decimals":1,"integer":false,"width":0,"zeroPad":false}})"},
      // An earlier decimals survives a later format, which alone is displayed.
      {R"([{"decimals":1},{"format":"%.3f"}])", R"({"decimals":1,"format":"%.3f"})",
       R"({"format":"%.3f"})"},
      // Within one layer the text forms win.
      {R"([{"format":"%d","numericFormat":{"integer":true}}])", R"({"format":"%d"})",
       R"({"format":"%d"})"},
      {R"([{"scalingFormula":"X*10","numericTransform":{"scale":2}}])",
       R"({"scalingFormula":"X*10"})", "{}"},
      // Across layers each form replaces the other.
      {R"([{"scalingFormula":"X*10"},{"numericTransform":{"scale":2}}])",
       R"({"numericTransform":{"scale":2}})", "{}"},
      {R"([{"numericFormat":{"decimals":2}},{"format":"%5d"}])", R"({"format":"%5d"})",
       R"({"format":"%5d"})"},
      {R"([{"format":"%5d"},{"numericFormat":{"decimals":2}}])",
       R"({"numericFormat":{"decimals":2}})", R"({"numericFormat":{"decimals":2}})"},
      // Decimals beside a structured format keep the earlier format's replacement rule.
      {R"([{"format":"%5d"},{"decimals":2,"numericFormat":{"decimals":4}}])",
       R"({"decimals":2,"numericFormat":{"decimals":4}})", R"({"numericFormat":{"decimals":4}})"},
      // An empty unit is present; null is not.
      {R"([{"unit":"mm"},{"unit":""}])", R"({"unit":""})", R"({"unit":""})"},
      {R"([{"unit":"mm"},{"unit":null}])", R"({"unit":"mm"})", R"({"unit":"mm"})"},
      // Rounding is carried as it is; other keys and missing layers count for nothing.
      {R"([{"roundingMode":{"mode":"half-up"},"label":"x"},7,null,"s"])",
       R"({"roundingMode":{"mode":"half-up"}})", R"({"roundingMode":{"mode":"half-up"}})"},
      {"[]", "{}", "{}"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.layers);
    json::Value list = J(tc.layers);
    std::vector<const json::Value*> layers = Layers(list);
    // Merged keys are expected in byte order because the merge writes its slots in that order.
    EXPECT_EQ(Compact(mergeNumericPresentation(layers)), tc.merged);
    // The display column drops decimals whenever a format is also held and removes both scaling
    // keys, hence "{}" for the scaling rows.
    EXPECT_EQ(Compact(numericDisplayOverrides(layers)), tc.display);
  }
}

// Checks, by comparing Identity, that the merged object holds the layers' own value nodes rather
// than copies.
TEST(NumericPresentation, MergeSharesTheLayersValues) {
  json::Value list = J(R"([{"numericTransform":{"scale":2}},{"roundingMode":[1]}])");
  json::Value merged = mergeNumericPresentation({&list.Arr()[0], &list.Arr()[1]});
  EXPECT_EQ(merged.Find("numericTransform")->Identity(),
            list.Arr()[0].Find("numericTransform")->Identity());
  EXPECT_EQ(merged.Find("roundingMode")->Identity(),
            list.Arr()[1].Find("roundingMode")->Identity());
}

TEST(NumericPresentation, CoordinatesAndLinearizationRoles) {
  // speedDecimals 9 is ignored because coordinates other than x and y read ...DecimalPlaces;
  // positionPresentation 7 is no object and adds nothing; Unit and DecimalPlaces serve the empty
  // coordinate name.
  json::Value axis = J(R"({"speedUnit":"mm/s","speedDecimalPlaces":1,"speedDecimals":9,
    "speedPresentation":{"format":"%.2f"},"positionUnit":"mm","positionPresentation":7,
    "Unit":"u","DecimalPlaces":4})");
  // For x, xDecimals 2 is read and xDecimalPlaces 5 is not, and xPresentation's unit kPa overrides
  // xUnit bar.
  json::Value lin = J(R"({"xUnit":"bar","xDecimals":2,"xDecimalPlaces":5,
    "xPresentation":{"unit":"kPa"},"yUnit":"%","yDecimals":0,"yPresentation":{"format":"%d"}})");
  struct Case {
    const char* what;
    json::Value got;
    const char* want;
  } cases[] = {
      // An earlier decimals survives a later format.
      {"speed", coordinateOverrides(&axis, "speed"),
       R"({"decimals":1,"format":"%.2f","unit":"mm/s"})"},
      {"position", coordinateOverrides(&axis, "position"), R"({"unit":"mm"})"},
      {"empty name", coordinateOverrides(&axis, ""), R"({"decimals":4,"unit":"u"})"},
      {"no source", coordinateOverrides(nullptr, "x"), "{}"},
      {"x", coordinateOverrides(&lin, "x"), R"({"decimals":2,"unit":"kPa"})"},
      {"role x2", linearRoleOverrides(&lin, "x2"), R"({"decimals":2,"unit":"kPa"})"},
      {"role y1", linearRoleOverrides(&lin, "y1"), R"({"decimals":0,"format":"%d","unit":"%"})"},
      {"role q", linearRoleOverrides(&lin, "q"), R"({"decimals":0,"unit":"%"})"},
      {"role m", linearRoleOverrides(&lin, "m"), "{}"},
      {"role calcType", linearRoleOverrides(&lin, "calcType"), "{}"},
  };
  // Role q takes y's unit and decimals but not yPresentation's format; m and calcType start with
  // neither x nor y and give {}.
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(Compact(tc.got), tc.want);
  }
}

TEST(NumericPresentation, BindingsInheritOnlyScaling) {
  struct Case {
    const char* side;
    const char* layer;
    // First case traced: the layer's unit is not inherited, and the side's scale 3 and offset 1
    // become 1 and 0 beside the inherited formula.
    const char* want;
  } cases[] = {
      {R"({"nodeId":"n","scale":3,"offset":1})", R"({"scalingFormula":"X/2","unit":"mm"})",
       R"({"nodeId":"n","offset":0,"scale":1,"scalingFormula":"X/2"})"},
      // The side's own scaling is merged first: a layer's transform replaces its formula.
      {R"({"nodeId":"n","scalingFormula":"X*4"})", R"({"numericTransform":{"scale":2}})",
       R"({"nodeId":"n","numericTransform":{"scale":2},"offset":0,"scale":1})"},
      {R"({"nodeId":"n","numericTransform":{"scale":2}})", R"({"scalingFormula":"X*4"})",
       R"({"nodeId":"n","offset":0,"scale":1,"scalingFormula":"X*4"})"},
      {R"({"nodeId":"n","scalingFormula":"X*4"})", "null",
       R"({"nodeId":"n","offset":0,"scale":1,"scalingFormula":"X*4"})"},
      // Without any scaling the side stays as it was.
      {R"({"nodeId":"n","scale":3})", R"({"decimals":2})", R"({"nodeId":"n","scale":3})"},
      {"7", R"({"numericTransform":{"offset":1}})",
       R"({"numericTransform":{"offset":1},"offset":0,"scale":1})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.side) + " " + tc.layer);
    json::Value side = J(tc.side), layer = J(tc.layer);
    json::Value got = bindingNumericPresentation(&side, &layer);
    EXPECT_EQ(Compact(got), tc.want);
    if (side.IsObject()) {
      // For an object side the result must be a new value, not the side itself.
      EXPECT_NE(got.Identity(), side.Identity());
    }
  }
  json::Value side = J(R"({"numericTransform":{"scale":2}})");
  // With no layer the side's own transform still counts as inherited scaling, and the rewrite must
  // neither share its node nor change the side.
  json::Value got = bindingNumericPresentation(&side, nullptr);
  EXPECT_NE(got.Find("numericTransform")->Identity(), side.Find("numericTransform")->Identity());
  EXPECT_EQ(Compact(side), R"({"numericTransform":{"scale":2}})");
}

TEST(NumericPresentation, AxisCoordinateRoles) {
  // Rows of the shared contract map roles such as speedMaximum and positionerStopRange; enabled
  // and unknown roles give an empty coordinate.
  const base::Result<contract>& c = sharedContract();
  ASSERT_TRUE(c) << c.error().message;
  struct Case {
    const char* role;
    const char* coordinate;
  } cases[] = {
      {"speed", "speed"},
      {"speedSetpoint", "speed"},
      {"programSpeedSetpoint", "speed"},
      {"position", "position"},
      {"positionSetpoint", "position"},
      {"speedMaximum", "speed"},
      {"positionerMinimumSpeed", "speed"},
      {"extraStrokeMaximumSpeed", "speed"},
      {"positionerStopRange", "position"},
      {"extraStrokeActualQuoteReverse", "position"},
      {"enabled", ""},
      {"no such role", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.role);
    EXPECT_EQ(c->axisCoordinateRole(tc.role), tc.coordinate);
  }
  // The first row of a role decides, also when it has no unit source.
  contract own = testing::Fixture()
                     .tables(R"({"axisDefineFieldDefinitions":[{"role":"a"},
                       {"role":"a","unitSource":"speed"},{"role":"b","unitSource":3}]})")
                     .def("s0", "ZodNever")
                     .load();
  // Role a's first row has no unitSource, so the later row with speed is never reached.
  EXPECT_EQ(own.axisCoordinateRole("a"), "");
  // A numeric unitSource reads as empty text.
  EXPECT_EQ(own.axisCoordinateRole("b"), "");
}

TEST(NumericPresentation, Decimals) {
  struct Case {
    const char* presentation;
    double want;
  } cases[] = {
      {R"({"numericFormat":{"decimals":4},"format":"%.2f","decimals":1})", 4},
      {R"({"numericFormat":{"decimals":"4"},"format":"%.2f","decimals":1})", 2},
      {R"({"format":"%f","decimals":1})", 6},
      {R"({"format":"%08d","decimals":1})", 0},
      {R"({"format":"%.9f","decimals":1})", 1},
      {R"({"format":"","decimals":1})", 1},
      {R"({"decimals":"1"})", -1},
      {"{}", -1},
      {"null", -1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.presentation);
    json::Value p = J(tc.presentation);
    // The fallback -1 marks the cases where no source yields a number, including a null
    // presentation.
    EXPECT_EQ(presentationDecimals(&p, -1), tc.want);
  }
}

TEST(NumericPresentation, WidgetDisplayForms) {
  struct Case {
    const char* widget;
    const char* dataType;
    // First case traced: unit goes a, then b, then the widget's c; format %.1f comes from the
    // field and roundingMode from the widget's own presentation.
    const char* want;
  } cases[] = {
      // Layers: field, field presentation, the widget's unit and decimals, its presentation.
      {R"({"field":{"unit":"a","format":"%.1f","numericPresentation":{"unit":"b"}},
          "unit":"c","numericPresentation":{"roundingMode":"r"}})",
       "Double", R"({"format":"%.1f","roundingMode":"r","unit":"c"})"},
      {R"({"field":{"format":"%.1f"},"decimals":3})", "Float",
       R"({"numericFormat":{"decimals":3,"integer":false,"width":0,"zeroPad":false}})"},
      {R"({"field":"not an object","unit":"c","numericPresentation":{"scalingFormula":"X"}})",
       "Int32", R"({"unit":"c"})"},
      // 64-bit integers: integer formats only, no rounding; a bare decimals is dropped.
      {R"({"numericPresentation":{"format":"%05d"}})", "Int64", R"({"format":"%05d"})"},
      {R"({"decimals":2,"unit":"pcs"})", "UInt64", R"({"unit":"pcs"})"},
      {R"({"numericPresentation":{"numericFormat":{"integer":true,"width":3}}})", "UInt64",
       R"({"numericFormat":{"integer":true,"width":3}})"},
      {R"({"numericPresentation":{"format":"%.1f"}})", "Int64",
       "plain: Int64/UInt64: il formato del widget deve essere intero %d; nessuna conversione "
       "con perdita di precisione"},
      {R"({"numericPresentation":{"numericFormat":{"width":3}}})", "UInt64",
       "plain: Int64/UInt64: il formato del widget deve essere intero %d; nessuna conversione "
       "con perdita di precisione"},
      {R"({"field":{"format":"%d","roundingMode":"floor"}})", "Int64",
       "plain: Int64/UInt64: arrotondamento del widget non applicabile al valore intero esatto"},
      // The same presentations are fine on other data types.
      {R"({"numericPresentation":{"format":"%.1f","roundingMode":"floor"}})", "Double",
       R"({"format":"%.1f","roundingMode":"floor"})"},
  };
  // Later rows: widget decimals 3 drops the field's format and shows as a numericFormat; a
  // scalingFormula vanishes in the display form; a UInt64 numericFormat without integer true
  // fails; a %d format with a roundingMode fails on rounding.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.widget);
    json::Value widget = J(tc.widget);
    // Outcome gives compact JSON on success and the message on failure, which the expected strings
    // show after a "plain: " prefix.
    EXPECT_EQ(Outcome(widgetDisplayPresentation(&widget, tc.dataType)), tc.want);
  }
}

}  // namespace
}  // namespace authoring
