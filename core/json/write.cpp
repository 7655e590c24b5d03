#include "core/json/write.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "core/base/base64.h"
#include "core/base/text.h"
#include "core/json/internal/bytes.h"
#include "core/json/internal/nodes.h"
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

// The letter of the two-byte escape of the ASCII byte `c` (n for a new line, say), or 0 when it
// goes as \u00xx.
constexpr char ShortEscape(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
      return static_cast<char>(c);
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    default:
      return 0;
  }
}

// Writes the escape of the ASCII byte `c`, one that needs escaping, at `p`; gives where it ends.
char* EscapeAscii(char* p, unsigned char c) {
  *p++ = '\\';
  if (const char letter = ShortEscape(c)) {
    *p++ = letter;
    return p;
  }
  std::memcpy(p, "u00", 3);
  p[3] = kHex[c >> 4];
  p[4] = kHex[c & 15];
  return p + 5;
}

// The bytes of `v` that may need escaping, as a mask: bytes from 0x80 up count as such (the
// caller checks their UTF-8).
int StopMask(__m128i v, bool html) {
  const __m128i below = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                amp = _mm_set1_epi8('&');
  // Signed compare: bytes from 0x80 up are negative, so "below 0x20" takes them too.
  __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, below),
                              _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  if (html) {
    stop = _mm_or_si128(stop,
                        _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
  }
  return _mm_movemask_epi8(stop);
}

// The first byte at or after `i` that may need escaping, found sixteen bytes at a time.
size_t SkipPlain(std::string_view s, size_t i, bool html) {
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (int mask = StopMask(v, html)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return i;
}

// The bytes of a string held in place (see detail::Nodes::InPlaceText) when none of its text
// needs escaping: the keys and short texts of most documents, judged in one step. nullptr for
// any other value.
[[gnu::always_inline]] inline const uint8_t* PlainInPlace(const Value& v, bool html) {
  const uint8_t* bytes = detail::Nodes::InPlaceText(v);
  if (bytes == nullptr) return nullptr;
  const int text = ((1 << bytes[1]) - 1) << 2;  // the text's bytes among the value's sixteen
  const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return (StopMask(all, html) & text) == 0 ? bytes : nullptr;
}

// What escaping adds to the sixteen ASCII bytes `v`: one byte for a two-byte escape, five for a
// \u00xx one. Without `controls`, the bytes are known to hold no control character (any bytes,
// then: those from 0x80 up add nothing).
[[gnu::always_inline]] inline size_t BlockExtra(__m128i v, bool html, bool controls = true) {
  const auto count = [](__m128i m) { return __builtin_popcount(_mm_movemask_epi8(m)); };
  const __m128i quotes =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  __m128i two = quotes, six = _mm_setzero_si128();
  if (controls) {
    two = _mm_or_si128(_mm_or_si128(quotes, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\b')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\f')))));
    six = _mm_andnot_si128(two, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  }
  if (html) {
    six = _mm_or_si128(six, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
  }
  return static_cast<size_t>(count(two) + 5 * count(six));
}

// What escaping adds to the character at `i` of `s` (as Quote escapes it); moves `i` past it.
size_t CharExtra(std::string_view s, size_t& i, const WriteOptions& opt) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    if (kPlain.plain[opt.escape_html ? 1 : 0][c]) return 0;
    return ShortEscape(c) != 0 ? 1 : 5;
  }
  const base::Rune r = base::DecodeRune(s, i);
  if (r.len == 1) {  // invalid UTF-8: \ufffd
    ++i;
    return 5;
  }
  i += r.len;
  return (r.cp == 0x2028 || r.cp == 0x2029) && opt.escape_line_separators ? 3 : 0;
}

// Escapes `s` into `out`.
void Quote(std::string& out, std::string_view s, const WriteOptions& opt) {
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
    char escape[6];
    out.append(escape, EscapeAscii(escape, c));
    run = ++i;
  }
  out.append(s, run, n - run);
  out += '"';
}

// The quotes and backslashes of `v`, as a mask.
int QuoteMask(__m128i v) {
  return _mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
}

// Bytes stored past the end of what is written: room that the output keeps after a tree for the
// sixteen-byte stores of the writing.
constexpr size_t kSlack = 16;

