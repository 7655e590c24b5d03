// The shared pieces of the readers built on simdjson's on-demand parser (parse.cpp, walk.cpp).
// Internal to the json package.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace json::ondemand {

namespace od = simdjson::ondemand;

// The raw text of a scalar: a value gives it directly, a scalar document as a result.
inline simdjson::error_code RawToken(od::value& v, std::string_view& out) {
  out = v.raw_json_token();
  return simdjson::SUCCESS;
}
inline simdjson::error_code RawToken(od::document& d, std::string_view& out) {
  return d.raw_json_token().get(out);
}

inline void TrimTrailingSpace(std::string_view& s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
}

inline constexpr size_t kReuseLimit = 1
                                      << 20;  // keep per-thread buffers only for inputs this small

inline std::string Describe(simdjson::error_code code) {
  switch (code) {
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8 text";
    case simdjson::EMPTY:
      return "no value";
    case simdjson::UNCLOSED_STRING:
      return "unterminated string";
    case simdjson::STRING_ERROR:
      return "invalid string escape";
    case simdjson::UNESCAPED_CHARS:
      return "control character in string";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "invalid literal";
    case simdjson::NUMBER_ERROR:
      return "invalid number";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "unexpected end of input";
    case simdjson::TRAILING_CONTENT:
      return "unexpected content after the value";
    case simdjson::CAPACITY:
      return "input too large";
    default:
      return "malformed input";
  }
}

// The input with simdjson's padding, reusing a per-thread buffer for small inputs when `reuse`
// (a reader that runs callers' code while it reads must not: they may read JSON themselves).
class Padded {
 public:
  explicit Padded(std::string_view text, bool reuse = true) {
    size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    char* buf;
    if (reuse && text.size() <= kReuseLimit) {
      thread_local std::unique_ptr<char[]> shared;
      thread_local size_t shared_size = 0;
      if (shared_size < need) {
        shared_size = std::max(need, kReuseLimit / 16);
        shared = std::make_unique_for_overwrite<char[]>(shared_size);
      }
      buf = shared.get();
    } else {
      own_ = std::make_unique_for_overwrite<char[]>(need);
      buf = own_.get();
    }
    std::memcpy(buf, text.data(), text.size());
    std::memset(buf + text.size(), 0, simdjson::SIMDJSON_PADDING);
    data_ = buf;
    size_ = text.size();
    capacity_ = need;
  }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> own_;
  const char* data_;
  size_t size_;
  size_t capacity_;
};

// A parser for `size` bytes that tracks `max_depth` levels (simdjson's debug checks count the
// document itself as one level); a per-thread one for small inputs when `reuse`, as for Padded.
inline base::Result<od::parser*> ParserFor(size_t size, size_t max_depth,
                                           std::unique_ptr<od::parser>& own, bool reuse = true) {
  od::parser* p;
  if (reuse && size <= kReuseLimit) {
    thread_local od::parser shared;
    p = &shared;
  } else {
    own = std::make_unique<od::parser>();
    p = own.get();
  }
  size_t depth = max_depth + 2;
  if (p->max_depth() < depth) {
    if (p->allocate(std::max(p->capacity(), size), depth) != simdjson::SUCCESS) {
      return base::Fail("invalid JSON: input too large");
    }
  }
  return p;
}

}  // namespace json::ondemand
