// The size a picture is delivered at and how PostScript is drawn: the
// render settings handed to the PostScript sibling; a raster or preview
// the filter decodes at its own size, where another was asked, drawn by
// the sibling instead or scaled by the library; pages; PDF.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "context.h"
#include "facts.h"
#include "output_files.h"
#include "page_size.h"
#include "paths.h"
#include "reasons.h"
#include "scaling.h"

using namespace qveps;

namespace {

const double kMostDensity = 10000;
const double kMostSide = 1000000;

bool DrawnBySibling(const FileInfoRecord& info) { return info.Format == FORMAT_EPS_POSTSCRIPT; }

// The pages Ghostscript counted in its describing run of this file.
int32_t CountedPages(Filter& filter) { return filter.LastPageCount != nullptr ? filter.LastPageCount() : -1; }

// The picture's box in points: the file's, else its pixels at 96 per inch.
void BoxPoints(const qveps_ctx* ctx, const FileInfoRecord& info, double* width, double* height) {
  const EpsFileLook& look = ctx->Look;
  *width = look.Box[2] - look.Box[0];
  *height = look.Box[3] - look.Box[1];
  if (look.HasBox && *width > 0 && *height > 0) return;
  *width = info.Width * 72.0 / 96;
  *height = info.Height * 72.0 / 96;
}

// The depth the library scales a picture of this description to: grey
// levels, RGB, or CMYK's four inks.
int32_t ScaledDepth(const FileInfoRecord& info) {
  bool raster = info.Format == FORMAT_EPS_RASTER;
  if (info.BitsPerPixel == 32 && raster) return 32;
  if (info.BitsPerPixel == 1 || info.BitsPerPixel == 16 || (raster && info.BitsPerPixel <= 8)) return 8;
  return 24;
}

// The pixels each channel of the loaded picture has, top row first,
// packed: grey levels, RGB, or CMYK as stored.
std::vector<uint8_t> LoadedChannels(const HostImage& image, uint32_t channels) {
  const BitmapRecord& b = image.Bitmap;
  size_t width = size_t(b.Width), rowBytes = width * channels;
  std::vector<uint8_t> bytes(rowBytes * size_t(b.Height)), rgb(width * 3);
  for (int32_t y = 0; y < b.Height; ++y) {
    int32_t stored = b.ViewPerspective == VIEW_BOTTOM_LEFT ? b.Height - 1 - y : y;
    uint8_t* out = bytes.data() + size_t(y) * rowBytes;
    if (channels == 1)
      ExpandRowGrey(image, stored, rgb.data(), out);
    else if (channels == 3)
      ExpandRowRgb(image, stored, out);
    else
      std::memcpy(out, b.Pixels + size_t(stored) * size_t(b.BytesPerLine), rowBytes);
  }
  return bytes;
}

}  // namespace