// The escaped text of `s`, without its quotes, into memory with room for it and kSlack bytes
// more: plain bytes go sixteen at a time, those after the first one that needs escaping being
// written over afterwards.
char* EscapeTo(char* p, std::string_view s, const WriteOptions& opt) {
  const bool* plain = kPlain.plain[opt.escape_html ? 1 : 0];
  const char* at = s.data();
  const char* const end = at + s.size();
  for (;;) {
    if (end - at >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      const int mask = StopMask(v, opt.escape_html);
      if (mask == 0) {
        at += 16;
        p += 16;
        continue;
      }
      if (mask == QuoteMask(v)) {
        // Only quotes and backslashes, as in a JSON text held in a string: a backslash goes
        // before each, the block's bytes following from it on.
        int from = 0;
        for (int rest = mask; rest != 0; rest &= rest - 1) {
          const int k = __builtin_ctz(static_cast<unsigned>(rest));
          p += k - from;
          *p++ = '\\';
          from = k;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(p), detail::ShiftDown(v, from));
        }
        p += 16 - from;
        at += 16;
        continue;
      }
      const int plain_run = __builtin_ctz(static_cast<unsigned>(mask));
      at += plain_run;
      p += plain_run;
    } else {
      while (at < end && plain[static_cast<unsigned char>(*at)]) *p++ = *at++;
      if (at == end) break;
    }
    // One character that may need escaping.
    const auto c = static_cast<unsigned char>(*at);
    if (c >= 0x80) {
      const base::Rune r = base::DecodeRune(s, static_cast<size_t>(at - s.data()));
      if (r.len == 1) {  // invalid UTF-8
        std::memcpy(p, "\\ufffd", 6);
        p += 6;
        ++at;
      } else if ((r.cp == 0x2028 || r.cp == 0x2029) && opt.escape_line_separators) {
        // U+2028 and U+2029 end lines in JavaScript source.
        std::memcpy(p, r.cp == 0x2029 ? "\\u2029" : "\\u2028", 6);
        p += 6;
        at += 3;
      } else {
        for (size_t k = 0; k < r.len; ++k) *p++ = *at++;
      }
      continue;
    }
    p = EscapeAscii(p, c);
    ++at;
  }
  return p;
}

// Quote into memory with room for the quoted text and kSlack bytes more.
char* QuoteTo(char* p, std::string_view s, const WriteOptions& opt) {
  *p++ = '"';
  p = EscapeTo(p, s, opt);
  *p++ = '"';
  return p;
}

// Where the piece of `s` from `at` that takes about `piece` bytes ends: never before a
// continuation byte, so that each character, valid or not, is escaped as in the whole text.
size_t PieceEnd(std::string_view s, size_t at, size_t piece) {
  size_t end = std::min(s.size(), at + std::max<size_t>(piece, 1));
  while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) ++end;
  return end;
}

// The error of a writer that met the non-finite double `d`.
std::string NonFinite(double d) {
  return "json: unsupported value: " + std::string(std::isnan(d) ? "NaN" : "infinity");
}

// QuotedSize of the string `v`.
[[gnu::always_inline]] inline size_t TextSize(const Value& v, const WriteOptions& opt) {
  if (const uint8_t* bytes = PlainInPlace(v, opt.escape_html)) return bytes[1] + 2;
  return QuotedSize(v.Str(), opt);
}

// Room left after a tree when the output grows for it: what commonly follows (closing brackets,
// a final newline) then fits without growing it again.
constexpr size_t kTail = 64;

// The bytes of trees written by Writer::Tree with the options `opt`. Exact, but for finite
// doubles when `exact_doubles` is false: those count as their longest text. `error` gets the
// error of the first non-finite double, if it is empty.
class TreeSize {
 public:
  TreeSize(const WriteOptions& opt, bool exact_doubles, std::string& error)
      : opt_(opt),
        indent_(opt.indent > 0 ? static_cast<size_t>(opt.indent) : 0),
        exact_doubles_(exact_doubles),
        error_(error) {}

  // The bytes of `v` inside `depth` open containers. Inlined into the loops over elements and
  // members: most values are scalars, sized without a call.
  [[gnu::always_inline]] size_t Of(const Value& v, size_t depth) {
    switch (v.type()) {
      case Type::kNull:
        return 4;
      case Type::kBool:
        return v.AsBool() ? 4 : 5;
      case Type::kNumber:
        return Number(v);
      case Type::kString:
        return TextSize(v, opt_);
      case Type::kArray:
      case Type::kObject:
        return Container(v, depth);
    }
    return 0;
  }

