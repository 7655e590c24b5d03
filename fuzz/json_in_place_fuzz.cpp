// JSON text read where it lies and trees written into room made beforehand, against the plain
// readers and writers. Whatever the room past a text holds, ParseInPlace, WalkInPlace and the
// in-place readings of members and texts answer as the copying readers do, errors included, and
// so does each text of an object of texts read in place over what its unescaping left past it.
// A tree writes the same bytes every way: measured, into reserved room, inside a record with and
// without room, and value by value through the writer's own calls, and a non-finite double fails
// each of them alike; strings quote as the writer documents, whole or in pieces. Each tree is
// also written with its first strings repeated past the size from which a writer into room
// quotes a text in pieces, and cut between copies so that they hold invalid UTF-8 (which no
// reader gives): short inputs reach the cuts between pieces. Which fill of the room and which
// writer options an input takes beyond the fixed ones is drawn from a hash of its bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/texts.h"
#include "core/json/value.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "fuzz/support/check.h"
#include "fuzz/support/json_mutator.h"

VO_FUZZ_JSON_MUTATOR("a", "document", "metadata", "k")

using fuzzsupport::Require;

namespace {

// Texts longer than this are quoted a piece at a time by a writer into reserved room.
constexpr size_t kPiecedText = 4096;
// Output with this much room left is written into without measuring the tree first.
constexpr size_t kRoomWithin = 64 << 10;
// How many strings of a tree are repeated past kPiecedText: two, full of escapes, outgrow the
// room of a record.
constexpr size_t kLengthened = 2;
// How far a lengthened string runs past kPiecedText: a second piece, and short.
constexpr size_t kPastPieced = 40;
// Texts of an object of texts read again in place, at most.
constexpr size_t kTextsReread = 8;

// What lies past the end of a text read in place: bytes that would continue or close what ends
// there, were they read as part of it.
constexpr std::array kFills = {'"', '\\', '1', 'e', '\0', ' ', '}', '\x80'};

// Aborts naming `what` when `a` and `b` differ, after showing where.
void Same(std::string_view a, std::string_view b, const char* what) {
  if (a == b) return;
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::fprintf(stderr, "%s: %zu and %zu bytes, first difference at %zu\n", what, a.size(), b.size(),
               at);
  Require(false, what);
}

template <class T>
void SameOutcome(const base::Result<T>& a, const base::Result<T>& b, const char* what) {
  Require(a.has_value() == b.has_value(), what);
  if (!a) Same(a.error().message, b.error().message, what);
}

// `text` in a string whose capacity holds it and `room` bytes more, those past its end (after the
// terminating zero of the string) set to `fill`.
std::string Roomy(std::string_view text, size_t room, char fill) {
  std::string s;
  s.reserve(text.size() + room);
  s.assign(text);
  s.append(s.capacity() - s.size(), fill);
  s.resize(text.size());
  return s;
}

// The tokens of a walk as "kind:text", and how it ended.
struct Walked {
  std::vector<std::string> tokens;
  base::Status status;
  bool operator==(const Walked& o) const {
    return tokens == o.tokens && status.has_value() == o.status.has_value() &&
           (status || status.error().message == o.status.error().message);
  }
};

// Walk of `text`, or WalkInPlace of `roomy` (the same text with room past its end).
Walked WalkOf(std::string_view text, const std::string* roomy) {
  Walked out;
  const json::TokenVisitor visit = [&](const json::Token& t) -> base::Status {
    out.tokens.push_back(std::to_string(static_cast<int>(t.kind)) + ":" + std::string(t.text));
    return {};
  };
  out.status = roomy ? json::WalkInPlace(*roomy, visit) : json::Walk(text, visit);
  return out;
}

// Members as their keys and the offsets of their bytes in the text read, so that two readings of
// one text in different places compare; the error when the reading failed.
struct Places {
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> members;
  std::string error;
  bool operator==(const Places&) const = default;
};
Places PlacesOf(const base::Result<std::vector<json::RawField>>& members, const char* base) {
  Places out;
  if (!members) {
    out.error = members.error().message;
    return out;
  }
  for (const json::RawField& f : *members) {
    out.members.push_back({f.key, {static_cast<size_t>(f.raw.data() - base), f.raw.size()}});
  }
  return out;
}

bool SameTexts(const std::vector<json::TextsField>& a, const std::vector<json::TextsField>& b) {
  return std::ranges::equal(a, b, [](const json::TextsField& x, const json::TextsField& y) {
    return x.member == y.member && x.texts == y.texts && x.other == y.other;
  });
}

// Which members UncheckedMembers also reads as texts.
bool Named(std::string_view key) { return key.size() % 2 == 0; }

// What the readers of `text` find, by the same readings whether copied or in place.
struct Readings {
  base::Result<json::Value> tree, shallow, doubles;
  Walked walked;
  Places members, members_with_texts;
  std::vector<json::TextsField> member_texts;
  base::Status texts_status;
  json::TextMap texts;
  std::optional<std::string> other;
};

constexpr json::ParseOptions kShallow{.max_depth = 3};
constexpr json::ParseOptions kDoubles{.numbers_as_doubles = true};

// Which readings of a text are made: the tree only, or every reading and the trees by options
// other than the default as well.
enum class Readers { kTree, kAll };

// The readings of `text`, copied when `roomy` is null, else where `roomy` holds it, with its room.
Readings Read(std::string_view text, const std::string* roomy, Readers readers) {
  Readings r;
  const std::string_view view = roomy ? std::string_view(*roomy) : text;
  r.tree = roomy ? json::ParseInPlace(*roomy) : json::Parse(text);
  if (readers == Readers::kTree) return r;
  r.shallow = roomy ? json::ParseInPlace(*roomy, kShallow) : json::Parse(text, kShallow);
  r.doubles = roomy ? json::ParseInPlace(*roomy, kDoubles) : json::Parse(text, kDoubles);
  r.walked = WalkOf(text, roomy);
  r.members = PlacesOf(json::UncheckedMembers(view, roomy != nullptr), view.data());
  r.members_with_texts = PlacesOf(
      json::UncheckedMembers(view, roomy != nullptr, Named, 4, r.member_texts), view.data());
  r.texts_status = json::ReadTexts(view, roomy != nullptr, r.texts, r.other);
  return r;
}

void SameTree(const base::Result<json::Value>& a, const base::Result<json::Value>& b,
              const char* what) {
  SameOutcome(a, b, what);
  Require(!a || json::Identical(*a, *b), what);
}

// A text read in place by `readers`, whatever lies in the `room` past it, answers as the same text
// read copied (`copied`).
void ReadInPlace(std::string_view text, const Readings& copied, char fill, size_t room,
                 Readers readers) {
  const std::string roomy = Roomy(text, room, fill);
  const Readings r = Read(text, &roomy, readers);
  SameTree(r.tree, copied.tree, "ParseInPlace reads as Parse");
  if (readers == Readers::kTree) return;
  SameTree(r.shallow, copied.shallow, "ParseInPlace reads as Parse within a depth");
  SameTree(r.doubles, copied.doubles, "ParseInPlace reads as Parse numbers as doubles");
  Require(r.walked == copied.walked, "WalkInPlace visits and ends as Walk");
  Require(r.members == copied.members, "in-place unchecked members are the copied ones");
  Require(r.members_with_texts == copied.members_with_texts &&
              SameTexts(r.member_texts, copied.member_texts),
          "in-place members with texts are the copied ones");
  SameOutcome(r.texts_status, copied.texts_status, "in-place texts fail as copied ones");
  Require(r.texts == copied.texts && r.other == copied.other, "in-place texts are the copied ones");
}

// The texts of an object of texts keep room past their end: each reads in place, over whatever
// its unescaping left there, as it reads copied (a project document read out of its snapshot).
void RereadTexts(std::string_view text) {
  const std::string roomy = Roomy(text, json::kReadAhead, '"');
  json::TextMap map;
  std::optional<std::string> other;
  if (!json::ReadTexts(roomy, true, map, other)) return;
  size_t n = 0;
  for (const auto& [key, value] : map) {
    if (!value) continue;
    if (++n > kTextsReread) break;
    Require(value->capacity() - value->size() >= json::kReadAhead, "a text keeps its room");
    const std::string_view copy = *value;
    SameTree(json::ParseInPlace(*value), json::Parse(copy), "a text reads in place as copied");
    Require(WalkOf(*value, &*value) == WalkOf(copy, nullptr), "a text walks in place as copied");
  }
}

// The two-byte escape of the ASCII byte `c`, if it has one.
std::string_view NamedEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return {};
  }
}

