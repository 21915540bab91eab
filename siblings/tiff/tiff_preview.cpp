// The TIFF preview sibling (qvtif): describes and loads a TIFF through
// libtiff, which reads only through the kernel's file operations on the
// handle it is given. Strip images of grey (1, 4, 8 bits), palette (1, 4, 8
// bits) and RGB or RGBA (8 bits a sample, interleaved) with the top-left
// orientation are delivered as they are stored; every other image that
// libtiff's RGBA interface decodes (tiled, planar, 16-bit, CMYK, YCbCr,
// palette with alpha, any orientation) comes as 24-bit RGB, any alpha laid
// over white.
#include <algorithm>
#include <cstring>

#include <tiffio.h>

#include "preview_output.h"

namespace {

// libtiff's own allocations are held to this, whatever a tag claims.
const tmsize_t kMaxSingleAllocation = tmsize_t(256) << 20;
// A preview up to this size is read whole and handed to libtiff as its
// mapped file: fewer calls, and libtiff 4.5's RGBA reader of tiled images
// works only on a mapped file.
const uint32_t kMaxMapped = 64u << 20;

// The kernel handle as libtiff's file. Reads end at Size, the end the file
// or section view answered, since a view does not bound the reads itself.
struct TiffSource {
  int32_t Handle;
  uint32_t Size;
  uint64_t Position;
  // The copy MapProc made, until it is freed. A codec that reads only
  // through ReadProc (JBIG's) turns the mapping off after it was made, and
  // libtiff then never calls UnmapProc: CloseTiff frees what is left.
  void* Mapped;
};

tmsize_t ReadProc(thandle_t client, void* buffer, tmsize_t count) {
  TiffSource* source = static_cast<TiffSource*>(client);
  if (count < 0) return -1;
  uint64_t left = source->Position < source->Size ? source->Size - source->Position : 0;
  uint32_t want = uint64_t(count) < left ? uint32_t(count) : uint32_t(left);
  if (want == 0) return 0;
  uint32_t got = FileRead(source->Handle, buffer, want);
  if (got > want) return -1;
  source->Position += got;
  return tmsize_t(got);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t client, toff_t offset, int whence) {
  TiffSource* source = static_cast<TiffSource*>(client);
  const toff_t failed = toff_t(-1);
  int64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? int64_t(source->Position)
                 : whence == SEEK_END ? int64_t(source->Size)
                                      : -1;
  if (base < 0) return failed;
  int64_t distance = int64_t(offset);
  if (whence == SEEK_SET && offset > toff_t(INT32_MAX)) return failed;
  if (distance > INT32_MAX || distance < -int64_t(INT32_MAX)) return failed;
  int64_t target = base + distance;
  if (target < 0 || target > INT32_MAX) return failed;
  if (FileSeek(source->Handle, int32_t(target), FILE_SEEK_SET) != int32_t(target)) return failed;
  source->Position = uint64_t(target);
  return toff_t(target);
}

// The handle is the caller's to close (or, for an info request, the host's).
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t client) { return static_cast<TiffSource*>(client)->Size; }
// The copy is read from the start, and the position put back; when any of
// that fails libtiff reads through ReadProc instead.
int MapProc(thandle_t client, void** base, toff_t* size) {
  TiffSource* source = static_cast<TiffSource*>(client);
  if (source->Size == 0 || source->Size > kMaxMapped || source->Position > uint64_t(INT32_MAX)) return 0;
  uint8_t* copy = static_cast<uint8_t*>(MemAlloc(source->Size, 1, QV_TAG));
  if (copy == nullptr) return 0;
  int32_t position = int32_t(source->Position);
  bool read =
      FileSeek(source->Handle, 0, FILE_SEEK_SET) == 0 && FileRead(source->Handle, copy, source->Size) == source->Size;
  if (FileSeek(source->Handle, position, FILE_SEEK_SET) != position) read = false;
  if (!read) {
    MemFree(copy, QV_TAG);
    return 0;
  }
  if (source->Mapped != nullptr) MemFree(source->Mapped, QV_TAG);
  source->Mapped = copy;
  *base = copy;
  *size = source->Size;
  return 1;
}