 private:
  size_t Number(const Value& v) {
    switch (v.Form()) {
      case NumberForm::kInt: {
        char buf[24];
        return static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v.AsInt()).ptr - buf);
      }
      case NumberForm::kDouble:
        if (!std::isfinite(v.AsDouble())) {
          if (error_.empty()) error_ = NonFinite(v.AsDouble());
          return 4;  // "null"
        }
        if (exact_doubles_) {
          char buf[kMaxDoubleText];
          return static_cast<size_t>(FormatDoubleTo(buf, v.AsDouble()) - buf);
        }
        return kMaxDoubleText;
      case NumberForm::kText:
        return v.NumberTextView().size();
    }
    return 0;
  }
  size_t Container(const Value& v, size_t depth) {
    if (v.IsArray()) {
      const Array& a = v.Arr();
      if (a.empty()) return 2;
      // Brackets, commas, a new line before each element and before the closing bracket.
      size_t n = 2 + (a.size() - 1) + a.size() * Newline(depth + 1) + Newline(depth);
      for (const Value& item : a) n += Of(item, depth + 1);
      return n;
    }
    const Object& o = v.Obj();
    if (o.empty()) return 2;
    // The same, with a colon (and a space when indenting) after each key.
    size_t n = 2 + (o.size() - 1) + o.size() * (Newline(depth + 1) + 1 + (indent_ > 0 ? 1 : 0)) +
               Newline(depth);
    for (const Member& m : o) n += TextSize(m.key, opt_) + Of(m.value, depth + 1);
    return n;
  }
  // A new line and the spaces of `depth` levels.
  size_t Newline(size_t depth) const { return indent_ > 0 ? 1 + depth * indent_ : 0; }

  const WriteOptions& opt_;
  size_t indent_;
  bool exact_doubles_;
  std::string& error_;
};

// Output with at least this much room left gets a tree written without measuring it first.
constexpr size_t kRoomWithin = 64 << 10;
// Strings up to this size are given the room of their longest escaping (six bytes a byte) when
// written without measuring; longer ones go a piece of this size at a time.
constexpr size_t kBoundedText = 4096;

// Writes trees as Writer::Tree does: each step takes where to write and gives where it ended.
// Unchecked, into memory of at least TreeSize bytes, without a check of room per byte; a
// non-finite double goes out as null (TreeSize reports it). Checked, into a string whose whole
// size is room, grown when a step would run past it, without measuring the tree first; a
// non-finite double goes out as null and is reported to `error`.
template <bool kChecked>
class TreeOut {
 public:
  explicit TreeOut(const WriteOptions& opt) requires(!kChecked)
      : opt_(opt), indent_(opt.indent > 0 ? static_cast<size_t>(opt.indent) : 0) {}
  TreeOut(const WriteOptions& opt, std::string& out, std::string& error) requires(kChecked)
      : opt_(opt),
        indent_(opt.indent > 0 ? static_cast<size_t>(opt.indent) : 0),
        out_(&out),
        limit_(out.data() + out.size()),
        error_(&error) {}

  // Writes `v` inside `depth` open containers at `p`; gives where it ended. Inlined into the
  // loops over elements and members: most values are scalars, written without a call.
  [[gnu::always_inline]] char* Tree(char* p, const Value& v, size_t depth) {
    switch (v.type()) {
      case Type::kNull:
        return Put(Room(p, 4), "null");
      case Type::kBool:
        return Put(Room(p, 5), v.AsBool() ? std::string_view("true") : std::string_view("false"));
      case Type::kNumber:
        return Number(p, v);
      case Type::kString:
        return Text(p, v);
      case Type::kArray:
      case Type::kObject:
        return Container(p, v, depth);
    }
    return p;
  }

