#include "eps.h"
int32_t LoadHexRaster(FilterRequest*) { return STATUS_FILE_FORMAT; }
