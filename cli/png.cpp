// PNG input and output through libpng.
#include "png.h"

#include <cstring>

#include "paths.h"

#ifdef QV_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

bool PngSupported() {
#ifdef QV_HAVE_PNG
  return true;
#else
  return false;
#endif
}

bool LooksLikePng(const uint8_t* head, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

#ifdef QV_HAVE_PNG
PictureResult ReadPng(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // 16-bit samples without gamma information are taken as the usual encoded
  // values, so reducing them to 8 bits keeps their look.
  png.flags = PNG_IMAGE_FLAG_16BIT_sRGB;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    *error = std::string("not a PNG file libpng can read: ") + png.message;
    png_image_free(&png);
    return PICTURE_UNREADABLE;
  }
  bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
  png.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  PictureResult result = NewPicture(picture, png.width, png.height, colour ? 3 : 1, maxPixels, error);
  if (result != PICTURE_OK) {
    png_image_free(&png);
    return result;
  }
  // Transparent pixels are laid on white paper: an EPS page has no alpha.
  png_color white = {255, 255, 255};
  if (!png_image_finish_read(&png, &white, picture->Pixels.data(), 0, nullptr)) {
    *error = std::string("the PNG file is damaged: ") + png.message;
    png_image_free(&png);
    *picture = Picture();
    return PICTURE_UNREADABLE;
  }
  return PICTURE_OK;
}

namespace {

// Drawn pictures (text, lines, flat fills) have a pixel equal to the one
// beside it most of the time; photographs and gradients seldom do. Every
// eighth row is enough to tell.
bool LooksDrawn(const Picture& picture) {
  size_t channels = size_t(picture.Channels), stride = size_t(picture.Width) * channels;
  uint64_t same = 0, seen = 0;
  for (size_t y = 0; y < size_t(picture.Height); y += 8) {
    const uint8_t* row = picture.Pixels.data() + y * stride;
    for (size_t x = channels; x < stride; ++x) same += row[x] == row[x - channels];
    seen += stride > channels ? stride - channels : 0;
  }
  return 4 * same >= 3 * seen;
}

struct PngWrite {
  std::FILE* File;
  const Picture* Source;
  int Level;  // -1: chosen by the picture
  char Message[256];
};

void PNGCBAPI PngError(png_structp png, png_const_charp message) {
  PngWrite* write = static_cast<PngWrite*>(png_get_error_ptr(png));
  std::snprintf(write->Message, sizeof write->Message, "%s", message);
  png_longjmp(png, 1);
}

void PNGCBAPI PngWarning(png_structp, png_const_charp) {}

// Unless a level is asked for: drawn pictures unfiltered, where deflate's
// matches find the repeated shapes; everything else with the adaptive
// filters and run-length matching, which compresses their residuals as well
// as the default matching at a third of the time. An asked level takes
// libpng's own choice of filters and strategy.
void ChooseCompression(png_structp png, const PngWrite& write) {
  if (write.Level >= 0) {
    png_set_compression_level(png, write.Level);
    if (write.Level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else if (LooksDrawn(*write.Source)) {
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_strategy(png, Z_RLE);
  }
}

// libpng reports errors by longjmp out of this function: nothing here has a
// destructor, and what must survive the jump lives in write.
bool EncodePng(PngWrite* write) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, write, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(write->Message, sizeof write->Message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(write->Message, sizeof write->Message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const Picture& picture = *write->Source;
  png_init_io(png, write->File);
  png_set_IHDR(png, info, png_uint_32(picture.Width), png_uint_32(picture.Height), 8,
               picture.Channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  ChooseCompression(png, *write);
  png_write_info(png, info);
  size_t stride = size_t(picture.Width) * size_t(picture.Channels);
  for (size_t y = 0; y < size_t(picture.Height); ++y)
    png_write_row(png, const_cast<png_bytep>(picture.Pixels.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

PictureResult WritePng(const std::string& path, const Picture& picture, const WriteSettings& settings,
                       std::string* error) {
  OutputStream out;
  if (!out.Open(path)) {
    *error = "cannot create: " + SystemError();
    return PICTURE_NOT_WRITTEN;
  }
  PngWrite write = {out.File, &picture, settings.PngLevel, {0}};
  bool ok = EncodePng(&write);
  if (!ok) *error = std::string("libpng: ") + write.Message;
  if (!out.Close() && ok) {
    ok = false;
    *error = "cannot write: " + SystemError();
  }
  return ok ? PICTURE_OK : PICTURE_NOT_WRITTEN;
}
#else
// Unreached where the build is checked before a file is opened; kept so
// that every build has the same names.
namespace {
const char kNoPng[] = "this qveps was built without PNG support";
}  // namespace

PictureResult ReadPng(std::FILE*, uint64_t, Picture*, std::string* error) {
  *error = kNoPng;
  return PICTURE_UNREADABLE;
}

PictureResult WritePng(const std::string&, const Picture&, const WriteSettings&, std::string* error) {
  *error = kNoPng;
  return PICTURE_NOT_WRITTEN;
}
#endif