 private:
  // Room for `n` bytes at `p` and kSlack more: `p` itself, or where it moved when the output
  // grew. Unchecked, the room is there.
  [[gnu::always_inline]] char* Room(char* p, size_t n) {
    if constexpr (kChecked) {
      if (static_cast<size_t>(limit_ - p) < n + kSlack) return Grow(p, n);
    }
    return p;
  }
  [[gnu::noinline]] char* Grow(char* p, size_t n) {
    const size_t at = static_cast<size_t>(p - out_->data());
    const size_t room = std::max(2 * out_->size(), at + n + kSlack + kTail);
    out_->resize_and_overwrite(room, [](char*, size_t all) { return all; });
    limit_ = out_->data() + out_->size();
    return out_->data() + at;
  }
  static char* Put(char* p, std::string_view s) {
    detail::CopyBytes(p, s.data(), s.size());
    return p + s.size();
  }
  // The bytes before an element or member: a comma, then a new line and its indent.
  char* Separate(char* p, bool first, size_t depth) {
    p = Room(p, 1 + NewlineSize(depth));
    if (!first) *p++ = ',';
    return Newline(p, depth);
  }
  char* Container(char* p, const Value& v, size_t depth) {
    if (v.IsArray()) {
      const Array& a = v.Arr();
      p = Room(p, 1);
      *p++ = '[';
      for (size_t i = 0; i < a.size(); ++i) {
        p = Separate(p, i == 0, depth + 1);
        p = Tree(p, a[i], depth + 1);
      }
      p = Room(p, NewlineSize(depth) + 1);
      if (!a.empty()) p = Newline(p, depth);
      *p++ = ']';
      return p;
    }
    const Object& o = v.Obj();
    p = Room(p, 1);
    *p++ = '{';
    bool first = true;
    for (const Member& m : o) {
      p = Separate(p, first, depth + 1);
      first = false;
      p = Text(p, m.key);
      p = Room(p, 2);
      *p++ = ':';
      if (indent_ > 0) *p++ = ' ';
      p = Tree(p, m.value, depth + 1);
    }
    p = Room(p, NewlineSize(depth) + 1);
    if (!o.empty()) p = Newline(p, depth);
    *p++ = '}';
    return p;
  }
  char* Number(char* p, const Value& v) {
    switch (v.Form()) {
      case NumberForm::kInt:
        // At most twenty characters.
        p = Room(p, 20);
        return std::to_chars(p, p + 20, v.AsInt()).ptr;
      case NumberForm::kDouble: {
        const double d = v.AsDouble();
        if (!std::isfinite(d)) {
          if constexpr (kChecked) {
            if (error_->empty()) *error_ = NonFinite(d);
          }
          return Put(Room(p, 4), "null");
        }
        // Formatted where it goes: nothing is allocated while the output is being written.
        return FormatDoubleTo(Room(p, kMaxDoubleText), d);
      }
      case NumberForm::kText: {
        const std::string_view text = v.NumberTextView();
        return Put(Room(p, text.size()), text);
      }
    }
    return p;
  }
  // The string `v`, quoted and escaped.
  char* Text(char* p, const Value& v) {
    if (const uint8_t* bytes = PlainInPlace(v, opt_.escape_html)) {
      // The value's sixteen bytes shifted to its text, stored at once.
      p = Room(p, 16);
      *p++ = '"';
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_srli_si128(text, 2));
      p += bytes[1];
      *p++ = '"';
      return p;
    }
    const std::string_view s = v.Str();
    if constexpr (kChecked) {
      if (s.size() > kBoundedText) {
        // Escaped a piece at a time, each given the room of its longest escaping: a long text
        // is not measured first.
        p = Room(p, 1);
        *p++ = '"';
        for (size_t at = 0, end; at < s.size(); at = end) {
          end = PieceEnd(s, at, kBoundedText);
          p = Room(p, 6 * (end - at) + 1);
          p = EscapeTo(p, s.substr(at, end - at), opt_);
        }
        *p++ = '"';
        return p;
      }
      p = Room(p, 6 * s.size() + 2);
    }
    return QuoteTo(p, s, opt_);
  }
  size_t NewlineSize(size_t depth) const { return indent_ > 0 ? 1 + depth * indent_ : 0; }
  char* Newline(char* p, size_t depth) {
    if (indent_ == 0) return p;
    *p++ = '\n';
    std::memset(p, ' ', depth * indent_);
    return p + depth * indent_;
  }

  const WriteOptions& opt_;
  size_t indent_;
  std::string* out_ = nullptr;
  const char* limit_ = nullptr;
  std::string* error_ = nullptr;
};

}  // namespace

// Strings from this size on are measured first and quoted straight into output grown once:
// appending escape by escape costs far more in a long text full of them (a JSON document carried
// as a string).
constexpr size_t kSizedQuote = 64;

// Quote of a long `s`, sized once.
void QuoteSized(std::string& out, std::string_view s, const WriteOptions& opt) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + QuotedSize(s, opt) + kSlack, [&](char* p, size_t) {
    return static_cast<size_t>(QuoteTo(p + old, s, opt) - p);
  });
}

