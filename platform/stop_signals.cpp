// The stop-signal handler of the command-line host and what it cleans up.
#include "stop_signals.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dirs.h"
#endif

#ifdef _WIN32
void UsePrivateTempDirectory() {}
std::string PrivateTempDirectory() { return ""; }
void SetInterruptHook(void (*)()) {}
StopSignalsBlocked::StopSignalsBlocked() : Saved() {}
StopSignalsBlocked::~StopSignalsBlocked() {}
void RememberPendingOutput(const std::string&, const std::string&) {}
void ForgetPendingOutput() {}
bool RememberChild(long) { return true; }
void ForgetChild(long) {}
void BecomeChild() {}
#else
// The handler reads these; it is installed before any of them exists.
namespace {
const int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1,
                            SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
const int kMaxChildren = 256;

char g_pendingTemp[4096];
char g_pendingDir[4096];  // the private directory the temporary name is in, if any
char g_privateTemp[4096];
std::string g_tempBase;  // where private directories are made: TMPDIR as it was
void (*volatile g_interruptHook)() = nullptr;
volatile pid_t g_children[kMaxChildren];

void RemovePrivateTemp() {
  if (g_privateTemp[0] != 0) RemoveTree(g_privateTemp);
}

// A batch's children get the signal first, and are waited for: each
// removes its own files.
void StopChildren(int signalNumber) {
  for (int i = 0; i < kMaxChildren; ++i)
    if (g_children[i] > 0) kill(g_children[i], signalNumber);
  for (int i = 0; i < kMaxChildren; ++i)
    if (g_children[i] > 0) {
      while (waitpid(g_children[i], nullptr, 0) < 0 && errno == EINTR) {
      }
      g_children[i] = 0;
    }
}

void CleanUpAndStop(int signalNumber) {
  StopChildren(signalNumber);
  if (g_interruptHook != nullptr) g_interruptHook();
  if (g_pendingTemp[0] != 0) unlink(g_pendingTemp);
  if (g_pendingDir[0] != 0) rmdir(g_pendingDir);
  RemovePrivateTemp();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void BlockStops(sigset_t* previous) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signalNumber : kStopSignals) sigaddset(&stops, signalNumber);
  sigprocmask(SIG_BLOCK, &stops, previous);
}

int ChildSlot(pid_t pid) {
  for (int i = 0; i < kMaxChildren; ++i)
    if (g_children[i] == pid) return i;
  return -1;
}
}  // namespace

StopSignalsBlocked::StopSignalsBlocked() : Saved() {
  static_assert(sizeof(sigset_t) <= sizeof Saved, "a signal set fits");
  BlockStops(reinterpret_cast<sigset_t*>(Saved));
}

StopSignalsBlocked::~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(Saved), nullptr); }

void UsePrivateTempDirectory() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = CleanUpAndStop;
  // One stop at a time: a second signal waits for the first one's cleanup.
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kStopSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kStopSignals) {
    struct sigaction previous;
    // A stop the caller chose to ignore (nohup) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  g_tempBase = TemporaryDirectory();
  std::atexit(RemovePrivateTemp);
}

// Made when first asked for: a run that needs no temporary file (a picture
// saved as EPS) leaves nothing anywhere, even when killed outright. Its
// name is short ("q" and six characters): the filter's temporary names,
// which go inside it, must fit their limit. Every
// temporary file of this process, the filter's and its siblings' included
// (they follow TMPDIR), goes in it from then on.
std::string PrivateTempDirectory() {
  if (g_privateTemp[0] == 0 && !g_tempBase.empty()) {
    StopSignalsBlocked blocked;
    char made[sizeof g_privateTemp];
    if (MakePrivateDirectory(g_tempBase.c_str(), "q", made, sizeof made)) {
      std::memcpy(g_privateTemp, made, sizeof made);
      setenv("TMPDIR", g_privateTemp, 1);
    }
  }
  return g_privateTemp;
}

void SetInterruptHook(void (*hook)()) { g_interruptHook = hook; }

void RememberPendingOutput(const std::string& path, const std::string& directory) {
  if (path.size() >= sizeof g_pendingTemp || directory.size() >= sizeof g_pendingDir) return;
  std::memcpy(g_pendingTemp, path.c_str(), path.size() + 1);
  std::memcpy(g_pendingDir, directory.c_str(), directory.size() + 1);
}

void ForgetPendingOutput() {
  if (g_pendingDir[0] != 0) rmdir(g_pendingDir);
  g_pendingTemp[0] = 0;
  g_pendingDir[0] = 0;
}

bool RememberChild(long pid) {
  int slot = ChildSlot(0);
  if (slot < 0) return false;
  g_children[slot] = pid_t(pid);
  return true;
}

void ForgetChild(long pid) {
  int slot = ChildSlot(pid_t(pid));
  if (slot >= 0) g_children[slot] = 0;
}

// A batch's child: no children of its own yet, and a private directory of
// its own beside its parent's, removed when it ends.
void BecomeChild() {
  for (int i = 0; i < kMaxChildren; ++i) g_children[i] = 0;
  g_privateTemp[0] = 0;
}
#endif
