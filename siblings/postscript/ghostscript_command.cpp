// Every run shares one list of base flags, so that the describing run and
// the render cannot drift apart in how much the program is allowed.
#include "ghostscript_command.h"

#include <cstdio>

#include <initializer_list>

const char GHOSTSCRIPT_INPUT[] = "\x01input";

namespace {

// Every run: the program gets only what -dSAFER allows, runs to its end
// with no prompt and no pause between pages, and Ghostscript prints nothing
// of its own but its messages. No EPS handling: the page is ours, measured
// by the bounding-box device or sized and placed by the render, whatever
// the program's comments say.
const char* const kBaseFlags[] = {"-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOEPS"};

void Add(GhostscriptCommand* command, const char* arg) {
  if (command->Count < int(GHOSTSCRIPT_MAX_ARGS) - 1) command->Args[command->Count++] = arg;
  command->Args[command->Count] = nullptr;
}

void Begin(GhostscriptCommand* command) {
  command->Count = 0;
  for (const char* flag : kBaseFlags) Add(command, flag);
}

// The program between our PostScript before and after it.
void AddProgram(GhostscriptCommand* command, const char* before, const char* after) {
  for (const char* arg : {"-c", before, "-f", static_cast<const char*>(GHOSTSCRIPT_INPUT), "-c", after})
    Add(command, arg);
}

}  // namespace

void DescribingCommand(GhostscriptCommand* command, const char* prolog, const char* epilogue, bool measureMarks) {
  Begin(command);
  Add(command, measureMarks ? "-sDEVICE=bbox" : "-sDEVICE=nullpage");
  AddProgram(command, prolog, epilogue);
}

void RenderingCommand(GhostscriptCommand* command, const PageGeometry* page) {
  snprintf(command->Size, sizeof command->Size, "-g%dx%d", page->Width, page->Height);
  snprintf(command->Resolution, sizeof command->Resolution, "-r%.6fx%.6f", page->XResolution, page->YResolution);
  // The page device's Install moves the origin: it runs again whenever the
  // program sets the page device itself, which resets the matrix.
  snprintf(command->Origin, sizeof command->Origin, "<< /Install { %.6f %.6f translate } bind >> setpagedevice",
           -page->Left, -page->Bottom);
  // The page's size and origin are ours and fixed; the showpage after the
  // program gives a page also to a program that never shows one, and only
  // the first page is written, to standard output; what the program prints
  // goes to standard error with the messages. Text and graphics are
  // anti-aliased; images keep their samples.
  Begin(command);
  for (const char* arg : {"-dFIXEDMEDIA", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dNOINTERPOLATE",
                          "-dLastPage=1", "-sDEVICE=ppmraw", static_cast<const char*>(command->Size),
                          static_cast<const char*>(command->Resolution), "-sOutputFile=%stdout", "-sstdout=%stderr"})
    Add(command, arg);
  AddProgram(command, command->Origin, "showpage");
}
