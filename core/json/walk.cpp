#include "core/json/walk.h"

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/json/internal/ondemand.h"
#include "core/json/parse.h"

namespace json {

namespace {

// The nesting the tape parser of Check allows (below the depth its walk accepts), and the texts
// it takes (its per-thread storage stays small).
constexpr size_t kTapeDepth = 256;
constexpr size_t kTapeLimit = 64 << 10;

namespace od = simdjson::ondemand;
using ondemand::Padded;
using ondemand::RawToken;
using ondemand::TrimTrailingSpace;

// Visits the tokens of one value at a time, recursing into containers.
class Walker : public ondemand::Reader {
 public:
  Walker(const TokenVisitor& visit, size_t max_depth, const char* base, size_t size)
      : Reader(max_depth, base, size), visit_(visit) {}

  template <class V>
  bool Value(V& v, size_t depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return Fail(e, v);
    switch (t) {
      case od::json_type::array:
        return Array(v, depth + 1);
      case od::json_type::object:
        return Object(v, depth + 1);
      case od::json_type::string: {
        // A string without escapes is its own text, read in place: the reading before the walk
        // has checked its bytes and its end. It is still stepped over, or simdjson would skip
        // what follows it by brackets alone, unchecked.
        std::string_view raw;
        if (auto e = RawToken(v, raw)) return Fail(e, v);
        TrimTrailingSpace(raw);
        if (raw.size() >= 2 && raw.back() == '"' && raw.find('\\') == std::string_view::npos) {
          od::raw_json_string skipped;
          if (auto e = v.get_raw_json_string().get(skipped)) return Fail(e, v);
          return Emit(TokenKind::kString, raw.substr(1, raw.size() - 2));
        }
        std::string_view s;
        if (auto e = v.get_string().get(s)) return Fail(e, v);
        return Emit(TokenKind::kString, s);
      }
      case od::json_type::number: {
        std::string_view token;
        return Number(v, token) && Emit(TokenKind::kNumber, token);
      }
      case od::json_type::boolean:
      case od::json_type::null: {
        std::string_view token;
        return Literal(v, t, token) &&
               Emit(token == "null" ? TokenKind::kNull : TokenKind::kBool, token);
      }
    }
    return Fail(simdjson::TAPE_ERROR, v);
  }

 private:
  template <class V>
  bool Array(V& v, size_t depth) {
    if (!Within(depth)) return false;
    od::array arr;
    if (auto e = v.get_array().get(arr)) return Fail(e, v);
    if (!Emit(TokenKind::kBeginArray, "[")) return false;
    for (auto el : arr) {
      if (auto e = el.error()) return Fail(e, v);
      if (!Value(el.value_unsafe(), depth)) return false;
    }
    return Emit(TokenKind::kEndArray, "]");
  }

  template <class V>
  bool Object(V& v, size_t depth) {
    if (!Within(depth)) return false;
    od::object obj;
    if (auto e = v.get_object().get(obj)) return Fail(e, v);
    if (!Emit(TokenKind::kBeginObject, "{")) return false;
    for (auto field : obj) {
      if (auto e = field.error()) return Fail(e, v);
      od::field& f = field.value_unsafe();
      std::string_view key;
      if (auto e = f.unescaped_key().get(key)) return Fail(e, v);
      if (!Emit(TokenKind::kKey, key)) return false;
      if (!Value(f.value(), depth)) return false;
    }
    return Emit(TokenKind::kEndObject, "}");
  }

  bool Emit(TokenKind kind, std::string_view text) {
    base::Status s = visit_(Token{kind, text});
    if (s) return true;
    error = std::move(s.error());
    return false;
  }

