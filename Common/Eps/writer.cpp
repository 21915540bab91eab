#include "eps.h"
int32_t WriteEps(FilterRequest*) { return STATUS_FILE_CREATE; }
