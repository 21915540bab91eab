// The command lines Ghostscript is run with: the flags every run shares,
// then a run's own device and settings, then the program between the
// PostScript we put before and after it.
#ifndef QVPDF_GHOSTSCRIPT_COMMAND_H
#define QVPDF_GHOSTSCRIPT_COMMAND_H

#include "page.h"

enum : uint32_t { GHOSTSCRIPT_MAX_ARGS = 32 };

// Stands for the program's path among the arguments: where it is depends on
// whether the run is isolated, which is decided as it starts.
extern const char GHOSTSCRIPT_INPUT[];

// A command's arguments (after the interpreter's own name), ended by a null,
// and the text of those that are formatted for the page.
struct GhostscriptCommand {
  const char* Args[GHOSTSCRIPT_MAX_ARGS];
  int Count;
  char Size[64], Resolution[96], Origin[160];
};

// Runs the program with `prolog` before it and `epilogue` after it, for
// what they print: on the bounding-box device when the marks are to be
// measured, else on the null device, which draws nothing at all.
void DescribingCommand(GhostscriptCommand* command, const char* prolog, const char* epilogue, bool measureMarks);

// Renders the program's first page to standard output as a binary PPM, the
// page's rectangle filling exactly its pixels, anti-aliased.
void RenderingCommand(GhostscriptCommand* command, const PageGeometry* page);

#endif
