#include "core/json/parse.h"

#include <emmintrin.h>
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/internal/nodes.h"
#include "core/json/internal/ondemand.h"
#include "core/json/internal/slab.h"
#include "core/json/number.h"

namespace json {

namespace {

namespace od = simdjson::ondemand;
using ondemand::IsSpace;
using ondemand::Padded;
using ondemand::ParserFor;
using ondemand::RawOf;

constexpr char kNotObject[] = "invalid JSON: not an object";
constexpr char kNotArray[] = "invalid JSON: not an array";
// Unreachable after a successful Parse of the same text, but never crash on it.
constexpr char kRawFailed[] = "invalid JSON: raw member unreadable";

// Values built and not yet in their container, in reading order: one per element of an open
// array, two (key, value) per member of an open object. A container's values are relocated into
// it when it closes, so it is allocated once, at its final size, and nothing is copied twice.
class Scratch {
 public:
  Scratch() : data_(Allocate(kFirst)), cap_(kFirst) {}
  ~Scratch() {
    for (size_t i = 0; i < top_; ++i) data_[i].~Value();
    ::operator delete(data_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  size_t size() const { return top_; }
  Value* at(size_t i) { return data_ + i; }
  // Raw room for the next value; Pushed counts it once it is constructed there.
  Value* Next() {
    if (top_ == cap_) Grow();
    return data_ + top_;
  }
  void Pushed() { ++top_; }
  // Forgets the values from `start` on, which have been relocated.
  void Drop(size_t start) { top_ = start; }

 private:
  static constexpr size_t kFirst = 256;
  static Value* Allocate(size_t n) {
    return static_cast<Value*>(::operator new(n * sizeof(Value)));
  }
  void Grow() {
    Value* fresh = Allocate(2 * cap_);
    for (size_t i = 0; i < top_; ++i) detail::Nodes::Relocate(data_ + i, fresh + i);
    ::operator delete(data_);
    data_ = fresh;
    cap_ *= 2;
  }

  Value* data_;
  size_t cap_;
  size_t top_ = 0;
};

// The first quote or backslash in [p, end), or `end`. Reads sixteen bytes at a time, up to fifteen
// past `end`: the input is padded.
const char* QuoteOrEscape(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (mask != 0) return std::min(p + __builtin_ctz(static_cast<unsigned>(mask)), end);
  }
  return end;
}

// The first eight bytes of `s` as a big-endian number, zero-padded: ordering two of them orders
// the texts, unless they are equal. When `readable16`, the eight bytes from `s.data()` may be read
// whatever the size of `s`.
uint64_t Prefix(std::string_view s, bool readable16) {
  uint64_t x = 0;
  if (readable16) {
    std::memcpy(&x, s.data(), sizeof x);
    if (s.size() < 8) x &= (uint64_t{1} << (8 * s.size())) - 1;
  } else {
    std::memcpy(&x, s.data(), std::min(s.size(), sizeof x));
  }
  static_assert(std::endian::native == std::endian::little);
  return std::byteswap(x);
}

// Builds the tree through a scratch stack of values, so each container is allocated once at its
// final size.
class Builder : public ondemand::Reader {
 public:
  Builder(const ParseOptions& options, const char* base, size_t size)
      : Reader(options.max_depth, base, size), opt_(options), input_end_(base + size) {}

  template <class V>
  bool Build(V& v, Value& out, size_t depth) {
    if (!Push(v, depth)) return false;
    out = std::move(*scratch_.at(scratch_.size() - 1));
    scratch_.Drop(scratch_.size() - 1);  // left null by the move
    return true;
  }

 private:
  // Reads a value onto the scratch stack. Inlined into the loops over elements and members:
  // most values are scalars, read without a call.
  template <class V>
  [[gnu::always_inline]] bool Push(V& v, size_t depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return Fail(e, v);
    switch (t) {
      case od::json_type::array:
        return PushArray(v, depth + 1);
      case od::json_type::object:
        return PushObject(v, depth + 1);
      case od::json_type::string:
        return PushString(v);
      case od::json_type::number:
        return PushNumber(v);
      case od::json_type::boolean:
      case od::json_type::null: {
        std::string_view token;
        if (!Literal(v, t, token)) return false;
        new (scratch_.Next()) Value(token == "null" ? Value() : Value::Bool(token[0] == 't'));
        scratch_.Pushed();
        return true;
      }
    }
    return Fail(simdjson::TAPE_ERROR, v);
  }

  template <class V>
  bool PushArray(V& v, size_t depth) {
    if (!Within(depth)) return false;
    od::array arr;
    if (auto e = v.get_array().get(arr)) return Fail(e, v);
    const size_t start = scratch_.size();
    for (auto el : arr) {
      // Read in place: a copy of the fresh iterator would wait for the stores that made it.
      if (auto e = el.error()) return Fail(e, v);
      od::value&& ev = std::move(el).value_unsafe();
      if (!Push(ev, depth)) return false;
    }
    scratch_.Next();  // room for the array when it has no element
    detail::Nodes::PlaceArray(scratch_.at(start), scratch_.at(start), scratch_.size() - start);
    scratch_.Drop(start + 1);
    return true;
  }

