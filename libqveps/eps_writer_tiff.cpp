// The binary file's TIFF preview, written by libtiff into memory: 8-bit grey
// or RGB, or 1 bit (1 white) for a bilevel picture, PackBits-compressed
// (the one compression every baseline TIFF reader must read, so every
// page-layout program shows it), at 72 pixels per inch.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "eps_writer_parts.h"

#ifdef QV_HAVE_TIFF
#include <tiffio.h>
#endif

namespace qveps {
namespace eps {

#ifndef QV_HAVE_TIFF

// Never called: WriteEps refuses TIFF previews first.
bool EncodeTiff(const Preview&, std::string*, std::string*) { return false; }

#else

namespace {

// The file libtiff writes, in memory. No exception may cross libtiff's C
// frames, so a failed allocation is a failed write.
struct MemoryFile {
  std::string Bytes;
  uint64_t At = 0;
  std::string Error;  // what libtiff said, the first time
};

tmsize_t ReadMemory(thandle_t handle, void* to, tmsize_t size) {
  MemoryFile* file = static_cast<MemoryFile*>(handle);
  if (size < 0 || file->At >= file->Bytes.size()) return 0;
  size_t count = std::min<uint64_t>(uint64_t(size), file->Bytes.size() - file->At);
  std::memcpy(to, file->Bytes.data() + file->At, count);
  file->At += count;
  return tmsize_t(count);
}

tmsize_t WriteMemory(thandle_t handle, void* from, tmsize_t size) {
  MemoryFile* file = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  try {
    uint64_t end = file->At + uint64_t(size);
    if (end > file->Bytes.size()) file->Bytes.resize(size_t(end));
    std::memcpy(&file->Bytes[size_t(file->At)], from, size_t(size));
    file->At = end;
    return size;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  MemoryFile* file = static_cast<MemoryFile*>(handle);
  uint64_t base = whence == SEEK_CUR ? file->At : whence == SEEK_END ? file->Bytes.size() : 0;
  file->At = base + offset;
  return file->At;
}

int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->Bytes.size(); }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

#if TIFFLIB_VERSION >= 20221213
// libtiff's words go into the error, not to standard error.
int KeepMessage(TIFF*, void* data, const char* module, const char* format, va_list arguments) {
  MemoryFile* file = static_cast<MemoryFile*>(data);
  if (file->Error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    file->Error = std::string(module != nullptr ? module : "libtiff") + ": " + text;
  }
  return 1;
}
int DropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }
#endif

TIFF* OpenMemory(MemoryFile* file) {
#if TIFFLIB_VERSION >= 20221213
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepMessage, file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DropMessage, file);
  TIFF* tiff = TIFFClientOpenExt("preview", "w", file, ReadMemory, WriteMemory, SeekMemory, CloseMemory, SizeOfMemory,
                                 MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  return tiff;
#else
  return TIFFClientOpen("preview", "w", file, ReadMemory, WriteMemory, SeekMemory, CloseMemory, SizeOfMemory,
                        MapNothing, UnmapNothing);
#endif
}

bool SetTags(TIFF* tiff, const Preview& preview) {
  bool bilevel = preview.Bilevel;
  return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(preview.Width)) &&
         TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(preview.Height)) &&
         TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(bilevel ? 1 : 8)) &&
         TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(preview.Channels)) &&
         TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, preview.Channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
         TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS) &&
         TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
         TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) &&
         TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0) &&
         TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

bool WriteRows(TIFF* tiff, const Preview& preview) {
  size_t rowBytes = preview.Bilevel ? (preview.Width + size_t(7)) / 8 : size_t(preview.Width) * preview.Channels;
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < preview.Height; ++y) {
    const uint8_t* pixels = preview.Pixels.data() + size_t(y) * preview.Width * preview.Channels;
    if (preview.Bilevel) {
      std::memset(row.data(), 0, rowBytes);
      for (uint32_t x = 0; x < preview.Width; ++x)
        if (pixels[x] != 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    } else {
      std::memcpy(row.data(), pixels, rowBytes);
    }
    if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) return false;
  }
  return true;
}

}  // namespace

// The open TIFF, closed however the writing ends (a row buffer may throw).
struct OpenTiff {
  TIFF* Tiff;
  ~OpenTiff() {
    if (Tiff != nullptr) TIFFClose(Tiff);
  }
};

bool EncodeTiff(const Preview& preview, std::string* bytes, std::string* error) {
  MemoryFile file;
  bool ok = false;
  {
    OpenTiff open = {OpenMemory(&file)};
    if (open.Tiff == nullptr) {
      *error = "libtiff could not start the TIFF preview" + (file.Error.empty() ? "" : " (" + file.Error + ")");
      return false;
    }
    ok = SetTags(open.Tiff, preview) && WriteRows(open.Tiff, preview) && TIFFFlush(open.Tiff);
  }
  if (!ok) {
    *error = "libtiff could not write the TIFF preview" + (file.Error.empty() ? "" : " (" + file.Error + ")");
    return false;
  }
  bytes->swap(file.Bytes);
  return true;
}

#endif

}  // namespace eps
}  // namespace qveps
