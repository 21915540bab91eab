// Pictures loaded: the filter's load of a file described, and its rows
// handed out in the formats a host asks for.
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "context.h"
#include "facts.h"
#include "filter.h"
#include "ink.h"
#include "reasons.h"

using namespace qveps;

namespace {

// Bytes of a row in the format; false when the picture cannot be had in it.
bool RowBytes(const qveps_ctx* ctx, int format, uint64_t* bytes) {
  // A negative width counts as 0, because casting it straight to an unsigned type would give an
  // enormous row.
  uint64_t width = uint64_t(ctx->Info.Width > 0 ? ctx->Info.Width : 0);
  switch (format) {
    case QVEPS_FMT_G8: *bytes = width; return true;
    case QVEPS_FMT_RGB8: *bytes = 3 * width; return true;
    case QVEPS_FMT_GA8: *bytes = 2 * width; return true;
    case QVEPS_FMT_RGBA8:
    case QVEPS_FMT_CMYK8: *bytes = 4 * width; return true;
    // RAW keeps the picture's own depth and rounds the row up to whole bytes: 10 pixels of 1 bit
    // take (10 + 7) / 8 = 2 bytes.
    case QVEPS_FMT_RAW:
      *bytes = (width * uint64_t(ctx->Info.BitsPerPixel > 0 ? ctx->Info.BitsPerPixel : 0) + 7) / 8;
      return true;
    default: return false;
  }
}

// Makes sure ctx->Image holds the picture, describing the file first if need be. Describe takes
// the filter lock itself and std::mutex is not recursive, so Load may lock only after Describe has
// returned.
int Load(qveps_ctx* ctx) {
  // While this flag is up, ApplySettings passes 1 to the sibling's Prepare, so a description made
  // here is prepared with the coming load in mind. It is lowered again whether or not Describe
  // succeeds.
  ctx->LoadsFollow = true;
  int described = Describe(ctx);
  ctx->LoadsFollow = false;
  if (described != QVEPS_OK) return described;
  // A picture already loaded is kept, so asking for it again in another format costs no second
  // load.
  if (ctx->Loaded) return QVEPS_OK;
  const FileInfoRecord& info = ctx->Info;
  if (info.Width <= 0 || info.Height <= 0)
    return Fail(ctx, QVEPS_EDECODE,
                "the filter describes a picture of " + std::to_string(info.Width) + " x " +
                    std::to_string(info.Height) + " pixels, nothing to load");
  // What the filter loads: the picture delivered, or the one the library
  // then scales to it.
  FileInfoRecord loaded = ctx->Scaling ? ctx->Natural : info;
  // The guard stands between the description and the load: the bitmap the
  // load sets up is as large as the file says.
  if (int status = FailIfTooLarge(ctx, uint64_t(info.Width), uint64_t(info.Height))) return status;
  // When scaling, the natural size needs its own check: a delivered 100 x 100 would pass while the
  // 10000 x 10000 picture it is scaled from may not.
  if (int status = FailIfTooLarge(ctx, uint64_t(loaded.Width), uint64_t(loaded.Height))) return status;
  std::lock_guard<std::mutex> hold(FilterLock());
  if (int status = EnsureFilter(ctx)) return status;
  // The settings go in again although Describe may have applied them. The lock was free in
  // between, so another context may have set its own, and a file described earlier skipped
  // ApplySettings altogether.
  ctx->LoadsFollow = true;
  int applied = ApplySettings(ctx);
  ctx->LoadsFollow = false;
  if (applied != QVEPS_OK) return applied;
  std::string detail;
  ProgressSink progress = {ReportProgress, ctx};
  int32_t status = LoadFile(TheFilter(), ctx->Wide, SettingsOf(ctx), &loaded, &ctx->Image, progress, &detail,
                            ctx->BySibling ? Drawer::PostScriptSibling : Drawer::Filter);
  if (status != STATUS_SUCCESS) {
    Reason why = WhyNotLoaded(status, loaded, &TheFilter(), detail);
    return FailFor(ctx, why, QVEPS_EDECODE, status);
  }
  const BitmapRecord& b = ctx->Image.Bitmap;
  // Callers size their buffers from the description, so a bitmap of another size or depth is freed
  // and refused before any row of it is written out.
  if (b.Width != loaded.Width || b.Height != loaded.Height || b.BitsPerPixel != loaded.BitsPerPixel) {
    FreeImage(&ctx->Image);
    return Fail(ctx, QVEPS_EDECODE, "the filter loaded a picture other than the one it described", STATUS_FAILURE);
  }
  // A page the sibling drew in 32 bits is inks, or colour with alpha, as asked.
  if (loaded.Format == FORMAT_EPS_POSTSCRIPT && b.BitsPerPixel == 32) {
    // These marks settle how the four bytes of a pixel are read later. With Cmyk set, WriteRow
    // copies a 32-bit row unchanged for QVEPS_FMT_CMYK8 instead of converting it from RGB.
    ctx->Image.Cmyk = InksAsked(ctx);
    ctx->Image.Alpha = ctx->Transparent;
  }
  if (int scaled = ScaleLoaded(ctx)) return scaled;
  // The row buffers are sized only after scaling, since they must fit the width of the bitmap that
  // WriteRow will read.
  ctx->Scratch.resize(size_t(ctx->Image.Bitmap.Width) * 3);
  ctx->Alphas.resize(size_t(ctx->Image.Bitmap.Width));
  // Set last, so that a failure at any step above leaves the picture counted as not loaded and the
  // next call tries again.
  ctx->Loaded = true;
  return QVEPS_OK;
}

// Colour bytes of `channels` each, then alpha, from rows of each apart.
void Interleave(const uint8_t* colour, const uint8_t* alpha, size_t width, size_t channels, uint8_t* out) {
  // Each step moves out by one pixel of channels + 1 bytes. With one channel, greys 10, 20 and
  // alphas 255, 0 come out as 10, 255, 20, 0.
  for (size_t x = 0; x < width; ++x, out += channels + 1) {
    std::memcpy(out, colour + x * channels, channels);
    out[channels] = alpha[x];
  }
}

// Output row y (top first) in the format. Scratch holds a row of 3 bytes a
// pixel, Alphas one of a byte.
void WriteRow(qveps_ctx* ctx, int32_t y, int format, uint8_t* out) {
  const HostImage& image = ctx->Image;
  const BitmapRecord& b = image.Bitmap;
  // A bottom-up bitmap stores its last row first: with a height of 100, output row 0 is stored row
  // 99.
  int32_t stored = b.ViewPerspective == VIEW_BOTTOM_LEFT ? b.Height - 1 - y : y;
  size_t width = size_t(b.Width);
  uint8_t* rgb = ctx->Scratch.data();
  if (format == QVEPS_FMT_G8) {
    ExpandRowGrey(image, stored, rgb, out);
  } else if (format == QVEPS_FMT_RGB8) {
    ExpandRowRgb(image, stored, out);
  } else if (format == QVEPS_FMT_RGBA8 || format == QVEPS_FMT_GA8) {
    std::vector<uint8_t>& alpha = ctx->Alphas;
    ExpandRowAlpha(image, stored, alpha.data());
    // Colour needs a buffer apart from Scratch, which ExpandRowGrey is given as its working row.
    // GA8 fills just the first width bytes of it.
    std::vector<uint8_t> colour(width * 3);
    if (format == QVEPS_FMT_GA8)
      ExpandRowGrey(image, stored, rgb, colour.data());
    else
      ExpandRowRgb(image, stored, colour.data());
    Interleave(colour.data(), alpha.data(), width, format == QVEPS_FMT_GA8 ? 1 : 3, out);
  } else if (format == QVEPS_FMT_CMYK8 && !(image.Cmyk && b.BitsPerPixel == 32)) {
    ExpandRowRgb(image, stored, rgb);
    for (size_t x = 0; x < width; ++x) LightToInks(rgb + 3 * x, out + 4 * x);
  } else {
    // BytesPerLine steps between stored rows, but the copy stops at the last byte that holds
    // pixels, so padding at a row's end is not handed out.
    std::memcpy(out, b.Pixels + size_t(stored) * size_t(b.BytesPerLine),
                (size_t(b.Width) * size_t(b.BitsPerPixel) + 7) / 8);
  }
}

}  // namespace

