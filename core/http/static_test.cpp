/*
 * Tests ServeContent end to end against a real file in a temporary directory, and also tests the
 * date and plain-error helpers. The fixture writes the content to a file, opens it, builds a
 * request with the given headers, and hands the descriptor and content size to ServeContent; the
 * Recorder captures the status, the headers as sent and the body. Table-driven cases cover
 * content-type choice, conditional headers with and without a handler ETag, single and multiple
 * ranges, HEAD, and all three date forms.
 */
#include "core/http/static.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/http/testing/recorder.h"
#include "tests/support/tempdir.h"

namespace http {
namespace {

using namespace std::chrono;

// 2024-01-02 03:04:05.700 UTC, a Tuesday.
const system_clock::time_point kModTime =
    sys_days(year(2024) / January / 2) + hours(3) + minutes(4) + seconds(5) + milliseconds(700);
// kModTime carries 700 ms that this text drops, so conditions comparing this text with the file
// time check the truncation to whole seconds.
constexpr char kModText[] = "Tue, 02 Jan 2024 03:04:05 GMT";

class ServeContentTest : public ::testing::Test {
 protected:
  // Serves `content` as a file called `name` to a request with `headers`.
  test::Recorder Serve(std::string_view name, std::string_view content, std::string_view method,
                       std::initializer_list<std::pair<std::string, std::string>> headers = {},
                       system_clock::time_point modtime = kModTime) {
    // Each call rewrites the same file, so no case sees another case's content.
    dir_.WriteFile("f", content);
    int fd = ::open(dir_.Join("f").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto t = test::NewRequest(method, "/x");
    for (const auto& [k, v] : headers) t.req.header.Add(k, v);
    test::Recorder w;
    // The size passed is the content's own length, which matches what was written.
    ServeContent(w, t.req, name, modtime, fd, static_cast<int64_t>(content.size()));
    ::close(fd);
    return w;
  }

  testsupport::TempDir dir_;
};

TEST_F(ServeContentTest, ContentType) {
  // The 511 plain bytes put the first byte of a two-byte character at the 512th place, the last
  // one in the sniffing window, so its second byte falls outside; the case expects this to still
  // count as text.
  const std::string latin1_tail = std::string(511, 'a') + "\xC3\xA9";  // cut after 512 bytes
  struct Case {
    std::string name, content, want;
  };
  // Names with a known extension never reach sniffing, so their content is arbitrary. The other
  // cases exercise DetectContentType, including a directory with a dot, a bare trailing dot and an
  // unknown extension, all of which fall through to sniffing.
  const Case cases[] = {
      {"index.html", "whatever", "text/html; charset=utf-8"},
      {"assets/APP.JS", "x", "text/javascript; charset=utf-8"},
      {"a.mjs", "x", "text/javascript; charset=utf-8"},
      {"a.css", "x", "text/css; charset=utf-8"},
      {"a.json", "{}", "application/json"},
      {"a.js.map", "{}", "application/json"},
      {"a.svg", "<svg/>", "image/svg+xml"},
      {"a.woff2", "x", "font/woff2"},
      {"a.wasm", "x", "application/wasm"},
      {"dir.png/name", "plain words", "text/plain; charset=utf-8"},
      {"noext", " \n<!doctype html><p>", "text/html; charset=utf-8"},
      {"noext", "<p>hi", "text/html; charset=utf-8"},
      {"noext", "<pre>", "text/plain; charset=utf-8"},
      {"noext", "<?xml version", "text/xml; charset=utf-8"},
      {"a.unknown", "%PDF-1.7", "application/pdf"},
      {"noext", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"noext", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"noext", "GIF89a...", "image/gif"},
      {"noext", "RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"},
      {"noext", "caf\xC3\xA9\n", "text/plain; charset=utf-8"},
      {"noext", "caf\xE9\n", "application/octet-stream"},
      {"noext", std::string("a\0b", 3), "application/octet-stream"},
      {"noext", latin1_tail, "text/plain; charset=utf-8"},
      {"noext", "", "text/plain; charset=utf-8"},
      {"trailing.", "abc", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.content.substr(0, 20));
    auto w = Serve(c.name, c.content, "GET");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.sent.Get("Content-Type"), c.want);
    // Every case expects the whole file, since no Range header is sent.
    EXPECT_EQ(w.body, c.content);
  }
}

TEST_F(ServeContentTest, HandlerContentTypeWins) {
  dir_.WriteFile("f", "abc");
  int fd = ::open(dir_.Join("f").c_str(), O_RDONLY | O_CLOEXEC);
  auto t = test::NewRequest("GET", "/x");
  test::Recorder w;
  // Set before ServeContent, as a handler would; it must win even though "a.html" has a known
  // extension.
  w.header().Set("Content-Type", "application/x-own");
  ServeContent(w, t.req, "a.html", kModTime, fd, 3);
  ::close(fd);
  EXPECT_EQ(w.sent.Get("Content-Type"), "application/x-own");
}

TEST_F(ServeContentTest, WholeFileHeadersAndHead) {
  auto get = Serve("a.txt", "0123456789", "GET");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.sent.Get("Last-Modified"), kModText);
  EXPECT_EQ(get.sent.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(get.sent.Get("Content-Length"), "10");
  EXPECT_EQ(get.body, "0123456789");

  auto head = Serve("a.txt", "0123456789", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.sent.Get("Content-Length"), "10");
  EXPECT_EQ(head.sent.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(head.body, "");

  // HEAD with a range still reports 206 and the range's length, but sends no body.
  auto head_range = Serve("a.txt", "0123456789", "HEAD", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(head_range.status, 206);
  EXPECT_EQ(head_range.sent.Get("Content-Length"), "3");
  EXPECT_EQ(head_range.body, "");

  // The epoch stands for "no time": no Last-Modified and no date conditions.
  auto epoch =
      Serve("a.txt", "x", "GET", {{"If-Modified-Since", kModText}}, system_clock::time_point{});
  // The If-Modified-Since header would match the file time if a time were known; the 200 shows
  // that date conditions are skipped.
  EXPECT_EQ(epoch.status, 200);
  EXPECT_FALSE(epoch.sent.Has("Last-Modified"));
}

TEST_F(ServeContentTest, LargeFileStreamsWhole) {
  std::string big;
  // 100000 bytes take several kChunk-sized reads, so Copy's loop and offset stepping are
  // exercised.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + i % 26);
  auto w = Serve("big.txt", big, "GET");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, big);
}

TEST_F(ServeContentTest, Conditionals) {
  struct Case {
    std::string method, header, value;
    int want;
  };
  // 03 Jan falls after the file time, so the file is unmodified since then, while 03:04:04 is one
  // second earlier and gives 200. An unparsable or impossible date, or a POST, makes the server
  // ignore If-Modified-Since. With no handler ETag, only "*" can match If-Match or If-None-Match.
  const Case cases[] = {
      {"GET", "If-Modified-Since", kModText, 304},
      {"HEAD", "If-Modified-Since", kModText, 304},
      {"GET", "If-Modified-Since", "Wed, 03 Jan 2024 00:00:00 GMT", 304},
      {"GET", "If-Modified-Since", "Tuesday, 02-Jan-24 03:04:05 GMT", 304},
      {"GET", "If-Modified-Since", "Tue Jan  2 03:04:05 2024", 304},
      {"GET", "If-Modified-Since", "Tue, 02 Jan 2024 03:04:04 GMT", 200},
      {"GET", "If-Modified-Since", "yesterday", 200},
      {"GET", "If-Modified-Since", "Tue, 32 Jan 2024 03:04:05 GMT", 200},
      {"POST", "If-Modified-Since", kModText, 200},
      {"GET", "If-None-Match", "*", 304},
      {"POST", "If-None-Match", "*", 412},
      {"GET", "If-None-Match", "\"abc\"", 200},
      {"GET", "If-Match", "\"abc\"", 412},
      {"GET", "If-Match", "*", 200},
      {"GET", "If-Unmodified-Since", "Mon, 01 Jan 2024 00:00:00 GMT", 412},
      {"GET", "If-Unmodified-Since", kModText, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.header + ": " + c.value);
    auto w = Serve("a.txt", "0123456789", c.method, {{c.header, c.value}});
    EXPECT_EQ(w.status, c.want);
    // A 304 must not carry Content-Type or Content-Length, but it keeps Last-Modified.
    if (c.want == 304) {
      EXPECT_EQ(w.body, "");
      EXPECT_FALSE(w.sent.Has("Content-Type"));
      EXPECT_FALSE(w.sent.Has("Content-Length"));
      EXPECT_EQ(w.sent.Get("Last-Modified"), kModText);
    }
  }
}

// With the handler's own ETag, the entity-tag conditions compare against it.
TEST_F(ServeContentTest, EntityTagConditionals) {
  // If-None-Match compares weakly, so W/"v1" matches "v1". If-Match and If-Range need a strong,
  // non-weak tag, so a weak handler tag never satisfies them.
  struct Case {
    std::string etag;  // set by the handler; "" for none
    std::vector<std::pair<std::string, std::string>> headers;
    int want;
  } cases[] = {
      {"\"v1\"", {{"If-None-Match", "\"v1\""}}, 304},
      {"\"v1\"", {{"If-None-Match", "\"v0\", W/\"v1\""}}, 304},
      {"\"v1\"", {{"If-None-Match", "\"v2\""}}, 200},
      {"", {{"If-None-Match", "\"v1\""}}, 200},
      {"\"v1\"", {{"If-Match", "\"v1\""}}, 200},
      {"\"v1\"", {{"If-Match", "W/\"v1\""}}, 412},
      {"W/\"v1\"", {{"If-Match", "W/\"v1\""}}, 412},
      {"\"v1\"", {{"If-Match", "\"v2\""}}, 412},
      {"\"v1\"", {{"Range", "bytes=2-3"}, {"If-Range", "\"v1\""}}, 206},
      {"\"v1\"", {{"Range", "bytes=2-3"}, {"If-Range", "\"v2\""}}, 200},
      {"W/\"v1\"", {{"Range", "bytes=2-3"}, {"If-Range", "W/\"v1\""}}, 200},
      {"", {{"Range", "bytes=2-3"}, {"If-Range", "\"v1\""}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etag + " " + c.headers[0].second);
    dir_.WriteFile("f", "0123456789");
    int fd = ::open(dir_.Join("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto t = test::NewRequest("GET", "/x");
    for (const auto& [k, v] : c.headers) t.req.header.Add(k, v);
    test::Recorder w;
    // An empty etag stands for "the handler set none", so only "*" could match.
    if (!c.etag.empty()) w.header().Set("ETag", c.etag);
    // "a.bin" has no known extension; its content type is sniffed but not checked here.
    ServeContent(w, t.req, "a.bin", kModTime, fd, 10);
    ::close(fd);
    EXPECT_EQ(w.status, c.want);
    if (c.want == 206) {
      EXPECT_EQ(w.body, "23");
    } else if (c.want == 304) {
      EXPECT_EQ(w.body, "");
    }
  }
}

TEST_F(ServeContentTest, Ranges) {
  struct Case {
    std::string range, if_range;
    int want;
    std::string body, content_range;
  };
  const Case cases[] = {
      {"bytes=2-4", "", 206, "234", "bytes 2-4/10"},
      {"bytes=-5", "", 206, "56789", "bytes 5-9/10"},
      {"bytes=5-", "", 206, "56789", "bytes 5-9/10"},
      {"bytes=8-100", "", 206, "89", "bytes 8-9/10"},
      {"bytes=-100", "", 206, "0123456789", "bytes 0-9/10"},
      {"bytes= 1-2 , ", "", 206, "12", "bytes 1-2/10"},
      {"bytes=10-,2-3", "", 206, "23", "bytes 2-3/10"},
      {"bytes=0-9,0-9", "", 200, "0123456789", ""},
      {"bytes=10-", "", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=-0", "", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=5-2", "", 416, "invalid range\n", ""},
      {"bytes=x-2", "", 416, "invalid range\n", ""},
      {"bytes=3", "", 416, "invalid range\n", ""},
      {"items=0-1", "", 416, "invalid range\n", ""},
      {"bytes=2-4", kModText, 206, "234", "bytes 2-4/10"},
      {"bytes=2-4", "Mon, 01 Jan 2024 00:00:00 GMT", 200, "0123456789", ""},
      {"bytes=2-4", "\"etag\"", 200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + " / " + c.if_range);
    auto w = c.if_range.empty() ? Serve("a.txt", "0123456789", "GET", {{"Range", c.range}})
                                : Serve("a.txt", "0123456789", "GET",
                                        {{"Range", c.range}, {"If-Range", c.if_range}});
    EXPECT_EQ(w.status, c.want);
    EXPECT_EQ(w.body, c.body);
    // An empty expected value stands for no Content-Range, so 200 answers are checked to carry
    // none.
    EXPECT_EQ(w.sent.Get("Content-Range"), c.content_range);
    if (c.want == 416) {
      EXPECT_EQ(w.sent.Get("Content-Type"), "text/plain; charset=utf-8");
    } else {
      // Content-Length must equal the body actually written, for 206 and 200 alike.
      EXPECT_EQ(w.sent.Get("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST_F(ServeContentTest, EmptyFileIgnoresRange) {
  // "bytes=0-" misses every byte of an empty file, yet the answer is 200 with the empty file
  // rather than 416.
  auto w = Serve("a.txt", "", "GET", {{"Range", "bytes=0-"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sent.Get("Content-Length"), "0");
}

TEST_F(ServeContentTest, MultipleRanges) {
  auto w = Serve("a.txt", "0123456789", "GET", {{"Range", "bytes=0-1,5-6"}});
  EXPECT_EQ(w.status, 206);
  std::string_view ctype = w.sent.Get("Content-Type");
  constexpr std::string_view kPrefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(ctype.starts_with(kPrefix));
  std::string boundary(ctype.substr(kPrefix.size()));
  // 60 hex characters made from 30 random bytes.
  EXPECT_EQ(boundary.size(), 60u);
  // The expected body is built from the boundary read back, because the boundary is random for
  // each answer.
  const std::string want = "--" + boundary +
                           "\r\nContent-Range: bytes 0-1/10\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\n01"
                           "\r\n--" +
                           boundary +
                           "\r\nContent-Range: bytes 5-6/10\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\n56"
                           "\r\n--" +
                           boundary + "--\r\n";
  EXPECT_EQ(w.body, want);
  EXPECT_EQ(w.sent.Get("Content-Length"), std::to_string(want.size()));
  // A multipart answer carries a Content-Range in each part, not among its headers.
  EXPECT_FALSE(w.sent.Has("Content-Range"));
}

TEST(HTTPDate, FormatAndParse) {
  EXPECT_EQ(FormatHTTPDate(kModTime), kModText);
  EXPECT_EQ(
      FormatHTTPDate(sys_days(year(1994) / November / 6) + hours(8) + minutes(49) + seconds(37)),
      "Sun, 06 Nov 1994 08:49:37 GMT");
  const sys_seconds want =
      sys_days(year(1994) / November / 6) + hours(8) + minutes(49) + seconds(37);
  // Day and month names match in any case, and all three forms give the same instant.
  for (std::string_view ok : {"Sun, 06 Nov 1994 08:49:37 GMT", "sun, 06 nov 1994 08:49:37 GMT",
                              "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(ok);
    auto t = ParseHTTPDate(ok);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, want);
  }
  // Rejected in turn: empty text, no zone, a one-digit day in the fixed form, hour 24, a day that
  // does not exist, trailing text and an unknown day name.
  for (std::string_view bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 6 Nov 1994 08:49:37 GMT",
                               "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 29 Feb 2023 08:49:37 GMT",
                               "Sun, 06 Nov 1994 08:49:37 GMT ", "Xyz, 06 Nov 1994 08:49:37 GMT"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHTTPDate(bad).has_value());
  }
}

TEST(PlainError, NotFound) {
  test::Recorder w;
  // A stale Content-Length set beforehand must be removed by the error answer.
  w.header().Set("Content-Length", "99");
  NotFound(w);
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.sent.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.sent.Has("Content-Length"));
}

}  // namespace
}  // namespace http
