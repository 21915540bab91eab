// A sibling's load into the host's bitmap, one way for every sibling: the
// bitmap set up once (BitmapInit unless the host allocated it, the palette
// where there is one, the top-left view, the host's colour order kept when
// it is one of the two, else BGR), then rows handed to RowCallback one by
// one from a single zeroed buffer wide enough for the picture and for the
// host's bitmap at any depth. A failed BitmapInit ends the load: rows must
// not go to a bitmap that has no storage. (The filter's own hex loader
// follows its design's rule instead and goes on after one.)
#ifndef QV_HOST_ROWS_H
#define QV_HOST_ROWS_H

#include "qvhost.h"
#include "qvkernel.h"

struct HostPicture {
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;
  int32_t ColorCount;      // palette entries, 0 for none
  const uint8_t* Palette;  // blue, green, red, 0 an entry
};

struct HostRows {
  FilterRequest* Request;
  uint8_t* Row;        // MemAlloc'd, released by EndHostRows
  uint32_t RowSize;    // its bytes
  int32_t ColorOrder;  // what 24- and 32-bit rows must follow
};

int32_t BeginHostRows(FilterRequest* request, const HostPicture& picture, HostRows* rows);
// Hands rows->Row to RowCallback as row y of height; its answer.
int32_t DeliverHostRow(HostRows* rows, int32_t y, int32_t height);
void EndHostRows(HostRows* rows);

#endif