void UnmapProc(thandle_t client, void* base, toff_t) {
  TiffSource* source = static_cast<TiffSource*>(client);
  if (base == source->Mapped) source->Mapped = nullptr;
  MemFree(base, QV_TAG);
}

// Diagnostics stay inside the sibling: a filter has no log.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* OpenTiff(TiffSource* source) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFF* tiff = TIFFClientOpenExt("preview", "r", source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                 UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

// TIFFClose, then the copy libtiff did not unmap, on every path that opened.
void CloseTiff(TIFF* tiff, TiffSource* source) {
  if (tiff != nullptr) TIFFClose(tiff);
  if (source->Mapped != nullptr) MemFree(source->Mapped, QV_TAG);
  source->Mapped = nullptr;
}

const char16_t* CompressionName(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return u"None";
    case COMPRESSION_LZW: return u"LZW";
    case COMPRESSION_PACKBITS: return u"PackBits";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return u"Deflate";
    case COMPRESSION_CCITTRLE: return u"CCITT RLE";
    case COMPRESSION_CCITTFAX3: return u"CCITT Group 3";
    case COMPRESSION_CCITTFAX4: return u"CCITT Group 4";
    case COMPRESSION_JPEG: return u"JPEG";
    case COMPRESSION_LZMA: return u"LZMA";
    case COMPRESSION_ZSTD: return u"ZSTD";
    case COMPRESSION_WEBP: return u"WebP";
    default: return u"Other";
  }
}

struct TiffPicture {
  PreviewPicture Picture;
  uint16_t Compression;
  bool Rgb;          // 24 or 32 bits in the file's order red, green, blue (alpha)
  bool ThroughRgba;  // decoded by the RGBA interface, ChunkRows rows at a time
  uint32_t ChunkRows;
};

// Grey ramps from black to white, or white to black for MINISWHITE.
void GreyPalette(PreviewPicture* picture, bool inverted) {
  int32_t count = 1 << picture->BitsPerPixel;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t grey = uint8_t(i * 255 / (count - 1));
    if (inverted) grey = uint8_t(255 - grey);
    memset(picture->Palette + 4 * i, grey, 3);
    picture->Palette[4 * i + 3] = 0;
  }
  picture->ColorCount = count;
}

bool ColorMapPalette(TIFF* tiff, PreviewPicture* picture) {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) return false;
  // libtiff holds a colour map of exactly 1 << BitsPerSample entries.
  int32_t count = 1 << picture->BitsPerPixel;
  for (int32_t i = 0; i < count; ++i) {
    picture->Palette[4 * i] = uint8_t(blue[i] >> 8);
    picture->Palette[4 * i + 1] = uint8_t(green[i] >> 8);
    picture->Palette[4 * i + 2] = uint8_t(red[i] >> 8);
    picture->Palette[4 * i + 3] = 0;
  }
  picture->ColorCount = count;
  return true;
}

