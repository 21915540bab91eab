// Ghostscript runs as a separate process, never in ours: a PostScript
// program is a program, and a hostile one must be able to cost us no more
// than the limits below and a failed load.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "qvhost.h"

#ifndef QV_PDF_WALL_SECONDS
#define QV_PDF_WALL_SECONDS 15
#endif
#ifndef QV_GHOSTSCRIPT
#define QV_GHOSTSCRIPT "/usr/bin/gs"
#endif
#ifndef QV_BUBBLEWRAP
#define QV_BUBBLEWRAP "/usr/bin/bwrap"
#endif

namespace {

const int32_t kDefaultSeconds = QV_PDF_WALL_SECONDS;
const int32_t kMaxSeconds = 3600;
const uint64_t kDiskMargin = uint64_t(64) << 20;  // Ghostscript's own temporary files, beyond the page
const int kCleanupPasses = 8;                     // a pass that removes nothing ends the cleanup sooner
const char kIsolatedInput[] = "/in/input.ps";     // where the program is inside the isolation
const int kPagePipeBytes = 1 << 20;

std::atomic<int32_t> g_seconds{kDefaultSeconds};
std::atomic<int32_t> g_isolation{SANDBOX_ISOLATE_WHERE_POSSIBLE};
std::mutex g_interpreterLock;
char g_interpreter[SANDBOX_PATH_CHARS] = QV_GHOSTSCRIPT;

// Whether `text` fitted: snprintf's result is checked everywhere a path is built.
bool Format(char* out, size_t size, const char* format, const char* a, const char* b) {
  int n = snprintf(out, size, format, a, b);
  return n >= 0 && size_t(n) < size;
}

const char* const kInput = "\x01input";  // stands for the program's path among the arguments

// -- Bubblewrap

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
  char Storage[4096];  // the argument strings that are not literals
  size_t Used;
  Child Probe;
  int ProbeOutput;
  uint32_t AbortsBefore;  // ChildAborts() when the probe started
};

