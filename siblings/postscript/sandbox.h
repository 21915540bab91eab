// Ghostscript as a child process in a sandbox of its own. Where bubblewrap
// can run, Ghostscript is isolated: a read-only view of the system's
// program directories, no home, no network, its own PID, IPC and UTS
// namespaces, a size-limited private tmpfs as the only place it can write,
// and it dies with its parent. Everywhere it is contained: -dSAFER, a clean
// environment, no descriptor of the host's, a private directory watched
// against a disk budget, and limits on memory, processor and wall-clock
// time. The page comes back through a pipe, never from a file it wrote.
#ifndef QVPDF_SANDBOX_H
#define QVPDF_SANDBOX_H

#include <cstddef>
#include <cstdint>

#include "page.h"
#include "process.h"  // PageSink, RunOutput: where a run's page and messages go

enum : uint32_t {
  SANDBOX_PATH_CHARS = 512,
  SANDBOX_PPM_HEADER_BYTES = 512,  // the most a PPM or PAM page's header takes: its size and depth, and a comment
};

struct Sandbox {
  char Dir[SANDBOX_PATH_CHARS];    // the private directory, "" when none was made
  char Input[SANDBOX_PATH_CHARS];  // Dir/input.ps: the program
};

// How a run of Ghostscript ended.
enum RunEnd {
  RUN_DONE,          // it ended normally
  RUN_ERROR,         // it reported an error in the program
  RUN_TIMED_OUT,     // it ran past the wall-clock or processor-time limit and was stopped
  RUN_OVER_BUDGET,   // it wrote more than its disk budget and was stopped
  RUN_KILLED,        // another limit (memory, file size) or a signal ended it
  RUN_NOT_STARTED,   // it could not be started
  RUN_NOT_ISOLATED,  // isolation was required and bubblewrap cannot run here
  RUN_STOPPED,       // the page's receiver stopped it
};

// Whether Ghostscript runs isolated: where possible (the default), always
// (refuse to run it otherwise), or never.
enum SandboxIsolation : int32_t {
  SANDBOX_ISOLATE_WHERE_POSSIBLE = 0,
  SANDBOX_ISOLATE_ALWAYS = 1,
  SANDBOX_ISOLATE_NEVER = 2,
};

// The Ghostscript program: the one a host named, else the one found when
// qvpdf was built (QV_GHOSTSCRIPT), never one on PATH. False when it is not
// an executable file.
bool FindGhostscript(char* path, size_t size);
void SandboxSetInterpreter(const char* path);  // null: the built-in one

// A new private directory under the system's directory for temporary files
// (TMPDIR, else /tmp). STATUS_SUCCESS, or STATUS_FILE_CREATE with why it
// cannot be made in `why` (size bytes): the directory and the system's
// reason.
int32_t SandboxOpen(Sandbox* sandbox, char* why, size_t size);
// Removes everything in the private directory and the directory itself.
void SandboxClose(Sandbox* sandbox);

// Stops every Ghostscript running now and waits for it to end: safe to call
// from a signal handler of the host, before the host removes what they used.
void SandboxAbort();

// The wall-clock (and processor-time) limit of one run, in seconds; a value
// outside 1..3600 sets the default back (15 s, 2 s in the short variant).
int32_t SandboxTimeLimit();
void SandboxSetTimeLimit(int32_t seconds);

void SandboxSetIsolation(int32_t isolation);
int32_t SandboxIsolationSetting();
// How the next run will go, in words: "isolated by bubblewrap", or
// "contained (why bubblewrap is not used)"; true when isolated.
bool SandboxDescribeIsolation(const char** words);

// Runs Input with `prolog` before it and `epilogue` after it, for what they
// print: on the bounding-box device when the marks are to be measured, else
// on the null device, which draws nothing at all.
RunEnd SandboxDescribe(const char* ghostscript, const Sandbox* sandbox, const char* prolog, const char* epilogue,
                       bool measureMarks, uint64_t inputBytes, RunOutput* output);

// Both at once: runs Input with `prolog` before it and `epilogue` after it
// for what they print (into `output`), rendering on its way the page that
// the request's page would be if it were not a raster, into `sink`, as
// SandboxRender would (every page the program shows comes through the pipe,
// each of at most the bytes a page takes; the first one's are the sink's).
RunEnd SandboxDescribeAndRender(const char* ghostscript, const Sandbox* sandbox, const char* prolog,
                                const char* epilogue, const PageGeometry* page, const PageRequest* request,
                                uint64_t inputBytes, RunOutput* output, const PageSink* sink);
// The most bytes a rendered page of the request takes in the pipe.
uint64_t SandboxPageBytes(const PageGeometry* page, const PageRequest* request);

// Renders the request's page of Input, the page's rectangle filling exactly
// its pixels, and hands what comes through the pipe (at most what a page of
// the request's pixels takes) to `sink`.
RunEnd SandboxRender(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page,
                     const PageRequest* request, uint64_t inputBytes, RunOutput* output, const PageSink* sink);

// Writes page `pageNumber` of Input as a PDF of the page's rectangle, as
// `pdf` asks, and hands it to `sink` as it comes, at most pdfBytes and one
// more (for the sink to see that it is too large).
RunEnd SandboxWritePdf(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page, int32_t pageNumber,
                       const PdfRequest& pdf, uint64_t inputBytes, uint64_t pdfBytes, RunOutput* output,
                       const PageSink* sink);

// Starts what the runs to come will be forked from (warm_pool.h): the
// describing run's kind, and with `loads` the renders' under `request`.
void SandboxPrepare(const PageRequest& request, bool loads);
// Whether runs are forked from the warm interpreter, and why not in words.
bool SandboxDescribeWarm(const char** words);

// The interpreter's own version ("10.00.0"), asked of it once (a run of
// `--version`, which reads no program); "" when it cannot tell.
const char* SandboxInterpreterVersion();

#endif
