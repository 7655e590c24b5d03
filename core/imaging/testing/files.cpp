/*
 * Builds test images and encodes them in memory as PNG, JPEG and WebP with libpng, libjpeg and
 * libwebp. Pattern and Flat fill new RGBA images. PNG repacks each row for the requested kind,
 * gathers a palette when asked, and passes a PNGHead holding row pointers to WritePNG. The JPEG
 * functions pack samples in EncodeJPEG and pass a JPEGHead to WriteJPEG. Encoder failures end the
 * process instead of returning an error.
 */
#include "core/imaging/testing/files.h"

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/types.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace imaging::test {
namespace {

Image Blank(uint32_t width, uint32_t height) {
  auto image = NewImage(width, height);
  if (!image) std::abort();
  return std::move(*image);
}

// libpng's write callback: the io pointer is the std::string given to png_set_write_fn, and each
// chunk of encoded bytes is appended to it.
void Append(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

struct PNGHead {
  uint32_t width, height;
  int depth, color_type, interlace;
  const png_color* palette;
  int palette_size;
  const png_byte* alpha;  // transparency of the palette entries
  png_bytepp rows;
};

// Only objects without destructors live in this frame, which libpng's longjmp may leave.
bool WritePNG(const PNGHead& head, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng longjmps back here on an error after this point; both structs are freed and false is
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, Append, nullptr);
  png_set_IHDR(png, info, head.width, head.height, head.depth, head.color_type, head.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (head.palette != nullptr) {
    png_set_PLTE(png, info, head.palette, head.palette_size);
    // One tRNS alpha per palette entry, in the same order as the colours.
    png_set_tRNS(png, info, head.alpha, head.palette_size, nullptr);
  }
  png_write_info(png, info);
  // head.rows holds one pointer per row, laid out as the colour type and depth imply; with Adam7,
  // libpng builds the passes itself from these full rows.
  png_write_image(png, head.rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Integer weights summing to 1000, with 500 added to round to nearest: white (255, 255, 255) gives
// (255000 + 500) / 1000 = 255.
uint8_t Luma(const uint8_t* p) {
  return static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

// The same arguments give the same picture, since the state depends only on seed and advances once
// per pixel.
Image Pattern(uint32_t width, uint32_t height, bool alpha, uint32_t seed) {
  Image image = Blank(width, height);
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = image.Row(y);
    for (uint32_t x = 0; x < width; ++x, p += 4) {
      state = state * 1664525u + 1013904223u;
      const uint32_t noise = state >> 28;  // 0..15
      // Channel values stay below 256, so the mask leaves them unchanged. Red is x * 239 / width
      // (0..238) plus noise, at most 253; green is the same along y. Blue is at most 119 + 60 + 15
      // = 194. 64-bit arithmetic keeps x * 239 from overflowing on wide images.
      p[0] = static_cast<uint8_t>((uint64_t{x} * 239 / width + noise) & 0xff);
      p[1] = static_cast<uint8_t>((uint64_t{y} * 239 / height + noise) & 0xff);
      p[2] = static_cast<uint8_t>(((uint64_t{x} + y) * 120 / (width + height) + 60 + noise) & 0xff);
      // Alpha falls from 255 at x = 0 but never reaches 0, since x * 255 / width stays below 255;
      // for width 31, x = 30 gives 255 - 246 = 9.
      p[3] = alpha ? static_cast<uint8_t>(255 - (uint64_t{x} * 255 / width)) : 255;
    }
  }
  return image;
}

Image Flat(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Image image = Blank(width, height);
  for (size_t i = 0; i < image.Bytes(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = a;
  }
  return image;
}

std::string PNG(const Image& image, PNGKind kind) {
  PNGHead head{
      image.width, image.height, 8,      PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, nullptr,
      0,           nullptr,      nullptr};
  std::vector<png_color> palette;
  std::vector<png_byte> alpha;
  std::map<uint32_t, uint8_t> index;
  switch (kind) {
    case PNGKind::kRGBA:
      break;
    case PNGKind::kInterlaced:
      head.interlace = PNG_INTERLACE_ADAM7;
      break;
    case PNGKind::kRGB:
      head.color_type = PNG_COLOR_TYPE_RGB;
      break;
    case PNGKind::kGray:
      head.color_type = PNG_COLOR_TYPE_GRAY;
      break;
    case PNGKind::kGray16:
      head.color_type = PNG_COLOR_TYPE_GRAY;
      head.depth = 16;
      break;
    case PNGKind::kPalette:
      head.color_type = PNG_COLOR_TYPE_PALETTE;
      break;
  }
  std::vector<std::vector<png_byte>> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.Row(y);
    for (uint32_t x = 0; x < image.width; ++x, p += 4) {
      auto& row = rows[y];
      switch (kind) {
        case PNGKind::kRGBA:
        case PNGKind::kInterlaced:
          row.insert(row.end(), p, p + 4);
          break;
        case PNGKind::kRGB:
          row.insert(row.end(), p, p + 3);
          break;
        case PNGKind::kGray:
          row.push_back(Luma(p));
          break;
        case PNGKind::kGray16:
          // 16-bit PNG samples are big-endian byte pairs, so writing the byte twice gives v * 257:
          // 128 becomes 32896, which scales back exactly to the 8-bit luma.
          row.push_back(Luma(p));
          row.push_back(Luma(p));
          break;
        case PNGKind::kPalette: {
          // The packed RGBA value identifies a colour. try_emplace gives a new colour the next
          // index, while a repeat keeps its first index and does not grow the palette.
          const uint32_t key = p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
          auto [it, fresh] = index.try_emplace(key, static_cast<uint8_t>(palette.size()));
          if (fresh) {
            if (palette.size() == 256) std::abort();
            palette.push_back({p[0], p[1], p[2]});
            alpha.push_back(p[3]);
          }
          row.push_back(it->second);
          break;
        }
      }
    }
  }
  // Pointers are taken only after every row is filled, so no later insert can move the buffers
  // they point to.
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  head.rows = pointers.data();
  if (kind == PNGKind::kPalette) {
    head.palette = palette.data();
    head.palette_size = static_cast<int>(palette.size());
    head.alpha = alpha.data();
  }
  std::string out;
  if (!WritePNG(head, &out)) std::abort();
  return out;
}

namespace {

struct JPEGHead {
  uint32_t width, height;
  int components;
  J_COLOR_SPACE space;
  int quality;
  bool progressive;
  const uint8_t* samples;                   // width * components bytes a row
  std::vector<jpeg_scan_info> script = {};  // the scans, when not the default ones
};

// Components and colour space are set before jpeg_set_defaults, which bases its defaults on them.
// A given script is assigned last, so it replaces the scans jpeg_simple_progression chose.
bool WriteJPEG(const JPEGHead& head, unsigned char** data, unsigned long* size) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);  // errors exit: fine for test files made from sound input
  jpeg_create_compress(&c);
  // jpeg_mem_dest allocates the output buffer and reports its address and size through data and
  // size; EncodeJPEG copies it out and frees it.
  jpeg_mem_dest(&c, data, size);
  c.image_width = head.width;
  c.image_height = head.height;
  c.input_components = head.components;
  c.in_color_space = head.space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, head.quality, TRUE);
  if (head.progressive) jpeg_simple_progression(&c);
  if (!head.script.empty()) {
    c.scan_info = head.script.data();
    c.num_scans = static_cast<int>(head.script.size());
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Samples are tightly packed, so scanline n starts n * width * components bytes in.
    JSAMPROW row =
        const_cast<uint8_t*>(head.samples) + size_t{c.next_scanline} * head.width * head.components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

std::string EncodeJPEG(const Image& image, JPEGKind kind, int quality, bool progressive,
                       std::vector<jpeg_scan_info> script = {}) {
  const int components = kind == JPEGKind::kGray ? 1 : kind == JPEGKind::kRGB ? 3 : 4;
  std::vector<uint8_t> samples;
  samples.reserve(size_t{image.width} * image.height * components);
  for (size_t i = 0; i < image.Bytes(); i += 4) {
    const uint8_t* p = image.pixels.get() + i;
    if (kind == JPEGKind::kGray) {
      samples.push_back(Luma(p));
    } else {
      samples.insert(samples.end(), p, p + 3);
      if (kind == JPEGKind::kCMYK) samples.push_back(255);
    }
  }
  JPEGHead head{image.width,
                image.height,
                components,
                kind == JPEGKind::kGray  ? JCS_GRAYSCALE
                : kind == JPEGKind::kRGB ? JCS_RGB
                                         : JCS_CMYK,
                quality,
                progressive,
                samples.data(),
                std::move(script)};
  unsigned char* data = nullptr;
  unsigned long size = 0;
  WriteJPEG(head, &data, &size);
  std::string out(reinterpret_cast<char*>(data), size);
  std::free(data);
  return out;
}

}  // namespace

std::string JPEG(const Image& image, JPEGKind kind, int quality) {
  return EncodeJPEG(image, kind, quality, false);
}

std::string ProgressiveJPEG(const Image& image) {
  return EncodeJPEG(image, JPEGKind::kRGB, 92, true);
}

std::string ManyScanJPEG(const Image& image, JPEGKind kind, size_t scans) {
  // Every coefficient of every component alone, then refined one bit at a time: the most scans
  // a valid progression has (704 a component).
  const int components = kind == JPEGKind::kGray ? 1 : 3;
  std::vector<jpeg_scan_info> script;
  for (int c = 0; c < components; ++c) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      // Each scan holds one component and one coefficient k. The first scan sends its top bits
      // with Al = 10, then ten refinement scans each add one bit (Ah = a, Al = a - 1): 11 scans
      // per coefficient, and 64 * 11 = 704 per component.
      script.push_back({1, {c}, k, k, 0, 10});
      for (int a = 10; a > 0; --a) script.push_back({1, {c}, k, k, a, a - 1});
    }
  }
  // Keeps the first `scans` entries in order; a count at or above the full length leaves the
  // script whole.
  if (scans < script.size()) script.resize(scans);
  return EncodeJPEG(image, kind, 92, false, std::move(script));
}

std::string WebP(const Image& image, bool lossless) {
  uint8_t* data = nullptr;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  // Rows are 4 bytes a pixel with no padding, and lossy encoding uses quality 90. A zero size
  // means the encoder failed; otherwise the buffer goes back to libwebp through WebPFree.
  size_t size = lossless ? WebPEncodeLosslessRGBA(image.pixels.get(), w, h, w * 4, &data)
                         : WebPEncodeRGBA(image.pixels.get(), w, h, w * 4, 90, &data);
  if (size == 0) std::abort();
  std::string out(reinterpret_cast<char*>(data), size);
  WebPFree(data);
  return out;
}

}  // namespace imaging::test
