#include "eps.h"
// Not yet built: the binary branch describes nothing.
int32_t ProbeBinaryHeader(FilterRequest*, uint8_t* workBuffer) {
  MemFree(workBuffer, QV_TAG);
  return STATUS_FAILURE;
}
