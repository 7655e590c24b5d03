#include "core/json/texts.h"

#include <simdjson.h>
#include <tmmintrin.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json/internal/bytes.h"
#include "core/json/internal/ondemand.h"
#include "core/json/walk.h"

namespace json {

namespace {

namespace od = simdjson::ondemand;
using detail::ShiftDown;
using ondemand::IsSpace;
using ondemand::Padded;
using ondemand::RawOf;
using ondemand::RawToken;
using ondemand::TrimTrailingSpace;

constexpr char kNotObject[] = "invalid JSON: not an object";

// The input of a reading: `text` where it lies when kReadAhead bytes past it are readable, else a
// padded copy (in the thread's own buffer when `reuse`, as for ondemand::Padded).
Padded Input(std::string_view text, bool in_place, bool reuse) {
  static_assert(kReadAhead >= simdjson::SIMDJSON_PADDING);
  if (in_place) return Padded(Padded::InPlace{}, text, text.size() + kReadAhead);
  return Padded(text, reuse);
}

// Shuffles that move the bytes of eight not marked in the index to the front, in their order.
struct PackTable {
  alignas(16) uint8_t at[256][8];
  constexpr PackTable() : at{} {
    for (unsigned marked = 0; marked < 256; ++marked) {
      unsigned n = 0;
      for (unsigned i = 0; i < 8; ++i) {
        if ((marked >> i & 1) == 0) at[marked][n++] = static_cast<uint8_t>(i);
      }
      while (n < 8) at[marked][n++] = 0x80;  // a zero byte
    }
  }
};
constexpr PackTable kPack;

// Stores the bytes of `v` not marked in `gone` one after the other at `out` (sixteen bytes are
// stored).
void Pack(uint8_t* out, __m128i v, unsigned gone) {
  const unsigned low = gone & 0xff, high = gone >> 8;
  const __m128i low_at = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.at[low]));
  const __m128i high_at = _mm_add_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.at[high])), _mm_set1_epi8(8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, low_at));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 - __builtin_popcount(low)),
                   _mm_shuffle_epi8(v, high_at));
}

// Unescapes the checked string whose text runs from `at` to its closing quote at `end` into
// `out`, which has room for the text and the padding; gives where the output ends, nullptr for
// an invalid escape. Sixteen bytes go at a time, and so do the escaped quotes and backslashes of
// a JSON document held in a string (one every few bytes): their backslashes are dropped from the
// block at once. From any other escape on, the parser's own unescaping finishes the text. `end`
// has padding past it, readable.
uint8_t* Unescape(const char* at, const char* end, uint8_t* out, od::parser& parser) {
  const __m128i backslash = _mm_set1_epi8('\\');
  for (;;) {
    const size_t left = static_cast<size_t>(end - at);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    size_t block = std::min<size_t>(left, 16);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    if (left < 16) mask &= (1u << left) - 1;
    if (mask != 0) {
      // The backslashes that begin an escape: each one the block starts with or that follows
      // none, in a run of them every other one.
      unsigned starts = mask;
      if ((mask & mask << 1) != 0) {
        starts = 0;
        for (unsigned rest = mask; rest != 0; rest &= ~(3u << __builtin_ctz(rest))) {
          starts |= 1u << __builtin_ctz(rest);
        }
      }
      // A backslash cannot escape the closing quote of a checked string.
      if (starts >> (block - 1) & 1) {
        if (block == left) return nullptr;
        // The escape ends in the next block, which starts at its backslash.
        starts &= ~(1u << 15);
        block = 15;
      }
      const __m128i simple = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, backslash)),
          _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
      if ((starts << 1 & ~static_cast<unsigned>(_mm_movemask_epi8(simple))) == 0) {
        Pack(out, v, starts);
        out += block - static_cast<size_t>(__builtin_popcount(starts));
        if (block == left) return out;
        at += block;
        continue;
      }
      // Another escape: one escape at a time below.
      block = std::min<size_t>(left, 16);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    // Bytes of the block from `from` on stand at `out`.
    size_t from = 0;
    while (mask != 0) {
      const auto k = static_cast<size_t>(__builtin_ctz(mask));
      out += k - from;
      // A backslash cannot escape the closing quote of a checked string.
      if (k + 1 >= left) return nullptr;
      if (k + 1 == 16) {
        // The escaped character lies in the next block, which starts at the backslash.
        from = k;
        break;
      }
      const char c = at[k + 1];
      if (c != '"' && c != '\\' && c != '/') {
        uint8_t* rest = out;
        od::raw_json_string tail(reinterpret_cast<const uint8_t*>(at + k));
        if (parser.unescape(tail, rest).error()) return nullptr;
        return rest;
      }
      *out++ = static_cast<uint8_t>(c);
      from = k + 2;
      mask &= ~(3u << k);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), ShiftDown(v, static_cast<int>(from)));
    }
    if (mask != 0) {
      at += from;
      continue;
    }
    out += block - from;
    if (left <= 16) return out;
    at += 16;
  }
}

