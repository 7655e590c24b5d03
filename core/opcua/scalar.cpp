/*
 * Maps OPC UA data type names to built-in types and converts JSON scalars to typed values. kNames
 * serves the name lookup in both directions. Convert holds the per-type rules, which ConvertScalar
 * turns into an error message and ScalarMatches into a yes or no after refusing the wrong JSON
 * kind. Integers up to 32 bits and the floating types come from numbers read as doubles, while
 * Int64 and UInt64 come only from decimal text.
 */
#include "core/opcua/scalar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/number.h"

namespace opcua {

namespace {

// Largest magnitude a Float holds, as a double.
constexpr double kFloatMax = 3.4028234663852886e38;

struct Named {
  std::string_view name;
  BuiltinType type;
};

// Entries 0 to 12 follow the enum numbers 1 to 13, which BuiltinTypeName relies on. "Enum" comes
// last, so BuiltinTypeOf maps it to Int32 while the reverse lookup never reaches it.
constexpr std::array<Named, 14> kNames{{
    {"Boolean", BuiltinType::Boolean},
    {"SByte", BuiltinType::SByte},
    {"Byte", BuiltinType::Byte},
    {"Int16", BuiltinType::Int16},
    {"UInt16", BuiltinType::UInt16},
    {"Int32", BuiltinType::Int32},
    {"UInt32", BuiltinType::UInt32},
    {"Int64", BuiltinType::Int64},
    {"UInt64", BuiltinType::UInt64},
    {"Float", BuiltinType::Float},
    {"Double", BuiltinType::Double},
    {"String", BuiltinType::String},
    {"DateTime", BuiltinType::DateTime},
    {"Enum", BuiltinType::Int32},
}};

// A whole number within the range of T, converted.
template <class T>
std::optional<Scalar> Whole(const json::Value& v) {
  std::optional<double> d = json::FiniteNumber(v);
  // Fails when FiniteNumber gives nothing (a non-number, NaN or infinity) or when there is a
  // fraction; "1e2" passes as 100 and "1.5" fails.
  if (!d || std::trunc(*d) != *d) return std::nullopt;
  // The bounds of types up to 32 bits are exact in a double, so for Int32 -2147483648 passes and
  // 2147483648 fails.
  if (*d < static_cast<double>(std::numeric_limits<T>::min()) ||
      *d > static_cast<double>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return Scalar(static_cast<T>(*d));
}

// Decimal text of a 64-bit integer; Int64 takes one leading sign, UInt64 none.
template <class T>
std::optional<Scalar> DecimalText(const json::Value& v) {
  if (!v.IsString()) return std::nullopt;
  std::string_view s = v.Str();
  bool negative = false;
  // Only Int64 takes a sign; for UInt64 a leading '+' or '-' stays in s and fails the digit loop.
  if (std::is_signed_v<T> && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read the magnitude unsigned, so that the lowest Int64 is not an overflow on its way in.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // A magnitude above UINT64_MAX, such as "18446744073709551616", gives result_out_of_range and
  // fails.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The lowest Int64 has magnitude kMax + 1, so "-9223372036854775808" passes while
    // "9223372036854775808" fails.
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    // 0 - magnitude wraps in unsigned arithmetic, and the conversion to int64_t then yields the
    // negative value, even for the lowest Int64.
    return Scalar(negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
  } else {
    return Scalar(magnitude);
  }
}

std::optional<Scalar> Convert(const json::Value& v, BuiltinType t) {
  switch (t) {
    case BuiltinType::Boolean:
      if (!v.IsBool()) return std::nullopt;
      return Scalar(v.AsBool());
    case BuiltinType::SByte:
      return Whole<int8_t>(v);
    case BuiltinType::Byte:
      return Whole<uint8_t>(v);
    case BuiltinType::Int16:
      return Whole<int16_t>(v);
    case BuiltinType::UInt16:
      return Whole<uint16_t>(v);
    case BuiltinType::Int32:
      return Whole<int32_t>(v);
    case BuiltinType::UInt32:
      return Whole<uint32_t>(v);
    case BuiltinType::Int64:
      return DecimalText<int64_t>(v);
    case BuiltinType::UInt64:
      return DecimalText<uint64_t>(v);
    case BuiltinType::Float: {
      std::optional<double> d = json::FiniteNumber(v);
      // Values beyond Float's largest finite magnitude fail rather than become infinity, while
      // very small values such as 1e-50 pass and round toward zero.
      if (!d || std::fabs(*d) > kFloatMax) return std::nullopt;
      return Scalar(static_cast<float>(*d));
    }
    case BuiltinType::Double: {
      std::optional<double> d = json::FiniteNumber(v);
      if (!d) return std::nullopt;
      return Scalar(*d);
    }
    case BuiltinType::String:
      if (!v.IsString()) return std::nullopt;
      return Scalar(std::string(v.Str()));
    case BuiltinType::DateTime: {
      if (!v.IsString()) return std::nullopt;
      base::Result<base::UnixTime> time = base::ParseRFC3339Unix(v.Str());
      if (!time) return std::nullopt;
      return Scalar(*time);
    }
  }
  // Reached only for a BuiltinType value outside the enumerators.
  return std::nullopt;
}

}  // namespace

std::optional<BuiltinType> BuiltinTypeOf(std::string_view name) {
  for (const Named& n : kNames) {
    if (n.name == name) return n.type;
  }
  return std::nullopt;
}

// Indexes kNames by the enum number minus one, so it holds only for the thirteen enumerators.
std::string_view BuiltinTypeName(BuiltinType t) { return kNames[static_cast<size_t>(t) - 1].name; }

base::Result<Scalar> ConvertScalar(const json::Value& v, BuiltinType t) {
  std::optional<Scalar> out = Convert(v, t);
  // For example, 256 as Byte gives "value does not fit OPC UA type Byte".
  if (!out) return base::Fail("value does not fit OPC UA type " + std::string(BuiltinTypeName(t)));
  return std::move(*out);
}

bool ScalarMatches(const json::Value& v, std::string_view data_type) {
  std::optional<BuiltinType> t = BuiltinTypeOf(data_type);
  if (!t) return false;
  // Int64, UInt64 and DateTime must be strings and every other type must not be, which is checked
  // before Convert runs.
  const bool text_type =
      *t == BuiltinType::Int64 || *t == BuiltinType::UInt64 || *t == BuiltinType::DateTime;
  if (text_type && !v.IsString()) return false;
  if (*t == BuiltinType::String) return v.IsString();  // spares copying the text
  if (!text_type && v.IsString()) return false;
  return Convert(v, *t).has_value();
}

bool CanonicalIntegerText(std::string_view text) {
  if (text.starts_with('-')) {
    text.remove_prefix(1);
    if (text.starts_with('0')) return false;  // "-0" and "-012"
  }
  // Refuses empty text, including a lone "-", and a leading zero unless the text is just "0".
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ProjectScalarMatches(const json::Value& v, std::string_view data_type) {
  // The canonical check runs first, so a non-string Int64 or UInt64 value also fails here before
  // ScalarMatches is asked.
  if ((data_type == "Int64" || data_type == "UInt64") &&
      (!v.IsString() || !CanonicalIntegerText(v.Str()))) {
    return false;
  }
  return ScalarMatches(v, data_type);
}

}  // namespace opcua
