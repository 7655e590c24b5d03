/*
 * Parses media-type header values and streams a multipart/form-data body one part at a time.
 * MultipartReader keeps one buffer with a pos_..end_ window that Fill compacts and refills. Line
 * serves delimiter and header lines from that window, and Read serves part content, holding back
 * any tail that could still become a delimiter. Callers Open the reader, then alternate Next
 * (which skips whatever is left of the current part, then parses the next part's headers in Head)
 * with Read or ReadPart until Next yields nullopt. An error from the body, or going over the body
 * limit, is kept in failed_ and returned by every later Fill.
 */
#include "core/http/multipart.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/base/read.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace http {
namespace {

constexpr std::string_view kNotMultipart = "request is not a multipart form";
constexpr std::string_view kNoBoundary = "multipart form without boundary";
constexpr std::string_view kBadMediaType = "malformed media type";
constexpr std::string_view kEndsEarly = "multipart body ends early";
constexpr std::string_view kUnexpectedLine = "unexpected line in multipart form";
constexpr std::string_view kLongLine = "multipart line too long";
constexpr std::string_view kBadHeader = "malformed multipart part header";
constexpr std::string_view kLongHeader = "multipart part header too large";

// Room for the longest line of a form; a part's content streams through it.
constexpr size_t kBufferBytes = 64 << 10;
// The headers of one part in all.
constexpr size_t kMaxHeadBytes = 64 << 10;

// Characters that end a token; a token is any visible ASCII character outside this set.
bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}
// Space, control bytes and bytes of 0x7f or above fail this whether char is signed or not:
// negative values fail the first test, high unsigned values the second.
bool IsTokenChar(char c) { return c > 0x20 && c < 0x7f && !IsTSpecial(c); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Unlike SkipBlanks, this also drops CR and LF, so parameters continued on a folded line still
// parse.
std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  return s;
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// May return an empty token and leave s untouched; callers treat empty as malformed.
std::string_view ConsumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string. A backslash escapes only a special character: a browser sending a
// Windows path does not double the backslashes of "C:\dir\file".
std::optional<std::string> ConsumeValue(std::string_view& s) {
  // Fails on empty input, an empty token, a line break inside quotes or a missing closing quote;
  // on success s is advanced past the value. For example "a\"b" gives a"b, while "C:\dir" keeps
  // its backslash because d is not special.
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string_view token = ConsumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) c = s[++i];
    out += c;
  }
  return std::nullopt;
}

