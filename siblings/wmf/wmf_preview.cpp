// The WMF preview sibling (qvwmf): describes and loads the one
// device-independent bitmap that a Windows metafile preview draws. Nothing
// else is drawn here, so a metafile that draws anything besides its bitmap
// (lines, shapes, text, a second bitmap) is refused rather than shown as
// part of itself; records that only set state are walked over.
//
// The whole section is read into memory first, in steps that grow only as
// bytes really arrive, so a section that claims more than the file holds
// costs no more than the file. Every offset below is checked against what
// was read before it indexes the bytes.
#include <cstring>

#include "byte_order.h"
#include "preview_output.h"

namespace {

enum : uint32_t {
  WMF_MAX_INPUT = 256u << 20,
  WMF_FIRST_READ = 64u << 10,
  WMF_PLACEABLE_KEY = 0x9AC6CDD7u,
  WMF_PLACEABLE_SIZE = 22,
  WMF_HEADER_SIZE = 18,
  WMF_RECORD_HEADER = 6,
  DIB_INFO_HEADER = 40,
  DIB_RGB_COLORS = 0,
  BI_RGB = 0,
};

enum : uint16_t {
  META_EOF = 0x0000,
  META_DIBBITBLT = 0x0940,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
};

struct Bytes {
  const uint8_t* Data;
  uint32_t Length;
};

// Reads size bytes from the handle's start into a buffer of the caller's.
int32_t ReadSection(int32_t handle, uint32_t size, uint8_t** data) {
  *data = nullptr;
  if (size > WMF_MAX_INPUT) return STATUS_FAILURE;
  uint32_t capacity = size < WMF_FIRST_READ ? size : WMF_FIRST_READ;
  uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(capacity + 1, 1, QV_TAG));
  if (buffer == nullptr) return STATUS_NO_MEMORY;
  uint32_t got = 0;
  while (got < size) {
    if (got == capacity) {
      uint32_t grown = size - capacity < capacity ? size : 2 * capacity;
      uint8_t* bigger = static_cast<uint8_t*>(MemAlloc(grown + 1, 1, QV_TAG));
      if (bigger == nullptr) {
        MemFree(buffer, QV_TAG);
        return STATUS_NO_MEMORY;
      }
      MemCopy(bigger, buffer, got);
      MemFree(buffer, QV_TAG);
      buffer = bigger;
      capacity = grown;
    }
    uint32_t want = capacity - got;
    uint32_t read = FileRead(handle, buffer + got, want);
    if (read != want) {
      MemFree(buffer, QV_TAG);
      return STATUS_FILE_READ;
    }
    got += read;
  }
  *data = buffer;
  return STATUS_SUCCESS;
}

// Where the bitmap lies and how its rows are stored.
struct Dib {
  PreviewPicture Picture;
  int32_t SourceBits;   // 1, 4, 8, 24 or 32 as stored
  bool TopDown;         // a negative height: the first stored row is the top
  uint32_t Stride;      // stored row, padded to 4 bytes
  const uint8_t* Rows;  // first stored row
};

// The fixed parameters before the bitmap of each raster record, in bytes
// after the record header; whether the record names a colour usage (the
// 16-bit word right after the raster operation).
bool RasterRecord(uint16_t function, uint32_t* fixed, bool* usage) {
  switch (function) {
    case META_STRETCHDIB:
      *fixed = 22;
      *usage = true;
      return true;
    case META_DIBSTRETCHBLT:
      *fixed = 20;
      *usage = false;
      return true;
    case META_DIBBITBLT:
      *fixed = 16;
      *usage = false;
      return true;
    case META_SETDIBTODEV:
      *fixed = 18;
      *usage = true;
      return true;
    default: return false;
  }
}