// What a run may know of the isolation: the arguments do not change once
// built, and Words not once settled.
struct IsolationView {
  bool Tryable;  // worth starting isolated: the probe still runs, or it ended well
  bool Pending, Usable;
  bool Aborted;  // AbortChildren stopped the probe: it told nothing
  const char* const* Args;
  int Count;
  const char* Words;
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

void BuildIsolationArgs(Isolation* iso, const char* ghostscript) {
  Add(iso, QV_BUBBLEWRAP);
  for (const char* arg : {"--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL", "--ro-bind",
                          "/usr", "/usr", "--dev", "/dev"})
    Add(iso, arg);
  for (const char* dir : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) AddSystemDirectory(iso, dir);
  // What Ghostscript reads besides /usr: its font maps, fontconfig, the
  // dynamic linker's cache.
  for (const char* path :
       {"/etc/ghostscript", "/var/lib/ghostscript", "/etc/fonts", "/etc/ld.so.cache", "/etc/alternatives"}) {
    Add(iso, "--ro-bind-try");
    Add(iso, path);
    Add(iso, path);
  }
  // An interpreter installed outside /usr brings its own tree along.
  char resolved[SANDBOX_PATH_CHARS];
  if (realpath(ghostscript, resolved) != nullptr && strncmp(resolved, "/usr/", 5) != 0) {
    char* slash = strrchr(resolved, '/');
    if (slash != nullptr && slash != resolved) *slash = 0;
    slash = strrchr(resolved, '/');
    if (slash != nullptr && slash != resolved) *slash = 0;
    Add(iso, "--ro-bind");
    Add(iso, Keep(iso, resolved));
    Add(iso, iso->Args[iso->Count - 1]);
  }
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
  for (const char* arg : {"--tmpfs", "/tmp", "--chdir", "/tmp", "/usr/bin/true"}) argv[n++] = arg;
  argv[n] = nullptr;
  const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
  int pipeFds[2];
  snprintf(iso->Words, sizeof iso->Words, "contained: bubblewrap could not be tried");
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  // clang-format off
  ChildSetup setup = {QV_BUBBLEWRAP, const_cast<char* const*>(argv), const_cast<char* const*>(envp), nullptr,
                      pipeFds[1], pipeFds[1], kProbeSeconds};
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
  RunOutput output = {said, sizeof said - 1, 0};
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

// The isolation, begun if it was not; with `settle`, also its probe's answer.

IsolationView IsolationFor(const char* ghostscript, bool settle) {
  std::lock_guard<std::mutex> hold(g_isolationLock);
  Isolation* iso = &g_isolationSetup;
  if (!iso->Begun) BeginIsolation(iso, ghostscript);
  bool aborted = settle && !iso->Settled && !SettleIsolation(iso);
  if (aborted)
    return IsolationView{
        false, false, false, true, iso->Args, iso->Count, "contained: stopped before bubblewrap could be tried"};
  return IsolationView{
      !iso->Settled || iso->Usable, !iso->Settled, iso->Usable, false, iso->Args, iso->Count, iso->Words};
}

// -- One run

// A started run: its child and the reading ends of its pipes.
struct Launch {
  Child Process;
  int Messages = -1, Page = -1;
  double Deadline = 0;
};

void CloseLaunch(Launch* run) {
  for (int* fd : {&run->Messages, &run->Page})
    if (*fd >= 0) close(*fd), *fd = -1;
}

// Kills a started run unread.
void DropLaunch(Launch* run) {
  if (run->Process.Pid > 0) {
    bool timedOut;
    FinishProcess(&run->Process, 0, &timedOut);
    run->Process.Pid = -1;
  }
  CloseLaunch(run);
}

// Starts Ghostscript on gsArgs, isolated by `iso` or contained in the
// private directory; `page`: with a pipe for the page.
bool LaunchGhostscript(const char* ghostscript, const Sandbox* sandbox, const char* const* gsArgs, bool page,
                       const IsolationView* iso, uint64_t budget, Launch* run) {
  bool isolated = iso != nullptr;
  char tmpdir[SANDBOX_PATH_CHARS + 16], size[32];
  if (!Format(tmpdir, sizeof tmpdir, "%s%s", "TMPDIR=", isolated ? "/tmp" : sandbox->Dir)) return false;
  snprintf(size, sizeof size, "%llu", (unsigned long long)budget);
  const char* argv[128];
  int n = 0;
  if (isolated) {
    for (int i = 0; i < iso->Count; ++i) argv[n++] = iso->Args[i];
    for (const char* arg : {"--size", static_cast<const char*>(size), "--tmpfs", "/tmp", "--ro-bind",
                            static_cast<const char*>(sandbox->Input), kIsolatedInput, "--chdir", "/tmp", "--"})
      argv[n++] = arg;
  }
  argv[n++] = ghostscript;
  for (int i = 0; gsArgs[i] != nullptr && n < 126; ++i)
    argv[n++] = gsArgs[i] == kInput ? (isolated ? kIsolatedInput : sandbox->Input) : gsArgs[i];
  argv[n] = nullptr;
  const char* envp[] = {"PATH=/usr/bin:/bin", tmpdir, nullptr};

  int messages[2] = {-1, -1}, pages[2] = {-1, -1};
  bool ready = pipe2(messages, O_CLOEXEC) == 0 && (!page || pipe2(pages, O_CLOEXEC) == 0);
#ifdef F_SETPIPE_SZ
  // A page is megabytes: a larger pipe lets Ghostscript write it with fewer
  // waits for us (the system may give less, which only costs time).
  if (ready && page) fcntl(pages[1], F_SETPIPE_SZ, kPagePipeBytes);
#endif
  // clang-format off
  ChildSetup setup = {argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp),
                      isolated ? nullptr : sandbox->Dir, page ? pages[1] : messages[1], messages[1],
                      SandboxTimeLimit()};
  // clang-format on
  bool started = ready && StartProcess(setup, &run->Process);
  for (int fd : {messages[1], pages[1]})
    if (fd >= 0) close(fd);
  run->Messages = messages[0];
  run->Page = pages[0];
  run->Deadline = MonotonicSeconds() + setup.Seconds;
  if (!started) CloseLaunch(run);
  return started;
}

// pageBytes: 0 for a run that sends no page, else at most how many bytes of
// page go to `sink`.
RunEnd RunGhostscript(const char* ghostscript, const Sandbox* sandbox, const char* const* gsArgs, uint64_t pageBytes,
                      const PageSink* sink, uint64_t budget, RunOutput* output) {
  bool page = pageBytes != 0 && sink != nullptr;
  int32_t isolation = g_isolation.load();
  IsolationView iso = {};
  if (isolation != SANDBOX_ISOLATE_NEVER) iso = IsolationFor(ghostscript, false);
  bool isolated = iso.Tryable;
  if (isolation == SANDBOX_ISOLATE_ALWAYS && !isolated) return RUN_NOT_ISOLATED;
  Launch run;
  bool started = LaunchGhostscript(ghostscript, sandbox, gsArgs, page, isolated ? &iso : nullptr, budget, &run);
  if (iso.Pending) {
    iso = IsolationFor(ghostscript, true);
    if (iso.Aborted) {
      DropLaunch(&run);
      return RUN_KILLED;
    }
    if (isolated && !iso.Usable) {
      // Bubblewrap did not set the sandbox up: that run never started
      // Ghostscript, and it goes without a word of it read.
      DropLaunch(&run);
      if (isolation == SANDBOX_ISOLATE_ALWAYS) return RUN_NOT_ISOLATED;
      isolated = false;
      started = LaunchGhostscript(ghostscript, sandbox, gsArgs, page, nullptr, budget, &run);
    }
  }
  if (!started) return RUN_NOT_STARTED;
  PumpEnd pumped =
      Pump(run.Messages, output, run.Page, sink, pageBytes, isolated ? nullptr : sandbox->Dir, budget, run.Deadline);
  CloseLaunch(&run);
  bool timedOut = false;
  int status = FinishProcess(&run.Process, pumped == PUMP_CLOSED ? run.Deadline : 0, &timedOut);
  if (pumped == PUMP_STOPPED) return RUN_STOPPED;
  if (pumped == PUMP_OVER_BUDGET) return RUN_OVER_BUDGET;
  if (timedOut) return RUN_TIMED_OUT;
  if (status == -1) return RUN_KILLED;
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGXCPU ? RUN_TIMED_OUT : RUN_KILLED;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  // Bubblewrap passes on a signal that ended its program as 128 and the
  // signal's number.
  if (isolated && code > 128) return code - 128 == SIGXCPU ? RUN_TIMED_OUT : RUN_KILLED;
  return code == 0 ? RUN_DONE : code == 127 ? RUN_NOT_STARTED : RUN_ERROR;
}

}  // namespace