// "charset'language'percent-encoded", for the charsets whose bytes are the text's UTF-8.
std::optional<std::string> DecodeExtended(std::string_view v) {
  // Both quotes are required, and the language between them is skipped. For example, in
  // utf-8'en'a%20b the charset is utf-8 and a%20b goes to base::UnescapePath. Any other charset
  // fails, so the caller keeps the plain value.
  size_t a = v.find('\'');
  size_t b = a == std::string_view::npos ? a : v.find('\'', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string charset = base::ToLowerASCII(v.substr(0, a));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  auto text = base::UnescapePath(v.substr(b + 1));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// kData: the candidate is ordinary content. kNeed: more bytes are needed to decide. kBoundary: the
// delimiter stands.
enum class After { kData, kNeed, kBoundary };

// What follows a delimiter candidate of `prefix` bytes at the start of `buf`: a boundary (blank,
// line end or "--"), more content, or too few bytes to tell. `ended`: no more bytes will come.
After AfterPrefix(std::string_view buf, size_t prefix, bool ended) {
  // With prefix "--b": "--bx" is data, "--b-" waits unless the body has ended (a second '-' would
  // make it final), and "--b-x" is data.
  if (buf.size() == prefix) return ended ? After::kBoundary : After::kNeed;
  char c = buf[prefix];
  if (IsBlank(c) || c == '\r' || c == '\n') return After::kBoundary;
  if (c == '-') {
    if (buf.size() == prefix + 1) return ended ? After::kData : After::kNeed;
    if (buf[prefix + 1] == '-') return After::kBoundary;
  }
  return After::kData;
}

struct Scan {
  size_t content;  // bytes at the start of the buffer that are surely content
  After next;      // what comes after them
};

// Finds where a part's content stops in `buf`: at "\n--boundary" (or at "--boundary" right at
// the start, after the blank line of the part's headers).
Scan ScanContent(std::string_view buf, std::string_view dash_boundary,
                 std::string_view nl_dash_boundary, bool at_start, bool ended) {
  if (at_start && buf.starts_with(dash_boundary)) {
    After a = AfterPrefix(buf, dash_boundary.size(), ended);
    // A candidate that proves to be data is handed out whole, so the next scan starts past it and
    // Read makes progress.
    return {a == After::kData ? dash_boundary.size() : 0, a};
  }
  // A buffer that is still a prefix of the delimiter cannot be judged yet.
  if (at_start && dash_boundary.starts_with(buf)) return {0, After::kNeed};
  size_t i = buf.find(nl_dash_boundary);
  if (i != std::string_view::npos) {
    After a = AfterPrefix(buf.substr(i), nl_dash_boundary.size(), ended);
    // With boundary "b", "ab\r\n--b\r\n" gives 2 content bytes and kBoundary, while "ab\r\n--bz"
    // gives 7 content bytes, the false match included.
    return {a == After::kData ? i + nl_dash_boundary.size() : i, a};
  }
  // A tail that may still grow into the delimiter is held back.
  size_t j = buf.rfind(nl_dash_boundary.front());
  // Only the last line-end byte is checked: "data\r\n-" yields 4 content bytes and keeps "\r\n-"
  // for the next Fill.
  if (j != std::string_view::npos && nl_dash_boundary.starts_with(buf.substr(j))) {
    return {j, After::kNeed};
  }
  return {buf.size(), After::kNeed};
}

}  // namespace

// Accepts "type", "type/subtype" or a bare token such as form-data, followed by ";name=value"
// parameters. The type and parameter names are lowercased, and a repeated name rejects the whole
// value.
base::Result<MediaType> ParseMediaType(std::string_view value) {
  MediaType mt;
  size_t semi = value.find(';');
  std::string_view type = TrimASCIISpace(value.substr(0, semi));
  // rest keeps its leading ';' so the loop below can demand a separator before each parameter.
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  std::string_view t = type;
  if (ConsumeToken(t).empty()) return base::Fail(base::Code::kInvalid, std::string(kBadMediaType));
  if (t.starts_with('/')) {
    t.remove_prefix(1);
    if (ConsumeToken(t).empty()) {
      return base::Fail(base::Code::kInvalid, std::string(kBadMediaType));
    }
  }
  if (!t.empty()) return base::Fail(base::Code::kInvalid, std::string(kBadMediaType));
  mt.type = base::ToLowerASCII(type);
  std::map<std::string, std::string> extended;
  while (true) {
    rest = TrimLeftSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return base::Fail(base::Code::kInvalid, std::string(kBadMediaType));
    rest = TrimLeftSpace(rest.substr(1));
    if (rest.empty()) break;  // a trailing ";"
    std::string name = base::ToLowerASCII(ConsumeToken(rest));
    rest = TrimLeftSpace(rest);
    if (name.empty() || !rest.starts_with('=')) {
      return base::Fail(base::Code::kInvalid, std::string(kBadMediaType));
    }
    rest = TrimLeftSpace(rest.substr(1));
    auto v = ConsumeValue(rest);
    // The check runs against the raw name, so a repeated "filename*" is rejected too.
    if (!v || mt.params.contains(name)) {
      return base::Fail(base::Code::kInvalid, std::string(kBadMediaType));
    }
    // An extended value ("filename*") replaces the plain one when it decodes.
    if (name.size() > 1 && name.back() == '*' && name.find('*') == name.size() - 1) {
      // An extended value that does not decode stays only under its starred name.
      if (auto decoded = DecodeExtended(*v)) extended[name.substr(0, name.size() - 1)] = *decoded;
    }
    mt.params[std::move(name)] = std::move(*v);
  }
  // Applied after the loop, so the order of the plain and starred parameters makes no difference.
  for (auto& [name, v] : extended) mt.params[name] = std::move(v);
  return mt;
}

// buf_ is sized from nl_dash_boundary_, so that member must be declared before buf_. body is kept
// as a pointer and read from later, so it must stay valid while the reader is used.
MultipartReader::MultipartReader(BodyReader* body, std::string_view boundary,
                                 MultipartLimits limits)
    : body_(body),
      limits_(limits),
      dash_boundary_("--" + std::string(boundary)),
      nl_dash_boundary_("\r\n" + dash_boundary_),
      buf_(kBufferBytes + 2 * nl_dash_boundary_.size(), '\0') {}

base::Result<MultipartReader> MultipartReader::Open(std::string_view content_type, BodyReader* body,
                                                    MultipartLimits limits) {
  auto mt = ParseMediaType(content_type);
  // Type matching ignores case because ParseMediaType lowercases the type. A null body is rejected
  // here instead of failing later in Fill.
  if (!mt || mt->type != "multipart/form-data" || body == nullptr) {
    return base::Fail(base::Code::kInvalid, std::string(kNotMultipart));
  }
  auto b = mt->params.find("boundary");
  if (b == mt->params.end() || b->second.empty()) {
    return base::Fail(base::Code::kInvalid, std::string(kNoBoundary));
  }
  return MultipartReader(body, b->second, limits);
}

base::Status MultipartReader::Fill() {
  if (failed_) return std::unexpected(*failed_);
  if (eof_) return {};
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // The window fills the whole buffer with no line end and no content to hand out, so one line
  // exceeds the buffer.
  if (end_ == buf_.size()) return base::Fail(base::Code::kInvalid, std::string(kLongLine));
  // One byte past the limit tells a body that is too long.
  size_t want = buf_.size() - end_;
  const uint64_t left = limits_.body - std::min(read_, limits_.body);
  // For example, with limits_.body 100, read_ 95 and 1000 free bytes, want becomes 6. If all 6
  // arrive, 5 are kept and the sixth marks the body too large.
  if (left < want) want = static_cast<size_t>(left) + 1;
  auto got = body_->Read(buf_.data() + end_, want);
  if (!got) {
    failed_ = std::move(got.error());
    return std::unexpected(*failed_);
  }
  // Guards against a reader that reports more bytes than it was asked for.
  size_t n = std::min(*got, want);
  // Zero bytes means end of body; every later Fill returns at once without reading.
  if (n == 0) eof_ = true;
  if (n > left) {
    // The bytes within the limit stay usable; asking for more fails.
    n = static_cast<size_t>(left);
    failed_ = base::Error{std::string(kBodyTooLarge), 0, {}, base::Code::kLimit};
  }
  read_ += n;
  end_ += n;
  return {};
}

// Returns up to and including '\n'. At end of body it returns what remains, possibly empty and
// without a line end, so callers check ends_with('\n'). The view points into buf_ and is
// invalidated by the next Fill.
base::Result<std::string_view> MultipartReader::Line() {
  while (true) {
    std::string_view have(buf_.data() + pos_, end_ - pos_);
    size_t nl = have.find('\n');
    if (nl != std::string_view::npos || eof_) {
      std::string_view line = have.substr(0, nl == std::string_view::npos ? nl : nl + 1);
      pos_ += line.size();
      return line;
    }
    if (auto s = Fill(); !s) return std::unexpected(std::move(s.error()));
  }
}

// Blanks may follow the boundary. This changes state: the first delimiter decides whether nl_ and
// the content end use a bare LF, so it must run before parts_ is incremented.
bool MultipartReader::Delimiter(std::string_view line) {
  if (!line.starts_with(dash_boundary_)) return false;
  std::string_view rest = SkipBlanks(line.substr(dash_boundary_.size()));
  // Some clients end lines with a bare line feed; the first delimiter line tells.
  if (parts_ == 0 && rest == "\n") {
    nl_ = "\n";
    nl_dash_boundary_.erase(0, 1);  // "\r\n--boundary" becomes "\n--boundary"
  }
  return rest == nl_;
}

bool MultipartReader::Final(std::string_view line) const {
  // Matches "--boundary--" plus optional blanks, then a line end or nothing at all, since the body
  // may end right there.
  if (!line.starts_with(dash_boundary_) || !line.substr(dash_boundary_.size()).starts_with("--")) {
    return false;
  }
  std::string_view rest = SkipBlanks(line.substr(dash_boundary_.size() + 2));
  return rest.empty() || rest == nl_;
}

// Reads header lines up to the empty line and counts their line ends toward kMaxHeadBytes. A
// folded line is joined to the previous one with a single space, so "X-A: one" followed by " two"
// gives "one two".
base::Result<MultipartPart> MultipartReader::Head() {
  MultipartPart part;
  size_t total = 0;
  std::string key, value;
  auto flush = [&] {
    if (!key.empty()) part.header.Add(key, TrimASCIISpace(value));
    key.clear();
    value.clear();
  };
  while (true) {
    auto got = Line();
    if (!got) return std::unexpected(std::move(got.error()));
    std::string_view line = *got;
    total += line.size();
    if (total > kMaxHeadBytes) return base::Fail(base::Code::kLimit, std::string(kLongHeader));
    if (!line.ends_with('\n')) return base::Fail(base::Code::kInvalid, std::string(kEndsEarly));
    line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
    if (line.empty()) break;
    if (IsBlank(line.front())) {  // a folded continuation
      if (key.empty()) return base::Fail(base::Code::kInvalid, std::string(kBadHeader));
      value += ' ';
      value += TrimASCIISpace(line);
      continue;
    }
    flush();
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      return base::Fail(base::Code::kInvalid, std::string(kBadHeader));
    }
    key = name;
    value = line.substr(colon + 1);
  }
  flush();
  // A disposition that does not parse names nothing.
  if (auto d = ParseMediaType(part.header.Get("Content-Disposition"))) {
    // operator[] yields an empty string for a missing parameter. Only a form-data disposition sets
    // name, but file_name is taken from any disposition that parses.
    if (d->type == "form-data") part.name = d->params["name"];
    part.file_name = d->params["filename"];
  }
  return part;
}

