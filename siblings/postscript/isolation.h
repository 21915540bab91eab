// Bubblewrap around Ghostscript: a read-only view of the system's program
// directories and of what Ghostscript reads to start, no home, no network,
// namespaces of its own, a private size-limited /tmp, the program's input
// read-only. Whether bubblewrap works here is asked once, of a probe that
// runs beside the first run.
#ifndef QVPDF_ISOLATION_H
#define QVPDF_ISOLATION_H

#include <cstdint>

// What a run may know of the isolation: the arguments do not change once
// built, and Words not once settled.
struct IsolationView {
  bool Tryable;  // worth starting isolated: the probe still runs, or it ended well
  bool Pending, Usable;
  bool Aborted;  // AbortChildren stopped the probe: it told nothing
  const char* const* Args;
  int Count;
  const char* Tree;  // the interpreter's tree, bound after the private /tmp; or null
  const char* Words;
};

// The isolation for `ghostscript`, begun if it was not; with `settle`, also
// its probe's answer (waited for).
IsolationView IsolationFor(const char* ghostscript, bool settle);

// Where the program is inside the isolation.
extern const char ISOLATED_INPUT[];

// The start of an isolated run's command, into argv: the isolation's own
// arguments, a private /tmp of at most `tmpBytes` (in digits), `input`
// read-only at ISOLATED_INPUT, and the end of bubblewrap's options; the
// interpreter and its arguments follow. How many were written.
int IsolatedRunArgs(const IsolationView* iso, const char* tmpBytes, const char* input, const char** argv);

// The same for the warm interpreter (warm_pool.h): no program, which its
// runs are given as descriptors, and the directory it is in, read-only,
// where the system's directories do not show it.
int IsolatedWarmArgs(const IsolationView* iso, const char* tmpBytes, const char* warmTree, const char** argv);

#endif