// The escaping the writer documents, character by character.
std::string PlainQuote(std::string_view s, const json::WriteOptions& opt) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t copied = 0;  // the bytes of `s` before this one are in `out`
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    char hex[] = "\\u00..";
    std::string_view escape;  // what stands for the character, when it is escaped
    if (c < 0x80) {
      escape = NamedEscape(c);
      if (escape.empty() && (c < 0x20 || (opt.escape_html && (c == '<' || c == '>' || c == '&')))) {
        hex[4] = kHex[c >> 4];
        hex[5] = kHex[c & 15];
        escape = std::string_view(hex, 6);
      }
    } else if (const base::Rune r = base::DecodeRune(s, i); r.len == 1) {
      escape = "\\ufffd";
    } else {
      len = r.len;
      if ((r.cp == 0x2028 || r.cp == 0x2029) && opt.escape_line_separators) {
        escape = r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      }
    }
    if (!escape.empty()) {
      out.append(s.substr(copied, i - copied)).append(escape);
      copied = i + len;
    }
    i += len;
  }
  return out.append(s.substr(copied)) + "\"";
}

// `s` quotes as PlainQuote quotes it: appended, measured, and in pieces of several sizes.
void CheckQuoted(std::string_view s, const json::WriteOptions& opt) {
  const std::string want = PlainQuote(s, opt);
  std::string quoted = "x";
  json::AppendQuoted(quoted, s, opt);
  Same(std::string_view(quoted).substr(1), want, "AppendQuoted escapes as documented");
  Require(json::QuotedSize(s, opt) == want.size(), "QuotedSize is the quoted size");
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, kPiecedText}) {
    if (piece * 64 < s.size()) continue;  // a call every few bytes: kept to short texts
    std::string joined;
    size_t calls = 0;
    auto st = json::QuotedInPieces(s, opt, piece, [&](std::string_view part) -> base::Status {
      joined += part;
      ++calls;
      return {};
    });
    Require(st.has_value(), "QuotedInPieces succeeds when its receiver does");
    Same(joined, want, "the quoted pieces make the quoted whole");
    Require(calls <= std::max<size_t>(1, (s.size() + piece - 1) / piece),
            "a piece takes at least its size");
  }
}

