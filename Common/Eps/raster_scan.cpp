#include "eps.h"
// Not yet built: the plain branch describes nothing.
int32_t ScanRasterHeader(FilterRequest*, uint8_t* lineBuffer) {
  MemFree(lineBuffer, QV_TAG);
  return STATUS_FAILURE;
}
