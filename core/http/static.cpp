/*
 * Serves one open file as an HTTP answer, and provides the helpers this needs: HTTP date
 * formatting and parsing, content-type choice by extension or by sniffing the first bytes, and a
 * plain-text error answer. ServeContent sets Last-Modified first. CheckPreconditions then
 * evaluates the conditional headers and may write a 412 or 304 by itself. Otherwise the content
 * type is settled, ParseRange turns the Range header into ByteRange values, and the status,
 * Content-Range or multipart boundary, and Content-Length are all computed before WriteHeader. The
 * body is then streamed by Copy, which reads through ReadAt with pread at explicit offsets.
 */
#include "core/http/static.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/base/text.h"

namespace http {

namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Number of bytes looked at when sniffing a content type; ServeContent reads at most this many
// from the start of the file.
constexpr size_t kSniffLen = 512;
// Largest read per step in Copy, so a large file is sent in 32 KiB pieces through a bounded
// buffer.
constexpr size_t kChunk = 32 * 1024;

// Indexed by std::chrono::weekday::c_encoding(), which counts Sunday as 0, so this order must
// start with Sunday.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
// Full day names of the RFC 850 form, in the same Sunday-first order; parsing checks that one is
// present but never uses its index.
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Index plus one is the month number, both when formatting and when DateScan::Name returns a
// match.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over a date text, consuming the pieces of one layout.
struct DateScan {
  // The unread rest of the text; each method removes what it consumed from the front.
  std::string_view s;
  // Once false it stays false, and later calls consume nothing, so a whole layout can be read
  // straight through and checked once at the end.
  bool ok = true;