// `v` twice inside a record, after what the output already holds, with `room` bytes left in it
// (none: the output grows as it goes); by Writer::Tree, or value by value when `plain`.
base::Result<std::string> InRecord(const json::Value& v, const json::WriteOptions& opt, size_t room,
                                   bool plain) {
  // Output with room is kept from one input to the next: a fresh one each time costs the
  // sanitizer's allocator far more than the writing does.
  thread_local std::string kept;
  std::string fresh;
  std::string& out = room > 0 ? kept : fresh;
  if (room > 0) {
    if (out.capacity() < room || out.capacity() > 2 * room) {
      std::string sized;
      sized.reserve(room);
      out.swap(sized);
    }
    out.assign(out.capacity() - room, 'h');
  } else {
    out = "head";
  }
  const size_t head = out.size();
  json::Writer w(out, opt);
  const auto tree = [&] { plain ? fuzzsupport::WriteValueByValue(w, v) : w.Tree(v); };
  w.BeginArray();
  tree();
  w.BeginObject();
  w.Key("k");
  tree();
  w.EndObject();
  w.EndArray();
  if (auto st = w.Finish(); !st) return std::unexpected(std::move(st.error()));
  return out.substr(head);
}

// Every way of writing `v` with `opt` gives the bytes of the plain writer: unless `every`, only
// Write with and without room and a record with room for its first tree.
std::string CheckWritten(const json::Value& v, const json::WriteOptions& opt, bool every) {
  std::string plain;
  json::Writer w(plain, opt);
  fuzzsupport::WriteValueByValue(w, v);
  Require(w.Finish().has_value(), "a tree of finite numbers writes");

  auto written = json::Write(v, opt);
  Require(written.has_value(), "a tree writes");
  Same(*written, plain, "Write writes as the plain writer");
  // With the room of the text it was read from, say.
  auto roomy = json::Write(v, opt, plain.size());
  Require(roomy.has_value(), "a tree writes into room");
  Same(*roomy, plain, "Write into room writes as the plain writer");
  auto want = InRecord(v, opt, 0, true);
  Require(want.has_value(), "a tree of finite numbers writes in a record");
  // Room for the first tree only, then for both.
  for (size_t room : {kRoomWithin + 64, kRoomWithin + 2 * want->size() + 64}) {
    auto roomy_record = InRecord(v, opt, room, false);
    Require(roomy_record.has_value(), "a tree writes in a record with room");
    Same(*roomy_record, *want, "a tree in a record with room writes as plain");
    if (!every) break;
  }
  if (!every) return plain;

  json::Writer measuring = json::Writer::Measuring(opt);
  measuring.Tree(v);
  Require(measuring.Finish().has_value() && measuring.Size() == plain.size(),
          "a measured tree is the size of the written one");
  json::Writer counting = json::Writer::Measuring(opt);
  fuzzsupport::WriteValueByValue(counting, v);
  Require(counting.Finish().has_value() && counting.Size() == plain.size(),
          "a tree measured value by value is the size of the written one");
  auto tight = InRecord(v, opt, 0, false);
  Require(tight.has_value(), "a tree writes in a record");
  Same(*tight, *want, "a tree in a record writes as the plain writer");
  return plain;
}

