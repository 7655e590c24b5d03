#include "core/json/walk.h"

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json/number.h"
#include "core/json/ondemand.h"
#include "core/json/parse.h"

namespace json {

namespace {

namespace od = simdjson::ondemand;
using ondemand::Describe;
using ondemand::Padded;
using ondemand::ParserFor;
using ondemand::RawToken;
using ondemand::TrimTrailingSpace;

// Visits the tokens of one value at a time, recursing into containers.
class Walker {
 public:
  Walker(const TokenVisitor& visit, size_t max_depth, const char* base, size_t size)
      : visit_(visit), max_depth_(max_depth), base_(base), end_(base + size) {}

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
        std::string_view s;
        if (auto e = v.get_string().get(s)) return Fail(e, v);
        return Emit(TokenKind::kString, s);
      }
      case od::json_type::number: {
        std::string_view token;
        if (auto e = RawToken(v, token)) return Fail(e, v);
        TrimTrailingSpace(token);
        if (!IsNumberText(token)) return Fail(simdjson::NUMBER_ERROR, token.data());
        return Emit(TokenKind::kNumber, token);
      }
      case od::json_type::boolean:
      case od::json_type::null: {
        std::string_view token;
        if (auto e = RawToken(v, token)) return Fail(e, v);
        TrimTrailingSpace(token);
        if (token == "null") return Emit(TokenKind::kNull, token);
        if (token == "true" || token == "false") return Emit(TokenKind::kBool, token);
        return Fail(t == od::json_type::null ? simdjson::N_ATOM_ERROR : simdjson::T_ATOM_ERROR, v);
      }
    }
    return Fail(simdjson::TAPE_ERROR, v);
  }

  std::optional<base::Error> error;

 private:
  template <class V>
  bool Array(V& v, size_t depth) {
    if (depth > max_depth_) return TooDeep();
    od::array arr;
    if (auto e = v.get_array().get(arr)) return Fail(e, v);
    if (!Emit(TokenKind::kBeginArray, "[")) return false;
    for (auto el : arr) {
      od::value ev;
      if (auto e = el.get(ev)) return Fail(e, v);
      if (!Value(ev, depth)) return false;
    }
    return Emit(TokenKind::kEndArray, "]");
  }

  template <class V>
  bool Object(V& v, size_t depth) {
    if (depth > max_depth_) return TooDeep();
    od::object obj;
    if (auto e = v.get_object().get(obj)) return Fail(e, v);
    if (!Emit(TokenKind::kBeginObject, "{")) return false;
    for (auto field : obj) {
      od::field f;
      if (auto e = std::move(field).get(f)) return Fail(e, v);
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

  template <class V>
  bool Fail(simdjson::error_code code, V& v) {
    return Fail(code, ondemand::LocationOf(v));
  }
  bool Fail(simdjson::error_code code, const char* at) {
    error = base::Error{ondemand::ErrorAt(code, at, base_, end_), 0, {}};
    return false;
  }
  bool TooDeep() {
    error = base::Error{ondemand::TooDeepMessage(max_depth_), 0, {}};
    return false;
  }

  const TokenVisitor& visit_;
  size_t max_depth_;
  const char* base_;
  const char* end_;
};

}  // namespace

// `reuse`: the per-thread buffer and parser may serve, because the visitor reads no JSON itself.
static base::Status WalkWith(std::string_view text, const TokenVisitor& visit, size_t max_depth,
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

base::Result<Type> Check(std::string_view text) {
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
      ParseOptions{}.max_depth, true);
  if (!s) return std::unexpected(std::move(s.error()));
  return *type;
}

}  // namespace json
