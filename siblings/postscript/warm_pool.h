// Runs of Ghostscript forked from the warm interpreter (warm_protocol.h)
// rather than each started on its own: one start of the interpreter for
// each class of run in the process's life, instead of one for every run.
//
// It is used only where every run would be isolated by bubblewrap anyway,
// Ghostscript is the one qvpdf was built with, the warm interpreter's
// library is that same version, and each of its children can be confined
// apart from the others. Otherwise (or when anything of it fails before a
// run has begun) each run starts Ghostscript as before.
#ifndef QVPDF_WARM_POOL_H
#define QVPDF_WARM_POOL_H

#include <cstdint>

#include "ghostscript_command.h"
#include "process.h"

// How a run forked from the warm interpreter ended.
struct WarmResult {
  PumpEnd Pumped;  // how its pipes ended
  bool OverDisk;   // its directory outgrew its budget
  int Status;      // its wait status; -1 when it could not be learnt
};

// Runs `command` on `input` from the warm interpreter: its page (at most
// pageBytes of it) to `sink`, its messages to `output`, within `budget`
// bytes of disk and `seconds` of processor time. False when the run must
// be started on its own: nothing of it reached sink or output.
bool RunWarm(const char* ghostscript, const GhostscriptCommand& command, const char* input, uint64_t pageBytes,
             const PageSink* sink, uint64_t budget, int32_t seconds, RunOutput* output, WarmResult* result);

// Starts the warm interpreter (where it may be used) and in it the
// interpreters of the commands' classes, ahead of their first runs.
void PrepareWarm(const char* ghostscript, const GhostscriptCommand* commands, int count);

// Whether runs are forked from the warm interpreter here, and in words:
// "forked from one start of each kind", or why each run starts its own.
bool WarmDescribe(const char* ghostscript, const char** words);

#endif
