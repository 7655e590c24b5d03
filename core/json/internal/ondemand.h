// The shared pieces of the readers built on simdjson's on-demand parser (parse.cpp, walk.cpp,
// texts.cpp). Internal to the json package.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/json/internal/shelf.h"
#include "core/json/number.h"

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

// JSON's white space.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline void TrimTrailingSpace(std::string_view& s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
}

// The exact bytes of an on-demand value, without the white space after it.
inline simdjson::error_code RawOf(od::value v, std::string_view& raw) {
  od::json_type t;
  if (auto e = v.type().get(t)) return e;
  simdjson::error_code e;
  if (t == od::json_type::array) {
    od::array a;
    e = v.get_array().get(a);
    if (!e) e = a.raw_json().get(raw);
  } else if (t == od::json_type::object) {
    od::object o;
    e = v.get_object().get(o);
    if (!e) e = o.raw_json().get(raw);
  } else {
    e = RawToken(v, raw);
  }
  TrimTrailingSpace(raw);
  return e;
}

// Per-thread buffers and parsers are kept only for inputs this small.
inline constexpr size_t kReuseLimit = 1 << 20;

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

// What the readers over one input share: the depth they allow, the wording of a failure ("invalid
// JSON: <reason> at byte N") and the checks of scalar tokens. A step that fails records the
// failure in `error` and answers false.
class Reader {
 public:
  Reader(size_t max_depth, const char* base, size_t size)
      : max_depth_(max_depth), base_(base), end_(base + size) {}

  std::optional<base::Error> error;

 protected:
  // True when a container at `depth` is within the allowed nesting.
  bool Within(size_t depth) {
    if (depth <= max_depth_) return true;
    return Stop("invalid JSON: nested deeper than " + std::to_string(max_depth_) + " levels");
  }
  // The literal of a boolean or null token ("null", "true" or "false"). Literals are judged by
  // their whole token: simdjson's root checks let "falsey" pass and trip over trailing white
  // space after "null".
  template <class V>
  bool Literal(V& v, od::json_type t, std::string_view& token) {
    if (auto e = RawToken(v, token)) return Fail(e, v);
    TrimTrailingSpace(token);
    if (token == "null" || token == "true" || token == "false") return true;
    return Fail(t == od::json_type::null ? simdjson::N_ATOM_ERROR : simdjson::T_ATOM_ERROR, v);
  }
  // The text of a number token. The token runs up to the next structural character: the white
  // space it carries is dropped.
  template <class V>
  bool Number(V& v, std::string_view& token) {
    if (auto e = RawToken(v, token)) return Fail(e, v);
    TrimTrailingSpace(token);
    return IsNumberText(token) || Fail(simdjson::NUMBER_ERROR, token.data());
  }
  // A fault where the reader `v` stands (not named when it cannot tell).
  template <class V>
  bool Fail(simdjson::error_code code, V& v) {
    const char* at = nullptr;
    if (v.current_location().get(at)) at = nullptr;
    return Fail(code, at);
  }
  // A fault at `at`: one past the end is an unexpected end, and a place outside the input is not
  // named.
  bool Fail(simdjson::error_code code, const char* at) {
    if (at != nullptr && at >= end_) code = simdjson::INCOMPLETE_ARRAY_OR_OBJECT;
    std::string message = "invalid JSON: " + Describe(code);
    if (at != nullptr && at >= base_ && at < end_) {
      message += " at byte " + std::to_string(at - base_);
    }
    return Stop(std::move(message));
  }
  bool Stop(std::string message) {
    error = base::Error{std::move(message), 0, {}};
    return false;
  }

 private:
  size_t max_depth_;
  const char* base_;
  const char* end_;
};

// A buffer of `size` bytes.
struct Buffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