bool FindGhostscript(char* path, size_t size) {
  std::lock_guard<std::mutex> hold(g_interpreterLock);
  return Format(path, size, "%s%s", g_interpreter, "") && path[0] == '/' && IsExecutable(path);
}

void SandboxSetInterpreter(const char* path) {
  std::lock_guard<std::mutex> hold(g_interpreterLock);
  const char* chosen = path != nullptr && path[0] == '/' ? path : QV_GHOSTSCRIPT;
  if (!Format(g_interpreter, sizeof g_interpreter, "%s%s", chosen, ""))
    Format(g_interpreter, sizeof g_interpreter, "%s%s", QV_GHOSTSCRIPT, "");
}

int32_t SandboxOpen(Sandbox* sandbox) {
  memset(sandbox, 0, sizeof *sandbox);
  const char* base = getenv("TMPDIR");
  if (base == nullptr || base[0] != '/' || strlen(base) > SANDBOX_PATH_CHARS / 2) base = "/tmp";
  char dir[SANDBOX_PATH_CHARS];
  if (!Format(dir, sizeof dir, "%s/%s", base, "qvpdf-XXXXXX") || mkdtemp(dir) == nullptr) return STATUS_FILE_CREATE;
  memcpy(sandbox->Dir, dir, sizeof dir);
  if (!Format(sandbox->Input, sizeof sandbox->Input, "%s/%s", dir, "input.ps")) {
    SandboxClose(sandbox);
    return STATUS_FILE_CREATE;
  }
  return STATUS_SUCCESS;
}