base::Result<std::optional<MultipartPart>> MultipartReader::Next() {
  if (finished_) return std::nullopt;
  char scratch[4096];
  // Unread content of the current part is read and dropped, so the line scan starts at the
  // delimiter.
  while (in_part_) {
    auto got = Read(scratch, sizeof scratch);
    if (!got) return std::unexpected(std::move(got.error()));
  }
  bool expect_part = false;
  while (true) {
    auto got = Line();
    if (!got) return std::unexpected(std::move(got.error()));
    std::string_view line = *got;
    if (!line.ends_with('\n')) {
      // The closing delimiter may end the body without a line end.
      if (!Final(line)) return base::Fail(base::Code::kInvalid, std::string(kEndsEarly));
      finished_ = true;
      return std::nullopt;
    }
    if (Delimiter(line)) {
      auto head = Head();
      if (!head) return std::unexpected(std::move(head.error()));
      // Counted after the headers parse: with limits_.parts 3, the fourth part fails.
      if (++parts_ > limits_.parts) {
        return base::Fail(base::Code::kLimit, std::string(kTooManyParts));
      }
      in_part_ = true;
      // Resetting delivered_ makes Read's first scan look for a delimiter right at the start of
      // the content.
      delivered_ = 0;
      return std::move(*head);
    }
    if (Final(line)) {
      finished_ = true;
      return std::nullopt;
    }
    if (expect_part) return base::Fail(base::Code::kInvalid, std::string(kUnexpectedLine));
    // Lines before the first delimiter are the preamble and are skipped.
    if (parts_ == 0) continue;  // the preamble
    // The line end that closes the previous part's content, before its delimiter.
    if (line == nl_) {
      expect_part = true;
      continue;
    }
    return base::Fail(base::Code::kInvalid, std::string(kUnexpectedLine));
  }
}

