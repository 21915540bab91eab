// Bubblewrap either sets the whole sandbox up or ends before it starts its
// program, so a run can be started isolated before the probe has answered
// and dropped unread when it says bubblewrap cannot run here.
#include "isolation.h"

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>

#include "process.h"
#include "sandbox.h"

#ifndef QV_BUBBLEWRAP
#define QV_BUBBLEWRAP "/usr/bin/bwrap"
#endif

namespace {

// The arguments that set the isolation up, worked out the first time they
// are needed, and whether they work here: a probe runs them once on a
// program that does nothing. The probe runs beside the first run of
// Ghostscript, which meanwhile starts isolated: bubblewrap either sets the
// whole sandbox up or ends before it starts its program, and nothing of
// that run is read before the probe has said which way it went. A run's own
// outcome never decides it, so no program can talk its way out of the
// isolation.
struct Isolation {
  bool Begun;    // the arguments are built and the probe started
  bool Settled;  // the probe has ended (or never started)
  bool Usable;   // it ended well
  char Words[200];
  const char* Args[64];
  int Count;
  const char* Tree;    // the interpreter's own tree outside /usr, bound after the private /tmp; or null
  char Storage[4096];  // the argument strings that are not literals
  size_t Used;
  Child Probe;
  int ProbeOutput;
  uint32_t AbortsBefore;  // ChildAborts() when the probe started
};

std::mutex g_isolationLock;  // held while the isolation is set up or settled
Isolation g_isolationSetup;
const int32_t kProbeSeconds = 10;

const char* Keep(Isolation* iso, const char* text) {
  size_t n = strlen(text) + 1;
  if (iso->Used + n > sizeof iso->Storage) return nullptr;
  char* at = iso->Storage + iso->Used;
  memcpy(at, text, n);
  iso->Used += n;
  return at;
}

void Add(Isolation* iso, const char* arg) {
  if (arg != nullptr && iso->Count < int(sizeof iso->Args / sizeof iso->Args[0]) - 1) iso->Args[iso->Count++] = arg;
}

// The top-level directories that hold programs and libraries, as they are
// here: a link (merged /usr) is made the same link, a directory is bound.
void AddSystemDirectory(Isolation* iso, const char* path) {
  struct stat s;
  if (lstat(path, &s) != 0) return;
  if (S_ISLNK(s.st_mode)) {
    char target[SANDBOX_PATH_CHARS];
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return;
    target[n] = 0;
    Add(iso, "--symlink");
    Add(iso, Keep(iso, target));
    Add(iso, path);
  } else if (S_ISDIR(s.st_mode)) {
    Add(iso, "--ro-bind");
    Add(iso, path);
    Add(iso, path);
  }
}

// No --new-session: the child is started in a session of its own, with no
// terminal, and bubblewrap's own setsid would take the namespace's first
// process out of the group that is killed when the run is stopped (were
// bubblewrap killed before that process asked to die with it, it would
// live on).
void BuildIsolationArgs(Isolation* iso, const char* ghostscript) {
  Add(iso, QV_BUBBLEWRAP);
  for (const char* arg :
       {"--unshare-all", "--die-with-parent", "--cap-drop", "ALL", "--ro-bind", "/usr", "/usr", "--dev", "/dev"})
    Add(iso, arg);
  for (const char* dir : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) AddSystemDirectory(iso, dir);
  // What Ghostscript reads besides /usr: its font maps, fontconfig's
  // configuration and its cache of the system's fonts (without which every
  // run that asks fontconfig for a font scans them all, a fifth of a second
  // each time), the dynamic linker's cache. Read-only, and only where there.
  for (const char* path : {"/etc/ghostscript", "/var/lib/ghostscript", "/etc/fonts", "/var/cache/fontconfig",
                           "/etc/ld.so.cache", "/etc/alternatives"}) {
    Add(iso, "--ro-bind-try");
    Add(iso, path);
    Add(iso, path);
  }
  // An interpreter installed outside /usr brings its own tree along, bound
  // once the private /tmp is in place so that a tree under /tmp stays seen.
  char resolved[SANDBOX_PATH_CHARS];
  if (realpath(ghostscript, resolved) != nullptr && strncmp(resolved, "/usr/", 5) != 0) {
    char* slash = strrchr(resolved, '/');
    if (slash != nullptr && slash != resolved) *slash = 0;
    slash = strrchr(resolved, '/');
    if (slash != nullptr && slash != resolved) *slash = 0;
    iso->Tree = Keep(iso, resolved);
  }
}

// The private /tmp, then the interpreter's tree where it has one.
int AddPrivateTmp(const char* tree, const char** argv, int n) {
  argv[n++] = "--tmpfs";
  argv[n++] = "/tmp";
  if (tree == nullptr) return n;
  argv[n++] = "--ro-bind";
  argv[n++] = tree;
  argv[n++] = tree;
  return n;
}

void BeginIsolation(Isolation* iso, const char* ghostscript) {
  *iso = Isolation{};
  iso->Begun = true;
  iso->Settled = true;
  iso->ProbeOutput = -1;
  if (!IsExecutable(QV_BUBBLEWRAP)) {
    snprintf(iso->Words, sizeof iso->Words, "contained: bubblewrap (%s) is not installed", QV_BUBBLEWRAP);
    return;
  }
  BuildIsolationArgs(iso, ghostscript);
  const char* argv[80];
  int n = 0;
  for (int i = 0; i < iso->Count; ++i) argv[n++] = iso->Args[i];
  n = AddPrivateTmp(iso->Tree, argv, n);
  for (const char* arg : {"--chdir", "/tmp", "/usr/bin/true"}) argv[n++] = arg;
  argv[n] = nullptr;
  const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
  int pipeFds[2];
  snprintf(iso->Words, sizeof iso->Words, "contained: bubblewrap could not be tried");
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  // clang-format off
  ChildSetup setup = {QV_BUBBLEWRAP, const_cast<char* const*>(argv), const_cast<char* const*>(envp), nullptr,
                      pipeFds[1], pipeFds[1], kProbeSeconds, 0};
  // clang-format on
  bool started = StartProcess(setup, &iso->Probe);
  close(pipeFds[1]);
  if (!started) {
    close(pipeFds[0]);
    return;
  }
  iso->ProbeOutput = pipeFds[0];
  iso->AbortsBefore = ChildAborts();
  iso->Settled = false;
}

// False when the probe was stopped by AbortChildren before it could tell.
bool SettleIsolation(Isolation* iso) {
  char said[512];
  RunOutput output = {said, sizeof said - 1, 0, nullptr};
  double deadline = MonotonicSeconds() + kProbeSeconds;
  Pump(iso->ProbeOutput, &output, -1, nullptr, 0, nullptr, 0, deadline);
  close(iso->ProbeOutput);
  iso->ProbeOutput = -1;
  bool timedOut = false;
  int status = FinishProcess(&iso->Probe, deadline, &timedOut);
  said[output.Length] = 0;
  if (ChildAborts() != iso->AbortsBefore) {
    // Killed by AbortChildren rather than failed: the next run tries again.
    iso->Begun = false;
    return false;
  }
  char* newline = strchr(said, '\n');
  if (newline != nullptr) *newline = 0;
  iso->Usable = !timedOut && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (iso->Usable)
    snprintf(iso->Words, sizeof iso->Words, "isolated by bubblewrap");
  else
    snprintf(iso->Words, sizeof iso->Words, "contained: bubblewrap cannot run here (%.150s)",
             said[0] != 0 ? said : "it did not start");
  iso->Settled = true;
  return true;
}

}  // namespace