// Ghostscript may have left files of its own beside ours, as many as it
// liked: every entry goes, pass after pass, until a pass finds none.
void SandboxClose(Sandbox* sandbox) {
  if (sandbox->Dir[0] == 0) return;
  if (DIR* d = opendir(sandbox->Dir)) {
    int fd = dirfd(d);
    for (int pass = 0; pass < kCleanupPasses; ++pass) {
      bool found = false;
      rewinddir(d);
      while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        found = true;
        if (unlinkat(fd, e->d_name, 0) != 0) unlinkat(fd, e->d_name, AT_REMOVEDIR);
      }
      if (!found) break;
    }
    closedir(d);
  }
  rmdir(sandbox->Dir);
  sandbox->Dir[0] = 0;
}

void SandboxAbort() { AbortChildren(); }

int32_t SandboxTimeLimit() { return g_seconds.load(); }

void SandboxSetTimeLimit(int32_t seconds) {
  g_seconds.store(seconds >= 1 && seconds <= kMaxSeconds ? seconds : kDefaultSeconds);
}

void SandboxSetIsolation(int32_t isolation) {
  g_isolation.store(isolation == SANDBOX_ISOLATE_ALWAYS || isolation == SANDBOX_ISOLATE_NEVER
                        ? isolation
                        : int32_t(SANDBOX_ISOLATE_WHERE_POSSIBLE));
}

bool SandboxDescribeIsolation(const char** words) {
  if (g_isolation.load() == SANDBOX_ISOLATE_NEVER) {
    *words = "contained: isolation turned off by the host";
    return false;
  }
  char ghostscript[SANDBOX_PATH_CHARS];
  FindGhostscript(ghostscript, sizeof ghostscript);
  IsolationView iso = IsolationFor(ghostscript, true);
  *words = iso.Words;
  return iso.Usable;
}

RunEnd SandboxDescribe(const char* ghostscript, const Sandbox* sandbox, const char* prolog, const char* epilogue,
                       bool measureMarks, uint64_t inputBytes, RunOutput* output) {
  // No EPS handling: the bounding-box device measures the marks on its own
  // page, whatever the program's comments say.
  // clang-format off
  const char* args[] = {"-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOEPS",
                        measureMarks ? "-sDEVICE=bbox" : "-sDEVICE=nullpage",
                        "-c", prolog, "-f", kInput, "-c", epilogue, nullptr};
  // clang-format on
  return RunGhostscript(ghostscript, sandbox, args, 0, nullptr, inputBytes + kDiskMargin, output);
}

RunEnd SandboxRender(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page, uint64_t inputBytes,
                     RunOutput* output, const PageSink* sink) {
  char size[64], resolution[96], origin[160];
  snprintf(size, sizeof size, "-g%dx%d", page->Width, page->Height);
  snprintf(resolution, sizeof resolution, "-r%.6fx%.6f", page->XResolution, page->YResolution);
  // The page device's Install moves the origin: it runs again whenever the
  // program sets the page device itself, which resets the matrix.
  snprintf(origin, sizeof origin, "<< /Install { %.6f %.6f translate } bind >> setpagedevice", -page->Left,
           -page->Bottom);
  // The page's size and origin are ours and fixed; the showpage after the
  // program gives a page also to a program that never shows one, and only
  // the first page is written, to standard output; what the program prints
  // goes to standard error with the messages. Text and graphics are
  // anti-aliased; images keep their samples.
  // clang-format off
  const char* args[] = {"-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOEPS", "-dFIXEDMEDIA",
                        "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dNOINTERPOLATE", "-dLastPage=1",
                        "-sDEVICE=ppmraw", size, resolution, "-sOutputFile=%stdout", "-sstdout=%stderr",
                        "-c", origin, "-f", kInput, "-c", "showpage", nullptr};
  // clang-format on
  // A page is its header and its pixels: what comes beyond is dropped.
  uint64_t pageBytes = uint64_t(page->Width) * uint64_t(page->Height) * 3;
  return RunGhostscript(ghostscript, sandbox, args, pageBytes + SANDBOX_PPM_HEADER_BYTES, sink,
                        inputBytes + 3 * pageBytes + kDiskMargin, output);
}