namespace qveps {

// Where the file decides, only a raster of four components keeps its inks: a
// page the program paints in CMYK is drawn in light, as viewers show it
// (most show a CMYK JPEG wrongly); --colorspace cmyk asks for inks.
bool InksAsked(const qveps_ctx* ctx) {
  if (ctx->Cmyk != 2) return ctx->Cmyk == 1;
  const ProgramFacts& program = ctx->Look.Program;
  return program.HasImageData && program.ImageComponents == 4;
}

bool SizeAsked(const qveps_ctx* ctx) {
  return ctx->Width != 0 || ctx->Height != 0 || ctx->DensityX > 0 || ctx->Page > 1;
}

namespace {

// The context's settings told to the sibling, for a render or, with `pdf`,
// for a PDF (which has no pixels, so none transparent or of inks: a build
// without libpng, which cannot draw the one, writes it all the same).
int SetRender(qveps_ctx* ctx, const PdfLook* pdf) {
  Filter& filter = TheFilter();
  if (filter.SetRender == nullptr) {
    if (filter.SetResolution != nullptr) filter.SetResolution(ctx->DensityX);
    return QVEPS_OK;
  }
  QvpdfRender render;
  std::memset(&render, 0, sizeof render);
  render.Size = sizeof render;
  render.XResolution = ctx->DensityX;
  render.YResolution = ctx->DensityY;
  render.Width = int(ctx->Width);
  render.Height = int(ctx->Height);
  render.Fit = ctx->Fit;
  render.AntiAlias = int(ctx->AntiAlias);
  render.Page = int(ctx->Page);
  if (pdf == nullptr) {
    render.Transparent = ctx->Transparent;
    render.Cmyk = InksAsked(ctx);
  } else {
    render.PdfColours = pdf->Colours;
    render.PdfBackground = pdf->Background >= 0 ? QVPDF_BACKGROUND | uint32_t(pdf->Background & 0xFFFFFF) : 0;
    render.PdfKeepActions = pdf->KeepActions;
  }
  if (filter.SetRender(&render)) return QVEPS_OK;
  return Fail(ctx, QVEPS_EINVAL, "the PostScript sibling refuses the settings: " + PostScriptSiblingError(&filter));
}

// What the PDF lacks of the program, said of it.
void WarnDropped(qveps_ctx* ctx, int marks) {
  if (marks <= 0) return;
  Warn(ctx, QVEPS_WARNING_ACTIONS_DROPPED,
       std::to_string(marks) + " of the program's pdfmarks " + (marks == 1 ? "was" : "were") +
           " dropped: they would have had a viewer start a program, run JavaScript or open a file the PDF holds; "
           "links are kept, and the PDF actions keep asked for keeps them all",
       QVEPS_SAID_OF_OUTPUT);
}

}  // namespace

int ApplyRender(qveps_ctx* ctx) { return SetRender(ctx, nullptr); }

int PlanSize(qveps_ctx* ctx, const std::function<int32_t(bool, FileInfoRecord*)>& describe) {
  FileInfoRecord& info = ctx->Info;
  Filter& filter = TheFilter();
  if (DrawnBySibling(info)) {
    ctx->PageCount = CountedPages(filter);
    return QVEPS_OK;
  }
  if (!SizeAsked(ctx)) return QVEPS_OK;
  // A plain raster is a program the sibling draws at any size, its samples
  // interpolated.
  if (info.Format == FORMAT_EPS_RASTER && !ctx->Look.Binary && !ctx->SkipPostScript) {
    FileInfoRecord drawn;
    if (describe(true, &drawn) == STATUS_SUCCESS) {
      info = drawn;
      ctx->BySibling = true;
      ctx->PageCount = CountedPages(filter);
      return QVEPS_OK;
    }
  }
  if (ctx->Page > 1) return Fail(ctx, QVEPS_EINVAL, "it has 1 page, so there is no page " + std::to_string(ctx->Page));
  if (ctx->Width == 0 && ctx->Height == 0 && ctx->DensityX <= 0) return QVEPS_OK;
  std::string why;
  if (!ScalingBuilt(&why)) {
    Warn(ctx, QVEPS_WARNING_OPTION_IGNORED, "the size asked for does not apply: " + why);
    return QVEPS_OK;
  }
  double points[2], w = 0, h = 0;
  BoxPoints(ctx, info, &points[0], &points[1]);
  if (ctx->Width != 0 || ctx->Height != 0)
    QvPageAtSize(points[0], points[1], ctx->Width, ctx->Height, ctx->Fit, &w, &h);
  else
    QvPageAtResolution(points[0], points[1], ctx->DensityX, ctx->DensityY > 0 ? ctx->DensityY : ctx->DensityX, &w, &h);
  w = w < 1 ? 1 : w > kMostSide ? kMostSide : w;
  h = h < 1 ? 1 : h > kMostSide ? kMostSide : h;
  if (int32_t(w) == info.Width && int32_t(h) == info.Height) return QVEPS_OK;
  ctx->Natural = info;
  ctx->Scaling = true;
  info.Width = int32_t(w);
  info.Height = int32_t(h);
  info.BitsPerPixel = ScaledDepth(ctx->Natural);
  info.ImageSize = uint32_t(std::min<uint64_t>(ImageBytes(info), UINT32_MAX));
  return QVEPS_OK;
}

int ScaleLoaded(qveps_ctx* ctx) {
  if (!ctx->Scaling) return QVEPS_OK;
  const FileInfoRecord& info = ctx->Info;
  uint32_t channels = uint32_t(info.BitsPerPixel / 8);
  std::vector<uint8_t> scaled;
  std::string error;
  try {
    std::vector<uint8_t> loaded = LoadedChannels(ctx->Image, channels);
    const BitmapRecord& b = ctx->Image.Bitmap;
    Pixels8 from = {loaded.data(), size_t(b.Width) * channels, uint32_t(b.Width), uint32_t(b.Height), channels};
    if (!ScalePixels(from, uint32_t(info.Width), uint32_t(info.Height), Growth::Smooth, &scaled, &error)) {
      FreeImage(&ctx->Image);
      return Fail(ctx, QVEPS_EDECODE, error);
    }
  } catch (const std::bad_alloc&) {
    FreeImage(&ctx->Image);
    return Fail(ctx, QVEPS_ENOMEM, "not enough memory to scale the picture");
  }
  bool inks = channels == 4;
  FreeImage(&ctx->Image);
  BitmapRecord& b = ctx->Image.Bitmap;
  if (BitmapInit(&b, sizeof b, info.Width, info.Height, info.BitsPerPixel) != STATUS_SUCCESS)
    return Fail(ctx, QVEPS_ENOMEM, "not enough memory for the scaled picture");
  ctx->Image.Cmyk = inks;
  size_t rowBytes = size_t(info.Width) * channels;
  for (int32_t y = 0; y < info.Height; ++y)
    std::memcpy(b.Pixels + size_t(y) * size_t(b.BytesPerLine), scaled.data() + size_t(y) * rowBytes, rowBytes);
  return QVEPS_OK;
}

int WritePdf(qveps_ctx* ctx, const char* path, const PdfLook& look) {
  if (path == nullptr || path[0] == 0) return Fail(ctx, QVEPS_EINVAL, "a PDF needs a file name");
  if (!ctx->Open) return Fail(ctx, QVEPS_ENOFILE, "no file is open");
  Reason refused;
  if (WhyNoPdf(ctx->Path, ctx->SkipPostScript, &refused)) return FailFor(ctx, refused, QVEPS_EFORMAT, STATUS_FAILURE);
  std::lock_guard<std::mutex> hold(FilterLock());
  if (int status = EnsureFilter(ctx)) return status;
  Filter& filter = TheFilter();
  if (!LoadPostScriptSibling(&filter) || filter.WritePdf == nullptr)
    return Fail(ctx, QVEPS_ESIBLING,
                "a PDF is written by the PostScript sibling " + SiblingFile("qvpdf") + ", which is missing");
  if (int status = SetRender(ctx, &look)) return status;
  return WriteAside(ctx, path, [ctx, &filter](const std::string& name) {
    int32_t status = filter.WritePdf(ctx->Path.c_str(), name.c_str());
    if (status == STATUS_SUCCESS) {
      WarnDropped(ctx, filter.LastDroppedActions != nullptr ? filter.LastDroppedActions() : 0);
      return Succeed(ctx);
    }
    Reason why = WhyNotWritten(status, &filter);
    int code = why.Why == QVEPS_ERROR_MISSING_INTERPRETER ? QVEPS_ESIBLING
               : why.Why == QVEPS_ERROR_NOT_WRITTEN       ? QVEPS_EWRITE
                                                          : QVEPS_EENCODE;
    int failed = Fail(ctx, code, why.Words, status);
    ctx->FailureKind = why.Why;
    return failed;
  });
}

}  // namespace qveps

