/*
 * Exercises App::serveEditor against a temporary UI folder that SetUp fills with regular files,
 * hidden entries, a FIFO and two symbolic links, then builds the app with UIDist pointed at it.
 * Paths walks a table of request paths and checks status, body and content type for each; the
 * other tests cover methods, HEAD, a reset UI handle, and Range and If-Modified-Since handling
 * when the request goes through ServeHTTP.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/testing/fixture.h"
#include "core/http/testing/recorder.h"
#include "gtest/gtest.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr char kIndexHTML[] = "<!doctype html><title>editor</title>";
// Body every 404 case expects, whatever the reason for the refusal.
constexpr char kNotFound[] = "404 page not found\n";

class EditorTest : public testing::AppTest {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Join("ui/assets"));
    tmp_.WriteFile("ui/index.html", kIndexHTML);
    tmp_.WriteFile("ui/assets/app.css", "body{}");
    // Without an extension, the image/png type Paths expects for this file cannot come from its
    // name.
    tmp_.WriteFile("ui/assets/logo", "\x89PNG\r\n\x1a\n0000");
    // Hidden entries exist on disk, so their 404s show the path check refusing them rather than a
    // plain miss.
    tmp_.WriteFile("ui/.env", "SECRET=1");
    tmp_.WriteFile("ui/assets/.hidden.js", "x");
    tmp_.WriteFile("ui/a b.txt", "spaced");
    // serveEditor opens with O_NONBLOCK, so "/pipe" must reach the S_ISREG check and return 404
    // instead of blocking at open.
    ASSERT_EQ(::mkfifo(tmp_.Join("ui/pipe").c_str(), 0600), 0);
    // Paths expects 404 for this link even though its target is the regular index.html.
    fs::create_symlink(tmp_.Join("ui/index.html"), tmp_.Join("ui/link"));
    fs::create_symlink("/etc", tmp_.Join("ui/etc"));
    Options o = Base();
    o.UIDist = tmp_.Join("ui");
    Make(std::move(o));
  }

  // Calls serveEditor directly, bypassing ServeHTTP; the Range header is set only when `range` is
  // non-empty.
  http::test::Recorder Serve(std::string_view method, std::string_view path,
                             std::string_view range = "") {
    auto t = http::test::NewRequest(method, path);
    if (!range.empty()) t.req.header.Set("Range", range);
    http::test::Recorder w;
    app_->serveEditor(w, t.req);
    return w;
  }
};

// A dotless miss such as "/projects/42/editor" falls back to index.html, while "editor.v2" has a
// dot in its last element and stays 404; "/index.html/x" is dotless yet 404, so that lookup cannot
// fail with ENOENT.
TEST_F(EditorTest, Paths) {
  struct Case {
    std::string path;
    int want;
    std::string body, type;
  };
  const std::string html = "text/html; charset=utf-8";
  const Case cases[] = {
      {"/", 200, kIndexHTML, html},
      {"", 200, kIndexHTML, html},
      {"/index.html", 200, kIndexHTML, html},
      {"/assets/app.css", 200, "body{}", "text/css; charset=utf-8"},
      {"/assets/logo", 200, "\x89PNG\r\n\x1a\n0000", "image/png"},
      {"/a b.txt", 200, "spaced", "text/plain; charset=utf-8"},
      // The editor's client-side routes.
      {"/projects/42/editor", 200, kIndexHTML, html},
      {"/missing", 200, kIndexHTML, html},
      {"/no/such/folder/page", 200, kIndexHTML, html},
      // Missing names with an extension are real misses.
      {"/assets/app.js", 404, kNotFound, ""},
      {"/projects/42/editor.v2", 404, kNotFound, ""},
      // Hidden entries, even when they exist.
      {"/.env", 404, kNotFound, ""},
      {"/assets/.hidden.js", 404, kNotFound, ""},
      {"/.git/config", 404, kNotFound, ""},
      // Malformed paths.
      {"//index.html", 404, kNotFound, ""},
      {"/assets/", 404, kNotFound, ""},
      {"/assets//app.css", 404, kNotFound, ""},
      {"/./index.html", 404, kNotFound, ""},
      {"/assets/../index.html", 404, kNotFound, ""},
      {"/..", 404, kNotFound, ""},
      {"/assets\\app.css", 404, kNotFound, ""},
      {"/caf\xff", 404, kNotFound, ""},
      {std::string("/index.html\0x", 13), 404, kNotFound, ""},
      // Entries that are not regular files, and links (refused inside the confined root).
      {"/assets", 404, kNotFound, ""},
      {"/pipe", 404, kNotFound, ""},
      {"/link", 404, kNotFound, ""},
      {"/etc/passwd", 404, kNotFound, ""},
      {"/index.html/x", 404, kNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = Serve("GET", c.path);
    EXPECT_EQ(w.status, c.want);
    EXPECT_EQ(w.body, c.body);
    // Every refusal carries the same plain-text type and nosniff header, whatever the path.
    if (c.want == 404) {
      EXPECT_EQ(w.sent.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_EQ(w.sent.Get("Content-Type"), c.type);
    }
  }
}

// "/projects/1" is a dotless miss, so HEAD is served index.html: an empty body with a
// Content-Length of 36, the length of kIndexHTML.
TEST_F(EditorTest, MethodsAndMissingRoot) {
  EXPECT_EQ(Serve("POST", "/index.html").status, 404);
  EXPECT_EQ(Serve("DELETE", "/index.html").body, kNotFound);
  auto head = Serve("HEAD", "/projects/1");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.sent.Get("Content-Length"), std::to_string(std::string_view(kIndexHTML).size()));

  // With the UI handle cleared, serveEditor returns 404 before it inspects the path.
  testing::Access::UI(*app_).reset();
  auto w = Serve("GET", "/index.html");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, kNotFound);
}

// "body{}" is 6 bytes, so bytes=0-3 yields "body" and "bytes 0-3/6"; replaying Last-Modified as
// If-Modified-Since then gives 304 with an empty body.
TEST_F(EditorTest, StaticRulesThroughTheFront) {
  // Through the whole front: ranges and conditionals apply, and no-store stays on every file.
  auto t = http::test::NewRequest("GET", "/assets/app.css");
  t.req.header.Set("Range", "bytes=0-3");
  http::test::Recorder w;
  app_->ServeHTTP(w, t.req);
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(w.body, "body");
  EXPECT_EQ(w.sent.Get("Cache-Control"), "no-store");
  EXPECT_EQ(w.sent.Get("Content-Range"), "bytes 0-3/6");
  const std::string modified(w.sent.Get("Last-Modified"));
  ASSERT_FALSE(modified.empty());

  auto t2 = http::test::NewRequest("GET", "/assets/app.css");
  t2.req.header.Set("If-Modified-Since", modified);
  http::test::Recorder w2;
  app_->ServeHTTP(w2, t2.req);
  EXPECT_EQ(w2.status, 304);
  EXPECT_EQ(w2.body, "");
  EXPECT_EQ(w2.sent.Get("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace app
