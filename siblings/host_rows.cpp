// Bitmap set-up and row delivery for the siblings.
#include "host_rows.h"

int32_t BeginHostRows(FilterRequest* request, const HostPicture& picture, HostRows* rows) {
  rows->Request = request;
  rows->Row = nullptr;
  rows->RowSize = 0;
  BitmapRecord* bitmap = request->Bitmap;
  // Read before BitmapInit: a kernel may reset the record it sets up.
  int32_t savedOrder = bitmap->ColorOrder;
  int32_t widest = picture.Width;
  if ((bitmap->BitmapFlags & BITMAP_ALLOCATED) != 0 && bitmap->Width > widest) widest = bitmap->Width;
  // Four bytes a pixel covers every depth the host may read the row at; the
  // spare bytes are every row buffer's.
  uint64_t rowSize = uint64_t(widest > 0 ? widest : 0) * 4 + ROW_SPARE_BYTES;
  if (rowSize > UINT32_MAX) return STATUS_NO_MEMORY;
  rows->Row = static_cast<uint8_t*>(MemAlloc(uint32_t(rowSize), 1, QV_TAG));
  if (rows->Row == nullptr) return STATUS_NO_MEMORY;
  rows->RowSize = uint32_t(rowSize);
  MemFill(rows->Row, 0, rows->RowSize);
  if ((bitmap->BitmapFlags & BITMAP_ALLOCATED) == 0) {
    int32_t status = BitmapInit(bitmap, bitmap->StructSize, picture.Width, picture.Height, picture.BitsPerPixel);
    if (status != STATUS_SUCCESS) {
      EndHostRows(rows);
      return status;
    }
  }
  if (picture.BitsPerPixel <= 8 && picture.ColorCount > 0 && picture.Palette != nullptr) {
    int32_t count = picture.ColorCount < int32_t(PALETTE_ENTRIES) ? picture.ColorCount : int32_t(PALETTE_ENTRIES);
    bitmap->ColorCount = count;
    BitmapSetPalette(bitmap, picture.Palette, count);
  }
  bitmap->ViewPerspective = VIEW_TOP_LEFT;
  bitmap->ColorOrder = savedOrder == COLOR_ORDER_BGR || savedOrder == COLOR_ORDER_RGB ? savedOrder : COLOR_ORDER_BGR;
  rows->ColorOrder = bitmap->ColorOrder;
  return STATUS_SUCCESS;
}

int32_t DeliverHostRow(HostRows* rows, int32_t y, int32_t height) {
  FilterRequest* request = rows->Request;
  return request->RowCallback(request->LoadFileInfo, request->Bitmap, rows->Row, RowFlagsFor(y, height), y, 1,
                              request->CallbackUserData);
}

void EndHostRows(HostRows* rows) {
  if (rows->Row != nullptr) MemFree(rows->Row, QV_TAG);
  rows->Row = nullptr;
}
