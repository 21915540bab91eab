// A child process of the sibling's: started in its own process group with
// nothing of the host's (no descriptor, no blocked or ignored signal) and
// under limits of memory, processor time and file size; its pipes read
// until it closes them or a limit passes; waited for, or its whole group
// killed. Every child running is known, so that one call, safe in a signal
// handler, stops them all.
#ifndef QVPDF_PROCESS_H
#define QVPDF_PROCESS_H

#include <sys/types.h>

#include <cstdint>

// Where a page goes as it comes through the child's pipe: each piece in
// order, while the child still runs; false stops the run at once.
struct PageSink {
  bool (*Take)(void* context, const uint8_t* bytes, uint32_t count);
  void* Context;
};

enum : uint32_t { RUN_LINE_CHARS = 128 };

// Each line the child prints, handed over as it ends (without its end),
// whether or not its bytes are kept; a longer line is cut at RUN_LINE_CHARS.
struct RunLines {
  void (*Take)(void* context, const char* line, uint32_t length);
  void* Context;
  char Pending[RUN_LINE_CHARS];  // the line so far
  uint32_t Length;               // its bytes so far, those past RUN_LINE_CHARS too
};

// What the child printed: the first Capacity bytes are kept, the rest is
// read and dropped; every line goes to Lines, where it is not null.
struct RunOutput {
  char* Text;
  uint32_t Capacity;
  uint32_t Length;
  RunLines* Lines;
};

struct ChildSetup {
  const char* Program;
  char* const* Argv;
  char* const* Envp;
  const char* Directory;  // the child's working directory, or null
  int Out, Err;           // its standard output and error
  int32_t Seconds;        // its processor-time limit
  uint64_t FileBytes;     // the largest file it may write; 0: a page's worth
  int Control = -1;       // a descriptor it is given as its 3, or -1
};

// A started child.
struct Child {
  pid_t Pid = -1;
};

// Seconds on a clock that never goes back: deadlines are set on it.
double MonotonicSeconds();

// Whether `path` is a regular file this process may execute.
bool IsExecutable(const char* path);

// Starts the child (false when it could not be made). Until it is finished
// it is in its own process group and known to AbortChildren.
bool StartProcess(const ChildSetup& setup, Child* child);

// Waits for the child until the deadline (killing its group then); its wait
// status, or -1 when it could not be learnt.
int FinishProcess(Child* child, double deadline, bool* timedOut);

enum PumpEnd { PUMP_CLOSED, PUMP_DEADLINE, PUMP_OVER_BUDGET, PUMP_STOPPED };

// Reads the child's messages (and its page, when it sends one, into `sink`,
// at most pageLimit bytes) until it closes both, the deadline passes, the
// watched directory grows past its budget, or the sink wants no more.
PumpEnd Pump(int messages, RunOutput* output, int page, const PageSink* sink, uint64_t pageLimit, const char* watched,
             uint64_t budget, double deadline);

// Kills every child running now, with its group, and waits for it: safe in
// a signal handler.
void AbortChildren();
// How many times AbortChildren has run: a child that ended while the count
// moved was stopped rather than failed.
uint32_t ChildAborts();

#endif