int32_t DescribeTiff(TIFF* tiff, uint32_t fileSize, TiffPicture* result) {
  memset(result, 0, sizeof *result);
  if (TIFFIsTiled(tiff)) return STATUS_FAILURE;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 ||
      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
    return STATUS_FAILURE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (orientation != ORIENTATION_TOPLEFT || format != SAMPLEFORMAT_UINT || !TIFFIsCODECConfigured(compression))
    return STATUS_FAILURE;
  if (width == 0 || height == 0 || width > PREVIEW_MAX_SIDE || height > PREVIEW_MAX_SIDE) return STATUS_FAILURE;

  PreviewPicture* picture = &result->Picture;
  picture->Width = int32_t(width);
  picture->Height = int32_t(height);
  bool indexed = bits == 1 || bits == 4 || bits == 8;
  if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples == 1 && indexed) {
    picture->BitsPerPixel = bits;
    GreyPalette(picture, photometric == PHOTOMETRIC_MINISWHITE);
  } else if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && indexed) {
    picture->BitsPerPixel = bits;
    if (!ColorMapPalette(tiff, picture)) return STATUS_FAILURE;
  } else if (photometric == PHOTOMETRIC_RGB && bits == 8 && (samples == 3 || samples == 4) &&
             (planar == PLANARCONFIG_CONTIG || samples == 1)) {
    picture->BitsPerPixel = 8 * samples;
    result->Rgb = true;
  } else {
    return STATUS_FAILURE;
  }
  uint32_t imageSize = 0;
  if (PreviewCheckGeometry(picture, &imageSize) != STATUS_SUCCESS) return STATUS_FAILURE;
  // The decoder's row must be the row handed on; an uncompressed image must
  // fit in the file at all.
  uint64_t rowBytes = PreviewRowBytes(picture);
  if (uint64_t(TIFFScanlineSize64(tiff)) != rowBytes) return STATUS_FAILURE;
  if (compression == COMPRESSION_NONE && rowBytes * height > fileSize) return STATUS_FAILURE;
  result->Compression = compression;
  return STATUS_SUCCESS;
}

// The RGBA interface decodes whole strips or tiles: a chunk is one strip
// (or one row of tiles) of rows, its raster within libtiff's own bound.
int32_t DescribeThroughRgba(TIFF* tiff, uint32_t fileSize, TiffPicture* result) {
  memset(result, 0, sizeof *result);
  char message[1024];
  uint32_t width = 0, height = 0, chunk = 0;
  uint16_t compression = COMPRESSION_NONE;
  if (TIFFRGBAImageOK(tiff, message) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1)
    return STATUS_FAILURE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (TIFFIsTiled(tiff))
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &chunk);
  else
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &chunk);
  if (width == 0 || height == 0 || width > PREVIEW_MAX_SIDE || height > PREVIEW_MAX_SIDE) return STATUS_FAILURE;
  if (chunk == 0 || chunk > height) chunk = height;
  if (uint64_t(width) * chunk * 4 > uint64_t(kMaxSingleAllocation)) return STATUS_FAILURE;
  if (compression == COMPRESSION_NONE && uint64_t(TIFFScanlineSize64(tiff)) * height > fileSize) return STATUS_FAILURE;
  PreviewPicture* picture = &result->Picture;
  picture->Width = int32_t(width);
  picture->Height = int32_t(height);
  picture->BitsPerPixel = 24;
  uint32_t imageSize = 0;
  if (PreviewCheckGeometry(picture, &imageSize) != STATUS_SUCCESS) return STATUS_FAILURE;
  result->Compression = compression;
  result->Rgb = true;
  result->ThroughRgba = true;
  result->ChunkRows = chunk;
  return STATUS_SUCCESS;
}

int32_t DescribeAny(TIFF* tiff, uint32_t fileSize, TiffPicture* result) {
  if (DescribeTiff(tiff, fileSize, result) == STATUS_SUCCESS) return STATUS_SUCCESS;
  return DescribeThroughRgba(tiff, fileSize, result);
}

void ConvertRow(const TiffPicture* tiff, const uint8_t* scanline, int32_t order, uint8_t* row) {
  uint32_t bytes = PreviewRowBytes(&tiff->Picture);
  memcpy(row, scanline, bytes);
  if (!tiff->Rgb || order == COLOR_ORDER_RGB) return;
  uint32_t step = uint32_t(tiff->Picture.BitsPerPixel / 8);
  for (uint32_t at = 0; at + step <= bytes; at += step) {
    row[at] = scanline[at + 2];
    row[at + 2] = scanline[at];
  }
}

