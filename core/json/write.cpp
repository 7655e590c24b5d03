#include "core/json/write.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/base/base64.h"
#include "core/base/text.h"
#include "core/json/number.h"

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that never need escaping when HTML escaping is off / on.
struct PlainTable {
  bool plain[2][256];
  constexpr PlainTable() : plain{} {
    for (int html = 0; html < 2; ++html) {
      for (int c = 0; c < 256; ++c) {
        bool p = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
        if (html && (c == '<' || c == '>' || c == '&')) p = false;
        plain[html][c] = p;
      }
    }
  }
};
constexpr PlainTable kPlain;

// The first byte at or after `i` that may need escaping, found sixteen bytes at a time; bytes
// from 0x80 up count as such (the caller checks their UTF-8).
size_t SkipPlain(std::string_view s, size_t i, bool html) {
  const __m128i below = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                amp = _mm_set1_epi8('&');
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed compare: bytes from 0x80 up are negative, so "below 0x20" takes them too.
    __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(v, below),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (html) {
      stop = _mm_or_si128(
          stop, _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                             _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
    }
    if (int mask = _mm_movemask_epi8(stop)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return i;
}

// Takes the appends of Quote and keeps only their size.
struct Counter {
  size_t n = 0;
  void operator+=(char) { ++n; }
  void operator+=(std::string_view s) { n += s.size(); }
  void append(std::string_view, size_t, size_t len) { n += len; }
};

// Escapes `s` into `out`: a std::string, or a Counter that only adds up sizes.
template <class Out>
void Quote(Out& out, std::string_view s, const WriteOptions& opt) {
  const bool* plain = kPlain.plain[opt.escape_html ? 1 : 0];
  out += '"';
  size_t i = 0, run = 0, n = s.size();
  for (;;) {
    // Long plain runs go sixteen bytes at a time; short strings and tails byte by byte.
    if (n - i >= 16) i = SkipPlain(s, i, opt.escape_html);
    while (i < n && plain[static_cast<unsigned char>(s[i])]) ++i;
    if (i == n) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      base::Rune r = base::DecodeRune(s, i);
      if (r.len == 1) {  // invalid UTF-8
        out.append(s, run, i - run);
        out += "\\ufffd";
        run = ++i;
        continue;
      }
      // U+2028 and U+2029 end lines in JavaScript source.
      if ((r.cp == 0x2028 || r.cp == 0x2029) && opt.escape_line_separators) {
        out.append(s, run, i - run);
        out += r.cp == 0x2029 ? "\\u2029" : "\\u2028";
        run = i += 3;
        continue;
      }
      i += r.len;
      continue;
    }
    out.append(s, run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    run = ++i;
  }
  out.append(s, run, n - run);
  out += '"';
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, const WriteOptions& opt) {
  Quote(out, s, opt);
}

size_t QuotedSize(std::string_view s, const WriteOptions& opt) {
  Counter c;
  Quote(c, s, opt);
  return c.n;
}

void Writer::PutQuoted(std::string_view s) {
  if (out_) {
    Quote(*out_, s, opt_);
  } else {
    counted_ += QuotedSize(s, opt_);
  }
}

void Writer::Newline(size_t depth) {
  if (opt_.indent <= 0) return;
  Put('\n');
  const size_t spaces = depth * static_cast<size_t>(opt_.indent);
  if (out_) {
    out_->append(spaces, ' ');
  } else {
    counted_ += spaces;
  }
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back()) Put(',');
  stack_.back() = 1;
  Newline(stack_.size());
}

void Writer::Open(char c) {
  BeforeValue();
  Put(c);
  stack_.push_back(0);
}

void Writer::Close(char c) {
  assert(!stack_.empty() && !after_key_);
  bool had_members = stack_.back();
  stack_.pop_back();
  if (had_members) Newline(stack_.size());
  Put(c);
}

void Writer::BeginObject() { Open('{'); }
void Writer::EndObject() { Close('}'); }
void Writer::BeginArray() { Open('['); }
void Writer::EndArray() { Close(']'); }

void Writer::Key(std::string_view key) {
  assert(!stack_.empty() && !after_key_);
  if (stack_.back()) Put(',');
  stack_.back() = 1;
  Newline(stack_.size());
  PutQuoted(key);
  Put(':');
  if (opt_.indent > 0) Put(' ');
  after_key_ = true;
}

void Writer::Null() {
  BeforeValue();
  Put("null");
}

void Writer::Bool(bool b) {
  BeforeValue();
  Put(b ? "true" : "false");
}

void Writer::Int(int64_t i) {
  BeforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  Put(std::string_view(buf, static_cast<size_t>(end - buf)));
}

void Writer::Uint(uint64_t u) {
  BeforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u);
  Put(std::string_view(buf, static_cast<size_t>(end - buf)));
}

