// The 30-byte header at the start of a binary EPS file.
#ifndef BINARY_HEADER_H
#define BINARY_HEADER_H

#include "eps.h"

// The header as the filter reads it (its layout is eps_sections.h's): an
// offset of 0 means no such section; the checksum is not read.
struct EpsBinaryHeader {
  uint32_t Magic;
  uint32_t PostScriptOffset;
  uint32_t PostScriptLength;
  uint32_t WmfOffset;
  uint32_t WmfLength;
  uint32_t TiffOffset;
  uint32_t TiffLength;
};

// bytes holds at least EPS_BINARY_HEADER_SIZE bytes.
void ReadEpsBinaryHeader(const uint8_t* bytes, EpsBinaryHeader* header);

#endif
