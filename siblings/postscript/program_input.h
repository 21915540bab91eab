// The program qvpdf runs: opened through the kernel (a file, or inside a
// section view the section) for fltInfo and fltLoad, or by its native name
// for qvpdfWritePdf (a binary EPS then gives its PostScript section), and
// read once, front to back, for its facts and into the sandbox's copy.
#ifndef QVPDF_PROGRAM_INPUT_H
#define QVPDF_PROGRAM_INPUT_H

#include <cstdint>

#include "program_scan.h"

enum : uint32_t {
  PROGRAM_CHUNK_BYTES = 64 * 1024,  // what ReadProgram's chunk holds
  PROGRAM_MAX_BYTES = 256u << 20,   // the largest program we run
};

struct ProgramInput {
  int32_t Handle;  // the kernel's, or FILE_INVALID_HANDLE
  int Fd;          // a native descriptor, or -1
  uint32_t Start;  // the program's first byte in Fd
  uint32_t Size;
};

// STATUS_SUCCESS, or a failure status with the reason set (report.h).
int32_t OpenKernelInput(const char16_t* name, ProgramInput* input);
int32_t OpenNativeInput(const char* path, ProgramInput* input);
void CloseInput(ProgramInput* input);

// Reads the whole program through `chunk` (PROGRAM_CHUNK_BYTES) into the
// scan, and into a new file `copy` too when one is given. A program that
// does not begin with %!PS is refused.
int32_t ReadProgram(const ProgramInput& input, uint8_t* chunk, const char* copy, ProgramFacts* facts);

#endif
