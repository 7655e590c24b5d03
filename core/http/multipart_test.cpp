/*
 * Tests MultipartReader and ParseMediaType by feeding forms through PieceBody, which splits a body
 * into reads of a chosen size, and ReadAll, which drives Open, Next and ReadPart to the end of the
 * form and returns the first error text. Well-formed cases run with several piece sizes so that
 * delimiters and line ends fall across reads. Other tests check that broken forms fail after the
 * expected number of whole parts, that the body and part limits hold at their exact edges, that
 * ReadPart takes one byte past its limit and Next skips the rest, and that media types parse.
 */
#include "core/http/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace http {
namespace {

// A body that hands out at most `piece` bytes per read, so delimiters fall across reads.
class PieceBody : public BodyReader {
 public:
  PieceBody(std::string data, size_t piece) : data_(std::move(data)), piece_(piece) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // The smallest of the caller's room, the piece size and what is left: with n = 4096, piece 3
    // and 2 bytes left it takes 2, and once pos_ reaches the end every read returns 0.
    size_t take = std::min({n, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
};

// What ReadAll records per part; the defaulted == lets EXPECT_EQ compare whole vectors of parts.
struct Got {
  std::string name, file_name, content;
  bool operator==(const Got&) const = default;
};

// Reads a whole form; the error text of the first failure, or "".
std::string ReadAll(std::string_view content_type, const std::string& body, size_t piece,
                    std::vector<Got>& parts, MultipartLimits limits = {}) {
  // The reader keeps a pointer to `source`, so both live only for this call.
  PieceBody source(body, piece);
  auto r = MultipartReader::Open(content_type, &source, limits);
  if (!r) return r.error().message;
  while (true) {
    auto part = r->Next();
    if (!part) return part.error().message;
    // nullopt from Next is the end of the form; "" means success, which the tests compare against.
    if (!*part) return "";
    Got g{(*part)->name, (*part)->file_name, ""};
    // No limit, so the whole content is read; a part is recorded only after its content is read
    // without failure.
    if (auto s = r->ReadPart(UINT64_MAX, g.content); !s) return s.error().message;
    parts.push_back(std::move(g));
  }
}

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// One part: the delimiter, a Content-Disposition line, the blank line, the value and the line end
// that precedes the next delimiter. Field("a", "1") is "--XyZ\r\nContent-Disposition: form-data;
// name=\"a\"\r\n\r\n1\r\n"; passing "\n" as `nl` gives bare line feeds throughout.
std::string Field(std::string_view name, std::string_view value, std::string_view nl = "\r\n") {
  std::string s = "--XyZ";
  s += nl;
  s += "Content-Disposition: form-data; name=\"" + std::string(name) + "\"";
  s += nl;
  s += nl;
  s += value;
  s += nl;
  return s;
}

TEST(MultipartTest, ReadsWellFormedFormsWhateverTheReadSizes) {
  // In the preamble case substr(7) drops Field's own "--XyZ\r\n" (5 + 2 characters), so the
  // delimiter with trailing blanks stands in its place; in the file case the content keeps its own
  // "\r\n" because only the last line end before the delimiter is left out.
  struct Case {
    const char* name;
    std::string body;
    std::vector<Got> want;
  } cases[] = {
      {"two fields",
       Field("a", "1") + Field("b", "two") + "--XyZ--\r\n",
       {{"a", "", "1"}, {"b", "", "two"}}},
      {"a file part",
       "--XyZ\r\nContent-Disposition: form-data; name=\"img\"; filename=\"C:\\dir\\a.png\"\r\n"
       "Content-Type: image/png\r\n\r\n\x89PNG\r\n\r\n--XyZ--\r\n",
       {{"img", "C:\\dir\\a.png", "\x89PNG\r\n"}}},
      {"preamble and epilogue, blanks after delimiters",
       "ignored line\r\n--XyZ \t\r\n" + Field("a", "1").substr(7) + "--XyZ-- \r\nepilogue",
       {{"a", "", "1"}}},
      {"closing delimiter without line end", Field("a", "1") + "--XyZ--", {{"a", "", "1"}}},
      {"bare line feeds",
       Field("a", "x\ny", "\n") + Field("b", "", "\n") + "--XyZ--\n",
       {{"a", "", "x\ny"}, {"b", "", ""}}},
      {"content that nearly holds the delimiter",
       Field("a", "\r\n--XyZa\r\n--Xy\r\n-\r\n--XyZ-x") + "--XyZ--\r\n",
       {{"a", "", "\r\n--XyZa\r\n--Xy\r\n-\r\n--XyZ-x"}}},
      {"empty content right after the headers",
       "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n--XyZ--\r\n",
       {{"e", "", ""}}},
      {"no parts", "--XyZ--\r\n", {}},
      {"folded header, extended file name, other disposition",
       "--XyZ\r\nContent-Disposition: attachment;\r\n filename=\"a\"; "
       "filename*=UTF-8''%C3%A8.png\r\n\r\nq\r\n--XyZ--\r\n",
       {{"", "\xC3\xA8.png", "q"}}},
      {"a disposition that does not parse names nothing",
       "--XyZ\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nq\r\n--XyZ--\r\n",
       {{"", "", "q"}}},
  };
  for (const Case& c : cases) {
    // One byte per read, reads of 3 that split lines at shifting offsets, and the whole body in a
    // single read.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      std::vector<Got> parts;
      EXPECT_EQ(ReadAll(kType, c.body, piece, parts), "");
      EXPECT_EQ(parts, c.want);
    }
  }
}

TEST(MultipartTest, StreamsLargeContentExactly) {
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) {
    // Every seventh chunk holds the full "\r\n--XyZ", others every fifth "\r\n--", so the content
    // is full of near delimiters.
    content += (i % 7 == 0) ? "\r\n--XyZ" : (i % 5 == 0 ? "\r\n--" : "payload-");
    // The letter right after breaks each near delimiter; the following byte i % 251 may be any
    // value, line end characters included.
    content += static_cast<char>('a' + i % 26);  // never a blank, line end or "-"
    content += static_cast<char>(i % 251);
  }
  std::vector<Got> parts;
  ASSERT_EQ(ReadAll(kType, Field("big", content) + Field("next", "n") + "--XyZ--\r\n", 4093, parts),
            "");
  ASSERT_EQ(parts.size(), 2u);
  // EXPECT_TRUE instead of EXPECT_EQ, so a failure does not print both strings of over 300000
  // bytes.
  EXPECT_TRUE(parts[0].content == content);
  EXPECT_EQ(parts[1].content, "n");
}

TEST(MultipartTest, RefusesBrokenForms) {
  // 40 lines of 2007 bytes ("X-H: ", 2000 bytes, "\r\n"), 80280 bytes of headers before the blank
  // line.
  std::string big_head = "--XyZ\r\n";
  for (int i = 0; i < 40; ++i) big_head += "X-H: " + std::string(2000, 'v') + "\r\n";
  struct Case {
    const char* name;
    std::string content_type, body;
    size_t parts_before;  // parts read whole before the failure
  } cases[] = {
      {"not multipart", "application/json", "{}", 0},
      {"mixed is not a form", "multipart/mixed; boundary=XyZ", "--XyZ--", 0},
      {"no boundary", "multipart/form-data", "--XyZ--", 0},
      {"empty boundary", "multipart/form-data; boundary=\"\"", "----", 0},
      {"malformed parameters", "multipart/form-data; boundary", "--XyZ--", 0},
      {"empty body", std::string(kType), "", 0},
      {"no closing delimiter", std::string(kType), Field("a", "1"), 0},
      {"cut inside content", std::string(kType), "--XyZ\r\n\r\nabc", 0},
      {"cut inside headers", std::string(kType), "--XyZ\r\nContent-Type: x\r\n", 0},
      {"header without colon", std::string(kType), "--XyZ\r\nBad header\r\n\r\nx\r\n--XyZ--", 0},
      {"folding before any header", std::string(kType), "--XyZ\r\n x: y\r\n\r\nx\r\n--XyZ--", 0},
      {"delimiter followed by text", std::string(kType), Field("a", "1") + "--XyZ junk\r\n", 1},
      {"closing delimiter followed by text", std::string(kType), Field("a", "1") + "--XyZ--x\r\n",
       1},
      {"line longer than the buffer", std::string(kType), std::string(70000, 'p'), 0},
      {"header block too large", std::string(kType), big_head + "\r\nx\r\n--XyZ--", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Got> parts;
    // Reads of 5 bytes; any message counts as failure. A part whose content never ends (no closing
    // delimiter) fails inside ReadPart and so is not counted.
    EXPECT_NE(ReadAll(c.content_type, c.body, 5, parts), "");
    EXPECT_EQ(parts.size(), c.parts_before);
  }
}

TEST(MultipartTest, LimitsHoldAtTheirEdges) {
  auto form = [](int fields) {
    std::string body;
    for (int i = 0; i < fields; ++i) body += Field("f" + std::to_string(i), "v");
    return body + "--XyZ--\r\n";
  };
  // Field("f0", "v") is 55 bytes, so a body limit of 60 falls within the second field.
  const std::string three = form(3);
  // A part limit of 16 lets form(16) through, while form(17) fails at the seventeenth Next with
  // kTooManyParts.
  struct Case {
    const char* name;
    std::string body;
    MultipartLimits limits;
    std::string want_error;
  } cases[] = {
      {"parts at the cap", form(16), {.parts = 16}, ""},
      {"one part more", form(17), {.parts = 16}, std::string(kTooManyParts)},
      {"body exactly at its limit", three, {.body = three.size()}, ""},
      {"one byte over, in the closing delimiter",
       three,
       {.body = three.size() - 1},
       std::string(kBodyTooLarge)},
      {"over the limit inside content", three, {.body = 60}, std::string(kBodyTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Got> parts;
    // The exact message is compared: "" for a form read to its end.
    EXPECT_EQ(ReadAll(kType, c.body, 7, parts, c.limits), c.want_error);
  }
}

TEST(MultipartTest, ReadPartTakesOneByteMoreThanItsLimit) {
  struct Case {
    size_t size, limit, want;
  } cases[] = {{10, 10, 10}, {11, 10, 11}, {100000, 10, 11}, {0, 0, 0}, {1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    PieceBody source(Field("a", std::string(c.size, 'z')) + Field("b", "after") + "--XyZ--", 999);
    auto r = MultipartReader::Open(kType, &source);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->Next());
    // Starts non-empty to show that ReadPart replaces `out` rather than appending to it.
    std::string out = "old";
    ASSERT_TRUE(r->ReadPart(c.limit, out));
    EXPECT_EQ(out.size(), c.want);
    // The rest of an overflowing part is skipped on the way to the next.
    auto next = r->Next();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->name, "b");
  }
}

TEST(MultipartTest, ParsesMediaTypes) {
  struct Case {
    const char* value;
    bool ok;
    std::string type, param, param_value;
  } cases[] = {
      {"Multipart/Form-Data; Boundary=\"a b\"", true, "multipart/form-data", "boundary", "a b"},
      {"text/plain ; charset = utf-8 ;", true, "text/plain", "charset", "utf-8"},
      {"form-data; name=\"q\\\"x\\y\"", true, "form-data", "name", "q\"x\\y"},
      {"form-data; filename*=iso-8859-1''%E8; filename=a", true, "form-data", "filename", "a"},
      {"", false, "", "", ""},
      {"text/", false, "", "", ""},
      {"a/b c", false, "", "", ""},
      {"a/b; x=\"open", false, "", "", ""},
      {"a/b; x=1; X=2", false, "", "", ""},
      {"a/b x=1", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto mt = ParseMediaType(c.value);
    // Asserted first, so a failed parse is never dereferenced below.
    ASSERT_EQ(mt.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(mt->type, c.type);
    // operator[] inserts "" for a missing parameter, so an absent one shows as an empty value.
    EXPECT_EQ(mt->params[c.param], c.param_value);
  }
}

}  // namespace
}  // namespace http
