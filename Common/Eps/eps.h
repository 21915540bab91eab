// The filter's own operations, shared between its subsystems. Each is
// defined in the file named for its subsystem.
#ifndef EPS_H
#define EPS_H

#include "byte_order.h"
#include "qvhost.h"
#include "qvkernel.h"

enum : uint32_t {
  EPS_WORK_BUFFER_SIZE = 5000,  // ScanEpsHeader's work buffer, the line buffer of the plain branch
  EPS_HEADER_SIZE = 30,         // bytes read at the start of a file, the EpsBinaryHeader
  EPS_BINARY_MAGIC = 0xC6D3D0C5u,
};

// The first four bytes of a plain PostScript file, compared byte for byte.
inline bool StartsWithPostScript(const uint8_t* bytes) {
  return bytes[0] == '%' && bytes[1] == '!' && bytes[2] == 'P' && bytes[3] == 'S';
}

// Entry-point frame (entry.cpp). The hex loader's rescan runs it too: there a
// plain file the raster scan cannot describe stays undescribed.
int32_t ScanEpsHeader(FilterRequest* request);

// Raster header scan (raster_scan.cpp): the plain "%!PS" branch of
// ScanEpsHeader. Owns and releases lineBuffer on every path.
int32_t ScanRasterHeader(FilterRequest* request, uint8_t* lineBuffer);

// Hex raster loader (hex_raster.cpp): format 16.
int32_t LoadHexRaster(FilterRequest* request);

// Binary header probe (binary_probe.cpp): the binary branch of
// ScanEpsHeader. Owns and releases workBuffer on every path.
int32_t ProbeBinaryHeader(FilterRequest* request, uint8_t* workBuffer);
// fltInfo's last resort for a plain file the raster scan cannot describe:
// the whole file is offered to the PostScript sibling as one section, as a
// binary file's PostScript section is, unless the host skips PostScript.
// STATUS_SUCCESS with Format 300, or STATUS_FAILURE.
int32_t DescribeWholeFile(FilterRequest* request);

// Embedded sections (embedded_sections.cpp): formats 63, 64 and 300.
int32_t LoadTiffPreview(FilterRequest* request);
int32_t LoadWmfPreview(FilterRequest* request);
int32_t LoadPostScriptSection(FilterRequest* request);

// EPS writer (writer.cpp): the body of fltSave after its entry checks.
int32_t WriteEps(FilterRequest* request);

#endif
