// Hex raster loading, format 16: the buffered reader of the sample text and
// the row decoder the loader is built from.
#ifndef HEX_RASTER_H
#define HEX_RASTER_H

#include "eps.h"

// The buffered reader of the sample text. Size is what every read asks
// for, Length what the last one delivered; Ended is set by a read that
// delivered nothing, after which the reader reads no more.
struct HexReader {
  int32_t Handle;
  uint8_t* Buffer;
  uint32_t Position;
  uint32_t Size;
  uint32_t Length;
  bool Ended;
};

// Decodes 2 x rowLength hex digits from reader into rowLength bytes at
// destination. STATUS_SUCCESS when the row is complete (or there is nothing
// to do), STATUS_FILE_READ when the input ended first.
int32_t DecodeHexRow(HexReader* reader, uint32_t rowLength, uint8_t* destination);

#endif