void AppendQuoted(std::string& out, std::string_view s, const WriteOptions& opt) {
  if (s.size() >= kSizedQuote) return QuoteSized(out, s, opt);
  Quote(out, s, opt);
}

base::Status QuotedInPieces(std::string_view s, const WriteOptions& options, size_t piece,
                            const std::function<base::Status(std::string_view)>& emit) {
  std::string quoted;
  size_t at = 0;
  do {
    const size_t end = PieceEnd(s, at, piece);
    quoted.clear();
    AppendQuoted(quoted, s.substr(at, end - at), options);
    std::string_view out = quoted;
    // The quotes of the whole: the opening one before the first piece, the closing after the last.
    if (at > 0) out.remove_prefix(1);
    if (end < s.size()) out.remove_suffix(1);
    if (auto st = emit(out); !st) return st;
    at = end;
  } while (at < s.size());
  return {};
}

size_t QuotedSize(std::string_view s, const WriteOptions& opt) {
  // Sixteen bytes at a time while they are ASCII, however many need escaping (a JSON text held
  // in a string has a quote every few bytes); character by character through the others.
  const size_t n = s.size();
  size_t extra = 0, i = 0;
  for (;;) {
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (_mm_movemask_epi8(v) != 0) break;
      extra += BlockExtra(v, opt.escape_html);
    }
    const size_t stop = std::min(n, i + 16);
    while (i < stop) extra += CharExtra(s, i, opt);
    if (i >= n) return n + 2 + extra;
  }
}

size_t WrittenQuotedSize(std::string_view written, const WriteOptions& opt) {
  size_t extra = 0, i = 0;
  for (; i + 16 <= written.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(written.data() + i));
    extra += BlockExtra(v, opt.escape_html, false);
  }
  // The tail may begin inside a character: its bytes from 0x80 up are left alone.
  while (i < written.size()) {
    if (static_cast<unsigned char>(written[i]) >= 0x80) {
      ++i;
    } else {
      extra += CharExtra(written, i, opt);
    }
  }
  return written.size() + 2 + extra;
}

void Writer::PutQuoted(std::string_view s) {
  if (out_) {
    AppendQuoted(*out_, s, opt_);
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
      error_ = NonFinite(d);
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
  BeforeValue();
  const size_t depth = stack_.size();
  std::string error;
  if (out_ == nullptr) {
    counted_ += TreeSize(opt_, true, error).Of(v, depth);
  } else if (out_->capacity() - out_->size() >= kRoomWithin) {
    // Output that has room already is written into without measuring the tree first, and
    // grows only when the tree needs more.
    const size_t old = out_->size();
    out_->resize_and_overwrite(out_->capacity(), [](char*, size_t all) { return all; });
    TreeOut<true> tree(opt_, *out_, error);
    const char* end = tree.Tree(out_->data() + old, v, depth);
    out_->resize(static_cast<size_t>(end - out_->data()));
  } else {
    // The output grows once for the whole tree, with room for what commonly follows it.
    const size_t old = out_->size();
    const size_t room = old + TreeSize(opt_, false, error).Of(v, depth) + kSlack;
    if (room > out_->capacity()) out_->reserve(room + kTail);
    out_->resize_and_overwrite(room, [&](char* p, size_t) {
      return static_cast<size_t>(TreeOut<false>(opt_).Tree(p + old, v, depth) - p);
    });
  }
  if (!error.empty() && !failed_) {
    failed_ = true;
    error_ = std::move(error);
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

base::Result<std::string> Write(const Value& v, const WriteOptions& options, size_t room) {
  std::string out;
  out.reserve(std::max(room, kRoomWithin));
  Writer w(out, options);
  w.Tree(v);
  if (auto st = w.Finish(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

base::Result<std::string> Write(const Value& v, const WriteOptions& options) {
  // One allocation: the size is known before writing, doubles aside (at most their longest),
  // with kSlack bytes for the stores of the writing.
  std::string error;
  const size_t room =
      TreeSize(options, false, error).Of(v, 0) + (options.final_newline ? 1 : 0) + kSlack;
  if (!error.empty()) return base::Fail(error);
  std::string out;
  out.resize_and_overwrite(room, [&](char* p, size_t) {
    char* end = TreeOut<false>(options).Tree(p, v, 0);
    if (options.final_newline) *end++ = '\n';
    return static_cast<size_t>(end - p);
  });
  return out;
}

}  // namespace json
