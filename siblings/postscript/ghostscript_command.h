// The command lines Ghostscript is run with: the flags every run shares,
// then a run's own device and settings, then the program between the
// PostScript we put before and after it.
#ifndef QVPDF_GHOSTSCRIPT_COMMAND_H
#define QVPDF_GHOSTSCRIPT_COMMAND_H

#include "page.h"

enum : uint32_t {
  GHOSTSCRIPT_MAX_ARGS = 64,
  GHOSTSCRIPT_FORMATTED_ARGS = 8,  // arguments formatted for the page
  GHOSTSCRIPT_FORMATTED_CHARS = 160,
  GHOSTSCRIPT_SETUP_CHARS = 400,
};

// Stands for the program's path among the arguments: where it is depends on
// whether the run is isolated, which is decided as it starts.
extern const char GHOSTSCRIPT_INPUT[];

// A command's arguments (after the interpreter's own name), ended by a null,
// and the text of those that are formatted for the page.
//
// The same run as a warm interpreter forks it (warm_pool.h): the flags as
// every run of its class has them (the run's own page size, resolution and
// anti-aliasing at values the class shares), the PostScript that gives the
// device the run's own values instead, as the flags would have at the
// start, and the rest of Args (the -c pieces and the program) as they are.
struct GhostscriptCommand {
  const char* Args[GHOSTSCRIPT_MAX_ARGS];
  int Count;
  const char* ClassArgs[GHOSTSCRIPT_MAX_ARGS];  // Args's flags, the run's own values left to Setup
  int ClassCount;
  bool InProgram;  // a -c or -f is added: the flags are done
  char Setup[GHOSTSCRIPT_SETUP_CHARS];
  // pdfwrite opens its temporary files as it starts: its runs are never
  // forked from one interpreter, which would share them.
  bool Warm;
  int32_t PageWidth, PageHeight;  // of the page it writes; 0 where it writes none
  char Formatted[GHOSTSCRIPT_FORMATTED_ARGS][GHOSTSCRIPT_FORMATTED_CHARS];
  int FormattedCount;
};

// Runs the program with `prolog` before it and `epilogue` after it, for
// what they print: on the bounding-box device when the marks are to be
// measured, else on the null device, which draws nothing at all.
void DescribingCommand(GhostscriptCommand* command, const char* prolog, const char* epilogue, bool measureMarks);

// Renders the request's page of the program to standard output, the page's
// rectangle filling exactly its pixels, anti-aliased as asked: a binary PPM
// of opaque colour, a PNG of colour and alpha for a transparent page, a PAM
// of CMYK for ink.
void RenderingCommand(GhostscriptCommand* command, const PageGeometry* page, const PageRequest* request);

// The describing run and the render in one: the render's device, page and
// settings (no page chosen: every page the program shows is written), with
// `prolog` and `epilogue` around the program as the describing run has
// them, and the program's printing on standard error.
void DrawingDescribingCommand(GhostscriptCommand* command, const char* prolog, const char* epilogue,
                              const PageGeometry* page, const PageRequest* request);

// Writes the page of the program, its rectangle the PDF page, to standard
// output as a PDF: vectors and text as they are, fonts embedded, images at
// their own samples and never made JPEG; its colours and background as
// `pdf` asks, and the program's marks of actions dropped unless it asks to
// keep them (each dropped says so on a line of its own).
void PdfCommand(GhostscriptCommand* command, const PageGeometry* page, int32_t pageNumber, const PdfRequest& pdf);

#endif