// The bitmap of one raster record, params[0 .. length). Anything but an
// uncompressed bitmap with its own colours and all its rows is refused.
int32_t ReadDib(const uint8_t* params, uint32_t length, uint16_t function, Dib* dib) {
  uint32_t fixed = 0;
  bool usage = false;
  RasterRecord(function, &fixed, &usage);
  if (usage) {
    // META_SETDIBTODEV names it first; META_STRETCHDIB after its raster operation.
    uint32_t at = function == META_SETDIBTODEV ? 0 : 4;
    if (length < at + 2 || ReadLittleEndian16(params + at) != DIB_RGB_COLORS) return STATUS_FAILURE;
  }
  if (length < fixed || length - fixed < DIB_INFO_HEADER) return STATUS_FAILURE;
  const uint8_t* h = params + fixed;
  uint32_t available = length - fixed;
  uint32_t headerSize = ReadLittleEndian32(h);
  int32_t width = int32_t(ReadLittleEndian32(h + 4));
  int32_t height = int32_t(ReadLittleEndian32(h + 8));
  uint16_t planes = ReadLittleEndian16(h + 12), bits = ReadLittleEndian16(h + 14);
  uint32_t compression = ReadLittleEndian32(h + 16), used = ReadLittleEndian32(h + 32);
  if (headerSize < DIB_INFO_HEADER || headerSize > available || planes != 1 || compression != BI_RGB)
    return STATUS_FAILURE;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return STATUS_FAILURE;
  if (width <= 0 || height == 0 || height == INT32_MIN) return STATUS_FAILURE;
  uint32_t rows = uint32_t(height < 0 ? -height : height);
  uint64_t colors = used;
  if (bits <= 8 && colors == 0) colors = 1u << bits;
  uint64_t tableBytes = colors * 4;
  uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  uint64_t end = uint64_t(headerSize) + tableBytes + stride * rows;
  if (end > available) return STATUS_FAILURE;

  memset(dib, 0, sizeof *dib);
  PreviewPicture* picture = &dib->Picture;
  picture->Width = width;
  picture->Height = int32_t(rows);
  // A 32-bit uncompressed bitmap keeps its fourth byte unused: three components go on.
  picture->BitsPerPixel = bits == 32 ? 24 : bits;
  uint32_t imageSize = 0;
  if (PreviewCheckGeometry(picture, &imageSize) != STATUS_SUCCESS) return STATUS_FAILURE;
  if (bits <= 8) {
    uint32_t count = colors < (1u << bits) ? uint32_t(colors) : 1u << bits;
    const uint8_t* table = h + headerSize;
    for (uint32_t i = 0; i < count; ++i) {
      memcpy(picture->Palette + 4 * i, table + 4 * i, 3);  // blue, green, red; the fourth byte 0
      picture->Palette[4 * i + 3] = 0;
    }
    picture->ColorCount = int32_t(count);
  }
  dib->SourceBits = bits;
  dib->TopDown = height < 0;
  dib->Stride = uint32_t(stride);
  dib->Rows = h + headerSize + tableBytes;
  return STATUS_SUCCESS;
}

// Records that change only the state later drawing uses: mapping, clipping,
// objects, palettes, modes and colours, comments.
bool OnlySetsState(uint16_t function) {
  switch (function) {
    case 0x001E:
    case 0x0035:
    case 0x0037:
    case 0x00F7:
    case 0x0102:
    case 0x0103:
    case 0x0104:
    case 0x0105:
    case 0x0106:
    case 0x0107:
    case 0x0108:
    case 0x0127:
    case 0x012C:
    case 0x012D:
    case 0x012E:
    case 0x0139:
    case 0x0142:
    case 0x0149:
    case 0x01F0:
    case 0x01F9:
    case 0x0201:
    case 0x0209:
    case 0x020A:
    case 0x020B:
    case 0x020C:
    case 0x020D:
    case 0x020E:
    case 0x020F:
    case 0x0211:
    case 0x0220:
    case 0x0231:
    case 0x0234:
    case 0x02FA:
    case 0x02FB:
    case 0x02FC:
    case 0x0410:
    case 0x0412:
    case 0x0415:
    case 0x0416:
    case 0x0436:
    case 0x0626:
    case 0x06FF: return true;
    default: return false;
  }
}

