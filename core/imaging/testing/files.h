// Image files written in memory for tests and benchmarks, with the encoders of the libraries.
#pragma once

#include <cstdint>
#include <string>

#include "core/imaging/image.h"

namespace imaging::test {

// A smooth, photo-like picture (gradients and a little noise); with `alpha`, a varying alpha.
Image Pattern(uint32_t width, uint32_t height, bool alpha, uint32_t seed = 1);
// One colour everywhere.
Image Flat(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

enum class PNGKind {
  kRGBA,
  kRGB,         // alpha dropped
  kGray,        // luminance only
  kGray16,      // luminance, 16 bits a sample
  kPalette,     // indexed with transparency; the image has at most 256 colours
  kInterlaced,  // Adam7, RGBA
};
std::string PNG(const Image& image, PNGKind kind);

enum class JPEGKind { kRGB, kGray, kCMYK };
// kCMYK stores each pixel as Adobe's inverted inks (R, G, B, 255): it decodes to about R, G, B.
std::string JPEG(const Image& image, JPEGKind kind, int quality = 92);
// Progressive RGB JPEG.
std::string ProgressiveJPEG(const Image& image);
// Progressive JPEG (gray or RGB) with the first `scans` of the longest valid progression (704
// scans a component).
std::string ManyScanJPEG(const Image& image, JPEGKind kind, size_t scans = SIZE_MAX);

std::string WebP(const Image& image, bool lossless);

// The luminance that kGray files hold for a pixel.
uint8_t Luma(const uint8_t* rgba);

}  // namespace imaging::test
