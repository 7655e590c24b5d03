// Lenient reading of signed records: members the record does not know are ignored, absent and
// null members leave their field as it was, and a member of the wrong type fails the decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/value.h"

namespace selfupdate {

// Reads members of one JSON object into fields; the first wrong type is kept and every later
// read does nothing.
class Fields {
 public:
  // `record` names the record in errors ("release", "info"); `v` must outlive the reader. A null
  // value reads as an empty object; any other non-object fails at once.
  Fields(std::string_view record, const json::Value& v);

  void Text(std::string_view key, std::string& out);
  void Int(std::string_view key, int64_t& out);
  void Bool(std::string_view key, bool& out);
  // Standard base64 text decoded into bytes.
  void Bytes(std::string_view key, std::string& out);
  void Texts(std::string_view key, std::vector<std::string>& out);
  void Ints(std::string_view key, std::vector<int64_t>& out);
  // The member when present and not null, else nullptr; an object is required when present.
  const json::Value* Object(std::string_view key);

  // The first failure, or nothing.
  base::Status Done() const;

 private:
  const json::Value* Member(std::string_view key);
  void Wrong(std::string_view key, std::string_view want);

  std::string record_;
  const json::Value* v_;
  std::optional<base::Error> err_;
};

// Reads one JSON integer written without fraction or exponent.
std::optional<int64_t> WholeNumber(const json::Value& v);

}  // namespace selfupdate
