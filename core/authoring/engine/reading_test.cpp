/*
 * Checks that each pathView constructor form, including views nested inside other views, reads
 * back its segments in order, and that fail() wraps an Issue placed at the walk's path.
 */
#include "core/authoring/engine/reading.h"

#include <gtest/gtest.h>

#include <string>

namespace authoring {
namespace {

// Formats a path through Issue::Error, which as expected here gives "authoring [segments]:
// message".
std::string Text(const Segments& path) { return Issue{path, "m", {}, {}}.Error(); }

Segments Joined(const pathView& path) { return joinPath(path, {"z"}); }

// Every form of path view reads back as the segments it stands for, in order.
TEST(PathView, ReadsBackEveryForm) {
  const Segments base = {"options", 2};
  pathStack walk(&base);
  walk.push("pages");
  walk.push(int64_t{0});
  EXPECT_EQ(Text(pathView().segments()), "authoring []: m");
  EXPECT_EQ(Text(pathView(base).segments()), "authoring [options 2]: m");
  EXPECT_EQ(Text(pathView(walk).segments()), "authoring [options 2 pages 0]: m");
  EXPECT_EQ(Text(Joined({"a", 1})), "authoring [a 1 z]: m");
  EXPECT_EQ(Text(Joined({pathView(walk), {"box", 3}})), "authoring [options 2 pages 0 box 3 z]: m");
  const pathView outer(walk);
  auto nested = [&](const pathView& inner) { return Joined({inner, {"y"}}); };
  // Three views are chained here: the braced view refers to outer, which refers to walk, and
  // Joined appends "y" and then "z".
  EXPECT_EQ(Text(nested({outer, {"x"}})), "authoring [options 2 pages 0 x y z]: m");
  std::unexpected<base::Error> failure = pathView(walk).fail("Required");
  ASSERT_NE(IssueOf(failure.error()), nullptr);
  EXPECT_EQ(failure.error().message, "authoring [options 2 pages 0]: Required");
}

}  // namespace
}  // namespace authoring