// Walks every record to the end: the one raster record that carries a
// bitmap is the picture, provided nothing else draws.
int32_t FindDib(Bytes wmf, Dib* dib) {
  uint32_t at = 0;
  if (wmf.Length >= 4 && ReadLittleEndian32(wmf.Data) == WMF_PLACEABLE_KEY) at = WMF_PLACEABLE_SIZE;
  if (wmf.Length < at || wmf.Length - at < WMF_HEADER_SIZE) return STATUS_FAILURE;
  const uint8_t* header = wmf.Data + at;
  uint16_t type = ReadLittleEndian16(header), headerWords = ReadLittleEndian16(header + 2),
           version = ReadLittleEndian16(header + 4);
  if ((type != 1 && type != 2) || headerWords != WMF_HEADER_SIZE / 2 || (version != 0x0100 && version != 0x0300))
    return STATUS_FAILURE;
  at += WMF_HEADER_SIZE;
  const uint8_t* bitmap = nullptr;
  uint32_t bitmapSize = 0;
  uint16_t bitmapFunction = 0;
  // Every record is at least six bytes long, so the walk ends within
  // Length / 6 steps; it ends at META_EOF or at a record that does not fit.
  while (wmf.Length - at >= WMF_RECORD_HEADER) {
    const uint8_t* record = wmf.Data + at;
    uint64_t size = uint64_t(ReadLittleEndian32(record)) * 2;
    uint16_t function = ReadLittleEndian16(record + 4);
    if (function == META_EOF || size < WMF_RECORD_HEADER || size > wmf.Length - at) break;
    uint32_t fixed = 0;
    bool usage = false;
    // A bit-block transfer of (function >> 8) + 3 words has no bitmap, only a brush.
    bool blit = function == META_DIBBITBLT || function == META_DIBSTRETCHBLT;
    bool carriesBitmap = RasterRecord(function, &fixed, &usage) && !(blit && size / 2 == uint64_t(function >> 8) + 3);
    if (carriesBitmap && bitmap == nullptr) {
      bitmap = record + WMF_RECORD_HEADER;
      bitmapSize = uint32_t(size) - WMF_RECORD_HEADER;
      bitmapFunction = function;
    } else if (!OnlySetsState(function)) {
      return STATUS_FAILURE;
    }
    at += uint32_t(size);
  }
  if (bitmap == nullptr) return STATUS_FAILURE;
  return ReadDib(bitmap, bitmapSize, bitmapFunction, dib);
}

// Reads the section, through the info request's handle or a load's own
// (closed again once read), and finds its bitmap; *data is the caller's to
// free on success.
int32_t ReadPreview(FilterRequest* request, bool load, uint8_t** data, Dib* dib) {
  int32_t handle = FILE_INVALID_HANDLE;
  uint32_t size = 0;
  int32_t status = load ? PreviewOpenLoad(request, &handle, &size) : PreviewInfoHandle(request, &handle, &size);
  if (status != STATUS_SUCCESS) return status;
  status = ReadSection(handle, size, data);
  if (load) FileClose(handle);
  if (status != STATUS_SUCCESS) return status;
  status = FindDib(Bytes{*data, size}, dib);
  if (status != STATUS_SUCCESS) {
    MemFree(*data, QV_TAG);
    *data = nullptr;
  }
  return status;
}

// One stored row as the host's row: indexed rows as they are, colour in the
// order the bitmap asks for.
void ConvertRow(const Dib* dib, const uint8_t* source, int32_t order, uint8_t* row) {
  if (dib->SourceBits <= 8) {
    memcpy(row, source, PreviewRowBytes(&dib->Picture));
    return;
  }
  uint32_t step = uint32_t(dib->SourceBits / 8);
  bool rgb = order == COLOR_ORDER_RGB;
  for (int32_t x = 0; x < dib->Picture.Width; ++x, source += step, row += 3) {
    row[0] = rgb ? source[2] : source[0];
    row[1] = source[1];
    row[2] = rgb ? source[0] : source[2];
  }
}

int32_t DeliverRows(FilterRequest* request, const Dib* dib) {
  HostRows load;
  int32_t status = BeginHostRows(request, HostPictureOf(&dib->Picture), &load);
  if (status != STATUS_SUCCESS) return status;
  int32_t height = dib->Picture.Height;
  for (int32_t y = 0; y < height && status == STATUS_SUCCESS; ++y) {
    uint32_t stored = dib->TopDown ? uint32_t(y) : uint32_t(height - 1 - y);
    ConvertRow(dib, dib->Rows + uint64_t(stored) * dib->Stride, load.ColorOrder, load.Row);
    status = DeliverHostRow(&load, y, height);
  }
  EndHostRows(&load);
  return status;
}

}  // namespace

QV_EXPORT int32_t QV_CDECL fltInfo(FilterRequest* request) {
  uint8_t* data = nullptr;
  Dib dib;
  int32_t status = ReadPreview(request, false, &data, &dib);
  if (status != STATUS_SUCCESS) return status;
  status = PreviewDescribe(request->InfoFileInfo, &dib.Picture, u"None");
  MemFree(data, QV_TAG);
  return status;
}

QV_EXPORT int32_t QV_CDECL fltLoad(FilterRequest* request) {
  uint8_t* data = nullptr;
  Dib dib;
  // Opening never fails plainly: a plain failure is of the metafile.
  int32_t status = ReadPreview(request, true, &data, &dib);
  if (status != STATUS_SUCCESS) return status == STATUS_FAILURE ? STATUS_FILE_FORMAT : status;
  // The record the rows go with describes what is delivered.
  status = PreviewDescribe(request->LoadFileInfo, &dib.Picture, u"None");
  if (status == STATUS_SUCCESS) status = DeliverRows(request, &dib);
  MemFree(data, QV_TAG);
  return status;
}