// Reads the texts of one object.
class Texts : public ondemand::Reader {
 public:
  Texts(od::parser& parser, size_t max_depth, const char* base, size_t size)
      : Reader(max_depth, base, size), parser_(parser), max_depth_(max_depth) {}

  // The members of the object `v` in `out`, the keys whose last member is of another kind in
  // `others`.
  template <class V>
  bool Read(V& v, TextMap& out, std::set<std::string>& others) {
    if constexpr (std::is_same_v<V, od::document>) {
      return Stop(kNotObject);
    } else {
      od::object obj;
      if (auto e = v.get_object().get(obj)) return Fail(e, v);
      for (auto field : obj) {
        od::field f;
        if (auto e = std::move(field).get(f)) return Fail(e, v);
        std::string_view key;
        if (auto e = f.unescaped_key().get(key)) return Fail(e, v);
        std::string name(key);
        od::value& value = f.value();
        od::json_type t;
        if (auto e = value.type().get(t)) return Fail(e, value);
        // A repeated key: the last member counts, as in a tree.
        if (t == od::json_type::string) {
          std::string text;
          if (!Text(value, text)) return false;
          others.erase(name);
          out.insert_or_assign(std::move(name), std::move(text));
        } else if (t == od::json_type::null) {
          std::string_view token;
          if (!Literal(value, t, token)) return false;
          others.erase(name);
          out.insert_or_assign(std::move(name), std::nullopt);
        } else {
          if (!Check(value)) return false;
          out.erase(name);
          others.insert(std::move(name));
        }
      }
      return true;
    }
  }

 private:
  // The string `v`, unescaped once, straight into `text`.
  bool Text(od::value& v, std::string& text) {
    std::string_view token;
    if (auto e = RawToken(v, token)) return Fail(e, v);
    TrimTrailingSpace(token);
    od::raw_json_string raw;
    if (auto e = v.get_raw_json_string().get(raw)) return Fail(e, v);
    // The unescaped text is never longer than the escaped one; the unescaping may store up to
    // the padding past what it writes, and the room left past the text lets it be read in place
    // (ParseInPlace).
    bool ok = true;
    text.resize_and_overwrite(token.size() + kReadAhead, [&](char* p, size_t) {
      // Between the quotes of the token.
      uint8_t* end = Unescape(raw.raw(), token.data() + token.size() - 1,
                              reinterpret_cast<uint8_t*>(p), parser_);
      ok = end != nullptr;
      return ok ? static_cast<size_t>(end - reinterpret_cast<uint8_t*>(p)) : size_t{0};
    });
    return ok || Fail(simdjson::STRING_ERROR, token.data());
  }

  // Checks a value of another kind as Parse would read it.
  bool Check(od::value& v) {
    std::string_view raw;
    if (auto e = RawOf(v, raw)) return Fail(e, v);
    // One level below the object.
    auto checked = json::Check(raw, max_depth_ - 1);
    if (!checked) return Stop(checked.error().message);
    return true;
  }

  od::parser& parser_;
  size_t max_depth_;
};

// Steps over the members of one object, noting where each value lies; with `texts`, the objects
// of the members it names are read as texts in the same pass.
class Members : public ondemand::Reader {
 public:
  // What the reading of texts takes: which members, their depth, the unescaping parser and where
  // their texts go.
  struct TextsOf {
    const std::function<bool(std::string_view key)>& named;
    size_t max_depth;
    od::parser& unescaper;
    std::vector<TextsField>& out;
  };
  Members(const char* base, size_t size, const TextsOf* texts)
      : Reader(ParseOptions{}.max_depth, base, size), base_(base), size_(size), texts_(texts) {}

  // Each member of the object `v` in `out`, its bytes within `in`.
  template <class V>
  bool Read(V& v, const Padded& in, std::vector<RawField>& out) {
    if constexpr (std::is_same_v<V, od::document>) {
      return Stop(kNotObject);
    } else {
      od::object obj;
      if (auto e = v.get_object().get(obj)) return Fail(e, v);
      for (auto field : obj) {
        od::field f;
        if (auto e = std::move(field).get(f)) return Fail(e, v);
        // The member before ends where this key begins, less the comma and white space between.
        if (!out.empty()) End(f.key().raw() - 1, true, out.back());
        std::string_view key;
        if (auto e = f.unescaped_key().get(key)) return Fail(e, v);
        const char* begin = nullptr;
        if (auto e = f.value().current_location().get(begin)) return Fail(e, v);
        // Its bytes begin here; End finds where they end.
        out.push_back(RawField{std::string(key), std::string_view(begin, 0)});
        // Other values are not read: the object steps over them by their brackets.
        if (texts_ != nullptr && texts_->named(out.back().key)) {
          od::json_type t;
          if (auto e = f.value().type().get(t)) return Fail(e, f.value());
          if (t == od::json_type::object && !ReadTexts(f.value(), out.size() - 1)) return false;
        }
      }
      if (!out.empty()) {
        // The last member ends at the object's closing bracket, after which only white space
        // follows.
        const char* end = in.data() + in.size();
        while (end > out.back().raw.data() && end[-1] != '}') --end;
        End(end - 1, false, out.back());
      }
      return true;
    }
  }

