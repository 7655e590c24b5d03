// Strict reading of the small records of an installed release: one JSON object, only white space
// after it, no unknown or repeated keys, each member of its declared type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/value.h"

namespace installation {

// One object read strictly; a failure is kept and later reads do nothing.
class StrictRecord {
 public:
  // Parses `bytes` and refuses members outside `keys`, and a member repeated at any depth.
  StrictRecord(std::string_view bytes, std::initializer_list<std::string_view> keys);

  void Int(std::string_view key, int64_t& out);
  void Text(std::string_view key, std::string& out);
  // The object member `key` (nullptr when absent or on failure); its own keys are not checked
  // against a list.
  const json::Object* Object(std::string_view key);

  base::Status Done() const;

 private:
  const json::Value* Member(std::string_view key);
  void Fail(std::string message);

  json::Value root_;
  std::string err_;
};

// An integer written without fraction or exponent, in range.
bool ReadInt(const json::Value& v, int64_t& out);

}  // namespace installation