void Writer::Double(double d) {
  BeforeValue();
  if (!std::isfinite(d)) {
    if (!failed_) {
      failed_ = true;
      error_ = "json: unsupported value: " + std::string(std::isnan(d) ? "NaN" : "infinity");
    }
    Put("null");
    return;
  }
  if (out_) {
    AppendDouble(*out_, d);
  } else {
    counted_ += FormatDouble(d).size();
  }
}

void Writer::NumberText(std::string_view text) {
  BeforeValue();
  Put(text);
}

void Writer::String(std::string_view s) {
  BeforeValue();
  PutQuoted(s);
}

void Writer::Raw(std::string_view json) {
  BeforeValue();
  Put(json);
}

void Writer::Base64(std::string_view bytes) {
  BeforeValue();
  if (out_) {
    *out_ += '"';
    base::Base64EncodeAppend(bytes, *out_);
    *out_ += '"';
  } else {
    counted_ += 2 + (bytes.size() + 2) / 3 * 4;  // padded base64 never needs escaping
  }
}

void Writer::Tree(const Value& v) {
  switch (v.type()) {
    case Type::kNull:
      Null();
      return;
    case Type::kBool:
      Bool(v.AsBool());
      return;
    case Type::kNumber:
      switch (v.Form()) {
        case NumberForm::kInt:
          Int(v.AsInt());
          return;
        case NumberForm::kDouble:
          Double(v.AsDouble());
          return;
        case NumberForm::kText:
          NumberText(v.NumberTextView());
          return;
      }
      return;
    case Type::kString:
      String(v.Str());
      return;
    case Type::kArray:
      BeginArray();
      for (const Value& item : v.Arr()) Tree(item);
      EndArray();
      return;
    case Type::kObject:
      BeginObject();
      for (const Member& m : v.Obj()) {
        Key(m.Key());
        Tree(m.value);
      }
      EndObject();
      return;
  }
}

void Writer::ObjectWith(const Value& tree, std::span<const WrittenMember> records) {
  std::vector<const WrittenMember*> sorted;
  sorted.reserve(records.size());
  for (const WrittenMember& r : records) sorted.push_back(&r);
  std::ranges::sort(sorted, {}, &WrittenMember::key);
  std::span<const Member> members;
  if (tree.IsObject()) members = tree.Obj().members();
  BeginObject();
  auto next = sorted.begin();
  for (const Member& m : members) {
    for (; next != sorted.end() && (*next)->key <= m.Key(); ++next) {
      Key((*next)->key);
      (*next)->write(*this);
    }
    if (next != sorted.begin() && (*(next - 1))->key == m.Key()) continue;
    Key(m.Key());
    Tree(m.value);
  }
  for (; next != sorted.end(); ++next) {
    Key((*next)->key);
    (*next)->write(*this);
  }
  EndObject();
}

namespace {

TreeFault DoubleTree(Writer& w, const Value& v, int depth, int maxDepth) {
  if (depth > maxDepth) return TreeFault::kTooDeep;
  switch (v.type()) {
    case Type::kNull:
      w.Null();
      break;
    case Type::kBool:
      w.Bool(v.AsBool());
      break;
    case Type::kNumber: {
      std::optional<double> d = FiniteNumber(v);
      if (!d) return TreeFault::kNotFinite;
      w.Double(*d);
      break;
    }
    case Type::kString:
      w.String(v.Str());
      break;
    case Type::kArray:
      w.BeginArray();
      for (const Value& item : v.Arr()) {
        if (TreeFault f = DoubleTree(w, item, depth + 1, maxDepth); f != TreeFault::kNone) return f;
      }
      w.EndArray();
      break;
    case Type::kObject:
      w.BeginObject();
      for (const Member& m : v.Obj()) {
        w.Key(m.Key());
        if (TreeFault f = DoubleTree(w, m.value, depth + 1, maxDepth); f != TreeFault::kNone) {
          return f;
        }
      }
      w.EndObject();
      break;
  }
  return TreeFault::kNone;
}

}  // namespace

TreeFault WriteDoubleTree(Writer& w, const Value& v, int maxDepth) {
  return DoubleTree(w, v, 0, maxDepth);
}

base::Status Writer::Finish() {
  if (failed_) return base::Fail(error_);
  if (opt_.final_newline) Put('\n');
  return {};
}

base::Result<std::string> Write(const Value& v, const WriteOptions& options) {
  std::string out;
  Writer w(out, options);
  w.Tree(v);
  if (auto st = w.Finish(); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace json
