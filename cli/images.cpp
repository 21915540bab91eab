// PNG and PNM input and output for the command-line host. Every number from
// a file is checked before it sizes or indexes anything.
#include "images.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "paths.h"

#ifdef QV_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

namespace {
const size_t kStreamBuffer = size_t(1) << 20;

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// The luma weights the filter's writer and the library use.
uint8_t Luma(const uint8_t* rgb) { return uint8_t((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500) / 1000); }

// Room for the geometry, after the guard.
PictureResult NewPicture(Picture* picture, int64_t width, int64_t height, int channels, uint64_t maxPixels,
                         std::string* error) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
    *error = "the picture has no pixels";
    return PICTURE_UNREADABLE;
  }
  if (uint64_t(width) * uint64_t(height) > maxPixels) {
    *error = "the picture has " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, more than --max-pixels allows";
    return PICTURE_TOO_LARGE;
  }
  uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(channels);
  if (bytes > uint64_t(SIZE_MAX / 2)) {
    *error = "out of memory for the picture";
    return PICTURE_NO_MEMORY;
  }
  picture->Width = int32_t(width);
  picture->Height = int32_t(height);
  picture->Channels = channels;
  try {
    picture->Pixels.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc&) {
    *error = "out of memory for the picture";
    return PICTURE_NO_MEMORY;
  }
  return PICTURE_OK;
}

uint8_t* RowOf(Picture* picture, int32_t y) {
  return picture->Pixels.data() + size_t(y) * size_t(picture->Width) * size_t(picture->Channels);
}

// -- PNM

struct PnmReader {
  std::FILE* File;
  bool Failed;  // end of file or a byte that does not belong
};

int NextByte(PnmReader* r) {
  int c = std::getc(r->File);
  if (c == EOF) r->Failed = true;
  return c;
}

// A header number: blanks and comments before it, decimal digits, at most
// `limit`. The byte after the number is consumed.
int64_t HeaderNumber(PnmReader* r, int64_t limit) {
  int c = NextByte(r);
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = NextByte(r);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      c = NextByte(r);
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') {
    r->Failed = true;
    return 0;
  }
  int64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    if (value > limit) {
      r->Failed = true;
      return 0;
    }
    c = std::getc(r->File);
  }
  if (c != EOF && !std::isspace(c)) r->Failed = true;
  return value;
}

uint32_t PlainSample(PnmReader* r) { return uint32_t(HeaderNumber(r, 65535)); }

// A plain PBM pixel: one digit, which need not be separated from the next.
uint32_t PlainBit(PnmReader* r) {
  int c = NextByte(r);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = NextByte(r);
    c = NextByte(r);
  }
  if (c != '0' && c != '1') r->Failed = true;
  return c == '1' ? 1u : 0u;
}

uint32_t Rescale(uint32_t value, uint32_t maxval, uint32_t to) {
  if (value > maxval) value = maxval;
  return maxval == to ? value : uint32_t((uint64_t(value) * to + maxval / 2) / maxval);
}

// Samples of more than 8 bits become 8-bit ones: grey ones through the full
// 16-bit scale (as a 16-bit grey picture is reduced), colour ones directly.
uint8_t EightBits(uint32_t value, uint32_t maxval, int channels) {
  if (maxval <= 255 || channels == 3) return uint8_t(Rescale(value, maxval, 255));
  return uint8_t((Rescale(value, maxval, 65535) + 128) / 257);
}

// The samples of a plain (text) anymap, one number (or PBM digit) at a time.
bool ReadPlainRaster(PnmReader* r, uint32_t maxval, bool bitmap, Picture* picture) {
  size_t samples = size_t(picture->Width) * size_t(picture->Channels);
  for (int32_t y = 0; y < picture->Height && !r->Failed; ++y) {
    uint8_t* row = RowOf(picture, y);
    for (size_t i = 0; i < samples && !r->Failed; ++i)
      row[i] = bitmap ? (PlainBit(r) ? 0 : 255) : EightBits(PlainSample(r), maxval, picture->Channels);
  }
  return !r->Failed;
}