// `v` beside a number without a finite double fails every way of writing it, with the error of
// the plain writer.
void CheckNonFinite(const json::Value& v, double d, const json::WriteOptions& opt) {
  json::Value bad = json::Value::NewArray(2);
  bad.Arr().push_back(v);
  bad.Arr().push_back(json::Value::Double(d));
  std::string plain;
  json::Writer w(plain, opt);
  fuzzsupport::WriteValueByValue(w, bad);
  const base::Status want = w.Finish();
  Require(!want, "a non-finite double fails the plain writer");
  const auto same = [&](const auto& got, const char* what) {
    Require(!got, what);
    Same(got.error().message, want.error().message, what);
  };
  same(json::Write(bad, opt), "a non-finite double fails Write");
  same(json::Write(bad, opt, 0), "a non-finite double fails Write into room");
  json::Writer measuring = json::Writer::Measuring(opt);
  measuring.Tree(bad);
  same(measuring.Finish(), "a non-finite double fails the measuring");
  same(InRecord(bad, opt, 0, false), "a non-finite double fails a record");
  same(InRecord(bad, opt, kRoomWithin + 64, false), "a non-finite double fails a record with room");
}

// Every combination of the writer's options: indenting, HTML escaping, line separator escaping
// and the final newline.
constexpr auto kOptions = [] {
  std::array<json::WriteOptions, 16> out;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = {.indent = (i & 1) != 0 ? 2 : 0,
              .escape_html = (i & 2) != 0,
              .escape_line_separators = (i & 4) != 0,
              .final_newline = (i & 8) != 0};
  }
  return out;
}();

// The checks an input takes beyond those it always takes, drawn from a hash of its bytes: an input
// is checked alike each time it runs, the corpus as a whole takes every check, and each input
// costs little enough for the tests to replay the corpus.
class Draws {
 public:
  explicit Draws(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325;  // FNV-1a
    for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3;
    // Mixed (as splitmix64 ends), so that each draw depends on every byte.
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9;
    h = (h ^ (h >> 27)) * 0x94d049bb133111eb;
    bits_ = h ^ (h >> 31);
  }
  // One of the first `n` numbers; each draw takes what the ones before left.
  size_t Below(size_t n) {
    const auto k = static_cast<size_t>(bits_ % n);
    bits_ /= n;
    return k;
  }
  template <class T, size_t N>
  const T& Of(const std::array<T, N>& a) {
    return a[Below(N)];
  }

 private:
  uint64_t bits_;
};

// `s` quotes as documented with every option of quoting.
void CheckQuotedEveryWay(std::string_view s) {
  for (bool html : {false, true}) {
    for (bool separators : {false, true}) {
      CheckQuoted(s, {.escape_html = html, .escape_line_separators = separators});
    }
  }
}

// The first `budget` strings of `v`, keys included, quote as documented.
void CheckStrings(const json::Value& v, size_t& budget) {
  const auto check = [&](std::string_view s) {
    if (budget == 0) return;
    --budget;
    CheckQuotedEveryWay(s);
  };
  if (v.IsString()) {
    check(v.Str());
  } else if (v.IsArray()) {
    for (const json::Value& item : v.Arr()) CheckStrings(item, budget);
  } else if (v.IsObject()) {
    for (const json::Member& m : v.Obj()) {
      check(m.Key());
      CheckStrings(m.value, budget);
    }
  }
}

