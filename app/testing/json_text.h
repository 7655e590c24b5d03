// JSON in the application's tests: a value read from text (a text that does not parse fails the
// test), a value's compact text and the member at a path of keys.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json/member.h"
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

// The member at `keys` below `v`; null when one is missing.
inline json::Value At(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (std::string_view k : keys) {
    at = json::MemberOf(at, k);
    if (at == nullptr) return json::Value();
  }
  return *at;
}

}  // namespace app::testing
