// Whether a JSON scalar written in a project (an initial value, a constant) fits a variable of an
// OPC UA built-in data type, and the typed value it converts to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/error.h"
#include "core/base/timefmt.h"
#include "core/json/value.h"

namespace opcua {

// The built-in types a project may name, with their OPC UA numbers.
enum class BuiltinType : uint8_t {
  Boolean = 1,
  SByte = 2,
  Byte = 3,
  Int16 = 4,
  UInt16 = 5,
  Int32 = 6,
  UInt32 = 7,
  Int64 = 8,
  UInt64 = 9,
  Float = 10,
  Double = 11,
  String = 12,
  DateTime = 13,
};

// The type a data type name stands for ("Enum" is Int32); names are compared exactly.
std::optional<BuiltinType> BuiltinTypeOf(std::string_view name);
// The name of a built-in type ("Int32").
std::string_view BuiltinTypeName(BuiltinType t);

// A converted value; DateTime as seconds and nanoseconds since 1970 (UTC).
using Scalar = std::variant<bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                            uint64_t, float, double, std::string, base::UnixTime>;

// Converts `v` to type `t`: numbers (any form, read as doubles) for the number types, whole and
// in range for the integer types up to 32 bits; decimal text for Int64 (optional sign) and
// UInt64 (digits only); true or false for Boolean; any string for String; RFC 3339 text with
// seconds, up to nine fraction digits and "Z" or an offset for DateTime.
base::Result<Scalar> ConvertScalar(const json::Value& v, BuiltinType t);

// Whether `v` fits the type named `data_type`; an unknown name fits nothing.
bool ScalarMatches(const json::Value& v, std::string_view data_type);

// Whether `text` writes an integer in its one canonical decimal form, as project files must hold
// Int64 and UInt64 values: "0", or digits without a leading zero after an optional "-"; never
// "+5", "007", "-0" or "". The range is ScalarMatches' concern.
bool CanonicalIntegerText(std::string_view text);

// ScalarMatches for a value written in a project file: Int64 and UInt64 values must also be
// canonical integer text.
bool ProjectScalarMatches(const json::Value& v, std::string_view data_type);

}  // namespace opcua
