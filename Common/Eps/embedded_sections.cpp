#include "eps.h"
int32_t LoadTiffPreview(FilterRequest*) { return STATUS_TIFF_FILTER_MISSING; }
int32_t LoadWmfPreview(FilterRequest*) { return STATUS_WMF_FILTER_MISSING; }
int32_t LoadPostScriptSection(FilterRequest*) { return STATUS_POSTSCRIPT_FILTER_MISSING; }
