#include "core/json/parse.h"

#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/json/internal/ondemand.h"
#include "core/json/internal/slab.h"
#include "core/json/number.h"

namespace json {

namespace {

namespace od = simdjson::ondemand;
using ondemand::Padded;
using ondemand::ParserFor;
using ondemand::RawToken;
using ondemand::TrimTrailingSpace;

constexpr char kNotObject[] = "invalid JSON: not an object";
constexpr char kNotArray[] = "invalid JSON: not an array";
// Unreachable after a successful Parse of the same text, but never crash on it.
constexpr char kRawFailed[] = "invalid JSON: raw member unreadable";

// Builds the tree with an explicit scratch stack, so each container is allocated once at its
// final size.
class Builder : public ondemand::Reader {
 public:
  Builder(const ParseOptions& options, const char* base, size_t size)
      : Reader(options.max_depth, base, size), opt_(options) {}

  // Leaves the member `key` of a top-level object out of the tree, checked but not built; Left
  // then gives its exact bytes.
  void Leave(std::string_view key) {
    leave_ = true;
    leave_key_ = key;
  }
  // The bytes of the member left out, within the input that ends at `input_end`; empty when
  // there was none.
  std::string_view Left(const char* input_end) const {
    if (left_begin_ == nullptr) return {};
    const char* end = left_end_;
    if (end == nullptr) {
      // The last member: it ends at the closing bracket, after which only white space follows.
      end = input_end;
      while (end[-1] != '}') --end;
      --end;
    }
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (space(end[-1])) --end;
    // Before the next member's key: its separating comma, then the space before it.
    if (left_end_ != nullptr) {
      --end;
      while (space(end[-1])) --end;
    }
    return std::string_view(left_begin_, static_cast<size_t>(end - left_begin_));
  }

  template <class V>
  bool Build(V& v, Value& out, size_t depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return Fail(e, v);
    switch (t) {
      case od::json_type::array:
        return BuildArray(v, out, depth + 1);
      case od::json_type::object:
        return BuildObject(v, out, depth + 1);
      case od::json_type::string: {
        std::string_view s;
        if (auto e = v.get_string().get(s)) return Fail(e, v);
        out = Value::String(s);
        return true;
      }
      case od::json_type::number:
        return BuildNumber(v, out);
      case od::json_type::boolean:
      case od::json_type::null: {
        std::string_view token;
        if (!Literal(v, t, token)) return false;
        out = token == "null" ? Value() : Value::Bool(token[0] == 't');
        return true;
      }
    }
    return Fail(simdjson::TAPE_ERROR, v);
  }

 private:
  template <class V>
  bool BuildArray(V& v, Value& out, size_t depth) {
    if (!Within(depth)) return false;
    od::array arr;
    if (auto e = v.get_array().get(arr)) return Fail(e, v);
    size_t start = items_.size();
    for (auto el : arr) {
      od::value ev;
      if (auto e = el.get(ev)) return Fail(e, v);
      // Recursion grows items_: build into a local, then append.
      Value built;
      if (!Build(ev, built, depth)) return false;
      items_.push_back(std::move(built));
    }
    size_t n = items_.size() - start;
    out = Value::NewArray(n);
    for (size_t i = start; i < items_.size(); ++i) out.Arr().push_back(std::move(items_[i]));
    items_.resize(start);
    return true;
  }

  template <class V>
  bool BuildObject(V& v, Value& out, size_t depth) {
    if (!Within(depth)) return false;
    od::object obj;
    if (auto e = v.get_object().get(obj)) return Fail(e, v);
    size_t start = members_.size();
    const bool leaving = leave_ && depth == 1;
    for (auto field : obj) {
      od::field f;
      if (auto e = std::move(field).get(f)) return Fail(e, v);
      // A member left out ends where the next member's key begins.
      if (leaving && left_begin_ != nullptr && left_end_ == nullptr) left_end_ = f.key().raw() - 1;
      std::string_view key;
      if (auto e = f.unescaped_key().get(key)) return Fail(e, v);
      if (leaving && key == leave_key_) {
        const char* begin = nullptr;
        if (auto e = f.value().current_location().get(begin)) return Fail(e, v);
        if (!Skim(f.value(), depth)) return false;
        left_begin_ = begin;  // a repeated key: the last one counts, as in a tree
        left_end_ = nullptr;
        continue;
      }
      Value name = Value::String(key);
      Value built;
      if (!Build(f.value(), built, depth)) return false;
      members_.push_back(Member{std::move(name), std::move(built)});
    }
    size_t n = members_.size() - start;
    out = Value::NewObject(n);
    out.Obj().Assign(std::span<Member>(members_.data() + start, n));
    members_.resize(start);
    return true;
  }

