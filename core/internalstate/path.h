// Member paths inside an Internal value: "a.b[3].c", "[2].speed".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace internalstate {

// Errors of Tokens.
inline constexpr char kInvalidPath[] = "invalid internal member path";
inline constexpr char kInvalidSeparator[] = "invalid internal member separator";
inline constexpr char kIndexBudget[] = "internal array index exceeds budget";
inline constexpr char kUnsafeKey[] = "unsafe internal member key";

// Limits of a member path.
inline constexpr size_t kMaxPathBytes = 1024;
inline constexpr size_t kMaxPathTokens = 8;
inline constexpr int kMaxIndex = 255;

// The tokens of a member path: names (safe keys) separated by ".", and indexes written "[n]"
// right after the previous token, without leading zeros and at most kMaxIndex; 1 to
// kMaxPathTokens tokens in 1 to kMaxPathBytes bytes. An index comes back as its digits.
base::Result<std::vector<std::string>> Tokens(std::string_view path);

// Package-private. The value at `path` inside `v`: object entries by key, array elements by the
// token read as a whole number; nullptr when the path does not tokenize or leads nowhere.
const json::Value* atPath(const json::Value& v, std::string_view path);

}  // namespace internalstate
