// JSON in the application's tests: a value read from text (a text that does not parse fails the
// test) and a value's compact text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace app::testing {

inline json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

inline std::string Text(const json::Value& v) {
  auto s = json::Write(v);
  EXPECT_TRUE(s.has_value());
  return s ? *s : "";
}

}  // namespace app::testing
