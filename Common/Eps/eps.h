// The filter's own operations, shared between its subsystems. Each is
// defined in the file named for its subsystem.
#ifndef EPS_H
#define EPS_H

#include "eps_sections.h"
#include "qvkernel.h"

// ScanEpsHeader's work buffer, the line buffer of the plain branch. The
// frame reads EPS_BINARY_HEADER_SIZE bytes at the start of every file into it.
enum : uint32_t { EPS_WORK_BUFFER_SIZE = 5000 };

// The first four bytes of a plain PostScript file, compared byte for byte.
inline bool StartsWithPostScript(const uint8_t* bytes) {
  return bytes[0] == '%' && bytes[1] == '!' && bytes[2] == 'P' && bytes[3] == 'S';
}

// Entry-point frame (entry.cpp): fltInfo's description of a file.
int32_t ScanEpsHeader(FilterRequest* request);

// The frame's first steps on an open handle: rewind, a new work buffer, the
// first EPS_BINARY_HEADER_SIZE bytes read into it. STATUS_SUCCESS with
// *buffer the caller's to release; STATUS_NO_MEMORY; STATUS_FAILURE (buffer
// released) when the file is shorter.
int32_t ReadFileStart(int32_t handle, uint8_t** buffer);

// Raster header scan (raster_scan.cpp): the plain "%!PS" branch of
// ScanEpsHeader. Owns and releases lineBuffer on every path.
int32_t ScanRasterHeader(FilterRequest* request, uint8_t* lineBuffer);
// The plain header scan on an open handle, as the frame runs it for a file
// that starts "%!PS": the hex loader positions its own handle with it. Any
// other start, the binary one included, is STATUS_FAILURE.
int32_t ScanPlainHeader(int32_t handle, FileInfoRecord* info);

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

// Embedded sections (embedded_sections.cpp): formats 63, 64 and 300. A
// preview of any kind loads the same way.
int32_t LoadPreview(FilterRequest* request, int32_t kind);
int32_t LoadTiffPreview(FilterRequest* request);
int32_t LoadWmfPreview(FilterRequest* request);
int32_t LoadPostScriptSection(FilterRequest* request);

// EPS writer (writer.cpp): the body of fltSave after its entry checks.
int32_t WriteEps(FilterRequest* request);

#endif
