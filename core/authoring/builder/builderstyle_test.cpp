/*
 * Table tests for the builder colour, number, box and style checks: each row feeds one input to
 * validBuilderColor, builderColorStorage, builderConstantNumber or one of the two refinements, and
 * SCOPED_TRACE names the row that fails. The last test runs the same refinements through Parse on
 * a named root. That shows the contract applies them as effects, and that the reported path then
 * starts at the value rather than at a caller's segments.
 */
#include "core/authoring/builder/builderstyle.h"

#include <gtest/gtest.h>

#include <string>

#include "core/authoring/engine/contract.h"
#include "core/authoring/testing/contract_fixture.h"

namespace authoring {
namespace {

using testing::J;
using testing::Outcome;

// Valid colours are three-, four- or eight-digit hex (five digits fail), the word transparent in
// any case, or a var() with the --t418- prefix and a non-empty name. A name such as a1, a leading
// space, or any byte beyond ASCII makes the text invalid.
TEST(ValidBuilderColor, HexTransparentAndThemeVariablesInAscii) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"#abc", true},
      {"#ABCDEF80", true},
      {"#abcd", true},
      {"Transparent", true},
      {"var(--t418-surface-low)", true},
      {"VAR(--T418-X)", true},
      {"#abcde", false},
      {"red", false},
      {"var(--other-x)", false},
      {"var(--t418-)", false},
      {"var(--t418-a1)", false},
      {" #abc", false},
      {"", false},
      {"#abc\xC3\xA9", false},  // a non-ASCII letter
      {"transparent\xE2\x80\xAF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validBuilderColor(c.text), c.want);
  }
}