  template <class V>
  bool PushObject(V& v, size_t depth) {
    if (!Within(depth)) return false;
    od::object obj;
    if (auto e = v.get_object().get(obj)) return Fail(e, v);
    const size_t start = scratch_.size();
    // Whether the keys so far ascend strictly, as those written by a tree writer do; the last
    // key and its first eight bytes as a big-endian number.
    bool sorted = true;
    std::string_view last_key;
    uint64_t last_prefix = 0;
    for (auto field : obj) {
      if (auto e = field.error()) return Fail(e, v);
      od::field&& f = std::move(field).value_unsafe();
      // A key without escapes is taken as it stands in the input (checked by simdjson's first
      // pass); one with escapes is unescaped.
      std::string_view key;
      const char* raw = f.key().raw();
      const char* stop = QuoteOrEscape(raw, input_end_);
      const bool plain = stop < input_end_ && *stop == '"';
      if (plain) {
        key = std::string_view(raw, static_cast<size_t>(stop - raw));
      } else if (auto e = f.unescaped_key().get(key)) {
        return Fail(e, v);
      }
      // Compared as read, not as just stored: a load spanning fresh stores waits for them.
      const uint64_t prefix = Prefix(key, plain);
      if (sorted && scratch_.size() > start) {
        sorted = last_prefix < prefix || (last_prefix == prefix && last_key < key);
      }
      last_key = key;
      last_prefix = prefix;
      detail::Nodes::PlaceString(scratch_.Next(), key, plain);
      scratch_.Pushed();
      if (!Push(f.value(), depth)) return false;
    }
    scratch_.Next();  // room for the object when it has no member
    detail::Nodes::PlaceObject(scratch_.at(start), scratch_.at(start),
                               (scratch_.size() - start) / 2, sorted, &orders_);
    scratch_.Drop(start + 1);
    return true;
  }

  template <class V>
  bool PushString(V& v) {
    if constexpr (std::is_same_v<V, od::value>) {
      // A text without escapes is taken as it stands in the input: simdjson's first pass has
      // checked its bytes and its end. It is still stepped over, or simdjson would skip what
      // follows it by brackets alone.
      std::string_view token = v.raw_json_token();
      const char* end = token.data() + token.size();
      const char* stop = QuoteOrEscape(token.data() + 1, end);
      if (stop < end && *stop == '"') {
        od::raw_json_string skipped;
        if (auto e = v.get_raw_json_string().get(skipped)) return Fail(e, v);
        const char* begin = token.data() + 1;
        detail::Nodes::PlaceString(
            scratch_.Next(), std::string_view(begin, static_cast<size_t>(stop - begin)), true);
        scratch_.Pushed();
        return true;
      }
    }
    std::string_view s;
    if (auto e = v.get_string().get(s)) return Fail(e, v);
    detail::Nodes::PlaceString(scratch_.Next(), s, false);
    scratch_.Pushed();
    return true;
  }

  template <class V>
  bool PushNumber(V& v) {
    std::string_view token;
    if (!Number(v, token)) return false;
    if (opt_.numbers_as_doubles) {
      auto d = ParseDouble(token);
      if (!d) return Fail(simdjson::NUMBER_ERROR, token.data());
      new (scratch_.Next()) Value(Value::Double(*d));
    } else {
      // The token lies in the padded input.
      detail::Nodes::PlaceNumberText(scratch_.Next(), token, true);
    }
    scratch_.Pushed();
    return true;
  }