// One raster row (libtiff's packed ABGR, alpha premultiplied) as RGB over
// white, in the host's order.
void ConvertRgbaRow(const uint32_t* raster, uint32_t width, int32_t order, uint8_t* row) {
  for (uint32_t x = 0; x < width; ++x, row += 3) {
    uint32_t p = raster[x];
    uint32_t white = 255 - TIFFGetA(p);
    uint8_t red = uint8_t(TIFFGetR(p) + white), green = uint8_t(TIFFGetG(p) + white),
            blue = uint8_t(TIFFGetB(p) + white);
    row[0] = order == COLOR_ORDER_RGB ? red : blue;
    row[1] = green;
    row[2] = order == COLOR_ORDER_RGB ? blue : red;
  }
}

int32_t DeliverRgbaRows(FilterRequest* request, TIFF* tiff, const TiffPicture* picture) {
  uint32_t width = uint32_t(picture->Picture.Width), height = uint32_t(picture->Picture.Height);
  char message[1024];
  TIFFRGBAImage image;
  if (TIFFRGBAImageBegin(&image, tiff, 0, message) != 1) return STATUS_FILE_FORMAT;
  image.req_orientation = ORIENTATION_TOPLEFT;
  // libtiff turns each chunk of stored rows upside down for a picture stored
  // from the bottom: the chunk for the top rows is then the last one stored.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  bool fromBottom = orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT ||
                    orientation == ORIENTATION_LEFTBOT || orientation == ORIENTATION_RIGHTBOT;
  uint32_t* raster = static_cast<uint32_t*>(MemAlloc(width * picture->ChunkRows, 4, QV_TAG));
  HostRows load;
  int32_t status =
      raster != nullptr ? BeginHostRows(request, HostPictureOf(&picture->Picture), &load) : STATUS_NO_MEMORY;
  bool begun = status == STATUS_SUCCESS;
  for (uint32_t top = 0; top < height && status == STATUS_SUCCESS; top += picture->ChunkRows) {
    uint32_t rows = height - top < picture->ChunkRows ? height - top : picture->ChunkRows;
    image.row_offset = int(fromBottom ? height - top - rows : top);
    image.col_offset = 0;
    if (TIFFRGBAImageGet(&image, raster, width, rows) != 1) {
      status = STATUS_FILE_READ;
      break;
    }
    for (uint32_t r = 0; r < rows && status == STATUS_SUCCESS; ++r) {
      ConvertRgbaRow(raster + size_t(r) * width, width, load.ColorOrder, load.Row);
      status = DeliverHostRow(&load, int32_t(top + r), int32_t(height));
    }
  }
  if (begun) EndHostRows(&load);
  if (raster != nullptr) MemFree(raster, QV_TAG);
  TIFFRGBAImageEnd(&image);
  return status;
}

// The rows one strip holds, from the decoded strip: JBIG's decoder gives
// whole strips only, where the others also give a scanline at a time.
struct StripRows {
  uint8_t* Bytes = nullptr;
  uint32_t Rows = 0, Size = 0;
  int64_t Loaded = -1;  // the strip Bytes hold
};

