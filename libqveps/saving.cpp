// Saves: the filter's own 8-bit grey writer (qveps_encode_file, and
// qveps_write_eps of a grey picture given no options), and the library's
// EPS writer for everything else. Both write aside and put the file in
// place whole.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "context.h"
#include "eps_writer.h"
#include "over.h"
#include "paths.h"

using namespace qveps;

namespace {

// The writer's model for a format, and the bytes a pixel (0 for a bit).
struct FormatLayout {
  int Format;
  SampleModel Model;
  size_t Bytes;
  bool Alpha;
};
const FormatLayout kLayouts[] = {
    {QVEPS_FMT_G1, SampleModel::Bilevel, 0, false}, {QVEPS_FMT_G8, SampleModel::Grey, 1, false},
    {QVEPS_FMT_RGB8, SampleModel::Rgb, 3, false},   {QVEPS_FMT_CMYK8, SampleModel::Cmyk, 4, false},
    {QVEPS_FMT_GA8, SampleModel::Grey, 2, true},    {QVEPS_FMT_RGBA8, SampleModel::Rgb, 4, true},
};

const FormatLayout* LayoutOf(int format) {
  for (const FormatLayout& layout : kLayouts)
    if (layout.Format == format) return &layout;
  return nullptr;
}

uint64_t RowBytesOf(const FormatLayout& layout, uint32_t width) {
  return layout.Bytes == 0 ? (uint64_t(width) + 7) / 8 : uint64_t(width) * layout.Bytes;
}

// The options as given, over the defaults: a caller built against an
// older, shorter record gives its own size.
int TakeOptions(qveps_ctx* ctx, const qveps_eps_options* given, qveps_eps_options* options) {
  qveps_eps_options_init(options);
  if (given == nullptr) return QVEPS_OK;
  if (given->size < offsetof(qveps_eps_options, jpeg_size) + sizeof given->jpeg_size || given->size > sizeof *options)
    return Fail(ctx, QVEPS_EINVAL, "the EPS options' size is not that of struct qveps_eps_options");
  // Only what the caller's record holds: a field past it keeps its default.
  std::memcpy(options, given, given->size);
  if (options->level < 1 || options->level > 3)
    return Fail(ctx, QVEPS_EINVAL, "the PostScript level must be 1, 2 or 3");
  if (options->preview != 0 && options->preview != QVEPS_PREVIEW_TIFF && options->preview != QVEPS_PREVIEW_EPSI)
    return Fail(ctx, QVEPS_EINVAL, "the preview is none of 0, QVEPS_PREVIEW_TIFF and QVEPS_PREVIEW_EPSI");
  if (options->preview_depth != 0 && options->preview_depth != 1 && options->preview_depth != 8)
    return Fail(ctx, QVEPS_EINVAL, "an EPSI preview's depth is 1 or 8 bits, or 0 for 1");
  for (double density : {options->x_density, options->y_density})
    if (density != 0 && !(std::isfinite(density) && density >= 0.001 && density <= 1e6))
      return Fail(ctx, QVEPS_EINVAL, "a density must be from 0.001 to 1000000 pixels per inch, or 0 for 96");
  if (options->background > 0xFFFFFF) return Fail(ctx, QVEPS_EINVAL, "the background is not 0xRRGGBB");
  if ((options->jpeg == nullptr) != (options->jpeg_size == 0))
    return Fail(ctx, QVEPS_EINVAL, "a JPEG needs both its bytes and their count");
  return QVEPS_OK;
}

// What this build cannot write of what was asked, in words; "" when it can.
std::string Unbuilt(const qveps_eps_options& options) {
  std::string why;
  bool flate = options.level == 3 && (options.jpeg == nullptr || options.jpeg_size == 0);
  if (flate && !EpsWriterHas(WriterFeature::Flate, &why)) return why;
  if (options.preview == QVEPS_PREVIEW_TIFF && !EpsWriterHas(WriterFeature::TiffPreview, &why)) return why;
  if (options.preview == QVEPS_PREVIEW_EPSI && !EpsWriterHas(WriterFeature::EpsiPreview, &why)) return why;
  return "";
}

// A picture with alpha laid on the background: grey stays grey on a grey
// background, else becomes RGB. Whether any pixel was not opaque.
bool Flatten(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height, bool rgb, uint32_t background,
             std::vector<uint8_t>* flat, SampleModel* model) {
  const uint8_t back[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  bool greyBack = back[0] == back[1] && back[1] == back[2];
  bool toRgb = rgb || !greyBack;
  size_t in = rgb ? 4 : 2, out = toRgb ? 3 : 1;
  flat->resize(size_t(width) * height * out);
  bool transparent = false;
  uint8_t* to = flat->data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* from = pixels + size_t(y) * stride;
    for (uint32_t x = 0; x < width; ++x, from += in, to += out) {
      uint32_t alpha = from[in - 1];
      transparent |= alpha != 255;
      for (size_t c = 0; c < out; ++c) to[c] = OverBackground(from[rgb ? c : 0], alpha, back[toRgb ? c : 0]);
    }
  }
  *model = toRgb ? SampleModel::Rgb : SampleModel::Grey;
  return transparent;
}

// The library's writer, to the file of that name.
int WriteWithHostWriter(qveps_ctx* ctx, const std::string& name, const WritePicture& picture,
                        const WriteSettings& settings) {
  std::FILE* out = OpenStdio(name, "wb");
  if (out == nullptr) return Fail(ctx, QVEPS_EWRITE, "cannot create: " + SystemError(), STATUS_FILE_CREATE);
  std::string error;
  bool written = WriteEps(picture, settings, out, &error);
  bool troubled = std::ferror(out) != 0;
  bool closed = std::fclose(out) == 0;
  if (written && closed) return Succeed(ctx);
  if (written) return Fail(ctx, QVEPS_EWRITE, "cannot write: " + SystemError(), STATUS_FILE_WRITE);
  return Fail(ctx, troubled ? QVEPS_EWRITE : QVEPS_EENCODE, error, troubled ? STATUS_FILE_WRITE : STATUS_FAILURE);
}

int SaveByHostWriter(qveps_ctx* ctx, const char* path, const uint8_t* pixels, size_t stride, uint32_t width,
                     uint32_t height, const FormatLayout& layout, const qveps_eps_options& options) {
  WritePicture picture;
  picture.Width = int32_t(width);
  picture.Height = int32_t(height);
  picture.Model = layout.Model;
  picture.Pixels = pixels;
  picture.Stride = stride;
  picture.XDensity = options.x_density;
  picture.YDensity = options.y_density != 0 ? options.y_density : options.x_density;
  std::vector<uint8_t> flat;
  if (layout.Alpha) {
    bool transparent = Flatten(pixels, stride, width, height, layout.Model == SampleModel::Rgb, options.background,
                               &flat, &picture.Model);
    picture.Pixels = flat.data();
    picture.Stride = size_t(width) * (picture.Model == SampleModel::Rgb ? 3 : 1);
    if (transparent)
      Warn(ctx, QVEPS_WARNING_ALPHA_COMPOSED, "the transparent picture is laid on its background",
           QVEPS_SAID_OF_OUTPUT);
  } else {
    picture.Jpeg = static_cast<const uint8_t*>(options.jpeg);
    picture.JpegSize = options.jpeg_size;
  }
  WriteSettings settings;
  settings.Level = options.level;
  settings.PreviewDepth = options.preview_depth != 0 ? options.preview_depth : 1;
  settings.Preview = options.preview == QVEPS_PREVIEW_TIFF   ? EpsPreview::Tiff
                     : options.preview == QVEPS_PREVIEW_EPSI ? EpsPreview::Epsi
                                                             : EpsPreview::None;
  settings.Title = options.title != nullptr ? options.title : BaseName(path);
  settings.Version = QV_VERSION;
  return WriteAside(ctx, path,
                    [&](const std::string& name) { return WriteWithHostWriter(ctx, name, picture, settings); });
}

}  // namespace