extern "C" {

QVEPS_API int qveps_decoded_image_size(qveps_ctx* ctx, int format, size_t* size) {
  if (ctx == nullptr || size == nullptr) return QVEPS_EINVAL;
  *size = 0;
  if (int status = Describe(ctx)) return status;
  uint64_t row = 0;
  if (!RowBytes(ctx, format, &row)) return Fail(ctx, QVEPS_EINVAL, "no such format");
  uint64_t height = uint64_t(ctx->Info.Height > 0 ? ctx->Info.Height : 0);
  uint64_t width = uint64_t(ctx->Info.Width > 0 ? ctx->Info.Width : 0);
  // The size of a picture the load would refuse is none a caller should
  // allocate for.
  if (int status = FailIfTooLarge(ctx, width, height)) return status;
  // Dividing first keeps row * height from overflowing size_t, and the test for zero height keeps
  // the division itself valid. On refusal *size stays 0.
  if (height != 0 && row > std::numeric_limits<size_t>::max() / height)
    return Fail(ctx, QVEPS_ETOOLARGE, "the picture does not fit this process's memory");
  *size = size_t(row * height);
  return Succeed(ctx);
}

QVEPS_API int qveps_decode_image(qveps_ctx* ctx, void* out, size_t size, int format, int flags) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  uint64_t row = 0;
  if (!RowBytes(ctx, format, &row)) return Fail(ctx, QVEPS_EINVAL, "no such format");
  size_t needed = 0;
  if (int status = qveps_decoded_image_size(ctx, format, &needed)) return status;
  bool progressive = (flags & QVEPS_DECODE_PROGRESSIVE) != 0;
  // A progressive call writes nothing here, so its buffer and size are not looked at;
  // qveps_decode_row checks its own buffer for each row.
  if (!progressive && (out == nullptr || size < needed))
    return Fail(ctx, QVEPS_EINVAL,
                "the buffer holds " + std::to_string(size) + " bytes, the picture needs " + std::to_string(needed));
  if (int status = Load(ctx)) return status;
  if (progressive) {
    // Rows are read from the top again after each progressive call, even if an earlier reading
    // stopped halfway.
    ctx->RowFormat = format;
    ctx->NextRow = 0;
    return Succeed(ctx);
  }
  uint8_t* bytes = static_cast<uint8_t*>(out);
  for (int32_t y = 0; y < ctx->Image.Bitmap.Height; ++y) WriteRow(ctx, y, format, bytes + size_t(y) * size_t(row));
  return Succeed(ctx);
}