base::Result<size_t> MultipartReader::Read(char* out, size_t n) {
  while (in_part_ && n > 0) {
    std::string_view have(buf_.data() + pos_, end_ - pos_);
    // ended is also true after a failure, so a cut-off candidate is judged on the bytes at hand
    // rather than waiting on a Fill that can only fail.
    Scan s = ScanContent(have, dash_boundary_, nl_dash_boundary_, delivered_ == 0,
                         eof_ || failed_.has_value());
    if (s.content > 0) {
      size_t take = std::min(s.content, n);
      std::memcpy(out, have.data(), take);
      pos_ += take;
      delivered_ += take;
      return take;
    }
    if (s.next == After::kBoundary) {
      in_part_ = false;
      break;
    }
    if (eof_) return base::Fail(base::Code::kInvalid, std::string(kEndsEarly));
    if (auto f = Fill(); !f) return std::unexpected(std::move(f.error()));
  }
  // Returns 0 once the part's delimiter is reached, and keeps returning 0 until Next moves on.
  return 0;
}

base::Status MultipartReader::ReadPart(uint64_t limit, std::string& out) {
  // The cap is one above limit, except at UINT64_MAX, where adding one would wrap to zero.
  const uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  out.clear();
  return base::ReadUpTo([this](char* p, size_t n) { return Read(p, n); }, cap, out);
}

}  // namespace http