  const ParseOptions& opt_;
  const char* input_end_;  // the end of the text in its padded copy
  Scratch scratch_;
  detail::KeyOrders orders_;
};

// Parse of `text` (its bytes, or a Padded of them).
template <class Text>
base::Result<Value> ParseWith(const Text& text, const ParseOptions& options) {
  Value root;
  auto s = ondemand::ReadOne(
      text, options.max_depth, true, [&](auto& v, const Padded& in) -> base::Status {
        detail::SlabScope slabs(2 * in.size());
        Builder b(options, in.data(), in.size());
        if (!b.Build(v, root, 0)) return std::unexpected(std::move(*b.error));
        return {};
      });
  if (!s) return std::unexpected(std::move(s.error()));
  return root;
}

}  // namespace

base::Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  return ParseWith(text, options);
}

base::Result<Value> ParseInPlace(const std::string& text, const ParseOptions& options) {
  static_assert(kReadAhead >= simdjson::SIMDJSON_PADDING);
  if (text.capacity() - text.size() < kReadAhead) return Parse(text, options);
  return ParseWith(Padded(Padded::InPlace{}, text, text.capacity()), options);
}

size_t FirstValueEnd(std::string_view text, bool at_end) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size()) return std::string_view::npos;
  char first = text[i];
  if (first == '{' || first == '[') {
    int depth = 0;
    bool in_string = false;
    for (size_t j = i; j < text.size(); ++j) {
      char c = text[j];
      if (in_string) {
        if (c == '\\') {
          ++j;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return j + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t j = i + 1;
  if (first == '"') {
    for (; j < text.size() && text[j] != '"'; ++j) {
      if (text[j] == '\\') ++j;
    }
    if (j >= text.size()) return std::string_view::npos;
    ++j;
  }
  while (j < text.size() && !IsSpace(text[j])) ++j;
  if (j == text.size() && !at_end) return std::string_view::npos;
  return j;
}

bool ValidValueThenMore(std::string_view text, bool at_end) {
  size_t end = FirstValueEnd(text, at_end);
  return end != std::string_view::npos &&
         text.find_first_not_of(" \t\n\r", end) != std::string_view::npos &&
         Parse(text.substr(0, end)).has_value();
}

namespace {

// Walks the top-level container of `text`, which Parse has turned into `parsed`, with `each`
// over the padded copy `in`; `each` returns false to report a failure.
template <class Each>
base::Status WalkTop(std::string_view text, const Value& parsed, bool object, Padded& in,
                     Each each) {
  if (object ? !parsed.IsObject() : !parsed.IsArray()) {
    return base::Fail(object ? kNotObject : kNotArray);
  }
  ondemand::OwnedParser own;
  auto parser_or = ParserFor(text.size(), ParseOptions{}.max_depth, own);
  if (!parser_or) return std::unexpected(parser_or.error());
  od::document doc;
  if ((**parser_or).iterate(in.data(), in.size(), in.capacity()).get(doc)) {
    return base::Fail(kRawFailed);
  }
  if (object) {
    od::object obj;
    if (doc.get_object().get(obj)) return base::Fail(kRawFailed);
    for (auto field : obj) {
      od::field f;
      std::string_view k, raw;
      if (std::move(field).get(f) || f.unescaped_key().get(k) || RawOf(f.value(), raw) ||
          !each(k, raw)) {
        return base::Fail(kRawFailed);
      }
    }
  } else {
    od::array arr;
    if (doc.get_array().get(arr)) return base::Fail(kRawFailed);
    for (auto element : arr) {
      od::value v;
      std::string_view raw;
      if (std::move(element).get(v) || RawOf(v, raw) || !each(std::string_view(), raw)) {
        return base::Fail(kRawFailed);
      }
    }
  }
  return {};
}

// `raw` (inside the padded copy `in`) as the same bytes of the caller's `text`.
std::string_view InText(std::string_view text, const Padded& in, std::string_view raw) {
  return text.substr(static_cast<size_t>(raw.data() - in.data()), raw.size());
}

}  // namespace

base::Result<std::vector<RawField>> RawMembers(std::string_view text) {
  auto tree = Parse(text);
  if (!tree) return std::unexpected(tree.error());
  return RawMembers(text, *tree);
}

base::Result<std::vector<RawField>> RawMembers(std::string_view text, const Value& parsed) {
  Padded in(text);
  std::vector<RawField> out;
  auto walked = WalkTop(text, parsed, true, in, [&](std::string_view key, std::string_view raw) {
    out.push_back(RawField{std::string(key), InText(text, in, raw)});
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

base::Result<std::vector<std::string_view>> RawElements(std::string_view text) {
  auto tree = Parse(text);
  if (!tree) return std::unexpected(tree.error());
  return RawElements(text, *tree);
}

base::Result<std::vector<std::string_view>> RawElements(std::string_view text,
                                                        const Value& parsed) {
  Padded in(text);
  std::vector<std::string_view> out;
  auto walked = WalkTop(text, parsed, false, in, [&](std::string_view, std::string_view raw) {
    out.push_back(InText(text, in, raw));
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

base::Result<std::string_view> RawMember(std::string_view text, std::string_view key) {
  auto tree = Parse(text);
  if (!tree) return std::unexpected(tree.error());
  return RawMember(text, *tree, key);
}

base::Result<std::string_view> RawMember(std::string_view text, const Value& parsed,
                                         std::string_view key) {
  if (parsed.IsObject() && !parsed.Find(key)) {
    return base::Fail("missing JSON member \"" + std::string(key) + "\"");
  }
  Padded in(text);
  std::string_view found;
  // A repeated key: the last one is the one the tree holds.
  auto walked = WalkTop(text, parsed, true, in, [&](std::string_view k, std::string_view raw) {
    if (k == key) found = InText(text, in, raw);
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return found;
}

}  // namespace json