IsolationView IsolationFor(const char* ghostscript, bool settle) {
  std::lock_guard<std::mutex> hold(g_isolationLock);
  Isolation* iso = &g_isolationSetup;
  if (!iso->Begun) BeginIsolation(iso, ghostscript);
  bool aborted = settle && !iso->Settled && !SettleIsolation(iso);
  if (aborted)
    return IsolationView{false,     false,      false,     true,
                         iso->Args, iso->Count, iso->Tree, "contained: stopped before bubblewrap could be tried"};
  return IsolationView{
      !iso->Settled || iso->Usable, !iso->Settled, iso->Usable, false, iso->Args, iso->Count, iso->Tree, iso->Words};
}

const char ISOLATED_INPUT[] = "/in/input.ps";

int IsolatedRunArgs(const IsolationView* iso, const char* tmpBytes, const char* input, const char** argv) {
  int n = 0;
  for (int i = 0; i < iso->Count; ++i) argv[n++] = iso->Args[i];
  argv[n++] = "--size";
  argv[n++] = tmpBytes;
  n = AddPrivateTmp(iso->Tree, argv, n);
  for (const char* arg : {"--ro-bind", input, ISOLATED_INPUT, "--chdir", "/tmp", "--"}) argv[n++] = arg;
  return n;
}

int IsolatedWarmArgs(const IsolationView* iso, const char* tmpBytes, const char* warmTree, const char** argv) {
  int n = 0;
  for (int i = 0; i < iso->Count; ++i) argv[n++] = iso->Args[i];
  argv[n++] = "--size";
  argv[n++] = tmpBytes;
  n = AddPrivateTmp(iso->Tree, argv, n);
  if (strncmp(warmTree, "/usr/", 5) != 0)
    for (const char* arg : {"--ro-bind", warmTree, warmTree}) argv[n++] = arg;
  for (const char* arg : {"--chdir", "/tmp", "--"}) argv[n++] = arg;
  return n;
}