  // Matches `lit` exactly, case included; a mismatch fails the scan.
  void Lit(std::string_view lit) {
    if (ok && s.starts_with(lit)) {
      s.remove_prefix(lit.size());
    } else {
      ok = false;
    }
  }
  // One name of `names`, ignoring case; its index.
  template <size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    // The first match in table order wins; in the day and month tables no name is a prefix of
    // another, so order does not matter there.
    for (size_t i = 0; ok && i < N; ++i) {
      if (s.size() >= names[i].size() &&
          base::EqualFoldASCII(s.substr(0, names[i].size()), names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    // With ok false the returned 0 carries no meaning; callers read ok before trusting any value.
    ok = false;
    return 0;
  }
  // Exactly `digits` digits, or 1 to 2 when `digits` is 0.
  int Num(size_t digits) {
    size_t n = 0;
    int v = 0;
    // For example, Num(2) on "06 Nov" reads 6 and leaves " Nov". Num(2) on "6 Nov" stops after one
    // digit and fails. Num(0) on "6 08" reads 6.
    size_t max = digits == 0 ? 2 : digits;
    while (ok && n < max && n < s.size() && IsDigit(s[n])) v = v * 10 + (s[n++] - '0');
    // No digit at all always fails, and a fixed width fails when fewer digits were found. Extra
    // digits beyond the width stay unread and then fail the next literal.
    if (n == 0 || (digits != 0 && n != digits)) ok = false;
    if (ok) s.remove_prefix(n);
    return v;
  }
  // "hh:mm:ss" (the hour may have one digit).
  void Clock(int& hour, int& min, int& sec) {
    // No range checks happen here; MakeTime refuses an hour above 23 or a minute or second above
    // 59.
    hour = Num(0);
    Lit(":");
    min = Num(2);
    Lit(":");
    sec = Num(2);
  }
  // A zone abbreviation (three to five capital letters), read as UTC.
  void Zone() {
    size_t n = 0;
    while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') ++n;
    // Only the run of capitals is measured: "GMT" has 3 and passes, while "UT" has 2 and fails.
    // Any offset the zone implies is ignored.
    if (n < 3 || n > 5) ok = false;
    if (ok) s.remove_prefix(n);
  }
};

// Builds a UTC second from calendar fields. year_month_day::ok refuses days that do not exist,
// such as 29 February 2023 or day 32, and the clock check refuses 24:00:00 and second 60.
std::optional<sys_seconds> MakeTime(int year, int month, int day, int hour, int min, int sec) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || min > 59 || sec > 59) return std::nullopt;
  return sys_days(ymd) + hours(hour) + minutes(min) + seconds(sec);
}

// One range of a Range header, within the file.
struct ByteRange {
  int64_t start;
  int64_t length;
};
enum class RangeErr { kNone, kInvalid, kNoOverlap };

// A decimal integer with an optional sign that fits in 64 bits.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // The limit is one larger for negatives, so the lowest int64, whose magnitude is 2^63, is
  // accepted.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    // The test runs before multiplying, so v * 10 + digit can never pass the limit: v must be at
    // most (limit - digit) / 10.
    if (v > (limit - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Negation happens in unsigned arithmetic, which wraps, so a magnitude of 2^63 becomes the
  // lowest int64 without signed overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Parses "bytes=..." like Go's net/http, adding the ranges of a file of `size` bytes to `out`.
RangeErr ParseRange(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  // An absent header yields no ranges, which the caller treats as a request for the whole file.
  if (s.empty()) return RangeErr::kNone;
  constexpr std::string_view kPrefix = "bytes=";
  if (!s.starts_with(kPrefix)) return RangeErr::kInvalid;
  s.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (true) {
    size_t comma = s.find(',');
    // Empty items are skipped rather than rejected, so "bytes= 1-2 , " is read as the single range
    // 1-2.
    std::string_view ra = TrimASCIISpace(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeErr::kInvalid;
      std::string_view first = TrimASCIISpace(ra.substr(0, dash));
      std::string_view last = TrimASCIISpace(ra.substr(dash + 1));
      ByteRange r{};
      if (first.empty()) {
        // A suffix: the last N bytes. "-0" asks for nothing, which no range can give.
        if (last.empty() || last[0] == '-') return RangeErr::kInvalid;
        auto n = ParseInt(last);
        if (!n || *n < 0) return RangeErr::kInvalid;
        if (*n == 0) {
          no_overlap = true;
        } else {
          // A suffix longer than the file clamps to the whole file. For size 10, "-5" gives start
          // 5 and length 5, and "-100" gives start 0 and length 10.
          r.start = size - std::min(*n, size);
          r.length = size - r.start;
          out.push_back(r);
        }
      } else {
        auto from = ParseInt(first);
        if (!from || *from < 0) return RangeErr::kInvalid;
        // A start at or past the end is not an error by itself. The range is dropped, and the
        // header fails with kNoOverlap only when no other range fits.
        if (*from >= size) {
          no_overlap = true;
        } else {
          r.start = *from;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            auto to = ParseInt(last);
            // An end before the start makes the whole header invalid, unlike an end past the file,
            // which is clamped.
            if (!to || r.start > *to) return RangeErr::kInvalid;
            // For size 10, "8-100" gives min(100, 9) - 8 + 1 = 2 bytes, starting at offset 8.
            r.length = std::min(*to, size - 1) - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // For size 10, "bytes=10-,2-3" drops the first range and still succeeds with the second.
  if (no_overlap && out.empty()) return RangeErr::kNoOverlap;
  return RangeErr::kNone;
}

// The end is inclusive: start 2 and length 3 in a 10-byte file give "bytes 2-4/10".
std::string ContentRange(const ByteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// The text before part `i` of a multipart/byteranges body.
std::string PartHead(size_t i, std::string_view boundary, const ByteRange& r, int64_t size,
                     std::string_view ctype) {
  // Every part after the first opens with the CRLF that closes the previous part's data; PartsTail
  // begins the same way, so no framing bytes land inside the file data.
  std::string out = i == 0 ? "--" : "\r\n--";
  out += boundary;
  out += "\r\nContent-Range: " + ContentRange(r, size) + "\r\nContent-Type: ";
  out += ctype;
  out += "\r\n\r\n";
  return out;
}

// The closing delimiter carries the extra "--"; ServeContent counts its size into Content-Length
// before any byte is sent.
std::string PartsTail(std::string_view boundary) {
  return "\r\n--" + std::string(boundary) + "--\r\n";
}

// Reads up to `n` bytes at `offset`; fewer only at the end of the file or on an error.
size_t ReadAt(int fd, char* buf, size_t n, int64_t offset) {
  size_t got = 0;
  while (got < n) {
    // pread reads at an absolute offset and leaves the descriptor's own position untouched.
    ssize_t k = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    // A signal interrupted the call before it read anything, so the same read is retried.
    if (k < 0 && errno == EINTR) continue;
    // Zero means end of file. Any other error also ends the loop with the bytes read so far, so
    // callers see failure only as a short count.
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  return got;
}

// Streams `length` bytes from `offset`; false when the file ended early or the client went away.
bool Copy(ResponseWriter& w, int fd, int64_t offset, int64_t length) {
  // Sized once to the largest piece needed, so a short body does not allocate a full chunk.
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(length, kChunk)));
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length, kChunk));
    size_t got = ReadAt(fd, buf.data(), want, offset);
    // Bytes that were read are sent even when the read came up short; only then does the short
    // count stop the copy with false.
    if (got > 0 && !w.Write(std::string_view(buf.data(), got))) return false;
    if (got < want) return false;
    offset += static_cast<int64_t>(got);
    length -= static_cast<int64_t>(got);
  }
  return true;
}

// The epoch and the lowest time point both mean "no time": such a time produces no Last-Modified
// and takes no part in date conditions.
bool IsZeroTime(std::chrono::system_clock::time_point t) {
  return t.time_since_epoch().count() == 0 || t == std::chrono::system_clock::time_point::min();
}

// Rounds toward the past, so 03:04:05.700 becomes 03:04:05, which matches what FormatHTTPDate
// writes.
sys_seconds Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

// The outcome of a condition; kNone means no header applied.
enum class Cond { kNone, kTrue, kFalse };

// Whether an entity tag list holds "*" or the answer's own tag `etag` (empty when the handler set
// none): compared strongly (both strong and equal) or weakly (equal once "W/" is dropped).
bool ListMatches(std::string_view list, std::string_view etag, bool weak) {
  // Drops the weak marker, so a weak comparison looks at the quoted part only: W/"v1" and "v1"
  // then match.
  auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = TrimASCIISpace(list.substr(0, comma));
    if (item == "*") return true;
    // An item shorter than two characters cannot be a quoted tag, so it never matches.
    if (!etag.empty() && item.size() >= 2) {
      // A strong match needs equal text, an answer tag that is not weak, and a quoted item, so
      // W/"v1" never matches strongly, even against itself.
      if (weak ? opaque(item) == opaque(etag)
               : item == etag && !etag.starts_with("W/") && item.starts_with('"')) {
        return true;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Whether the file is unchanged since the date of `header`; nullopt when there is no usable date.
std::optional<bool> UnmodifiedSince(std::string_view header,
                                    std::chrono::system_clock::time_point modtime) {
  // With "no time" as modtime, date conditions are ignored, just as when the header is missing.
  if (header.empty() || IsZeroTime(modtime)) return std::nullopt;
  auto t = ParseHTTPDate(header);
  if (!t) return std::nullopt;
  // Last-Modified drops the fraction of a second, so the comparison does too.
  return Seconds(modtime) <= *t;
}

bool IsGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// A 304 has no body, so headers describing one are dropped; Last-Modified and ETag stay.
void WriteNotModified(ResponseWriter& w) {
  Header& h = w.header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  w.WriteHeader(304);
}

// The conditional request headers in the order of RFC 9110 section 13.2.2. True when the answer
// is written; `range` is cleared when If-Range says the whole file must be sent.
bool CheckPreconditions(ResponseWriter& w, const Request& r,
                        std::chrono::system_clock::time_point modtime, std::string& range) {
  // If-Unmodified-Since is consulted only when If-Match is absent, and an unparsable date leaves c
  // at kNone.
  Cond c = Cond::kNone;
  const std::string etag(w.header().Get("ETag"));
  std::string_view im = r.header.Get("If-Match");
  if (!im.empty()) {
    c = ListMatches(im, etag, false) ? Cond::kTrue : Cond::kFalse;
  } else {
    auto unmodified = UnmodifiedSince(r.header.Get("If-Unmodified-Since"), modtime);
    if (unmodified) c = *unmodified ? Cond::kTrue : Cond::kFalse;
  }
  if (c == Cond::kFalse) {
    // A failed If-Match or If-Unmodified-Since wins over every later header.
    w.WriteHeader(412);
    return true;
  }
  std::string_view inm = r.header.Get("If-None-Match");
  if (!inm.empty()) {
    // If-None-Match compares weakly. A match means 304 for GET and HEAD, and 412 for any other
    // method.
    if (ListMatches(inm, etag, true)) {
      if (IsGetOrHead(r)) {
        WriteNotModified(w);
      } else {
        w.WriteHeader(412);
      }
      return true;
    }
  } else if (IsGetOrHead(r) &&
             UnmodifiedSince(r.header.Get("If-Modified-Since"), modtime).value_or(false)) {
    // Reached only without If-None-Match. A file unchanged since the given date, compared to the
    // second, gets 304; an unparsable date or another method falls through to a full answer.
    WriteNotModified(w);
    return true;
  }
  // The Range value is copied, so If-Range can clear it without touching the request.
  range = std::string(r.header.Get("Range"));
  std::string_view ir = r.header.Get("If-Range");
  if (!range.empty() && IsGetOrHead(r) && !ir.empty()) {
    // An entity tag must match the answer's strongly; a date, the file's time to the second.
    bool same = false;
    // A value starting with a quote or with W/ is an entity tag; anything else is read as a date.
    if (ir.starts_with('"') || ir.starts_with("W/")) {
      same = !etag.empty() && ir == etag && !etag.starts_with("W/");
    } else {
      auto t = ParseHTTPDate(ir);
      same = !IsZeroTime(modtime) && t && *t == Seconds(modtime);
    }
    // A mismatch leaves no range, so the answer becomes a full 200.
    if (!same) range.clear();
  }
  return false;
}

// Whitespace that is skipped before looking for markup signatures.
bool IsWS(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// Any of these bytes in the sniffed text makes DetectContentType fall back to
// application/octet-stream.
bool IsBinaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Valid UTF-8, allowing a sequence cut short by the end of a full sniffing window.
bool LooksUTF8(std::string_view s, bool window_full) {
  if (base::ValidUTF8(s)) return true;
  if (!window_full) return false;
  // The 512-byte window may split a multibyte character. If one of the last three bytes could
  // start such a sequence, the text before that byte is checked instead; for example, 511 'a's
  // followed by the first byte of a two-byte character still count as UTF-8.
  for (size_t cut = 1; cut <= 3 && cut < s.size(); ++cut) {
    unsigned char lead = static_cast<unsigned char>(s[s.size() - cut]);
    if (lead >= 0xC2 && lead <= 0xF4) return base::ValidUTF8(s.substr(0, s.size() - cut));
  }
  return false;
}

}  // namespace

// The output is always GMT at fixed width, with the fraction of a second dropped: 2024-01-02
// 03:04:05.700 gives "Tue, 02 Jan 2024 03:04:05 GMT".
std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const sys_seconds s = Seconds(t);
  const sys_days d = floor<days>(s);
  const year_month_day ymd(d);
  // The hours, minutes and seconds since midnight of that day.
  const hh_mm_ss hms(s - d);
  const weekday wd(d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kShortDays[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<sys_seconds> ParseHTTPDate(std::string_view text) {
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  {
    // Each layout starts a fresh scan of the whole text, and the first layout that consumes
    // everything without failing decides the result.
    DateScan d{text};
    d.Name(kShortDays);
    d.Lit(", ");
    int day = d.Num(2);
    d.Lit(" ");
    int month = d.Name(kMonths) + 1;
    d.Lit(" ");
    int year = d.Num(4);
    d.Lit(" ");
    int hour, min, sec;
    d.Clock(hour, min, sec);
    d.Lit(" GMT");
    // The text must be used up, so a trailing space or a missing GMT fails this layout.
    if (d.ok && d.s.empty()) return MakeTime(year, month, day, hour, min, sec);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
  {
    DateScan d{text};
    d.Name(kLongDays);
    d.Lit(", ");
    int day = d.Num(2);
    d.Lit("-");
    int month = d.Name(kMonths) + 1;
    d.Lit("-");
    int year = d.Num(2);
    // Two-digit years 69 to 99 mean 1969 to 1999, and 00 to 68 mean 2000 to 2068: 94 gives 1994,
    // and 24 gives 2024.
    year += year >= 69 ? 1900 : 2000;
    d.Lit(" ");
    int hour, min, sec;
    d.Clock(hour, min, sec);
    d.Lit(" ");
    d.Zone();
    if (d.ok && d.s.empty()) return MakeTime(year, month, day, hour, min, sec);
  }
  // asctime: "Sun Nov  6 08:49:37 1994".
  {
    DateScan d{text};
    d.Name(kShortDays);
    d.Lit(" ");
    int month = d.Name(kMonths) + 1;
    d.Lit(" ");
    // asctime pads a one-digit day with a second space, as in "Nov  6"; one extra space is taken,
    // so Num(0) then sees the digit.
    if (d.ok && d.s.starts_with(' ')) d.s.remove_prefix(1);
    int day = d.Num(0);
    d.Lit(" ");
    int hour, min, sec;
    d.Clock(hour, min, sec);
    d.Lit(" ");
    int year = d.Num(4);
    if (d.ok && d.s.empty()) return MakeTime(year, month, day, hour, min, sec);
  }
  return std::nullopt;
}

std::string_view TypeByExtension(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // The extension comes from the last path element only, so "dir.png/name" has none.
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  // The extension runs from the last dot, so "a.js.map" uses ".map", while "trailing." gives ".",
  // which matches nothing.
  std::string_view ext = base.substr(dot);
  for (const Entry& e : kTypes) {
    // Matching ignores case, so ".JS" finds the ".js" entry.
    if (base::EqualFoldASCII(ext, e.ext)) return e.type;
  }
  return "";
}

std::string_view DetectContentType(std::string_view head) {
  // Records whether the window was filled, which lets LooksUTF8 forgive a character split at its
  // edge.
  const bool full = head.size() >= kSniffLen;
  head = head.substr(0, kSniffLen);
  size_t ws = 0;
  while (ws < head.size() && IsWS(head[ws])) ++ws;
  // Leading whitespace is skipped only for the markup signatures; the binary signatures below are
  // matched against the raw head.
  std::string_view text = head.substr(ws);

  static constexpr std::string_view kHTML[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (std::string_view sig : kHTML) {
    // A signature needs one more byte after it, and that byte must be a space or '>': "<p>"
    // matches "<P", but "<pre>" does not.
    if (text.size() < sig.size() + 1) continue;
    bool match = true;
    for (size_t i = 0; i < sig.size() && match; ++i) {
      char c = text[i];
      // Clearing bit 0x20 uppercases an ASCII letter, so signatures match in any case; only
      // positions where the signature holds a capital are folded.
      if (sig[i] >= 'A' && sig[i] <= 'Z') c = static_cast<char>(c & 0xDF);
      match = c == sig[i];
    }
    char end = text[sig.size()];
    if (match && (end == ' ' || end == '>')) return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (head.starts_with("%PDF-")) return "application/pdf";
  if (head.starts_with("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  if (head.size() >= 14 && head.starts_with("RIFF") && head.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  if (head.starts_with("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // Scans for control bytes only after the leading whitespace. An empty file has no such bytes and
  // is valid UTF-8, so it counts as plain text.
  bool binary = std::any_of(text.begin(), text.end(),
                            [](char c) { return IsBinaryByte(static_cast<unsigned char>(c)); });
  if (!binary && LooksUTF8(head, full)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Drops any Content-Length a caller set, because this body differs from what that length
// described. The failure of the final write is not reported.
void Error(ResponseWriter& w, std::string_view text, int status) {
  Header& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::chrono::system_clock::time_point modtime, int fd, int64_t size) {
  Header& h = w.header();
  // Set before the preconditions, so a 304 answer also carries it.
  if (!IsZeroTime(modtime)) h.Set("Last-Modified", FormatHTTPDate(modtime));
  std::string range;
  // Once a precondition answer is written, nothing more may be set or sent.
  if (CheckPreconditions(w, r, modtime, range)) return;

  std::string ctype;
  // A Content-Type the handler set is kept, and it is also used inside multipart parts.
  if (h.Has("Content-Type")) {
    ctype = std::string(h.Get("Content-Type"));
  } else {
    ctype = std::string(TypeByExtension(name));
    if (ctype.empty()) {
      char buf[kSniffLen];
      // Only the first bytes, up to kSniffLen, are read for sniffing, at offset 0; the later
      // copies use their own offsets.
      size_t n = ReadAt(fd, buf, std::min<int64_t>(size, kSniffLen), 0);
      ctype = std::string(DetectContentType(std::string_view(buf, n)));
    }
    h.Set("Content-Type", ctype);
  }
  if (size < 0) {
    Error(w, "negative content size computed", 500);
    return;
  }

  std::vector<ByteRange> ranges;
  switch (ParseRange(range, size, ranges)) {
    case RangeErr::kNone:
      break;
    case RangeErr::kNoOverlap:
      // With an empty file, every range misses, so the miss is treated as a request for the whole,
      // empty file.
      if (size == 0) {
        // Some clients send a Range with every request; an empty file is simply sent whole.
        ranges.clear();
        break;
      }
      h.Set("Content-Range", "bytes */" + std::to_string(size));
      Error(w, "invalid range: failed to overlap", 416);
      return;
    case RangeErr::kInvalid:
      Error(w, "invalid range", 416);
      return;
  }
  // For "bytes=0-9,0-9" on 10 bytes the sum is 20, so the whole file goes out with 200 and no
  // Content-Range.
  int64_t sum = 0;
  for (const ByteRange& ra : ranges) sum += ra.length;
  // Ranges adding up to more than the file are an attack or a broken client: send it whole.
  if (sum > size) ranges.clear();

  int status = 200;
  int64_t send = size;
  std::string boundary;
  if (ranges.size() == 1) {
    status = 206;
    send = ranges[0].length;
    h.Set("Content-Range", ContentRange(ranges[0], size));
  } else if (ranges.size() > 1) {
    status = 206;
    // The 30 random bytes become a 60-character hex boundary, which is new for every answer.
    std::array<uint8_t, 30> raw;
    base::RandomBytes(raw);
    boundary = base::Hex(raw);
    // The length is the exact byte count of every part head, the data and the tail, computed with
    // the same functions that later write them.
    send = static_cast<int64_t>(PartsTail(boundary).size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      send += static_cast<int64_t>(PartHead(i, boundary, ranges[i], size, ctype).size()) +
              ranges[i].length;
    }
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  h.Set("Accept-Ranges", "bytes");
  // A writer that compresses on the fly sets Content-Encoding; the length would then be wrong.
  if (h.Get("Content-Encoding").empty()) h.Set("Content-Length", std::to_string(send));
  w.WriteHeader(status);
  // HEAD stops after the headers, which already carry the length a GET would send.
  if (r.method == "HEAD") return;

  if (ranges.size() == 1) {
    // The result is ignored because the status is already sent and nothing more can be reported.
    Copy(w, fd, ranges[0].start, ranges[0].length);
  } else if (ranges.size() > 1) {
    for (size_t i = 0; i < ranges.size(); ++i) {
      // Stops at the first failed write or short read, leaving the multipart body unfinished.
      if (!w.Write(PartHead(i, boundary, ranges[i], size, ctype))) return;
      if (!Copy(w, fd, ranges[i].start, ranges[i].length)) return;
    }
    (void)w.Write(PartsTail(boundary));
  } else {
    Copy(w, fd, 0, size);
  }
}

}  // namespace http
