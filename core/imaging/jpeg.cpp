#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "core/imaging/image.h"
#include "core/imaging/internal/codecs.h"

namespace imaging::internal {
namespace {

constexpr std::string_view kErrJPEG = "invalid JPEG";

struct JPEGError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr c) {
  auto* e = reinterpret_cast<JPEGError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// A warning is corrupt or missing data, which libjpeg would paint over: the decode fails.
void OnMessage(j_common_ptr c, int level) {
  if (level < 0) OnError(c);
}

// Each scan of a progressive file passes over the whole coefficient buffer: thousands of tiny
// scans in a small file take minutes. Encoders write about ten.
void OnProgress(j_common_ptr c) {
  if (!c->is_decompressor ||
      reinterpret_cast<j_decompress_ptr>(c)->input_scan_number <= kMaxJPEGScans) {
    return;
  }
  auto* e = reinterpret_cast<JPEGError*>(c->err);
  std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJPEGScans);
  std::longjmp(e->jump, 1);
}

// What the libjpeg frames exchange with C++: plain data only, so the longjmp of an error leaves
// no destructor behind.
struct JPEGJob {
  const uint8_t* data;
  size_t size;
  // Gives the canvas of width x height RGBA pixels (CMYK samples land in it too); null fails.
  uint8_t* (*canvas)(void* ctx, uint32_t width, uint32_t height);
  void* ctx;
  bool cmyk;
  bool adobe;
  char message[JMSG_LENGTH_MAX];
};

// Only objects without destructors live in this frame.
bool RunJPEG(JPEGJob* job) {
  jpeg_decompress_struct cinfo;
  JPEGError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    std::memcpy(job->message, err.message, sizeof job->message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&cinfo, TRUE);
  job->cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  job->adobe = cinfo.saw_Adobe_marker;
  cinfo.out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  uint8_t* pixels = job->canvas(job->ctx, cinfo.output_width, cinfo.output_height);
  if (pixels == nullptr) {
    std::snprintf(job->message, sizeof job->message, "not enough memory for the image");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const size_t stride = size_t{cinfo.output_width} * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// CMYK to RGB in place. Adobe's files store the inks inverted (255 is no ink).
void CMYKToRGBA(Image& image, bool inverted) {
  uint8_t* p = image.pixels.get();
  for (size_t i = 0; i < image.Bytes(); i += 4) {
    uint32_t k = inverted ? p[i + 3] : 255 - p[i + 3];
    for (int c = 0; c < 3; ++c) {
      uint32_t v = inverted ? p[i + c] : 255 - p[i + c];
      p[i + c] = static_cast<uint8_t>((v * k + 127) / 255);
    }
    p[i + 3] = 255;
  }
}

}  // namespace

base::Result<Image> DecodeJPEG(std::string_view bytes, const Info& info) {
  struct Ctx {
    const Info& info;
    base::Result<Image> image = base::Fail("no image");
    bool refused = false;  // the canvas was refused: its failure is the answer
  } ctx{info};
  JPEGJob job{};
  job.data = reinterpret_cast<const uint8_t*>(bytes.data());
  job.size = bytes.size();
  job.ctx = &ctx;
  job.canvas = [](void* c, uint32_t w, uint32_t h) -> uint8_t* {
    Ctx& x = *static_cast<Ctx*>(c);
    x.image = Canvas(w, h, x.info);
    x.refused = !x.image;
    return x.image ? x.image->pixels.get() : nullptr;
  };
  if (!RunJPEG(&job)) {
    if (ctx.refused) return std::move(ctx.image);
    return base::Fail(base::Code::kInvalid, std::string(kErrJPEG) + ": " + job.message);
  }
  if (job.cmyk) CMYKToRGBA(*ctx.image, job.adobe);
  return std::move(ctx.image);
}

}  // namespace imaging::internal