// Repeats the first strings of a tree (keys included, in the tree's order) to kPastPieced bytes
// past kPiecedText, and holds its integers as integers instead of their text. Every second and
// third copy of a string lacks its last or its first byte: a character cut short, or the
// continuation bytes of one, at every cut of a text with characters of several bytes, which the
// reader never gives.
class Lengthener {
 public:
  json::Value Of(const json::Value& v) {
    switch (v.type()) {
      case json::Type::kString:
        return json::Value::String(Lengthen(v.Str()));
      case json::Type::kNumber:
        if (v.Form() == json::NumberForm::kText) {
          if (auto i = json::ParseInt64(v.NumberTextView())) return json::Value::Int(*i);
        }
        return v;
      case json::Type::kArray: {
        json::Value out = json::Value::NewArray(v.Arr().size());
        for (const json::Value& item : v.Arr()) out.Arr().push_back(Of(item));
        return out;
      }
      case json::Type::kObject: {
        json::Value out = json::Value::NewObject(v.Obj().size());
        for (const json::Member& m : v.Obj()) {
          const std::string key = Lengthen(m.Key());
          out.Obj().Set(key, Of(m.value));
        }
        return out;
      }
      default:
        return v;
    }
  }
  // The strings lengthened.
  const std::vector<std::string>& made() const { return made_; }

 private:
  std::string Lengthen(std::string_view s) {
    if (s.empty() || made_.size() == kLengthened) return std::string(s);
    std::string out;
    for (size_t copy = 0; out.size() <= kPiecedText + kPastPieced; ++copy) {
      switch (copy % 3) {
        case 0:
          out += s;
          break;
        case 1:
          out += s.substr(0, s.size() - 1);
          break;
        default:
          out += s.substr(1);
          break;
      }
    }
    out.resize(kPiecedText + kPastPieced);  // may cut a character short: one more to quote
    made_.push_back(out);
    return out;
  }

  std::vector<std::string> made_;
};

// Writes `v` every way with `opt` (see CheckWritten); a compact form is quoted as a document
// carried in a string is, and read back in place.
void WriteEveryWay(const json::Value& v, const json::WriteOptions& opt, bool every) {
  const std::string written = CheckWritten(v, opt, every);
  if (opt.indent != 0 || !opt.escape_line_separators || opt.final_newline) return;
  for (bool html : {false, true}) {
    const json::WriteOptions quoting{.escape_html = html};
    Require(json::WrittenQuotedSize(written, quoting) == json::QuotedSize(written, quoting),
            "a written text's quoted size is counted as any text's");
    CheckQuoted(written, quoting);
  }
  const std::string roomy = Roomy(written, json::kReadAhead, '\\');
  auto again = json::ParseInPlace(roomy);
  Require(again.has_value(), "a written tree reads in place");
  SameTree(again, json::Parse(written), "a written tree reads in place as copied");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Draws draws(text);
  const Readings copied = Read(text, nullptr, Readers::kAll);
  for (char fill : kFills) ReadInPlace(text, copied, fill, json::kReadAhead, Readers::kTree);
  ReadInPlace(text, copied, draws.Of(kFills), json::kReadAhead, Readers::kAll);
  // Less room than a read in place needs, and more (the readings of members and texts take the
  // room as given).
  ReadInPlace(text, copied, '"', json::kReadAhead - 1, Readers::kTree);
  ReadInPlace(text, copied, draws.Of(kFills), json::kReadAhead + 100, Readers::kTree);
  RereadTexts(text);

  const auto& tree = copied.tree;
  if (!tree) return 0;
  size_t budget = 16;
  CheckStrings(*tree, budget);
  // As stored records and project documents go, and one more way.
  WriteEveryWay(*tree, json::kCompact, true);
  WriteEveryWay(*tree, draws.Of(kOptions), true);
  // Doubles change only how numbers are written.
  if (copied.doubles) {
    WriteEveryWay(*copied.doubles, draws.Of(kOptions), true);
    constexpr std::array kNonFinite = {std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN()};
    CheckNonFinite(*copied.doubles, draws.Of(kNonFinite), draws.Of(kOptions));
  }
  Lengthener lengthen;
  const json::Value long_texts = lengthen.Of(*tree);
  if (lengthen.made().empty()) return 0;
  const json::WriteOptions& opt = draws.Of(kOptions);
  for (const std::string& s : lengthen.made()) CheckQuoted(s, opt);
  WriteEveryWay(long_texts, opt, false);
  return 0;
}