  const TokenVisitor& visit_;
};

}  // namespace

// `reuse`: the per-thread buffer and parser may serve, because the visitor reads no JSON itself.
template <class Text>
static base::Status WalkWith(const Text& text, const TokenVisitor& visit, size_t max_depth,
                             bool reuse) {
  return ondemand::ReadOne(text, max_depth, reuse, [&](auto& v, const Padded& in) -> base::Status {
    Walker w(visit, max_depth, in.data(), in.size());
    if (!w.Value(v, 0)) return std::unexpected(std::move(*w.error));
    return {};
  });
}

base::Status Walk(std::string_view text, const TokenVisitor& visit, size_t max_depth) {
  // The visitor may read JSON itself: this walk keeps its own buffer and parser.
  return WalkWith(text, visit, max_depth, false);
}

base::Status WalkInPlace(const std::string& text, const TokenVisitor& visit, size_t max_depth) {
  static_assert(kReadAhead >= simdjson::SIMDJSON_PADDING);
  if (text.capacity() - text.size() < kReadAhead) return Walk(text, visit, max_depth);
  return WalkWith(Padded(Padded::InPlace{}, text, text.capacity()), visit, max_depth, false);
}

base::Status UniqueMembers(std::string_view text) {
  // One entry per open container: the keys of an object, none for an array.
  std::vector<std::optional<std::unordered_set<std::string>>> open;
  return Walk(text, [&open](const Token& t) -> base::Status {
    switch (t.kind) {
      case TokenKind::kBeginObject:
        open.emplace_back(std::in_place);
        break;
      case TokenKind::kBeginArray:
        open.emplace_back();
        break;
      case TokenKind::kEndObject:
      case TokenKind::kEndArray:
        open.pop_back();
        break;
      case TokenKind::kKey:
        if (!open.back()->emplace(t.text).second) {
          return base::Fail(base::Code::kInvalid, kErrRepeatedKey + base::Quote(t.text));
        }
        break;
      default:
        break;
    }
    return {};
  });
}

// The type of a text simdjson's tape parser accepts, or nothing. That parser checks a whole small
// text about twice as fast as a walk; it accepts nothing a walk refuses (its numbers follow the
// same grammar, its nesting stops sooner), but refuses some texts a walk accepts (numbers beyond
// a double's range, deeper nesting), which the walk then settles.
static std::optional<Type> TapeCheck(std::string_view text) {
  if (text.size() > kTapeLimit) return std::nullopt;
  thread_local simdjson::dom::parser parser;
  if (parser.max_depth() != kTapeDepth &&
      parser.allocate(std::max(text.size(), parser.capacity()), kTapeDepth)) {
    return std::nullopt;
  }
  Padded in(text);
  simdjson::dom::element root;
  if (parser.parse(in.data(), in.size(), false).get(root)) return std::nullopt;
  switch (root.type()) {
    case simdjson::dom::element_type::OBJECT:
      return Type::kObject;
    case simdjson::dom::element_type::ARRAY:
      return Type::kArray;
    case simdjson::dom::element_type::STRING:
      return Type::kString;
    case simdjson::dom::element_type::BOOL:
      return Type::kBool;
    case simdjson::dom::element_type::NULL_VALUE:
      return Type::kNull;
    default:
      return Type::kNumber;
  }
}

base::Result<Type> Check(std::string_view text, size_t max_depth) {
  // The tape parser's nesting stops sooner than a shallower bound would.
  if (max_depth >= kTapeDepth) {
    if (auto type = TapeCheck(text)) return *type;
  }
  std::optional<Type> type;
  auto s = WalkWith(
      text,
      [&type](const Token& t) -> base::Status {
        if (type) return {};
        switch (t.kind) {
          case TokenKind::kBeginObject:
            type = Type::kObject;
            break;
          case TokenKind::kBeginArray:
            type = Type::kArray;
            break;
          case TokenKind::kString:
            type = Type::kString;
            break;
          case TokenKind::kNumber:
            type = Type::kNumber;
            break;
          case TokenKind::kBool:
            type = Type::kBool;
            break;
          default:
            type = Type::kNull;
            break;
        }
        return {};
      },
      max_depth, true);
  if (!s) return std::unexpected(std::move(s.error()));
  return *type;
}

}  // namespace json