extern "C" {

QVEPS_API int qveps_set_density(qveps_ctx* ctx, double x, double y) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  if (y == 0) y = x;
  bool none = x == 0 && y == 0;
  bool usable = std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0 && x <= kMostDensity && y <= kMostDensity;
  if (!none && !usable)
    return Fail(ctx, QVEPS_EINVAL, "a density is above 0 and at most 10000 pixels per inch, or 0 for the default");
  ctx->DensityX = x;
  ctx->DensityY = y;
  if (ctx->Open && !ctx->Loaded) {
    ctx->Described = false;
    ctx->Warnings.clear();
  }
  return Succeed(ctx);
}

QVEPS_API int qveps_get_density(const qveps_ctx* ctx, double* x, double* y) {
  if (ctx == nullptr || x == nullptr || y == nullptr) return QVEPS_EINVAL;
  *x = ctx->DensityX;
  *y = ctx->DensityY;
  return QVEPS_OK;
}

QVEPS_API int qveps_has_alpha(qveps_ctx* ctx, int* alpha) {
  if (ctx == nullptr || alpha == nullptr) return QVEPS_EINVAL;
  if (!ctx->Loaded) return Fail(ctx, QVEPS_EINVAL, "no picture is loaded");
  *alpha = ctx->Image.Alpha ? 1 : 0;
  return Succeed(ctx);
}

QVEPS_API int qveps_is_cmyk(qveps_ctx* ctx, int* cmyk) {
  if (ctx == nullptr || cmyk == nullptr) return QVEPS_EINVAL;
  if (!ctx->Loaded) return Fail(ctx, QVEPS_EINVAL, "no picture is loaded");
  *cmyk = ctx->Image.Cmyk && ctx->Image.Bitmap.BitsPerPixel == 32 ? 1 : 0;
  return Succeed(ctx);
}

QVEPS_API int qveps_write_pdf(qveps_ctx* ctx, const char* path) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  return WritePdf(ctx, path, PdfLook());
}

}  // extern "C"