// Buffers and parsers that are not a thread's own (large inputs, readers that may nest) are
// taken from a shelf, so a large read does not fault its pages in again each time. Kept only up
// to kKeptLimit (a parser holds about six bytes per byte of its capacity, mostly not resident).
inline constexpr size_t kKeptLimit = 64 << 20;
inline bool Keep(const Buffer& b) { return b.size <= kKeptLimit; }
inline bool Keep(const od::parser& p) { return p.capacity() <= kKeptLimit; }
template <class T>
using Shelf = detail::Shelf<T, 2>;
template <class T>
struct PutBack {
  void operator()(T* p) const noexcept { Shelf<T>::Put(p, Keep(*p)); }
};
// A parser or buffer taken from its shelf, put back when released.
template <class T>
using Lent = std::unique_ptr<T, PutBack<T>>;
using OwnedParser = Lent<od::parser>;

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
      own_.reset(Shelf<Buffer>::Take());
      if (own_->size < need) {
        own_->data = std::make_unique_for_overwrite<char[]>(need);
        own_->size = need;
      }
      buf = own_->data.get();
    }
    // An empty view may have no bytes at all to copy from.
    if (!text.empty()) std::memcpy(buf, text.data(), text.size());
    std::memset(buf + text.size(), 0, simdjson::SIMDJSON_PADDING);
    data_ = buf;
    size_ = text.size();
    capacity_ = need;
  }
  // `text` read where it lies, `capacity` bytes from its start being allocated (at least
  // simdjson::SIMDJSON_PADDING past its end).
  struct InPlace {};
  Padded(InPlace, std::string_view text, size_t capacity)
      : data_(text.data()), size_(text.size()), capacity_(capacity) {}
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  Lent<Buffer> own_;
  const char* data_;
  size_t size_;
  size_t capacity_;
};

// A parser for `size` bytes that tracks `max_depth` levels (simdjson's debug checks count the
// document itself as one level): a per-thread one for small inputs when `reuse`, as for Padded,
// else one lent for as long as `own` holds it.
inline base::Result<od::parser*> ParserFor(size_t size, size_t max_depth, OwnedParser& own,
                                           bool reuse = true) {
  od::parser* p;
  if (reuse && size <= kReuseLimit) {
    thread_local od::parser shared;
    p = &shared;
  } else {
    own.reset(Shelf<od::parser>::Take());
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

// Reads the one value of `text` (within the parser's depth) by calling `read` with the value of
// a container root, or with the document itself for a scalar root; refuses what follows it.
// `read` answers with a Status.
template <class Read>
base::Status ReadOne(const Padded& in, size_t max_depth, bool reuse, Read&& read) {
  OwnedParser own;
  auto parser_or = ParserFor(in.size(), max_depth, own, reuse);
  if (!parser_or) return std::unexpected(parser_or.error());
  od::document doc;
  if (auto e = (*parser_or)->iterate(in.data(), in.size(), in.capacity()).get(doc)) {
    return base::Fail("invalid JSON: " + Describe(e));
  }
  od::json_type t;
  if (auto e = doc.type().get(t)) return base::Fail("invalid JSON: " + Describe(e));
  const char* rest = nullptr;
  if (t == od::json_type::array || t == od::json_type::object) {
    od::value v;
    if (auto e = doc.get_value().get(v)) return base::Fail("invalid JSON: " + Describe(e));
    if (auto s = read(v, in); !s) return s;
    // After a container the document has a current location only when something follows.
    if (doc.current_location().get(rest)) rest = nullptr;
  } else {
    // A scalar root is one token: only white space may follow it.
    std::string_view token;
    if (auto e = RawToken(doc, token)) return base::Fail("invalid JSON: " + Describe(e));
    TrimTrailingSpace(token);
    if (auto s = read(doc, in); !s) return s;
    const char* end = in.data() + in.size();
    for (const char* p = token.data() + token.size(); p < end; ++p) {
      if (!IsSpace(*p)) {
        rest = p;
        break;
      }
    }
  }
  if (rest != nullptr) {
    return base::Fail("invalid JSON: unexpected content after the value at byte " +
                      std::to_string(rest - in.data()));
  }
  return {};
}

// As above, over a padded copy of `text`.
template <class Read>
base::Status ReadOne(std::string_view text, size_t max_depth, bool reuse, Read&& read) {
  Padded in(text, reuse);
  return ReadOne(in, max_depth, reuse, std::forward<Read>(read));
}

}  // namespace json::ondemand
