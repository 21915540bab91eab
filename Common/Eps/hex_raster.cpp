// Hex raster loader, format 16: rescans the prolog on a handle of its own,
// sets up the host's bitmap and grey palette, and decodes the hex sample
// text row by row into the host's RowCallback.
#include "hex_raster.h"

#include "hex_digits.h"

namespace {

// Any other byte takes its digit position with the value 0.
uint8_t DigitValue(uint8_t c) { return IsHexDigit(c) ? HexDigitValue(c) : 0; }

bool Refill(HexReader* reader) {
  reader->Position = 0;
  reader->Length = reader->Ended ? 0 : FileRead(reader->Handle, reader->Buffer, reader->Size);
  if (reader->Length > reader->Size) reader->Length = 0;
  reader->Ended = reader->Length == 0;
  return !reader->Ended;
}

int32_t RowLength(int32_t bitsPerPixel, int32_t width, uint64_t* length) {
  uint64_t w = width > 0 ? uint64_t(width) : 0;
  switch (bitsPerPixel) {
    case 1: *length = (w + 7) / 8; return STATUS_SUCCESS;
    case 4: *length = (w + 1) / 2; return STATUS_SUCCESS;
    case 8: *length = w; return STATUS_SUCCESS;
    case 24: *length = 3 * w; return STATUS_SUCCESS;
    case 32: *length = 4 * w; return STATUS_SUCCESS;
    default: return STATUS_FILE_FORMAT;
  }
}

// The grey ramp for 1, 4 and 8 bits per pixel; its entry count, 0 for colour.
int32_t WriteGreyRamp(int32_t bitsPerPixel, uint8_t* palette) {
  int32_t count = bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : bitsPerPixel == 8 ? 256 : 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t grey = uint8_t(bitsPerPixel == 1 ? 255 * i : bitsPerPixel == 4 ? 16 * i : i);
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = grey;
  }
  return count;
}

// BitmapInit's answer is not looked at: this loader's rule is that the rows
// go to the host's RowCallback whatever became of the bitmap, the host's
// record to judge. The siblings stop at a failed one instead (host_rows.h).
void SetUpBitmap(BitmapRecord* bitmap, const FileInfoRecord* info, int32_t savedOrder, uint8_t* palette) {
  if ((bitmap->BitmapFlags & BITMAP_ALLOCATED) == 0)
    BitmapInit(bitmap, bitmap->StructSize, info->Width, info->Height, info->BitsPerPixel);
  int32_t greys = WriteGreyRamp(info->BitsPerPixel, palette);
  if (greys != 0) bitmap->ColorCount = greys;
  if (bitmap->ColorCount > 0) {
    int32_t entries = bitmap->ColorCount < int32_t(PALETTE_ENTRIES) ? bitmap->ColorCount : int32_t(PALETTE_ENTRIES);
    BitmapSetPalette(bitmap, palette, entries);
  }
  bitmap->ViewPerspective = VIEW_TOP_LEFT;
  bitmap->ColorOrder = savedOrder == COLOR_ORDER_BGR || savedOrder == COLOR_ORDER_RGB ? savedOrder : COLOR_ORDER_BGR;
}

// Rescans the prolog on the load's own handle, the plain branch only: a file
// that now starts with the binary signature, or with anything but "%!PS",
// has no samples of this loader's to decode.
int32_t Rescan(int32_t handle, FileInfoRecord* info) {
  int32_t status = ScanPlainHeader(handle, info);
  if (status == STATUS_SUCCESS || status == STATUS_NO_MEMORY) return status;
  return STATUS_FILE_FORMAT;
}

int32_t DecodeRows(FilterRequest* request, HexReader* reader, uint32_t rowLength, uint8_t* row) {
  const FileInfoRecord* info = request->LoadFileInfo;
  for (int32_t r = 0; r < info->Height; ++r) {
    if (DecodeHexRow(reader, rowLength, row) != STATUS_SUCCESS) return STATUS_FILE_READ;
    int32_t result = request->RowCallback(request->LoadFileInfo, request->Bitmap, row, RowFlagsFor(r, info->Height), r,
                                          1, request->CallbackUserData);
    if (result != STATUS_SUCCESS) return result;
  }
  return STATUS_SUCCESS;
}

// Whether the file holds at least digits bytes after the current position.
// A file whose size cannot be learned is given the benefit of the doubt: the
// decoder still stops where the samples do.
bool FileHoldsBytes(int32_t handle, uint64_t digits) {
  int32_t position = FileSeek(handle, 0, FILE_SEEK_CUR);
  if (position < 0) return true;
  int32_t end = FileSeek(handle, 0, FILE_SEEK_END);
  if (end < 0) return true;
  if (FileSeek(handle, position, FILE_SEEK_SET) != position) return false;
  return end >= position && uint64_t(end - position) >= digits;
}