 private:
  // Ends the bytes of `field`, which begin where its value does, at `end`, less the white space
  // before it and, with `comma`, the comma among that white space.
  static void End(const char* end, bool comma, RawField& field) {
    const char* begin = field.raw.data();
    while (end > begin && IsSpace(end[-1])) --end;
    if (comma && end > begin && end[-1] == ',') --end;
    while (end > begin && IsSpace(end[-1])) --end;
    field.raw = std::string_view(begin, static_cast<size_t>(end - begin));
  }
  // The texts of member `member`, whose value `v` is an object.
  bool ReadTexts(od::value& v, size_t member) {
    TextsField read{member, {}, std::nullopt};
    std::set<std::string> others;
    Texts t(texts_->unescaper, texts_->max_depth, base_, size_);
    if (!t.Read(v, read.texts, others)) {
      error = std::move(t.error);
      return false;
    }
    if (!others.empty()) read.other = *others.begin();
    texts_->out.push_back(std::move(read));
    return true;
  }

  const char* base_;
  size_t size_;
  const TextsOf* texts_;
};

// The parser that unescapes the texts of a reading of them to `max_depth`. Unescaping is the
// parser implementation's alone, whatever the parser reads: a parser of its own serves every
// reading of the thread.
base::Result<od::parser*> Unescaper(size_t max_depth) {
  if (max_depth == 0) return base::Fail("invalid JSON: nested deeper than 0 levels");
  thread_local od::parser parser;
  thread_local bool ready = parser.allocate(simdjson::SIMDJSON_PADDING, 2) == simdjson::SUCCESS;
  if (!ready) return base::Fail("invalid JSON: no parser");
  return &parser;
}

base::Result<std::vector<RawField>> MembersOf(std::string_view text, bool in_place,
                                              const Members::TextsOf* texts) {
  std::vector<RawField> out;
  // Texts read in the pass check their other values by readings of their own: this one then
  // keeps its own buffer and parser.
  Padded in = Input(text, in_place, texts == nullptr);
  auto s = ondemand::ReadOne(in, ParseOptions{}.max_depth, texts == nullptr,
                             [&](auto& v, const Padded& padded) -> base::Status {
                               Members m(padded.data(), padded.size(), texts);
                               if (!m.Read(v, padded, out)) return std::unexpected(*m.error);
                               return {};
                             });
  if (!s) return std::unexpected(std::move(s.error()));
  // The bytes of the caller's text.
  for (RawField& f : out) {
    f.raw = text.substr(static_cast<size_t>(f.raw.data() - in.data()), f.raw.size());
  }
  return out;
}

}  // namespace

base::Result<std::vector<RawField>> UncheckedMembers(std::string_view text, bool in_place) {
  return MembersOf(text, in_place, nullptr);
}

base::Result<std::vector<RawField>> UncheckedMembers(
    std::string_view text, bool in_place, const std::function<bool(std::string_view key)>& named,
    size_t max_depth, std::vector<TextsField>& texts) {
  texts.clear();
  auto unescaper = Unescaper(max_depth);
  if (!unescaper) return std::unexpected(std::move(unescaper.error()));
  const Members::TextsOf of{named, max_depth, **unescaper, texts};
  return MembersOf(text, in_place, &of);
}

base::Status ReadTexts(std::string_view text, bool in_place, TextMap& out,
                       std::optional<std::string>& other, size_t max_depth) {
  auto unescaper = Unescaper(max_depth);
  if (!unescaper) return std::unexpected(std::move(unescaper.error()));
  // Values of other kinds are checked by a reading of their own: this one keeps its own buffer
  // and parser.
  Padded in = Input(text, in_place, false);
  std::set<std::string> others;
  auto s =
      ondemand::ReadOne(in, max_depth, false, [&](auto& v, const Padded& padded) -> base::Status {
        Texts t(**unescaper, max_depth, padded.data(), padded.size());
        if (!t.Read(v, out, others)) return std::unexpected(*t.error);
        return {};
      });
  if (!s) return s;
  other.reset();
  if (!others.empty()) other = *others.begin();
  return {};
}

}  // namespace json
