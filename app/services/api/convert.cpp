/*
 * Reads named members of a JSON object into text and int64 fields. Any of the three JSON number
 * forms becomes an exact integer or a failure that names the member.
 */
#include "app/services/api/convert.h"

#include <cmath>

#include "core/json/member.h"
#include "core/json/number.h"

namespace app {

base::Status readText(const json::Value& obj, std::string_view name, std::string& out) {
  if (!json::ReadOptionalText(json::MemberIgnoringCase(obj, name), out)) {
    return base::Fail(std::string(name) + ": text expected");
  }
  return {};
}

base::Result<int64_t> IntValue(const json::Value& v) {
  if (!v.IsNumber()) return base::Fail("integer expected");
  switch (v.Form()) {
    case json::NumberForm::kInt:
      return v.AsInt();
    case json::NumberForm::kText:
      // Text that ParseInt64 refuses fails with the text quoted, so the caller sees what was sent.
      if (auto i = json::ParseInt64(v.NumberTextView())) return *i;
      return base::Fail("integer expected, got " + std::string(v.NumberTextView()));
    case json::NumberForm::kDouble: {
      double d = v.AsDouble();
      // A double prints as digits only below 1e21; an integer reader refuses the rest.
      if (std::trunc(d) == d && std::fabs(d) < 1e21 && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        // -2^63 is exactly representable and 2^63 is excluded, so this cast never overflows; for
        // example, 1e20 passes while 2.5 and 1e21 fail.
        return static_cast<int64_t>(d);
      }
      return base::Fail("integer expected, got " + json::FormatDouble(d));
    }
  }
  // Reached only when Form returns a value outside the three handled forms.
  return base::Fail("integer expected");
}

base::Status ReadInt(const json::Value& obj, std::string_view name, int64_t& out) {
  const json::Value* v = json::MemberIgnoringCase(obj, name);
  if (!v || v->IsNull()) return {};
  auto i = IntValue(*v);
  // The item's message is prefixed with the member name, as in "n: integer expected".
  if (!i) return base::Fail(std::string(name) + ": " + i.error().message);
  out = *i;
  return {};
}

}  // namespace app
