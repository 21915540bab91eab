// Ghostscript as a child process in a sandbox of its own: a private
// directory for its input, output and temporary files, a clean environment,
// -dSAFER, no descriptor of ours, and limits on memory, processor time and
// wall-clock time.
#ifndef QVPDF_SANDBOX_H
#define QVPDF_SANDBOX_H

#include <stddef.h>
#include <stdint.h>

#include "page.h"

enum : uint32_t { SANDBOX_PATH_CHARS = 512 };

struct Sandbox {
  char Dir[SANDBOX_PATH_CHARS];     // the private directory, "" when none was made
  char Input[SANDBOX_PATH_CHARS];   // Dir/input.ps: the program
  char Output[SANDBOX_PATH_CHARS];  // Dir/page.ppm: what Ghostscript renders
};

// How a run of Ghostscript ended.
enum RunEnd {
  RUN_DONE,         // it ended normally
  RUN_ERROR,        // it reported an error in the program
  RUN_TIMED_OUT,    // it ran past the wall-clock or processor-time limit and was stopped
  RUN_KILLED,       // another limit (memory, file size) or a signal ended it
  RUN_NOT_STARTED,  // it could not be started
};

// What Ghostscript printed (standard output and error together): the first
// Capacity bytes are kept, the rest is read and dropped.
struct RunOutput {
  char* Text;
  uint32_t Capacity;
  uint32_t Length;
};

// The Ghostscript program: the first "gs" on PATH, else /usr/bin/gs. False
// when there is none.
bool FindGhostscript(char* path, size_t size);

// A new private directory under the system's directory for temporary files.
// STATUS_SUCCESS or STATUS_FILE_CREATE.
int32_t SandboxOpen(Sandbox* sandbox);
// Removes everything in the private directory and the directory itself.
void SandboxClose(Sandbox* sandbox);

// The wall-clock (and processor-time) limit of one run, in seconds; a value
// outside 1..3600 sets the default back (15 s, 2 s in the short variant).
int32_t SandboxTimeLimit();
void SandboxSetTimeLimit(int32_t seconds);

// Runs Input with `prolog` before it and `epilogue` after it, for what they
// print: on the bounding-box device when the marks are to be measured, else
// on the null device, which draws nothing at all.
RunEnd SandboxDescribe(const char* ghostscript, const Sandbox* sandbox, const char* prolog, const char* epilogue,
                       bool measureMarks, RunOutput* output);

// Renders the first page of Input, the page's rectangle filling exactly its
// pixels, anti-aliased, into Output as a binary PPM.
RunEnd SandboxRender(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page, RunOutput* output);

#endif