// The samples of a raw anymap, a stretch at a time: 8-bit ones land in the
// picture as they are and are scaled there when their maximum is not 255;
// PBM bits (1 is black) and 16-bit samples (big-endian) are turned into it.
bool ReadRawRaster(std::FILE* file, uint32_t maxval, bool bitmap, Picture* picture) {
  size_t width = size_t(picture->Width), samples = width * size_t(picture->Channels);
  std::vector<uint8_t> raw(bitmap ? (width + 7) / 8 : maxval > 255 ? 2 * samples : 0);
  for (int32_t y = 0; y < picture->Height; ++y) {
    uint8_t* row = RowOf(picture, y);
    if (raw.empty()) {
      if (std::fread(row, 1, samples, file) != samples) return false;
      if (maxval != 255)
        for (size_t i = 0; i < samples; ++i) row[i] = EightBits(row[i], maxval, picture->Channels);
      continue;
    }
    if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) return false;
    for (size_t i = 0; i < samples; ++i)
      row[i] = bitmap ? ((raw[i >> 3] >> (7 - (i & 7))) & 1 ? 0 : 255)
                      : EightBits(uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1], maxval, picture->Channels);
  }
  return true;
}

PictureResult ReadPnm(std::FILE* file, uint64_t maxPixels, Picture* picture, std::string* error) {
  PnmReader r = {file, false};
  int p = NextByte(&r), type = NextByte(&r);
  if (p != 'P' || type < '1' || type > '6') {
    *error = "not a PBM, PGM or PPM file";
    return PICTURE_UNREADABLE;
  }
  bool plain = type <= '3';
  bool bitmap = type == '1' || type == '4';
  bool colour = type == '3' || type == '6';
  int64_t width = HeaderNumber(&r, INT32_MAX);
  int64_t height = r.Failed ? 0 : HeaderNumber(&r, INT32_MAX);
  uint32_t maxval = bitmap ? 1 : r.Failed ? 0 : uint32_t(HeaderNumber(&r, 65535));
  if (r.Failed || maxval == 0) {
    *error = "the anymap header is damaged";
    return PICTURE_UNREADABLE;
  }
  PictureResult result = NewPicture(picture, width, height, colour ? 3 : 1, maxPixels, error);
  if (result != PICTURE_OK) return result;
  bool read = plain ? ReadPlainRaster(&r, maxval, bitmap, picture) : ReadRawRaster(file, maxval, bitmap, picture);
  if (!read) {
    *picture = Picture();
    *error = "the anymap is truncated or damaged";
    return PICTURE_UNREADABLE;
  }
  return PICTURE_OK;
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
#endif

// A file written through a 1 MiB buffer of its own: the C library, given
// none, keeps a small one and writes a few KiB a call.
struct OutputStream {
  std::FILE* File = nullptr;
  std::vector<char> Buffer;
  bool Open(const std::string& path) {
    File = OpenStdio(path, "wb");
    if (File == nullptr) return false;
    Buffer.resize(kStreamBuffer);
    std::setvbuf(File, Buffer.data(), _IOFBF, Buffer.size());
    return true;
  }
  // False when a flush or the close failed: the disk may be full.
  bool Close() {
    bool ok = std::fclose(File) == 0;
    File = nullptr;
    return ok;
  }
};
}  // namespace

PictureKind KindFromName(const std::string& name) {
  std::string lower = Lower(name);
  if (EndsWith(lower, ".png")) return PICTURE_PNG;
  if (EndsWith(lower, ".pgm")) return PICTURE_PGM;
  if (EndsWith(lower, ".ppm")) return PICTURE_PPM;
  if (EndsWith(lower, ".pnm")) return PICTURE_PNM;
  if (EndsWith(lower, ".eps") || EndsWith(lower, ".epsf") || EndsWith(lower, ".ps")) return PICTURE_EPS;
  return PICTURE_UNKNOWN;
}

bool IsPictureName(const std::string& name) {
  PictureKind kind = KindFromName(name);
  return kind == PICTURE_PNG || kind == PICTURE_PGM || kind == PICTURE_PPM || kind == PICTURE_PNM ||
         EndsWith(Lower(name), ".pbm");
}

const char* ExtensionOf(PictureKind kind) {
  switch (kind) {
    case PICTURE_EPS: return ".eps";
    case PICTURE_PNG: return ".png";
    case PICTURE_PGM: return ".pgm";
    case PICTURE_PPM: return ".ppm";
    default: return ".pnm";
  }
}