// Storage trims surrounding space and keeps a valid text as written; rgb() and rgba(), with commas
// or spaces, become lowercase hex. Channels clamp to 0-255 and percentages scale to 255 with
// halves rounding up, so 10%, 20%, 30% give 25.5, 51, 76.5 and hence #1a334d. Alpha, after a slash
// or as a fourth spaced number, clamps to 0-1 and is dropped at full opacity: / 2 gives #010203,
// while / 0 keeps 00.
TEST(BuilderColorStorage, ValidTextsStayAndRgbFunctionsBecomeHex) {
  struct Case {
    std::string text, want;  // "" for refused
  } cases[] = {
      {" #ABC ", "#ABC"},
      {"transparent", "transparent"},
      {"rgb(255, 0, 0)", "#ff0000"},
      {"rgba(0 0 0 / 50%)", "#00000080"},
      {"rgb(10%, 20%, 30%)", "#1a334d"},
      {"rgb(300 -5 127.5)", "#ff0080"},
      {"RGBA(1, 2, 3, 1)", "#010203"},
      {"rgb(1 2 3 / 2)", "#010203"},
      {"rgb(1 2 3 0.5)", "#01020380"},
      {"rgb( 1e2 , +.5e1 , 0.)", "#640500"},
      {"rgb(0 0 0 / 0)", "#00000000"},
      {"rgb(1, 2 / 3)", ""},
      {"rgb(1 2)", ""},
      {"rgb(1, 2, 3,)", ""},
      {"rgb(1 2 3 / 4 / 5)", ""},
      {"rgb(1 2 3 /)", ""},
      {"rgb(1, 2, 3, 4, 5)", ""},
      {"rgb(1e400 0 0)", ""},
      {"rgb(a b c)", ""},
      {"hsl(0 0% 0%)", ""},
      {"red", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // value_or("") lets a refusal compare equal to the empty want.
    std::optional<std::string> stored = builderColorStorage(c.text);
    EXPECT_EQ(stored.value_or(""), c.want);
  }
}

// A number counts when bare, inside a constant-mode object, or as the value of a measured {unit,
// value}, even when that value is itself measured. A parameter, a non-number constant, a keyword
// or a measurement without a value gives nullopt.
TEST(BuilderConstantNumber, NumbersConstantsAndMeasuredValues) {
  struct Case {
    std::string value;
    std::optional<double> want;
  } cases[] = {
      {"3", 3},
      {R"({"mode":"constant","value":-2})", -2},
      {R"({"unit":"px","value":{"mode":"constant","value":4}})", 4},
      {R"({"unit":"px","value":{"unit":"px","value":5}})", 5},
      {R"({"mode":"parameter","parameterId":"p"})", std::nullopt},
      {R"({"mode":"constant","value":"1"})", std::nullopt},
      {R"("auto")", std::nullopt},
      {R"({"unit":"px"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    json::Value v = J(c.value);
    EXPECT_EQ(builderConstantNumber(&v), c.want);
  }
}

// Only the first fault is reported, with the segments w and box, or w and style, put before the
// member path. Zero passes for sizes, grow, shrink and borderWidth but fails for scale,
// aspectRatio and fontSize; parameter-mode values are not checked.
TEST(RefineBuilderBoxAndStyle, FirstFaultAtItsMember) {
  struct Case {
    const char* root;
    std::string value, want;
  } cases[] = {
      {"builderBoxSchema", R"({"width":{"unit":"fr","value":2}})",
       "authoring [w box width unit]: Fractional units are only valid for grid tracks"},
      {"builderBoxSchema", R"({"height":{"unit":"px","value":{"mode":"constant","value":-1}}})",
       "authoring [w box height value]: Dimensions must not be negative"},
      {"builderBoxSchema", R"({"width":"auto","grow":0,"shrink":0})", "ok"},
      {"builderBoxSchema", R"({"scale":0})",
       "authoring [w box scale]: Invalid nonnegative layout value"},
      {"builderBoxSchema", R"({"aspectRatio":{"mode":"constant","value":0}})",
       "authoring [w box aspectRatio]: Invalid nonnegative layout value"},
      {"builderBoxSchema", R"({"grow":-1})",
       "authoring [w box grow]: Invalid nonnegative layout value"},
      {"builderBoxSchema", R"({"scale":{"mode":"parameter","parameterId":"p"}})", "ok"},
      // Sizes come before layout factors, whatever the member order.
      {"builderBoxSchema", R"({"basis":{"unit":"px","value":-1},"grow":-1})",
       "authoring [w box basis value]: Dimensions must not be negative"},
      {"builderStyleSchema", R"({"fontSize":0})",
       "authoring [w style fontSize]: Invalid nonnegative style value"},
      {"builderStyleSchema", R"({"borderWidth":0,"fontSize":{"unit":"em","value":1}})", "ok"},
      {"builderStyleSchema", R"({"borderRadius":{"unit":"px","value":-1}})",
       "authoring [w style borderRadius]: Invalid nonnegative style value"},
      {"builderStyleSchema", R"({"borderRadii":{"topLeft":0,"bottomRight":-3}})",
       "authoring [w style borderRadii bottomRight]: Radius must not be negative"},
      {"builderStyleSchema", R"({"padding":{"left":-1}})",
       "authoring [w style padding left]: Padding must not be negative"},
      {"builderStyleSchema", R"({"textColor":"#abc","borderColor":"red"})",
       "authoring [w style borderColor]: Invalid builder color"},
      {"builderStyleSchema", R"({"backgroundColor":{"mode":"constant","value":5}})",
       "authoring [w style backgroundColor]: Invalid builder color"},
      {"builderStyleSchema",
       R"({"backgroundColor":{"mode":"constant","value":"Transparent"},)"
       R"("textColor":{"mode":"parameter","parameterId":"p"}})",
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    json::Value v = J(c.value);
    // The root name selects the refinement; any name other than builderBoxSchema runs the style
    // check.
    base::Status s = std::string_view(c.root) == "builderBoxSchema"
                         ? refineBuilderBox(&v, Segments{"w", "box"})
                         : refineBuilderStyle(&v, Segments{"w", "style"});
    EXPECT_EQ(Outcome(s), c.want);
  }
}

// Run through Parse, the refinements fire as the contract's effects, so the message path has no
// w/box or w/style prefix.
TEST(RefineBuilderBoxAndStyle, RunAsTheContractsEffects) {
  base::Result<json::Value> r = Parse("builderStyleSchema", J(R"({"fontSize":0})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "authoring [fontSize]: Invalid nonnegative style value");
  r = Parse("builderBoxSchema", J(R"({"width":{"unit":"fr","value":1}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "authoring [width unit]: Fractional units are only valid for grid tracks");
}

}  // namespace
}  // namespace authoring
