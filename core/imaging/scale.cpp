#include "core/imaging/scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace imaging {
namespace {

constexpr double kSupport = 2;

double CatmullRom(double t) {
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  return ((-0.5 * t + 2.5) * t - 4) * t + 2;
}

// For each destination index along one axis: the first source index and the normalised weights
// of the source indexes from there on.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> start;  // weights of index d: [start[d], start[d + 1])
  std::vector<float> weights;

  uint32_t Count(uint32_t d) const { return start[d + 1] - start[d]; }
  const float* Weights(uint32_t d) const { return weights.data() + start[d]; }
};

Taps MakeTaps(uint32_t dst, uint32_t src) {
  const double scale = static_cast<double>(src) / dst;
  double half = kSupport, arg = 1;
  if (scale > 1) {  // shrinking: every source sample must fall under the kernel
    half *= scale;
    arg = 1 / scale;
  }
  Taps t;
  t.first.resize(dst);
  t.start.resize(dst + 1);
  std::vector<double> w;
  for (uint32_t d = 0; d < dst; ++d) {
    const double center = (d + 0.5) * scale - 0.5;
    const double lo = std::max(0.0, std::floor(center - half));
    const double hi = std::min(static_cast<double>(src), std::ceil(center + half));
    w.clear();
    double total = 0;
    // Zero weights stay: the first index must not decrease from one destination to the next.
    const uint32_t first = static_cast<uint32_t>(lo);
    for (uint32_t s = first; s < hi; ++s) {
      const double x = std::abs(center - s) * arg;
      w.push_back(x < kSupport ? CatmullRom(x) : 0);
      total += w.back();
    }
    t.first[d] = first;
    t.start[d] = static_cast<uint32_t>(t.weights.size());
    for (double k : w) t.weights.push_back(static_cast<float>(k / total));
  }
  t.start[dst] = static_cast<uint32_t>(t.weights.size());
  return t;
}

struct ByteFloats {
  float v[256];
  constexpr ByteFloats() : v() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i);
  }
};
constexpr ByteFloats kByte;

// One source row filtered horizontally into `out` (dst width x 4): alpha-weighted colour sums
// (still to divide by 255) and alpha.
void FilterRow(const uint8_t* row, const Taps& h, float* out) {
  const uint32_t width = static_cast<uint32_t>(h.first.size());
  for (uint32_t d = 0; d < width; ++d) {
    const uint8_t* p = row + size_t{h.first[d]} * 4;
    const float* w = h.Weights(d);
    float r = 0, g = 0, b = 0, a = 0;
    for (uint32_t k = 0, n = h.Count(d); k < n; ++k, p += 4) {
      const float wa = w[k] * kByte.v[p[3]];
      r += wa * kByte.v[p[0]];
      g += wa * kByte.v[p[1]];
      b += wa * kByte.v[p[2]];
      a += wa;
    }
    out[d * 4] = r;
    out[d * 4 + 1] = g;
    out[d * 4 + 2] = b;
    out[d * 4 + 3] = a;
  }
}

uint8_t Round(float v) { return static_cast<uint8_t>(std::min(255.0f, v + 0.5f)); }

}  // namespace

Size ThumbnailSize(uint32_t width, uint32_t height) {
  uint64_t w = width, h = height;
  if (w > kThumbnailWidth) {
    h = std::max<uint64_t>(1, h * kThumbnailWidth / w);
    w = kThumbnailWidth;
  }
  if (h > kThumbnailHeight) {
    w = std::max<uint64_t>(1, w * kThumbnailHeight / h);
    h = kThumbnailHeight;
  }
  return {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

base::Result<Image> Scale(const Image& src, Size size) {
  if (size.width == 0 || size.height == 0 || src.width == 0 || src.height == 0) {
    return base::Fail(base::Code::kInvalid, "empty image size");
  }
  const Taps h = MakeTaps(size.width, src.width);
  const Taps v = MakeTaps(size.height, src.height);
  const size_t dst_row = size_t{size.width} * 4;
  // The destination is summed in full; each source row is read once, so the memory beyond the
  // source is the destination's.
  std::vector<float> sum(dst_row * size.height, 0.0f);
  std::vector<float> filtered(dst_row);
  uint32_t low = 0;  // the first destination row that may still take source rows
  for (uint32_t y = 0; y < src.height; ++y) {
    while (low < size.height && v.first[low] + v.Count(low) <= y) ++low;
    if (low == size.height || v.first[low] > y) continue;
    FilterRow(src.Row(y), h, filtered.data());
    for (uint32_t d = low; d < size.height && v.first[d] <= y; ++d) {
      const uint32_t k = y - v.first[d];
      if (k >= v.Count(d)) continue;
      const float w = v.Weights(d)[k];
      float* out = sum.data() + d * dst_row;
      for (size_t i = 0; i < dst_row; ++i) out[i] += w * filtered[i];
    }
  }
  auto out = NewImage(size.width, size.height);
  if (!out) return out;
  uint8_t* p = out->pixels.get();
  for (size_t i = 0; i < sum.size(); i += 4) {
    const float a = std::clamp(sum[i + 3], 0.0f, 255.0f);
    const uint8_t a8 = Round(a);
    p[i + 3] = a8;
    for (int c = 0; c < 3; ++c) {
      // Colour sums carry alpha times colour; a sum above its alpha is overshoot.
      const float premultiplied = std::clamp(sum[i + c] / 255.0f, 0.0f, a);
      p[i + c] = a8 == 0 ? 0 : Round(premultiplied * 255.0f / a);
    }
  }
  return out;
}

}  // namespace imaging
