// What a stopped command-line host must not leave behind. From
// UsePrivateTempDirectory on, every temporary file of the process (the
// filter's section copies, the PostScript sibling's directories, standard
// input's copy) goes into a private directory of its own, made when
// PrivateTempDirectory is first called and removed at exit and on every
// stop signal that can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT and the
// like). The handler first stops the children of a batch and waits for
// them, then runs the interrupt hook (which stops any interpreter the run
// started), then removes the output being written under its temporary name
// and the private directory; then the signal takes its course. A closed
// pipe on standard output is an error of the write, not a stop. Where there
// are no such signals, nothing is done.
#ifndef QV_PLATFORM_STOP_SIGNALS_H
#define QV_PLATFORM_STOP_SIGNALS_H

#include <string>

void UsePrivateTempDirectory();
// The private directory (TMPDIR from then on); "" when it cannot be made.
std::string PrivateTempDirectory();
void SetInterruptHook(void (*hook)());

// The stop signals wait while an instance lives: a file created in that
// time is registered before a handler can look for it.
struct StopSignalsBlocked {
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  unsigned char Saved[128];
};

// The output's temporary name (and the private directory it is in, if
// any), for the handler to remove.
void RememberPendingOutput(const std::string& path, const std::string& directory);
void ForgetPendingOutput();

// The children the handler stops first, by process id; false when there is
// no room for another (the caller then waits for one to end). Call with the
// stop signals held.
bool RememberChild(long pid);
void ForgetChild(long pid);
// In a new child: none of its parent's children or private directory are
// its own.
void BecomeChild();

#endif
