/*
 * Checks ThumbnailSize and Scale in four ways. Sizes are checked against a table. Scaled pixels
 * are compared with Reference, a slow double-precision resampler, within one level per sample.
 * Unchanged sizes must give unchanged pixels, and flat colours must stay exactly flat. Edge and
 * the testing helpers supply the input images.
 */
#include "core/imaging/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/imaging/testing/files.h"

namespace imaging {
namespace {

// The expectations fit a box 320 wide and 200 tall, with no side below 1. For example, 640x402 is
// limited by its height: 402 becomes 200, so the width becomes 640 * 200 / 402 = 318.4, kept as
// 318. In the same way, 3000x1 keeps a height of 1.
TEST(ScaleTest, ThumbnailSizeFitsTheBoxAndKeepsTheAspect) {
  struct Case {
    uint32_t w, h;
    Size want;
  } cases[] = {
      {1000, 50, {320, 16}},  {400, 1000, {80, 200}},   {3000, 1, {320, 1}},
      {200, 100, {200, 100}}, {1, 3000, {1, 200}},      {321, 1, {320, 1}},
      {320, 200, {320, 200}}, {640, 401, {320, 200}},   {640, 402, {318, 200}},
      {1, 1, {1, 1}},         {8000, 8000, {200, 200}}, {64000000, 1, {320, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(ThumbnailSize(c.w, c.h), c.want);
  }
}

// The definition, computed directly in double precision for each destination pixel.
Image Reference(const Image& src, Size size) {
  // Cubic kernel that is 1 at 0 and 0 at 1 and from 2 on, with a negative lobe between 1 and 2;
  // kernel(0.5) = (0.75 - 2.5) * 0.25 + 1 = 0.5625.
  auto kernel = [](double t) {
    t = std::abs(t);
    if (t >= 2) return 0.0;
    return t < 1 ? (1.5 * t - 2.5) * t * t + 1 : ((-0.5 * t + 2.5) * t - 4) * t + 2;
  };
  // Gives the weight of every source pixel for destination pixel d. stretch widens the kernel by
  // the shrink factor so each output covers all of its source pixels, and center maps the output
  // pixel's centre into source coordinates: 37 to 11 gives scale 3.36 and, for d = 0, center 1.18.
  // Dividing by the total keeps the weights summing to 1 even where the kernel runs past an edge.
  auto weights = [&](uint32_t d, uint32_t dst, uint32_t srcn) {
    const double scale = static_cast<double>(srcn) / dst;
    const double stretch = std::max(scale, 1.0);
    const double center = (d + 0.5) * scale - 0.5;
    std::vector<double> w(srcn);
    double total = 0;
    for (uint32_t s = 0; s < srcn; ++s) total += w[s] = kernel((center - s) / stretch);
    for (double& x : w) x /= total;
    return w;
  };
  Image out = std::move(*NewImage(size.width, size.height));
  for (uint32_t y = 0; y < size.height; ++y) {
    const std::vector<double> wy = weights(y, size.height, src.height);
    for (uint32_t x = 0; x < size.width; ++x) {
      const std::vector<double> wx = weights(x, size.width, src.width);
      double sum[4] = {};
      for (uint32_t sy = 0; sy < src.height; ++sy) {
        for (uint32_t sx = 0; sx < src.width; ++sx) {
          const uint8_t* p = src.Row(sy) + sx * 4;
          // Colour is weighted by alpha (premultiplied) so transparent pixels lend no colour,
          // while alpha itself is summed unweighted.
          const double w = wx[sx] * wy[sy], a = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += w * p[c] * a;
          sum[3] += w * p[3];
        }
      }
      uint8_t* q = out.Row(y) + x * 4;
      const double a = std::clamp(sum[3], 0.0, 255.0);
      q[3] = static_cast<uint8_t>(std::lround(a));
      for (int c = 0; c < 3; ++c) {
        // Premultiplied colour cannot exceed alpha, so it is clamped to [0, a] before dividing by
        // a; the lobe overshoot ends up here and in the alpha clamp. An alpha that rounds to 0
        // gives colour 0 without dividing.
        const double v = std::clamp(sum[c], 0.0, a);
        q[c] = q[3] == 0 ? 0 : static_cast<uint8_t>(std::min(255L, std::lround(v * 255 / a)));
      }
    }
  }
  return out;
}

Image Edge(uint32_t w, uint32_t h) {
  Image image = test::Flat(w, h, 0, 0, 0, 255);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = w / 2; x < w; ++x) std::fill_n(image.Row(y) + x * 4, 3, 255);
  }
  return image;
}

TEST(ScaleTest, MatchesTheFilterComputedDirectly) {
  struct Case {
    const char* name;
    Image src;
    Size size;
  } cases[] = {
      {"shrink both sides, with alpha", test::Pattern(37, 23, true), {11, 7}},
      {"shrink by a large factor", test::Pattern(97, 89, true), {3, 2}},
      {"enlarge", test::Pattern(5, 4, true), {13, 9}},
      {"one side only", test::Pattern(40, 6, false), {17, 6}},
      {"to one pixel", test::Pattern(9, 9, true), {1, 1}},
      {"hard edge, enlarged: overshoot is clamped", Edge(6, 3), {23, 5}},
      {"hard edge, shrunk", Edge(50, 4), {7, 3}},
      {"fully transparent", test::Flat(12, 12, 200, 100, 50, 0), {5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Scale(c.src, c.size);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->width, c.size.width);
    ASSERT_EQ(got->height, c.size.height);
    const Image want = Reference(c.src, c.size);
    // Samples are uint8_t and promote to int, so the difference may be negative before std::abs.
    for (size_t i = 0; i < want.Bytes(); ++i) {
      // Single against double precision may round a sample the other way.
      ASSERT_LE(std::abs(got->pixels[i] - want.pixels[i]), 1) << "sample " << i;
    }
  }
}

TEST(ScaleTest, TheSameSizeGivesTheSamePixels) {
  Image src = test::Pattern(31, 17, true);
  src.pixels[3] = 0;  // a transparent pixel keeps no colour
  auto got = Scale(src, {31, 17});
  ASSERT_TRUE(got);
  // The transparent first pixel is expected back with colour 0, 0, 0.
  std::fill_n(src.pixels.get(), 3, 0);
  EXPECT_TRUE(std::equal(src.pixels.get(), src.pixels.get() + src.Bytes(), got->pixels.get()));
}

TEST(ScaleTest, FlatColoursStayFlat) {
  struct Case {
    uint8_t r, g, b, a;
    uint32_t w, h;
  } cases[] = {{12, 200, 77, 255, 1999, 1201}, {250, 3, 128, 128, 700, 2100}, {1, 1, 1, 1, 641, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Image src = test::Flat(c.w, c.h, c.r, c.g, c.b, c.a);
    const Size size = ThumbnailSize(c.w, c.h);
    auto got = Scale(src, size);
    ASSERT_TRUE(got);
    const Image want = test::Flat(size.width, size.height, c.r, c.g, c.b, c.a);
    EXPECT_TRUE(std::equal(want.pixels.get(), want.pixels.get() + want.Bytes(), got->pixels.get()));
  }
}

}  // namespace
}  // namespace imaging