QVEPS_API int qveps_decode_row(qveps_ctx* ctx, void* out, size_t size) {
  if (ctx == nullptr || out == nullptr) return QVEPS_EINVAL;
  if (!ctx->Loaded || ctx->RowFormat == 0)
    return Fail(ctx, QVEPS_EINVAL, "rows come after qveps_decode_image with QVEPS_DECODE_PROGRESSIVE");
  if (ctx->NextRow >= ctx->Image.Bitmap.Height) return Fail(ctx, QVEPS_EOI, "every row has been read");
  uint64_t row = 0;
  // The result needs no check, as qveps_decode_image accepted this format before storing it.
  RowBytes(ctx, ctx->RowFormat, &row);
  if (size < row)
    return Fail(ctx, QVEPS_EINVAL,
                "the row buffer holds " + std::to_string(size) + " bytes, a row needs " + std::to_string(row));
  // The row counter moves only after the buffer has passed its check, so a caller refused for a
  // short buffer can retry and still get the same row.
  WriteRow(ctx, ctx->NextRow++, ctx->RowFormat, static_cast<uint8_t*>(out));
  return Succeed(ctx);
}

QVEPS_API int qveps_has_colour(qveps_ctx* ctx, int* colour) {
  if (ctx == nullptr || colour == nullptr) return QVEPS_EINVAL;
  if (!ctx->Loaded) return Fail(ctx, QVEPS_EINVAL, "no picture is loaded");
  *colour = ImageHasColour(ctx->Image) ? 1 : 0;
  return Succeed(ctx);
}

QVEPS_API int qveps_get_palette(qveps_ctx* ctx, uint8_t rgb[768], uint32_t* count) {
  if (ctx == nullptr || rgb == nullptr || count == nullptr) return QVEPS_EINVAL;
  *count = 0;
  if (!ctx->Loaded) return Fail(ctx, QVEPS_EINVAL, "no picture is loaded");
  const BitmapRecord& b = ctx->Image.Bitmap;
  // Pictures deeper than 8 bits, or without colours listed, have no palette; that is a success
  // with a count of 0.
  if (b.BitsPerPixel > 8 || b.ColorCount <= 0) return Succeed(ctx);
  // ColorCount comes from the loaded bitmap, so it is capped at the table's size before it bounds
  // the loop.
  uint32_t entries = uint32_t(b.ColorCount) < PALETTE_ENTRIES ? uint32_t(b.ColorCount) : PALETTE_ENTRIES;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(&b.Palette[i]);
    // Palette entries lie in memory as blue, green, red, and the caller gets red first, so bytes 2
    // and 0 change places.
    rgb[3 * i] = entry[2];
    rgb[3 * i + 1] = entry[1];
    rgb[3 * i + 2] = entry[0];
  }
  *count = entries;
  return Succeed(ctx);
}

}  // extern "C"
