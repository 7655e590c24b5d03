/*
 * Compiles one leaf fragment of a JSON Schema document into a flat list of Rule records and checks
 * values against that list. Compile resolves the location with resolve and pointerToken. Add then
 * walks the schema object: each "$ref" recurses and appends the referenced rules, a set of
 * assertion keywords fills one Rule, and any listed applicator makes compilation fail. Valid
 * requires every rule in rules_ to pass, so a schema and its references combine as a conjunction.
 * numberValue and schemaEqual compare an integer-form number and a double-form number by value.
 * Register only checks the "$schema" dialect.
 */
#include "core/authoring/engine/leafschema.h"

#include <cmath>
#include <utility>

#include "core/base/text.h"
#include "core/base/url.h"
#include "core/json/number.h"

namespace authoring {

namespace {

// Register also accepts this identifier with one trailing '#'.
constexpr char kDraft2020[] = "https://json-schema.org/draft/2020-12/schema";
// A chain of references longer than this is taken for a loop.
constexpr int kMaxHops = 32;

// Each type gets its own bit, so a "type" list is stored as the OR of its names. A number value
// gets kNumberBit, plus kIntegerBit when it is integral, so both "number" and "integer" match 2.
enum TypeBit : uint8_t {
  kNullBit = 1,
  kBooleanBit = 2,
  kObjectBit = 4,
  kArrayBit = 8,
  kNumberBit = 16,
  kIntegerBit = 32,
  kStringBit = 64,
};

// Returns nullopt for an unknown name, and Add then rejects the whole "type" keyword.
std::optional<uint8_t> TypeBitOf(std::string_view name) {
  if (name == "null") return kNullBit;
  if (name == "boolean") return kBooleanBit;
  if (name == "object") return kObjectBit;
  if (name == "array") return kArrayBit;
  if (name == "number") return kNumberBit;
  if (name == "integer") return kIntegerBit;
  if (name == "string") return kStringBit;
  return std::nullopt;
}

// Assertions and applicators of the draft that a leaf fragment never needs.
bool unsupportedKeyword(std::string_view k) {
  // Add rejects any key found here. A key that is neither handled nor listed, such as
  // "description", "$defs" or an "x-" annotation, is ignored.
  static constexpr std::string_view kKeywords[] = {"$dynamicRef",
                                                   "$recursiveRef",
                                                   "additionalProperties",
                                                   "allOf",
                                                   "anyOf",
                                                   "contains",
                                                   "dependentRequired",
                                                   "dependentSchemas",
                                                   "else",
                                                   "if",
                                                   "items",
                                                   "maxContains",
                                                   "maxItems",
                                                   "maxLength",
                                                   "maxProperties",
                                                   "minContains",
                                                   "minItems",
                                                   "minLength",
                                                   "minProperties",
                                                   "multipleOf",
                                                   "not",
                                                   "oneOf",
                                                   "pattern",
                                                   "patternProperties",
                                                   "prefixItems",
                                                   "properties",
                                                   "propertyNames",
                                                   "required",
                                                   "then",
                                                   "unevaluatedItems",
                                                   "unevaluatedProperties",
                                                   "uniqueItems"};
  for (std::string_view s : kKeywords) {
    if (s == k) return true;
  }
  return false;
}

// A number as a double; text beyond the double range counts as an infinity of its sign.
double numberValue(const json::Value& v) {
  if (auto d = json::ToDouble(v)) return *d;
  std::string_view t = v.NumberTextView();
  // Only a leading '-' picks the sign, so "-1e400" becomes -inf and any other such text becomes
  // +inf.
  return !t.empty() && t[0] == '-' ? -INFINITY : INFINITY;
}

// A kInt value passes at once. Otherwise a value with no fractional part counts, so 2.0 and an
// infinite 1e400 are integers and 2.5 is not. NaN fails because NaN never equals its own trunc.
bool isInteger(const json::Value& v) {
  if (v.Form() == json::NumberForm::kInt) return true;
  double d = numberValue(v);
  return std::isinf(d) || d == std::trunc(d);
}

// Decodes one JSON pointer token of a URI fragment: percent escapes, then ~1 and ~0.
std::optional<std::string> pointerToken(std::string_view raw) {
  // Percent escapes are decoded before tilde escapes, so "%7E1" first becomes "~1" and then "/". A
  // malformed percent escape rejects the token.
  base::Result<std::string> unescaped = base::UnescapePath(raw);
  if (!unescaped) return std::nullopt;
  std::string_view pct = *unescaped;
  std::string out;
  for (size_t i = 0; i < pct.size(); ++i) {
    if (pct[i] != '~') {
      out += pct[i];
    } else if (i + 1 < pct.size() && (pct[i + 1] == '0' || pct[i + 1] == '1')) {
      out += pct[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The value a location names inside `document`, or nullptr.
const json::Value* resolve(const json::Value& document, std::string_view location) {
  // Without a '#', the location must be exactly the document id and names the whole document. With
  // a '#', the part before it must be empty or that id, so references into other documents resolve
  // to nullptr.
  size_t hash = location.find('#');
  if (hash == std::string_view::npos) {
    return location == kContractDocumentID ? &document : nullptr;
  }
  std::string_view base = location.substr(0, hash);
  if (!base.empty() && base != kContractDocumentID) return nullptr;
  std::string_view pointer = location.substr(hash + 1);
  const json::Value* at = &document;
  if (pointer.empty()) return at;
  if (pointer[0] != '/') return nullptr;  // anchors are not used by the contract
  pointer.remove_prefix(1);
  while (true) {
    // Each token runs to the next '/'. When there is none, substr with npos takes the rest of the
    // pointer.
    size_t slash = pointer.find('/');
    std::optional<std::string> token = pointerToken(pointer.substr(0, slash));
    if (!token) return nullptr;
    if (at->IsObject()) {
      at = at->Find(*token);
    } else if (at->IsArray()) {
      // An array step needs a non-negative, in-range index written without a leading zero, so "01"
      // is refused and "0" is allowed.
      std::optional<int64_t> i = json::ParseInt64(*token);
      if (!i || *i < 0 || static_cast<size_t>(*i) >= at->Arr().size() ||
          (token->size() > 1 && (*token)[0] == '0')) {
        return nullptr;
      }
      at = &at->Arr()[static_cast<size_t>(*i)];
    } else {
      return nullptr;
    }
    // A member missing from an object ends the walk with nullptr.
    if (at == nullptr) return nullptr;
    if (slash == std::string_view::npos) return at;
    pointer.remove_prefix(slash + 1);
  }
}

}  // namespace

// Values of different types are never equal, so 1 and "1" differ. Two kInt numbers are compared as
// integers, which keeps large integers exact. Any other pair of numbers is compared through
// numberValue, so 1 equals 1.0. Objects must have the same size, and their i-th members are paired
// by key and value.
bool schemaEqual(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Type::kNull:
      return true;
    case json::Type::kBool:
      return a.AsBool() == b.AsBool();
    case json::Type::kNumber:
      if (a.Form() == json::NumberForm::kInt && b.Form() == json::NumberForm::kInt) {
        return a.AsInt() == b.AsInt();
      }
      return numberValue(a) == numberValue(b);
    case json::Type::kString:
      return a.Str() == b.Str();
    case json::Type::kArray: {
      const json::Array &x = a.Arr(), &y = b.Arr();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!schemaEqual(x[i], y[i])) return false;
      }
      return true;
    }
    case json::Type::kObject: {
      const json::Object &x = a.Obj(), &y = b.Obj();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        const json::Member &m = x.members()[i], &n = y.members()[i];
        if (m.Key() != n.Key() || !schemaEqual(m.value, n.value)) return false;
      }
      return true;
    }
  }
  // Reached only for a type outside the cases above.
  return false;
}

base::Status leafSchema::Register(const json::Value& document) {
  if (!document.IsObject()) return base::Fail("JSON Schema document must be an object");
  if (const json::Value* s = document.Find("$schema")) {
    // A non-string "$schema" becomes an empty view, which fails the comparison below and is
    // reported as "(not a text)". A missing "$schema" is accepted.
    std::string_view id = s->IsString() ? s->Str() : std::string_view();
    if (id.ends_with('#')) id.remove_suffix(1);
    if (id != kDraft2020) {
      return base::Fail("unsupported JSON Schema dialect " +
                        (s->IsString() ? base::Quote(s->Str()) : std::string("(not a text)")));
    }
  }
  return {};
}

base::Result<leafSchema> leafSchema::Compile(const json::Value& document,
                                             std::string_view location) {
  // When Add fails, the partly filled out is dropped and only the error is returned.
  leafSchema out;
  if (auto s = Add(document, location, 0, out.rules_); !s) return std::unexpected(s.error());
  return out;
}

// Rules from "$ref" members are appended recursively, in member order, before this object's own
// rule is pushed. Valid requires all of them. For example, {"$ref":"#/$defs/bounded","maximum":2}
// gives bounded's rule (1..3) and its own (max 2), so 3 fails.
base::Status leafSchema::Add(const json::Value& document, std::string_view location, int hops,
                             std::vector<Rule>& rules) {
  // hops is the depth of the reference chain. Each nested "$ref" adds one, so a self-reference
  // fails at depth 33 instead of recursing without end.
  if (hops > kMaxHops) return base::Fail("JSON Schema reference loop at " + base::Quote(location));
  const json::Value* schema = resolve(document, location);
  if (schema == nullptr)
    return base::Fail("JSON Schema reference " + base::Quote(location) + " not found");
  auto fail = [&](std::string_view what) {
    return base::Fail("JSON Schema at " + base::Quote(location) + ": " + std::string(what));
  };
  Rule rule;
  // true yields an empty rule that accepts everything; false sets never.
  if (schema->IsBool()) {
    rule.never = !schema->AsBool();
    rules.push_back(std::move(rule));
    return {};
  }
  if (!schema->IsObject()) return fail("a schema must be an object or a boolean");
  for (const json::Member& m : schema->Obj()) {
    std::string_view k = m.Key();
    const json::Value& v = m.value;
    if (k == "$ref") {
      if (!v.IsString()) return fail("\"$ref\" must be a text");
      // The referenced rules land in the same vector, and an error in them is returned unchanged
      // with the referenced location in its message.
      if (auto s = Add(document, v.Str(), hops + 1, rules); !s) return s;
    } else if (k == "type") {
      auto add = [&](const json::Value& name) -> bool {
        std::optional<uint8_t> bit = name.IsString() ? TypeBitOf(name.Str()) : std::nullopt;
        if (bit) rule.types |= *bit;
        return bit.has_value();
      };
      // An array must be non-empty and hold only known type names. A single string must be a known
      // name. For example, ["null","boolean"] gives types 1|2 = 3. Any other kind of value leaves
      // ok false.
      bool ok = v.IsArray() ? !v.Arr().empty() : add(v);
      if (v.IsArray()) {
        for (const json::Value& name : v.Arr()) ok = ok && add(name);
      }
      if (!ok) return fail("\"type\" must name JSON Schema types");
    } else if (k == "enum") {
      if (!v.IsArray()) return fail("\"enum\" must be a list");
      rule.hasEnum = true;
      // An empty list is accepted here, but then no value can match it in Valid.
      rule.enumValues.assign(v.Arr().begin(), v.Arr().end());
    } else if (k == "const") {
      rule.constValue = v;
    } else if (k == "minimum" || k == "maximum" || k == "exclusiveMinimum" ||
               k == "exclusiveMaximum") {
      if (!v.IsNumber()) return fail(base::Quote(k) + " must be a number");
      // Out-of-range bounds become infinities through numberValue. If the same bound key appears
      // twice, the later one is kept.
      double d = numberValue(v);
      (k == "minimum"            ? rule.minimum
       : k == "maximum"          ? rule.maximum
       : k == "exclusiveMinimum" ? rule.exclusiveMinimum
                                 : rule.exclusiveMaximum) = d;
    } else if (unsupportedKeyword(k)) {
      return fail("keyword " + base::Quote(k) + " is not supported in a leaf");
    }
  }
  // This object's own rule comes after any rules its references appended.
  rules.push_back(std::move(rule));
  return {};
}

// Returns false at the first rule a value fails. A value passes only when every rule accepts it.
bool leafSchema::Valid(const json::Value& v) const {
  for (const Rule& r : rules_) {
    if (r.never) return false;
    // types 0 means "type" was absent, so any type passes.
    if (r.types != 0) {
      uint8_t bits = 0;
      switch (v.type()) {
        case json::Type::kNull:
          bits = kNullBit;
          break;
        case json::Type::kBool:
          bits = kBooleanBit;
          break;
        case json::Type::kObject:
          bits = kObjectBit;
          break;
        case json::Type::kArray:
          bits = kArrayBit;
          break;
        case json::Type::kString:
          bits = kStringBit;
          break;
        case json::Type::kNumber:
          bits = kNumberBit | (isInteger(v) ? kIntegerBit : 0);
          break;
      }
      // Fails when none of the value's bits is allowed. For example, 2.5 has only kNumberBit, so
      // "integer" (32) rejects it.
      if ((r.types & bits) == 0) return false;
    }
    if (r.hasEnum) {
      bool found = false;
      for (const json::Value& e : r.enumValues) {
        if (schemaEqual(e, v)) {
          found = true;
          break;
        }
      }
      // Also reached for an empty "enum" list.
      if (!found) return false;
    }
    if (r.constValue && !schemaEqual(*r.constValue, v)) return false;
    // Bounds apply only to numbers. A string is never rejected by bounds, so a non-number is
    // stopped only by "type".
    if (v.IsNumber() && (r.minimum || r.maximum || r.exclusiveMinimum || r.exclusiveMaximum)) {
      double d = numberValue(v);
      if (std::isnan(d)) return false;
      // The conditions are written negated so a NaN would fail them too. For example, with
      // exclusiveMinimum 1, the value 1 fails d > 1.
      if (r.minimum && !(d >= *r.minimum)) return false;
      if (r.maximum && !(d <= *r.maximum)) return false;
      if (r.exclusiveMinimum && !(d > *r.exclusiveMinimum)) return false;
      if (r.exclusiveMaximum && !(d < *r.exclusiveMaximum)) return false;
    }
  }
  return true;
}

}  // namespace authoring
