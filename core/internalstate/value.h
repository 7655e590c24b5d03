// Initial values of Internal variables: their shape and size limits, the fit of one scalar to a
// data type, safe member keys and the compact JSON form their budgets count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace internalstate {

// Limits of an initial value.
inline constexpr int kMaxDepth = 8;
inline constexpr size_t kMaxObjectEntries = 4096;
inline constexpr size_t kMaxArrayElements = 256;
inline constexpr size_t kMaxScalars = 4096;
inline constexpr size_t kMaxBytes = 1048576;
inline constexpr size_t kMaxStringUnits = 65535;
// Longest safe key in UTF-16 code units.
inline constexpr size_t kMaxKeyUnits = 512;

// Compact JSON of `v`: numbers as doubles, no HTML escaping, U+2028 and U+2029 written as they
// are, no final line feed; empty when `v` holds a number that is not finite or nests too deep.
std::string JSON(const json::Value& v);

// Whether `v` is acceptable as an initial value: no null; finite numbers; strings of at most
// kMaxStringUnits UTF-16 code units; objects of 1 to kMaxObjectEntries entries under safe keys;
// arrays of 1 to kMaxArrayElements elements; at most kMaxDepth levels below the root, kMaxScalars
// scalars and kMaxBytes bytes of compact JSON in all; no container inside itself.
bool ValidInitial(const json::Value& v);

// Whether scalar `v` fits the OPC UA type `data_type`; Int64 and UInt64 values must be canonical
// decimal text ("-5", "0"; not "+5", "007" or "-0").
bool ScalarValid(const json::Value& v, std::string_view data_type);

// Package-private. A safe member key: not empty, at most kMaxKeyUnits UTF-16 code units, no
// leading or trailing Unicode white space, not "__proto__", "prototype" or "constructor", none of
// ".", "[" and "]", no character below U+0020.
bool keyValid(std::string_view key);

}  // namespace internalstate
