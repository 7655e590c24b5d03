/*
 * Tests that Probe and Decode report the right format and size and the expected pixels for each
 * kind of PNG, JPEG and WebP file the test helpers write. They also check that damaged or foreign
 * files fail at the probe or at the decode, that progressive JPEG scans are capped at
 * kMaxJPEGScans, and that EncodePNG output decodes to the same pixels. Each test builds its files
 * in memory from generated images, changing single bytes at known header offsets. Lossless kinds
 * must match exactly, while lossy kinds must keep the mean sample difference within a bound per
 * case.
 */
#include "core/imaging/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/imaging/probe.h"
#include "core/imaging/testing/files.h"

namespace imaging {
namespace {

using test::JPEGKind;
using test::PNGKind;

// The largest difference of one sample between two images of one size.
int MaxDifference(const Image& a, const Image& b) {
  // Samples are promoted to int before subtracting, so a smaller sample in `a` gives a negative
  // difference, not a wrapped one; only `a.Bytes()` bounds the loop, so both images must share one
  // size.
  int most = 0;
  for (size_t i = 0; i < a.Bytes(); ++i) most = std::max(most, std::abs(a.pixels[i] - b.pixels[i]));
  return most;
}

// The average difference of the samples.
double MeanDifference(const Image& a, const Image& b) {
  // Every byte counts, alpha included, so the mean is over all samples rather than colour alone.
  double sum = 0;
  for (size_t i = 0; i < a.Bytes(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.Bytes());
}

// What a file written from `src` should decode to, for the kinds that lose information.
Image Expected(const Image& src, const std::function<void(uint8_t*)>& change) {
  // Copies the source and applies `change` to each 4-byte pixel; an empty function leaves an exact
  // copy, the answer for kinds that keep every sample.
  auto out = NewImage(src.width, src.height);
  std::copy(src.pixels.get(), src.pixels.get() + src.Bytes(), out->pixels.get());
  if (!change) return std::move(*out);
  for (size_t i = 0; i < out->Bytes(); i += 4) change(out->pixels.get() + i);
  return std::move(*out);
}

TEST(ImagingTest, ProbesAndDecodesEveryKindOfFile) {
  const Image alpha = test::Pattern(61, 37, true);
  const Image opaque = test::Pattern(61, 37, false);
  const Image few = test::Flat(9, 5, 10, 200, 30, 255);
  Image palette = test::Pattern(16, 16, false);
  for (size_t i = 0; i < palette.Bytes(); i += 4) {  // 64 colours, four levels of alpha
    palette.pixels[i] &= 0xc0;
    palette.pixels[i + 1] &= 0xc0;
    palette.pixels[i + 2] = 0;
    // The pixel index is i / 4, so alpha cycles 0, 85, 170, 255 along a row: pixel 5 gets 5 % 4 *
    // 85 = 85.
    palette.pixels[i + 3] = static_cast<uint8_t>(i / 4 % 4 * 85);
  }
  // Kinds written without alpha decode as opaque, so the expectation keeps the colour and sets
  // alpha to 255.
  auto drop_alpha = [](uint8_t* p) { p[3] = 255; };
  // The comma operator sets alpha to 255 after the three channels take the luma.
  auto gray = [](uint8_t* p) { p[0] = p[1] = p[2] = test::Luma(p), p[3] = 255; };
  struct Case {
    const char* name;
    std::string file;
    Format format;
    // Refers to the locals above, which outlive the loop; it gives the size the probe and the
    // decode must report.
    const Image& source;
    Image want;
    double mean;  // allowed mean difference; 0: exact
  } cases[] = {
      {"PNG RGBA", test::PNG(alpha, PNGKind::kRGBA), Format::kPNG, alpha, Expected(alpha, {}), 0},
      {"PNG RGB", test::PNG(alpha, PNGKind::kRGB), Format::kPNG, alpha, Expected(alpha, drop_alpha),
       0},
      {"PNG gray", test::PNG(opaque, PNGKind::kGray), Format::kPNG, opaque, Expected(opaque, gray),
       0},
      {"PNG gray, 16 bits", test::PNG(opaque, PNGKind::kGray16), Format::kPNG, opaque,
       Expected(opaque, gray), 0},
      {"PNG palette with transparency", test::PNG(palette, PNGKind::kPalette), Format::kPNG,
       palette, Expected(palette, [](uint8_t*) {}), 0},
      {"PNG interlaced", test::PNG(alpha, PNGKind::kInterlaced), Format::kPNG, alpha,
       Expected(alpha, {}), 0},
      {"JPEG RGB", test::JPEG(opaque, JPEGKind::kRGB), Format::kJPEG, opaque,
       Expected(opaque, drop_alpha), 3},
      {"JPEG progressive", test::ProgressiveJPEG(opaque), Format::kJPEG, opaque,
       Expected(opaque, drop_alpha), 3},
      {"JPEG gray", test::JPEG(opaque, JPEGKind::kGray), Format::kJPEG, opaque,
       Expected(opaque, gray), 2},
      {"JPEG CMYK", test::JPEG(opaque, JPEGKind::kCMYK), Format::kJPEG, opaque,
       Expected(opaque, drop_alpha), 3},
      {"JPEG of one colour", test::JPEG(few, JPEGKind::kRGB), Format::kJPEG, few, Expected(few, {}),
       1},
      {"WebP lossless with alpha", test::WebP(alpha, true), Format::kWebP, alpha,
       Expected(alpha, {}), 0},
      {"WebP lossy", test::WebP(opaque, false), Format::kWebP, opaque, Expected(opaque, {}), 4},
      {"WebP lossy with alpha", test::WebP(alpha, false), Format::kWebP, alpha, Expected(alpha, {}),
       4},
  };
  // Each case is probed, then decoded with the probed Info; an ASSERT failure ends the whole test,
  // not only the current case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = Probe(c.file);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.source.width);
    EXPECT_EQ(info->height, c.source.height);
    auto image = Decode(c.file, *info);
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_EQ(image->width, c.source.width);
    ASSERT_EQ(image->height, c.source.height);
    // Lossless kinds must match every byte; lossy ones need only their mean under the bound, since
    // single samples may differ more.
    if (c.mean == 0) {
      EXPECT_EQ(MaxDifference(*image, c.want), 0);
    } else {
      EXPECT_LE(MeanDifference(*image, c.want), c.mean);
    }
  }
}

// Each scan costs a pass over the image: a file with thousands of them fails before they are read.
TEST(ImagingTest, ProgressiveJPEGScansAreBounded) {
  const Image opaque = test::Pattern(64, 48, false);
  struct Case {
    const char* name;
    std::string file;
    bool decodes;
  } cases[] = {
      {"at the limit", test::ManyScanJPEG(opaque, JPEGKind::kGray, kMaxJPEGScans), true},
      {"one scan more", test::ManyScanJPEG(opaque, JPEGKind::kGray, kMaxJPEGScans + 1), false},
      {"every scan of three components", test::ManyScanJPEG(opaque, JPEGKind::kRGB), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Decode(c.file);
    // The file at kMaxJPEGScans decodes and one scan more fails, so the bound is inclusive; the
    // failure must carry kInvalid and a message naming the limit.
    if (c.decodes) {
      EXPECT_TRUE(image) << image.error().message;
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message,
                "invalid JPEG: more than " + std::to_string(kMaxJPEGScans) + " scans");
      EXPECT_EQ(image.error().code, base::Code::kInvalid);
    }
  }
}

TEST(ImagingTest, DamagedFilesFailTheProbeOrTheDecode) {
  const Image alpha = test::Pattern(64, 48, true);
  const std::string png = test::PNG(alpha, PNGKind::kRGBA);
  const std::string palette = test::PNG(test::Flat(8, 8, 1, 2, 3, 4), PNGKind::kPalette);
  const std::string jpeg = test::JPEG(alpha, JPEGKind::kRGB);
  // WebP chunks start after the 12-byte RIFF header, their data at byte 20: byte 20 of a lossless
  // file is its signature byte, and bytes 23 to 25 of a lossy frame its start code. Byte 24 of the
  // extended file is the low byte of its canvas width less one, which becomes 127, so the canvas
  // outgrows the 64-pixel frame.
  const std::string lossy = test::WebP(alpha, false);  // extended: VP8X, ALPH, VP8
  const std::string opaque_lossy = test::WebP(test::Pattern(64, 48, false), false);
  const std::string lossless = test::WebP(alpha, true);
  // cut(png, 33) keeps the 8-byte signature and the 25-byte IHDR chunk (length, type, 13 data
  // bytes, checksum), and cutting 12 bytes off the end removes just the empty end chunk; every
  // helper takes its string by value, so each case starts from the unchanged file.
  auto cut = [](std::string s, size_t n) { return s.substr(0, n); };
  auto set = [](std::string s, size_t at, const std::string& bytes) {
    // Overwrites bytes.size() bytes in place, so the file keeps its length.
    return s.replace(at, bytes.size(), bytes);
  };
  // A changed PNG header with its checksum made right again.
  auto header = [&](std::string s, size_t at, const std::string& bytes) {
    s = set(s, at, bytes);
    // The IHDR type starts at byte 12 and its 13 data bytes end at 28, so the checksum covers 17
    // bytes and is written big-endian at bytes 29 to 32; only the changed field is then wrong, and
    // the probe's check of that field decides. Width sits at 16 to 19, so writing 0x41 at byte 19
    // turns width 64 into 65.
    uLong sum = crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17);
    for (int i = 0; i < 4; ++i) s[29 + i] = static_cast<char>(sum >> (24 - 8 * i));
    return s;
  };
  auto flip = [](std::string s, size_t at) {
    // XOR with a nonzero value always changes the byte; inside a PNG header this leaves the
    // checksum wrong.
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
  };
  // From this offset, sof + 1 is the marker's second byte, sof + 4 the sample precision and sof +
  // 9 the component count; cutting at sof keeps everything before the frame header.
  const size_t sof = jpeg.find("\xff\xc0");
  enum Outcome { kProbeFails, kDecodeFails, kDecodes };
  struct Case {
    const char* name;
    std::string file;
    Outcome outcome;
  } cases[] = {
      {"empty", "", kProbeFails},
      {"PNG signature only", cut(png, 8), kProbeFails},
      {"PNG with a bad signature", flip(png, 1), kProbeFails},
      {"PNG header checksum differs", flip(png, 18), kProbeFails},
      {"PNG of zero width", header(png, 16, std::string(4, '\0')), kProbeFails},
      {"PNG of bit depth 3", header(png, 24, "\x03"), kProbeFails},
      {"PNG of an unknown filter method", header(png, 27, "\x01"), kProbeFails},
      {"PNG of a wider header than its data", header(png, 19, "\x41"), kDecodeFails},
      {"PNG cut after its header", cut(png, 33), kDecodeFails},
      {"PNG cut in half", cut(png, png.size() / 2), kDecodeFails},
      // Every pixel is there; only the end chunk is missing.
      {"PNG without its end", cut(png, png.size() - 12), kDecodes},
      {"PNG image data altered", flip(png, png.size() - 40), kDecodeFails},
      {"palette PNG cut before its palette", cut(palette, 33), kProbeFails},
      {"JPEG start only", cut(jpeg, 2), kProbeFails},
      {"JPEG cut before its frame header", cut(jpeg, sof), kProbeFails},
      {"JPEG of 12-bit precision", set(jpeg, sof + 4, "\x0c"), kProbeFails},
      {"JPEG of two components", set(jpeg, sof + 9, "\x02"), kProbeFails},
      {"lossless JPEG frame", set(jpeg, sof + 1, "\xc3"), kProbeFails},
      {"JPEG cut in half", cut(jpeg, jpeg.size() / 2), kDecodeFails},
      {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2), kDecodeFails},
      {"WebP without its form type", set(lossy, 8, "WEBQ"), kProbeFails},
      {"WebP cut after the RIFF header", cut(lossy, 12), kProbeFails},
      {"WebP frame without its start code", set(opaque_lossy, 23, std::string(1, '\0')),
       kProbeFails},
      {"lossy WebP cut in half", cut(lossy, lossy.size() / 2), kDecodeFails},
      {"lossy WebP canvas larger than its frame", set(lossy, 24, "\x7f"), kDecodeFails},
      {"lossless WebP with a bad signature", set(lossless, 20, "\x2e"), kProbeFails},
      {"lossless WebP cut in half", cut(lossless, lossless.size() / 2), kDecodeFails},
      {"GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00", kProbeFails},
      {"HTML", "<html><script>alert(1)</script>", kProbeFails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = Probe(c.file);
    // Only success is compared, not the error message; a file that fails the probe is not decoded.
    EXPECT_EQ(info.has_value(), c.outcome != kProbeFails);
    if (!info) continue;
    auto image = Decode(c.file, *info);
    EXPECT_EQ(image.has_value(), c.outcome == kDecodes);
  }
}

// libwebp reads the bytes after "WEBP" as a bare bitstream when they are no known chunk, where
// the probe skips to the next chunk: a stream that claims 16384 x 16384 ahead of a real 1 x 1
// image must fail before its pixels are allocated.
TEST(ImagingTest, AStreamClaimingAnotherSizeThanTheProbedHeaderFails) {
  // A 1 x 1 image keeps the file short; its chunks follow the claim unchanged.
  const std::string real = test::WebP(test::Flat(1, 1, 1, 2, 3, 255), true);
  // A chunk whose tag and size read as a lossless header of 16384 x 16384, 16 bytes long.
  std::string claim("\x2f\xff\xff\xff\x0f\x00\x00\x00", 8);
  claim += std::string(16, '\0');
  // The claim goes right after the 12-byte RIFF header, so it is the first chunk both the probe
  // and libwebp meet.
  std::string file = real.substr(0, 12) + claim + real.substr(12);
  // The RIFF size counts everything after its own 8 bytes and is stored little-endian at bytes 4
  // to 7; it must grow by the 24 inserted bytes.
  const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<char>(riff >> (8 * i));

  auto info = Probe(file);
  ASSERT_TRUE(info.has_value());
  // The probe skips the unknown chunk by its length and reads the real lossless header.
  EXPECT_EQ(info->width, 1u);
  EXPECT_EQ(info->height, 1u);
  auto image = Decode(file, *info);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message, "decoded image size differs from its header");
}

TEST(ImagingTest, EncodesPNGThatDecodesToTheSamePixels) {
  struct Case {
    const char* name;
    Image image;
  } cases[] = {
      {"with alpha", test::Pattern(50, 30, true)},
      {"opaque", test::Pattern(50, 30, false)},
      {"one pixel", test::Flat(1, 1, 9, 8, 7, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The opaque pattern goes through the three-channel path of EncodePNG and must decode back
    // unchanged, alpha included; the other two cases keep alpha.
    auto png = EncodePNG(c.image);
    ASSERT_TRUE(png);
    auto back = Decode(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(MaxDifference(*back, c.image), 0);
  }
}

}  // namespace
}  // namespace imaging
