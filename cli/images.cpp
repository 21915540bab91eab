// PNG and PNM input and output for the command-line host. Every number from
// a file is checked before it sizes or indexes anything.
#include "images.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform.h"

#ifdef QV_HAVE_PNG
#include <png.h>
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

// Sets the image up for the geometry, after the guard.
PictureResult NewBitmap(HostImage* image, int64_t width, int64_t height, int32_t bitsPerPixel, uint64_t maxPixels,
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
  FreeImage(image);
  if (BitmapInit(&image->Bitmap, sizeof(BitmapRecord), int32_t(width), int32_t(height), bitsPerPixel) !=
      STATUS_SUCCESS) {
    *error = "out of memory for the picture";
    return PICTURE_NO_MEMORY;
  }
  return PICTURE_OK;
}

uint8_t* RowOf(const HostImage& image, int32_t y) {
  return image.Bitmap.Pixels + size_t(y) * size_t(image.Bitmap.BytesPerLine);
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

// The samples of a plain (text) anymap, one number (or PBM digit) at a time.
bool ReadPlainRaster(PnmReader* r, uint32_t maxval, HostImage* image) {
  const BitmapRecord& b = image->Bitmap;
  for (int32_t y = 0; y < b.Height && !r->Failed; ++y) {
    uint8_t* row = RowOf(*image, y);
    for (int32_t x = 0; x < b.Width && !r->Failed; ++x) {
      if (b.BitsPerPixel == 1) {
        if (PlainBit(r)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else if (b.BitsPerPixel == 24) {
        for (int k = 0; k < 3; ++k) row[3 * size_t(x) + k] = uint8_t(Rescale(PlainSample(r), maxval, 255));
      } else if (b.BitsPerPixel == 16) {
        uint16_t v = uint16_t(Rescale(PlainSample(r), maxval, 65535));
        std::memcpy(row + 2 * size_t(x), &v, 2);
      } else {
        row[x] = uint8_t(Rescale(PlainSample(r), maxval, 255));
      }
    }
  }
  return !r->Failed;
}

// The samples of a raw anymap, a row at a time: 8-bit samples land in the
// bitmap as they are and are scaled there when their maximum is not 255;
// 16-bit ones (big-endian) are turned into the bitmap's native order.
bool ReadRawRaster(std::FILE* file, uint32_t maxval, HostImage* image) {
  const BitmapRecord& b = image->Bitmap;
  size_t width = size_t(b.Width);
  size_t samples = width * (b.BitsPerPixel == 24 ? 3 : 1);
  for (int32_t y = 0; y < b.Height; ++y) {
    uint8_t* row = RowOf(*image, y);
    if (b.BitsPerPixel == 1) {
      if (std::fread(row, 1, (width + 7) / 8, file) != (width + 7) / 8) return false;
    } else if (maxval <= 255) {
      if (std::fread(row, 1, samples, file) != samples) return false;
      if (maxval != 255)
        for (size_t i = 0; i < samples; ++i) row[i] = uint8_t(Rescale(row[i], maxval, 255));
    } else if (b.BitsPerPixel == 16) {
      // The row holds its two bytes a sample exactly: turned in place.
      if (std::fread(row, 2, samples, file) != samples) return false;
      for (size_t i = 0; i < samples; ++i) {
        uint16_t v = uint16_t(Rescale(uint32_t(row[2 * i]) << 8 | row[2 * i + 1], maxval, 65535));
        std::memcpy(row + 2 * i, &v, 2);
      }
    } else {
      // 16-bit colour samples become 8-bit ones: read a stretch at a time.
      uint8_t pairs[6144];
      for (size_t done = 0; done < samples;) {
        size_t n = samples - done < sizeof pairs / 2 ? samples - done : sizeof pairs / 2;
        if (std::fread(pairs, 2, n, file) != n) return false;
        for (size_t i = 0; i < n; ++i)
          row[done + i] = uint8_t(Rescale(uint32_t(pairs[2 * i]) << 8 | pairs[2 * i + 1], maxval, 255));
        done += n;
      }
    }
  }
  return true;
}

PictureResult ReadPnm(std::FILE* file, uint64_t maxPixels, HostImage* image, std::string* error) {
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
  int32_t depth = bitmap ? 1 : colour ? 24 : maxval > 255 ? 16 : 8;
  PictureResult result = NewBitmap(image, width, height, depth, maxPixels, error);
  if (result != PICTURE_OK) return result;
  if (bitmap) {
    // PBM: 1 is black. The palette says so, and the rows keep their bits.
    uint32_t palette[2] = {0x00FFFFFFu, 0};
    BitmapSetPalette(&image->Bitmap, palette, 2);
    image->Bitmap.ColorCount = 2;
  }
  bool read = plain ? ReadPlainRaster(&r, maxval, image) : ReadRawRaster(file, maxval, image);
  if (!read) r.Failed = true;
  if (r.Failed) {
    FreeImage(image);
    *error = "the anymap is truncated or damaged";
    return PICTURE_UNREADABLE;
  }
  return PICTURE_OK;
}

// -- Rows for output: 8-bit grey or RGB, top row first.

// Where a stored row of the picture can be written as it is (grey levels to
// a grey file, RGB to a colour one), that row; else null.
const uint8_t* DirectRow(const HostImage& image, int channels, int32_t stored) {
  bool direct = channels == 1 ? RowsAreGreyLevels(image) : RowsAreRgb(image) && !image.Cmyk;
  return direct ? RowOf(image, stored) : nullptr;
}

int32_t StoredRow(const BitmapRecord& b, int32_t y) { return b.ViewPerspective == VIEW_BOTTOM_LEFT ? b.Height - 1 - y : y; }

// Output row `y` (top first) of the picture: the stored row itself where
// it can be, else made in `out` (Width x channels bytes, `rgb` room for
// Width triplets).
const uint8_t* OutputRow(const HostImage& image, int32_t y, int channels, uint8_t* rgb, uint8_t* out) {
  int32_t stored = StoredRow(image.Bitmap, y);
  if (const uint8_t* row = DirectRow(image, channels, stored)) return row;
  if (channels == 3) {
    ExpandRowRgb(image, stored, out);
    return out;
  }
  ExpandRowGrey(image, stored, rgb, out);
  return out;
}

PictureResult WritePnm(std::FILE* file, int channels, const HostImage& image, uint8_t* rgb, uint8_t* row) {
  const BitmapRecord& b = image.Bitmap;
  std::fprintf(file, "P%c\n%d %d\n255\n", channels == 3 ? '6' : '5', b.Width, b.Height);
  size_t bytes = size_t(b.Width) * size_t(channels);
  for (int32_t y = 0; y < b.Height; ++y)
    if (std::fwrite(OutputRow(image, y, channels, rgb, row), 1, bytes, file) != bytes) return PICTURE_NOT_WRITTEN;
  return PICTURE_OK;
}

#ifdef QV_HAVE_PNG
PictureResult ReadPng(std::FILE* file, uint64_t maxPixels, HostImage* image, std::string* error) {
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
  PictureResult result = NewBitmap(image, png.width, png.height, colour ? 24 : 8, maxPixels, error);
  if (result != PICTURE_OK) {
    png_image_free(&png);
    return result;
  }
  // Transparent pixels are laid on white paper: an EPS page has no alpha.
  png_color white = {255, 255, 255};
  if (!png_image_finish_read(&png, &white, image->Bitmap.Pixels, image->Bitmap.BytesPerLine, nullptr)) {
    *error = std::string("the PNG file is damaged: ") + png.message;
    png_image_free(&png);
    FreeImage(image);
    return PICTURE_UNREADABLE;
  }
  return PICTURE_OK;
}

PictureResult WritePng(std::FILE* file, int channels, const HostImage& image, uint8_t* rgb, uint8_t* row,
                       std::string* error) {
  const BitmapRecord& b = image.Bitmap;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = uint32_t(b.Width);
  png.height = uint32_t(b.Height);
  png.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  // Rows libpng can take as they are stored are handed over where they lie
  // (a negative stride for a bitmap stored bottom row first).
  const void* pixels = DirectRow(image, channels, 0);
  png_int_32 stride = b.ViewPerspective == VIEW_BOTTOM_LEFT ? -b.BytesPerLine : b.BytesPerLine;
  uint8_t* copy = nullptr;
  if (pixels == nullptr) {
    size_t rowBytes = size_t(b.Width) * size_t(channels);
    copy = static_cast<uint8_t*>(MemAlloc(uint32_t(rowBytes ? rowBytes : 1), uint32_t(b.Height), QV_TAG));
    if (copy == nullptr) {
      *error = "out of memory for the PNG rows";
      return PICTURE_NO_MEMORY;
    }
    for (int32_t y = 0; y < b.Height; ++y) {
      const uint8_t* made = OutputRow(image, y, channels, rgb, row);
      std::memcpy(copy + size_t(y) * rowBytes, made, rowBytes);
    }
    pixels = copy;
    stride = png_int_32(rowBytes);
  }
  int ok = png_image_write_to_stdio(&png, file, 0, pixels, stride, nullptr);
  if (!ok) *error = std::string("libpng: ") + png.message;
  png_image_free(&png);
  if (copy != nullptr) MemFree(copy, QV_TAG);
  return ok ? PICTURE_OK : PICTURE_NOT_WRITTEN;
}
#endif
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
  if (n >= 8 && std::memcmp(head, kPng, 8) == 0) *kind = PICTURE_PNG;
  else if (n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') *kind = PICTURE_PNM;
  else if (n >= 4 && (std::memcmp(head, "%!PS", 4) == 0 || std::memcmp(head, kBinaryEps, 4) == 0))
    *kind = PICTURE_EPS;
  else *kind = PICTURE_UNKNOWN;
  return true;
}

bool PngSupported() {
#ifdef QV_HAVE_PNG
  return true;
#else
  return false;
#endif
}

PictureResult ReadPicture(const std::string& path, PictureKind kind, uint64_t maxPixels, HostImage* image,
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
  // Large reads: the rows come in few system calls. (The buffer must be
  // the caller's: given none, the C library keeps its own small one.)
  std::vector<char> buffer(kStreamBuffer);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  PictureResult result = PICTURE_UNREADABLE;
#ifdef QV_HAVE_PNG
  if (kind == PICTURE_PNG) result = ReadPng(file, maxPixels, image, error);
#endif
  if (kind == PICTURE_PNM) result = ReadPnm(file, maxPixels, image, error);
  std::fclose(file);
  return result;
}

PictureResult WritePicture(const std::string& path, PictureKind kind, const HostImage& image, std::string* error) {
  if (kind == PICTURE_PNG && !PngSupported()) {
    *error = "this qveps was built without PNG support";
    return PICTURE_NOT_WRITTEN;
  }
  int channels = kind == PICTURE_PPM || (kind != PICTURE_PGM && !ImageIsGrey(image)) ? 3 : 1;
  int32_t width = image.Bitmap.Width;
  uint8_t* rgb = static_cast<uint8_t*>(MemAlloc(uint32_t(width > 0 ? width : 1), 3, QV_TAG));
  uint8_t* row = static_cast<uint8_t*>(MemAlloc(uint32_t(width > 0 ? width : 1), 3, QV_TAG));
  std::FILE* file = rgb && row ? OpenStdio(path, "wb") : nullptr;
  // Large writes: the rows go out in few system calls.
  std::vector<char> buffer(file != nullptr ? kStreamBuffer : 0);
  if (file != nullptr) std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  PictureResult result = PICTURE_NOT_WRITTEN;
  if (rgb == nullptr || row == nullptr) {
    *error = "out of memory for the rows";
    result = PICTURE_NO_MEMORY;
  } else if (file == nullptr) {
    *error = "cannot create: " + SystemError();
  } else {
#ifdef QV_HAVE_PNG
    if (kind == PICTURE_PNG) result = WritePng(file, channels, image, rgb, row, error);
#endif
    if (kind != PICTURE_PNG) result = WritePnm(file, channels, image, rgb, row);
    // A failed flush or close is a failed write: the disk may be full.
    if (std::fclose(file) != 0 && result == PICTURE_OK) result = PICTURE_NOT_WRITTEN;
    if (result == PICTURE_NOT_WRITTEN && error->empty()) *error = "cannot write: " + SystemError();
  }
  if (rgb != nullptr) MemFree(rgb, QV_TAG);
  if (row != nullptr) MemFree(row, QV_TAG);
  return result;
}