bool BeginStrips(TIFF* tiff, const TiffPicture* picture, StripRows* strips) {
  if (picture->Compression != COMPRESSION_JBIG) return true;
  uint32_t rows = uint32_t(picture->Picture.Height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
  uint64_t size = uint64_t(TIFFStripSize64(tiff));
  if (size == 0 || size > uint64_t(kMaxSingleAllocation)) return false;
  strips->Rows = rows == 0 || rows > uint32_t(picture->Picture.Height) ? uint32_t(picture->Picture.Height) : rows;
  strips->Size = uint32_t(size);
  strips->Bytes = static_cast<uint8_t*>(MemAlloc(strips->Size, 1, QV_TAG));
  return strips->Bytes != nullptr;
}

// Row y of height, scanlineSize bytes, read into scanline or from its strip.
const uint8_t* ReadRow(TIFF* tiff, StripRows* strips, uint32_t y, uint32_t height, uint64_t scanlineSize,
                       uint8_t* scanline) {
  if (strips->Bytes == nullptr) return TIFFReadScanline(tiff, scanline, y, 0) == 1 ? scanline : nullptr;
  uint32_t strip = y / strips->Rows, top = strip * strips->Rows;
  uint64_t held = uint64_t(std::min(strips->Rows, height - top)) * scanlineSize;
  if (strips->Loaded != int64_t(strip)) {
    tmsize_t got = TIFFReadEncodedStrip(tiff, strip, strips->Bytes, tmsize_t(strips->Size));
    if (got < 0 || uint64_t(got) < held || held > strips->Size) return nullptr;
    strips->Loaded = strip;
  }
  return strips->Bytes + size_t(y - top) * scanlineSize;
}

int32_t DeliverRows(FilterRequest* request, TIFF* tiff, const TiffPicture* picture) {
  if (picture->ThroughRgba) return DeliverRgbaRows(request, tiff, picture);
  tmsize_t scanlineSize = TIFFScanlineSize(tiff);
  if (scanlineSize <= 0 || uint64_t(scanlineSize) > UINT32_MAX) return STATUS_FILE_FORMAT;
  uint8_t* scanline = static_cast<uint8_t*>(MemAlloc(uint32_t(scanlineSize), 1, QV_TAG));
  StripRows strips;
  bool ready = scanline != nullptr && BeginStrips(tiff, picture, &strips);
  HostRows load;
  int32_t status = ready ? BeginHostRows(request, HostPictureOf(&picture->Picture), &load) : STATUS_NO_MEMORY;
  bool begun = status == STATUS_SUCCESS;
  int32_t height = picture->Picture.Height;
  for (int32_t y = 0; y < height && status == STATUS_SUCCESS; ++y) {
    const uint8_t* row = ReadRow(tiff, &strips, uint32_t(y), uint32_t(height), uint64_t(scanlineSize), scanline);
    if (row == nullptr) {
      status = STATUS_FILE_READ;
      break;
    }
    ConvertRow(picture, row, load.ColorOrder, load.Row);
    status = DeliverHostRow(&load, y, height);
  }
  if (begun) EndHostRows(&load);
  if (strips.Bytes != nullptr) MemFree(strips.Bytes, QV_TAG);
  if (scanline != nullptr) MemFree(scanline, QV_TAG);
  return status;
}

}  // namespace

QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) {
  TiffSource source = {FILE_INVALID_HANDLE, 0, 0, nullptr};
  int32_t status = PreviewInfoHandle(request, &source.Handle, &source.Size);
  if (status != STATUS_SUCCESS) return status;
  TIFF* tiff = OpenTiff(&source);
  if (tiff == nullptr) {
    CloseTiff(nullptr, &source);
    return STATUS_FAILURE;
  }
  TiffPicture picture;
  status = DescribeAny(tiff, source.Size, &picture);
  if (status == STATUS_SUCCESS)
    status = PreviewDescribe(request->InfoFileInfo, &picture.Picture, CompressionName(picture.Compression));
  CloseTiff(tiff, &source);
  return status;
}

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  TiffSource source = {FILE_INVALID_HANDLE, 0, 0, nullptr};
  int32_t status = PreviewOpenLoad(request, &source.Handle, &source.Size);
  if (status != STATUS_SUCCESS) return status;
  TIFF* tiff = OpenTiff(&source);
  if (tiff == nullptr) {
    CloseTiff(nullptr, &source);
    FileClose(source.Handle);
    return STATUS_FILE_FORMAT;
  }
  TiffPicture picture;
  status = DescribeAny(tiff, source.Size, &picture) == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_FILE_FORMAT;
  // The record the rows go with describes what is delivered.
  if (status == STATUS_SUCCESS)
    status = PreviewDescribe(request->LoadFileInfo, &picture.Picture, CompressionName(picture.Compression));
  if (status == STATUS_SUCCESS) status = DeliverRows(request, tiff, &picture);
  CloseTiff(tiff, &source);
  FileClose(source.Handle);
  return status;
}