// Blanks after a half that ended the buffer are passed over before the bulk
// is tried again; whether there were any. p is short of stop.
bool SkipBlanks(HexReader* reader, const uint8_t* p, const uint8_t* stop) {
  if (!IsHexSkipped(*p)) return false;
  while (p < stop && IsHexSkipped(*p)) ++p;
  reader->Position = uint32_t(p - reader->Buffer);
  return true;
}

}  // namespace

int32_t DecodeHexRow(HexReader* reader, uint32_t rowLength, uint8_t* destination) {
  if (reader == nullptr || destination == nullptr || rowLength == 0) return STATUS_SUCCESS;
  uint8_t* out = destination;
  uint8_t* const end = destination + rowLength;
  bool low = false;  // the next digit is the low half of *out
  for (;;) {
    if (reader->Position >= reader->Length && !Refill(reader)) return STATUS_FILE_READ;
    const uint8_t* p = reader->Buffer + reader->Position;
    const uint8_t* const stop = reader->Buffer + reader->Length;
    // The bulk of the text: digits and the blanks among them.
    if (!low) {
      uint32_t used = 0;
      out += DecodeHexText(p, uint32_t(stop - p), out, uint32_t(end - out), &used, &low);
      p += used;
      reader->Position = uint32_t(p - reader->Buffer);
      if (out == end) return STATUS_SUCCESS;
      if (p == stop) continue;
    }
    if (SkipBlanks(reader, p, stop)) continue;
    // One byte: the partner of a half that ended the buffer, or a byte that
    // counts as the digit 0.
    uint8_t c = *p;
    ++reader->Position;
    if (low) {
      *out++ |= DigitValue(c);
      if (out == end) return STATUS_SUCCESS;
    } else {
      *out = uint8_t(DigitValue(c) << 4);
    }
    low = !low;
  }
}

int32_t LoadHexRaster(FilterRequest* request) {
  if (request == nullptr || request->Bitmap == nullptr || request->RowCallback == nullptr ||
      request->FileName == nullptr || request->LoadFileInfo == nullptr)
    return STATUS_INVALID_PARAMETER;
  if (request->ReadBufferSize == 0) return STATUS_INVALID_PARAMETER;
  BitmapRecord* bitmap = request->Bitmap;
  FileInfoRecord* info = request->LoadFileInfo;
  int32_t savedOrder = bitmap->ColorOrder;
  uint8_t palette[4 * PALETTE_ENTRIES];
  MemFill(palette, 0, sizeof palette);
  int32_t handle = FileOpen(request->FileName, FILE_OPEN_READ, FILE_PERM_READ);
  if (handle == FILE_INVALID_HANDLE) return STATUS_FILE_OPEN;
  int32_t status = Rescan(handle, info);
  uint64_t rowLength = 0;
  if (status == STATUS_SUCCESS) status = RowLength(info->BitsPerPixel, info->Width, &rowLength);
  if (status != STATUS_SUCCESS) {
    FileClose(handle);
    return status;
  }
  SetUpBitmap(bitmap, info, savedOrder, palette);
  // A file too short for even one row's digits ends the load here, before
  // any buffer is sized from a width that only the prolog claims.
  if (info->Height > 0 && !FileHoldsBytes(handle, 2 * rowLength)) {
    FileClose(handle);
    return STATUS_FILE_READ;
  }
  int32_t widest = info->Width > bitmap->Width ? info->Width : bitmap->Width;
  // Four bytes a pixel at the widest of the file's and the bitmap's width
  // covers every depth; the spare bytes are every row buffer's.
  uint64_t rowBufferSize = uint64_t(widest) * 4 + ROW_SPARE_BYTES;
  uint8_t* readBuffer = static_cast<uint8_t*>(MemAlloc(request->ReadBufferSize, 1, QV_TAG));
  if (readBuffer == nullptr) {
    FileClose(handle);
    return STATUS_NO_MEMORY;
  }
  // A size past what MemAlloc can be asked for cannot be had either.
  uint8_t* row = nullptr;
  if (rowBufferSize <= UINT32_MAX) row = static_cast<uint8_t*>(MemAlloc(uint32_t(rowBufferSize), 1, QV_TAG));
  if (row == nullptr) {
    FileClose(handle);
    MemFree(readBuffer, QV_TAG);
    return STATUS_NO_MEMORY;
  }
  // Bytes past the row length go to the host too; they are never stale heap.
  MemFill(row, 0, uint32_t(rowBufferSize));
  HexReader reader = {handle, readBuffer, 0, request->ReadBufferSize, 0, false};
  Refill(&reader);
  status = DecodeRows(request, &reader, uint32_t(rowLength), row);
  MemFree(readBuffer, QV_TAG);
  MemFree(row, QV_TAG);
  FileClose(handle);
  return status;
}
