// The leaf fragments of the contract's JSON Schema document (draft 2020-12): "type", "enum",
// "const" and the four numeric bounds, with every "$ref" resolved within the document. These are
// the only keywords a leaf node carries; a fragment asserting anything else does not compile, so
// a leaf is never accepted by a rule that was silently skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace authoring {

// The identifier under which the contract document is known to its own references.
inline constexpr char kContractDocumentID[] = "urn:vorn:authoring:machine:1";

// A compiled leaf fragment; immutable, so any number of threads may validate with it.
class leafSchema {
 public:
  // Checks that `document` is a draft 2020-12 schema document that can be registered.
  static base::Status Register(const json::Value& document);
  // Compiles the fragment at `location`: the document id or nothing, "#", and a JSON pointer
  // ("urn:vorn:authoring:machine:1#/$defs/s3", "#/$defs/s3").
  static base::Result<leafSchema> Compile(const json::Value& document, std::string_view location);

  // Whether `v` satisfies the fragment, with draft 2020-12 semantics (2.0 is an integer, 1 and
  // 1.0 are equal for "enum" and "const").
  bool Valid(const json::Value& v) const;

 private:
  // One schema object; a fragment holds its own rules and those of its references, all of which
  // must pass.
  struct Rule {
    bool never = false;  // the schema false
    uint8_t types = 0;   // allowed types as bits; 0 when "type" is not given
    bool hasEnum = false;
    std::vector<json::Value> enumValues;
    std::optional<json::Value> constValue;
    std::optional<double> minimum, maximum, exclusiveMinimum, exclusiveMaximum;
  };
  static base::Status Add(const json::Value& document, std::string_view location, int hops,
                          std::vector<Rule>& rules);

  std::vector<Rule> rules_;
};

// JSON Schema equality: same type, numbers by value (1 equals 1.0), strings by bytes, arrays
// element by element, objects by their member sets.
bool schemaEqual(const json::Value& a, const json::Value& b);

}  // namespace authoring