namespace qveps {

int EncodeGrey(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width, uint32_t height,
               int format) {
  size_t channels = format == QVEPS_FMT_G8 ? 1 : format == QVEPS_FMT_RGB8 ? 3 : 0;
  if (path == nullptr || path[0] == 0 || pixels == nullptr || channels == 0)
    return Fail(ctx, QVEPS_EINVAL, "a save needs a file name, pixels, and QVEPS_FMT_G8 or QVEPS_FMT_RGB8");
  if (width == 0 || height == 0 || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
    return Fail(ctx, QVEPS_EINVAL, "the picture has no pixels");
  if (int status = FailIfTooLarge(ctx, width, height)) return status;
  if (stride == 0) stride = size_t(width) * channels;
  if (stride / channels < width) return Fail(ctx, QVEPS_EINVAL, "the stride is shorter than a row");
  SaveSource source = {static_cast<const uint8_t*>(pixels), stride, int32_t(width), int32_t(height), channels == 3};
  return WriteAside(ctx, path, [ctx, &source](const std::string& name) { return SaveGrey(ctx, name, source); });
}

int WriteEpsPixels(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width, uint32_t height,
                   int format, const struct qveps_eps_options* given) {
  if (given == nullptr && format == QVEPS_FMT_G8) return EncodeGrey(ctx, path, pixels, stride, width, height, format);
  const FormatLayout* layout = LayoutOf(format);
  if (path == nullptr || path[0] == 0 || pixels == nullptr || layout == nullptr)
    return Fail(ctx, QVEPS_EINVAL,
                "a save needs a file name, pixels, and a format of G1, G8, RGB8, CMYK8, GA8 or RGBA8");
  if (width == 0 || height == 0 || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
    return Fail(ctx, QVEPS_EINVAL, "the picture has no pixels");
  if (int status = FailIfTooLarge(ctx, width, height)) return status;
  uint64_t row = RowBytesOf(*layout, width);
  if (stride == 0) stride = size_t(row);
  if (stride < row) return Fail(ctx, QVEPS_EINVAL, "the stride is shorter than a row");
  qveps_eps_options options;
  if (int status = TakeOptions(ctx, given, &options)) return status;
  std::string unbuilt = Unbuilt(options);
  if (!unbuilt.empty()) return Fail(ctx, QVEPS_EENCODE, unbuilt);
  try {
    return SaveByHostWriter(ctx, path, static_cast<const uint8_t*>(pixels), stride, width, height, *layout, options);
  } catch (const std::bad_alloc&) {
    return Fail(ctx, QVEPS_ENOMEM, "not enough memory to write the EPS file");
  }
}

}  // namespace qveps

extern "C" {

QVEPS_API int qveps_encode_file(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width,
                                uint32_t height, int format) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  ctx->Warnings.clear();
  return EncodeGrey(ctx, path, pixels, stride, width, height, format);
}

QVEPS_API void qveps_eps_options_init(struct qveps_eps_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  options->level = 1;
  options->background = 0xFFFFFF;
}

QVEPS_API int qveps_write_eps(qveps_ctx* ctx, const char* path, const void* pixels, size_t stride, uint32_t width,
                              uint32_t height, int format, const struct qveps_eps_options* given) {
  if (ctx == nullptr) return QVEPS_EINVAL;
  ctx->Warnings.clear();
  return WriteEpsPixels(ctx, path, pixels, stride, width, height, format, given);
}

}  // extern "C"