  template <class V>
  bool BuildNumber(V& v, Value& out) {
    std::string_view token;
    if (!Number(v, token)) return false;
    if (opt_.numbers_as_doubles) {
      auto d = ParseDouble(token);
      if (!d) return Fail(simdjson::NUMBER_ERROR, token.data());
      out = Value::Double(*d);
    } else {
      out = Value::NumberText(token);
    }
    return true;
  }

  // Checks a value as Build reads it, building nothing.
  template <class V>
  bool Skim(V& v, size_t depth) {
    od::json_type t;
    if (auto e = v.type().get(t)) return Fail(e, v);
    switch (t) {
      case od::json_type::array: {
        if (!Within(depth + 1)) return false;
        od::array arr;
        if (auto e = v.get_array().get(arr)) return Fail(e, v);
        for (auto el : arr) {
          od::value ev;
          if (auto e = el.get(ev)) return Fail(e, v);
          if (!Skim(ev, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::object: {
        if (!Within(depth + 1)) return false;
        od::object obj;
        if (auto e = v.get_object().get(obj)) return Fail(e, v);
        for (auto field : obj) {
          od::field f;
          std::string_view key;
          if (auto e = std::move(field).get(f)) return Fail(e, v);
          if (auto e = f.unescaped_key().get(key)) return Fail(e, v);
          if (!Skim(f.value(), depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::string: {
        // A text without escapes needs no unescaping: the reading before has checked its bytes
        // and its end. It is still stepped over, or simdjson would skip what follows it by
        // brackets alone, unchecked.
        std::string_view raw, s;
        if (auto e = RawToken(v, raw)) return Fail(e, v);
        if (raw.find('\\') == std::string_view::npos) {
          od::raw_json_string skipped;
          if (auto e = v.get_raw_json_string().get(skipped)) return Fail(e, v);
          return true;
        }
        if (auto e = v.get_string().get(s)) return Fail(e, v);
        return true;
      }
      case od::json_type::number: {
        std::string_view token;
        return Number(v, token);
      }
      case od::json_type::boolean:
      case od::json_type::null: {
        std::string_view token;
        return Literal(v, t, token);
      }
    }
    return Fail(simdjson::TAPE_ERROR, v);
  }

  const ParseOptions& opt_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  bool leave_ = false;
  std::string_view leave_key_;
  const char* left_begin_ = nullptr;
  const char* left_end_ = nullptr;
};

// Parse, leaving out the top-level member `leave` when it is given (see ParseLeavingMember).
base::Result<Value> ParseWith(std::string_view text, const ParseOptions& options,
                              const std::string_view* leave, std::string_view* left) {
  Value root;
  auto s = ondemand::ReadOne(
      text, options.max_depth, true, [&](auto& v, const Padded& in) -> base::Status {
        detail::SlabScope slabs(2 * in.size());
        Builder b(options, in.data(), in.size());
        if (leave != nullptr) b.Leave(*leave);
        if (!b.Build(v, root, 0)) return std::unexpected(std::move(*b.error));
        if (std::string_view raw = b.Left(in.data() + in.size()); !raw.empty()) {
          *left = text.substr(static_cast<size_t>(raw.data() - in.data()), raw.size());
        }
        return {};
      });
  if (!s) return std::unexpected(std::move(s.error()));
  return root;
}

}  // namespace

base::Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  return ParseWith(text, options, nullptr, nullptr);
}

base::Result<Value> ParseLeavingMember(std::string_view text, std::string_view key,
                                       std::string_view& raw) {
  raw = {};
  return ParseWith(text, ParseOptions{}, &key, &raw);
}

size_t FirstValueEnd(std::string_view text, bool at_end) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  while (i < text.size() && space(text[i])) ++i;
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
  while (j < text.size() && !space(text[j])) ++j;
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

// The exact bytes of an on-demand value, without the white space after it.
simdjson::error_code RawOf(od::value v, std::string_view& raw) {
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
