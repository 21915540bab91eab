// The EPS writer's own declarations: the text line writer and the layout of
// the sample lines.
#ifndef WRITER_H
#define WRITER_H

#include "eps.h"

enum : uint32_t {
  WRITER_TEXT_BUFFER_SIZE = 130,  // the longest sample line, its line end and the terminating zero
  WRITER_BYTES_PER_LINE = 60,     // row bytes per 120-character sample line
};

// Writes the zero-terminated text with one FileWrite. STATUS_SUCCESS when
// every byte was taken, STATUS_FAILURE on a short write,
// STATUS_INVALID_PARAMETER for a null text or handle -1.
int32_t WriteText(int32_t file, const char* text);

#endif