bool SniffPicture(const std::string& path, PictureKind* kind) {
  std::FILE* file = OpenStdio(path, "rb");
  if (file == nullptr) return false;
  uint8_t head[8] = {0};
  size_t n = std::fread(head, 1, sizeof head, file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const uint8_t kBinaryEps[4] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (n >= 8 && std::memcmp(head, kPng, 8) == 0)
    *kind = PICTURE_PNG;
  else if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6')
    *kind = PICTURE_PNM;
  else if (n >= 4 && (std::memcmp(head, "%!PS", 4) == 0 || std::memcmp(head, kBinaryEps, 4) == 0))
    *kind = PICTURE_EPS;
  else
    *kind = PICTURE_UNKNOWN;
  return true;
}

bool PngSupported() {
#ifdef QV_HAVE_PNG
  return true;
#else
  return false;
#endif
}

PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, Picture* picture,
                          std::string* error) {
  if (kind == PICTURE_PNG && !PngSupported()) {
    *error = "this qveps was built without PNG support";
    return PICTURE_UNREADABLE;
  }
  std::FILE* file = OpenStdio(path, "rb");
  if (file == nullptr) {
    *error = "cannot open: " + SystemError();
    return PICTURE_UNREADABLE;
  }
  // Large reads: the rows come in few system calls.
  std::vector<char> buffer(kStreamBuffer);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  PictureResult result = PICTURE_UNREADABLE;
#ifdef QV_HAVE_PNG
  if (kind == PICTURE_PNG) result = ReadPng(file, maxPixels, picture, error);
#endif
  if (kind == PICTURE_PNM) result = ReadPnm(file, maxPixels, picture, error);
  std::fclose(file);
  return result;
}

bool PictureHasColour(const Picture& picture) {
  if (picture.Channels != 3) return false;
  for (size_t i = 0; i + 2 < picture.Pixels.size(); i += 3)
    if (picture.Pixels[i] != picture.Pixels[i + 1] || picture.Pixels[i + 1] != picture.Pixels[i + 2]) return true;
  return false;
}

void MakeGrey(Picture* picture) {
  if (picture->Channels != 3) return;
  size_t pixels = picture->Pixels.size() / 3;
  for (size_t i = 0; i < pixels; ++i) picture->Pixels[i] = Luma(&picture->Pixels[3 * i]);
  picture->Pixels.resize(pixels);
  picture->Channels = 1;
}

RowSource RowsOf(const Picture& picture) {
  size_t stride = size_t(picture.Width) * size_t(picture.Channels);
  return [&picture, stride](int32_t y) { return picture.Pixels.data() + size_t(y) * stride; };
}

PictureResult WritePnm(const std::string& path, int32_t width, int32_t height, int channels, const RowSource& rows,
                       std::string* error) {
  OutputStream out;
  if (!out.Open(path)) {
    *error = "cannot create: " + SystemError();
    return PICTURE_NOT_WRITTEN;
  }
  std::fprintf(out.File, "P%c\n%d %d\n255\n", channels == 3 ? '6' : '5', width, height);
  size_t bytes = size_t(width) * size_t(channels);
  bool ok = true;
  for (int32_t y = 0; ok && y < height; ++y) {
    const uint8_t* row = rows(y);
    ok = row != nullptr && std::fwrite(row, 1, bytes, out.File) == bytes;
    if (row == nullptr) *error = "the rows could not be read";
  }
  if (!out.Close()) ok = false;
  if (!ok && error->empty()) *error = "cannot write: " + SystemError();
  return ok ? PICTURE_OK : PICTURE_NOT_WRITTEN;
}

#ifdef QV_HAVE_PNG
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
#endif

PictureResult WritePng(const std::string& path, const Picture& picture, int level, std::string* error) {
#ifdef QV_HAVE_PNG
  OutputStream out;
  if (!out.Open(path)) {
    *error = "cannot create: " + SystemError();
    return PICTURE_NOT_WRITTEN;
  }
  PngWrite write = {out.File, &picture, level, {0}};
  bool ok = EncodePng(&write);
  if (!ok) *error = std::string("libpng: ") + write.Message;
  if (!out.Close() && ok) {
    ok = false;
    *error = "cannot write: " + SystemError();
  }
  return ok ? PICTURE_OK : PICTURE_NOT_WRITTEN;
#else
  (void)path;
  (void)picture;
  (void)level;
  *error = "this qveps was built without PNG support";
  return PICTURE_NOT_WRITTEN;
#endif
}
