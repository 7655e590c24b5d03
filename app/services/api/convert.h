// Typed reads of generic JSON trees, as a JSON round trip into a record reads them: a member is
// found by name regardless of ASCII letter case (json::MemberIgnoringCase: the last match in key
// order wins), unknown members are ignored, and null or absence leaves the field as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace app {

// Field readers; a member of another type fails with "<name>: ..." and leaves `out` alone.
base::Status readText(const json::Value& obj, std::string_view name, std::string& out);
base::Status ReadInt(const json::Value& obj, std::string_view name, int64_t& out);
// An integer value of any number form: exact integer text, int64, or a whole double below 1e21
// (the largest a writer prints without an exponent).
base::Result<int64_t> IntValue(const json::Value& v);

}  // namespace app
