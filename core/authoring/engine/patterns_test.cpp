/*
 * Exercises the shared patterns the way their passes call them: PartialMatch for searched
 * patterns, FullMatch with capture arguments for anchored ones. A second test checks that threads
 * calling SharedPatterns() at once all get the same instance and can match concurrently.
 */
#include "core/authoring/engine/patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace authoring {
namespace {

TEST(Patterns, CompileOnceAndMatchAsTheirPassesUseThem) {
  init();
  const Patterns& p = SharedPatterns();
  // Equal addresses show the function-local static is built once and every call returns that same
  // value.
  EXPECT_EQ(&p, &SharedPatterns());

  EXPECT_TRUE(RE2::PartialMatch("ns=2;s=Line.Speed", p.string_node_id));
  EXPECT_TRUE(RE2::PartialMatch("s=Speed", p.string_node_id));
  // Without "s=" at the start or right after ';' there is no match; "i=5" is a numeric identifier.
  EXPECT_FALSE(RE2::PartialMatch("ns=2;i=5", p.string_node_id));

  std::string name, indexes;
  EXPECT_TRUE(RE2::FullMatch("speed[2][10]", p.member_indexes, &name, &indexes));
  EXPECT_EQ(name, "speed");
  EXPECT_EQ(indexes, "[2][10]");

  std::string index, rest;
  EXPECT_TRUE(RE2::FullMatch("[3].motor.speed", p.leading_index_path, &index, &rest));
  EXPECT_EQ(index, "[3]");
  EXPECT_EQ(rest, "motor.speed");

  std::string role = "Asse X (principale)";
  // "Asse X (principale)" becomes "-sse-principale-": upper-case 'A' is outside [a-z0-9] and turns
  // into "-", " X (" is one run and turns into one "-", and ")" becomes the trailing "-".
  RE2::GlobalReplace(&role, p.non_token_run, "-");
  EXPECT_EQ(role, "-sse-principale-");

  for (const char* ok :
       {"#ABC", "#abcd", "#A1B2C3", "#a1b2c3d4", "Transparent", "var(--t418-accent-strong)"}) {
    EXPECT_TRUE(RE2::FullMatch(ok, p.builder_color)) << ok;
  }
  // "#abcde" has five digits, which is not an allowed count; "var(--t418-)" needs at least one
  // [a-z-] character after the prefix; named colours such as "red" are not accepted.
  for (const char* bad : {"#abcde", "#ggg", "var(--t418-)", "red"}) {
    EXPECT_FALSE(RE2::FullMatch(bad, p.builder_color)) << bad;
  }
  std::string args;
  EXPECT_TRUE(RE2::FullMatch("RGBA(1, 2, 3, .5)", p.rgb_function, &args));
  EXPECT_EQ(args, "1, 2, 3, .5");
  for (const char* ok : {"12", "+1.", "-.5", "1e3", "50%", "1.5E-2%"}) {
    EXPECT_TRUE(RE2::FullMatch(ok, p.rgb_argument)) << ok;
  }
  // A second '.' fits neither number form, so only one decimal point is allowed.
  EXPECT_FALSE(RE2::FullMatch("1.2.3", p.rgb_argument));

  std::string scope, member;
  // After its first character the member part also takes '.' and '-', so ".speed-max" is captured
  // whole and the match stops at the space.
  EXPECT_TRUE(RE2::PartialMatch("1 + @motor.speed-max * 2", p.scope_reference, &scope, &member));
  EXPECT_EQ(scope, "motor");
  EXPECT_EQ(member, ".speed-max");

  EXPECT_TRUE(RE2::FullMatch("block.fields.99.parameterId", p.bindable_property));
  // Field indexes are limited to 0 to 99 with no leading zero, so "100" is too long and "07" is
  // rejected.
  EXPECT_FALSE(RE2::FullMatch("block.fields.100.parameterId", p.bindable_property));
  EXPECT_FALSE(RE2::FullMatch("block.fields.07.parameterId", p.bindable_property));
  EXPECT_TRUE(RE2::FullMatch("views.12.thumbnailSrc", p.bindable_property));
  // Any identifier may follow "block.variables.", unlike input_binding_property, which allows only
  // setpoint and actualSpeed.
  EXPECT_TRUE(RE2::FullMatch("block.variables.setpoint2", p.bindable_property));
  int field = -1;
  EXPECT_TRUE(RE2::FullMatch("block.fields.42.parameterId", p.block_field_parameter, &field));
  EXPECT_EQ(field, 42);
  EXPECT_TRUE(RE2::FullMatch("_slot-1", p.override_segment));
  // The all-digits branch allows leading zeros.
  EXPECT_TRUE(RE2::FullMatch("007", p.override_segment));
  EXPECT_FALSE(RE2::FullMatch("a.b", p.override_segment));
  EXPECT_TRUE(RE2::PartialMatch("views.3.width", p.view_override));
  // The property must be followed by '.' or the end, so a nested path passes and "widthx" does
  // not.
  EXPECT_TRUE(RE2::PartialMatch("views.3.builderLayout.columns", p.view_override));
  EXPECT_FALSE(RE2::PartialMatch("views.3.widthx", p.view_override));
  // Unlike bindable_property, input_binding_property puts no limit on the number of field index
  // digits.
  EXPECT_TRUE(RE2::FullMatch("block.fields.120.parameterId", p.input_binding_property));
  EXPECT_TRUE(RE2::FullMatch("block.variables.actualSpeed", p.input_binding_property));
  EXPECT_FALSE(RE2::FullMatch("block.variables.other", p.input_binding_property));
  // Numeric segments may be negative; an empty segment between dots fails.
  EXPECT_TRUE(RE2::FullMatch("motor.axes.-1.speed", p.input_member_path));
  EXPECT_FALSE(RE2::FullMatch("motor..speed", p.input_member_path));
  int leading = 0;
  EXPECT_TRUE(RE2::PartialMatch("[-2].speed", p.leading_structure_index, &leading));
  EXPECT_EQ(leading, -2);

  std::string operand;
  EXPECT_TRUE(RE2::PartialMatch("2 * $motor.speed_1-a", p.dollar_operand, &operand));
  EXPECT_EQ(operand, "motor.speed_1-a");
  std::string path = "axes[2].limits[-1].max";
  // The C++ literal ".\\1" is the RE2 rewrite ".\1", which puts the captured index after a dot.
  RE2::GlobalReplace(&path, p.bracket_index, ".\\1");
  EXPECT_EQ(path, "axes.2.limits.-1.max");
  int segment = 0;
  EXPECT_TRUE(RE2::PartialMatch("-4.speed", p.leading_numeric_segment, &segment));
  EXPECT_EQ(segment, -4);

  // One leading character plus at most 159 more gives 160 characters; 161 is one too many.
  EXPECT_TRUE(RE2::FullMatch(std::string(160, 'a'), p.media_asset_id));
  EXPECT_FALSE(RE2::FullMatch(std::string(161, 'a'), p.media_asset_id));
  // Upper-case letters are not allowed in asset ids.
  EXPECT_FALSE(RE2::FullMatch("Logo.png", p.media_asset_id));
  std::string asset;
  EXPECT_TRUE(RE2::FullMatch("media://logo-2.png", p.media_reference, &asset));
  EXPECT_EQ(asset, "logo-2.png");
}

TEST(Patterns, AreSharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<const Patterns*> seen(4);
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot of `seen`, and the slots are read only after every
    // join.
    threads.emplace_back([&seen, i] {
      seen[i] = &SharedPatterns();
      for (int n = 0; n < 100; ++n) {
        EXPECT_TRUE(RE2::FullMatch("media://a", seen[i]->media_reference));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Patterns* p : seen) EXPECT_EQ(p, &SharedPatterns());
}

}  // namespace
}  // namespace authoring
