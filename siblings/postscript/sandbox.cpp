// Ghostscript runs as a separate process, never in ours: a PostScript
// program is a program, and a hostile one must be able to cost us no more
// than the limits below and a failed load.
#include "sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qvhost.h"

#include <atomic>

#ifndef QV_PDF_WALL_SECONDS
#define QV_PDF_WALL_SECONDS 15
#endif

namespace {

const int32_t kDefaultSeconds = QV_PDF_WALL_SECONDS;
const int32_t kMaxSeconds = 3600;
std::atomic<int32_t> g_seconds{kDefaultSeconds};  // one run's wall-clock and processor-time limit
const rlim_t kAddressSpace = rlim_t(1) << 30;  // ample for a banded page, far from the machine's
const rlim_t kFileSize = rlim_t(1) << 30;      // the one page of at most 64 M pixels fits
const rlim_t kOpenFiles = 64;
const int kCleanupPasses = 8;  // a pass that removes nothing ends the cleanup sooner

bool IsExecutable(const char* path) {
  struct stat s;
  return stat(path, &s) == 0 && S_ISREG(s.st_mode) && access(path, X_OK) == 0;
}

// Whether `text` fitted: snprintf's result is checked everywhere a path is built.
bool Format(char* out, size_t size, const char* format, const char* a, const char* b) {
  int n = snprintf(out, size, format, a, b);
  return n >= 0 && size_t(n) < size;
}

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Limit(int resource, rlim_t value, rlim_t slack = 0) {
  struct rlimit r = {value, value + slack};
  setrlimit(resource, &r);
}

// In the child between fork and exec: only async-signal-safe calls. Its
// standard output and error go to `out`, every other descriptor is closed,
// and no signal of the host's is blocked or ignored.
[[noreturn]] void StartChild(const char* program, char* const* argv, char* const* envp, int out, int highestFd,
                             int32_t seconds, pid_t parent) {
  setpgid(0, 0);
#ifdef __linux__
  // Ghostscript dies with the host, even one killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
#else
  (void)parent;
#endif
  Limit(RLIMIT_AS, kAddressSpace);
  // A second past the soft limit, so that SIGXCPU (which ends the program
  // by default) arrives before the hard limit's SIGKILL and tells them apart.
  Limit(RLIMIT_CPU, rlim_t(seconds), 1);
  Limit(RLIMIT_FSIZE, kFileSize);
  Limit(RLIMIT_CORE, 0);
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
    for (int fd = 3; fd <= highestFd; ++fd) close(fd);
  Limit(RLIMIT_NOFILE, kOpenFiles);
  execve(program, argv, envp);
  _exit(127);
}

// Reads what the child prints until it closes its end or the deadline
// passes; false on the deadline.
bool Collect(int fd, RunOutput* output, double deadline) {
  char drop[4096];
  for (;;) {
    double left = deadline - Now();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, int(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char* into = drop;
    size_t room = sizeof drop;
    if (output != nullptr && output->Length < output->Capacity) {
      into = output->Text + output->Length;
      room = output->Capacity - output->Length;
    }
    ssize_t n = read(fd, into, room);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    if (into != drop) output->Length += uint32_t(n);
  }
}

// Waits for the child until the deadline; false when it is still running.
bool WaitUntil(pid_t pid, double deadline, int* status) {
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      *status = -1;
      return true;
    }
    if (Now() >= deadline) return false;
    struct timespec pause = {0, 1000000L};
    nanosleep(&pause, nullptr);
  }
}

RunEnd RunGhostscript(const char* ghostscript, const Sandbox* sandbox, const char* const* argv, RunOutput* output) {
  char tmpdir[SANDBOX_PATH_CHARS + 16];
  if (!Format(tmpdir, sizeof tmpdir, "%s%s", "TMPDIR=", sandbox->Dir)) return RUN_NOT_STARTED;
  const char* envp[] = {"PATH=/usr/bin:/bin", tmpdir, nullptr};
  struct rlimit files;
  int highestFd = 1023;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536)
    highestFd = int(files.rlim_cur) - 1;
  int32_t seconds = SandboxTimeLimit();
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return RUN_NOT_STARTED;
  // A host that ignores SIGCHLD would have the child reaped unseen; for the
  // length of the run it is waited for like any child.
  struct sigaction previous;
  bool restore = sigaction(SIGCHLD, nullptr, &previous) == 0 &&
                 (((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) ||
                  (previous.sa_flags & SA_NOCLDWAIT) != 0);
  if (restore) {
    struct sigaction standard;
    memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &standard, nullptr);
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (restore) sigaction(SIGCHLD, &previous, nullptr);
    return RUN_NOT_STARTED;
  }
  if (pid == 0)
    StartChild(ghostscript, const_cast<char* const*>(argv), const_cast<char* const*>(envp), pipeFds[1], highestFd,
               seconds, parent);
  close(pipeFds[1]);
  setpgid(pid, pid);
  double deadline = Now() + seconds;
  int status = 0;
  bool ended = Collect(pipeFds[0], output, deadline) && WaitUntil(pid, deadline, &status);
  close(pipeFds[0]);
  if (!ended) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (restore) sigaction(SIGCHLD, &previous, nullptr);
  if (!ended) return RUN_TIMED_OUT;
  if (status != -1 && WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? RUN_DONE : code == 127 ? RUN_NOT_STARTED : RUN_ERROR;
  }
  // The processor-time limit is the wall-clock limit's twin.
  if (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return RUN_TIMED_OUT;
  return RUN_KILLED;
}

// "%" starts a page-number template in -sOutputFile: a literal one is doubled.
bool OutputFileArgument(char* out, size_t size, const char* path) {
  const char prefix[] = "-sOutputFile=";
  size_t n = sizeof prefix - 1;
  if (n >= size) return false;
  memcpy(out, prefix, n);
  for (const char* p = path; *p != 0; ++p) {
    if (n + (*p == '%' ? 2 : 1) >= size) return false;
    if (*p == '%') out[n++] = '%';
    out[n++] = *p;
  }
  out[n] = 0;
  return true;
}

}  // namespace

bool FindGhostscript(char* path, size_t size) {
  const char* search = getenv("PATH");
  if (search != nullptr) {
    const char* p = search;
    // One directory per pass; the loop ends at the string's end.
    while (*p != 0) {
      const char* colon = strchr(p, ':');
      size_t length = colon != nullptr ? size_t(colon - p) : strlen(p);
      char dir[SANDBOX_PATH_CHARS];
      if (length > 0 && p[0] == '/' && length < sizeof dir) {
        memcpy(dir, p, length);
        dir[length] = 0;
        if (Format(path, size, "%s/%s", dir, "gs") && IsExecutable(path)) return true;
      }
      if (colon == nullptr) break;
      p = colon + 1;
    }
  }
  return Format(path, size, "%s%s", "/usr/bin/", "gs") && IsExecutable(path);
}

int32_t SandboxOpen(Sandbox* sandbox) {
  memset(sandbox, 0, sizeof *sandbox);
  const char* base = getenv("TMPDIR");
  if (base == nullptr || base[0] != '/' || strlen(base) > SANDBOX_PATH_CHARS / 2) base = "/tmp";
  char dir[SANDBOX_PATH_CHARS];
  if (!Format(dir, sizeof dir, "%s/%s", base, "qvpdf-XXXXXX") || mkdtemp(dir) == nullptr) return STATUS_FILE_CREATE;
  memcpy(sandbox->Dir, dir, sizeof dir);
  if (!Format(sandbox->Input, sizeof sandbox->Input, "%s/%s", dir, "input.ps") ||
      !Format(sandbox->Output, sizeof sandbox->Output, "%s/%s", dir, "page.ppm")) {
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

int32_t SandboxTimeLimit() { return g_seconds.load(); }

void SandboxSetTimeLimit(int32_t seconds) {
  g_seconds.store(seconds >= 1 && seconds <= kMaxSeconds ? seconds : kDefaultSeconds);
}

RunEnd SandboxDescribe(const char* ghostscript, const Sandbox* sandbox, const char* prolog, const char* epilogue,
                       bool measureMarks, RunOutput* output) {
  // No EPS handling: the bounding-box device measures the marks on its own
  // page, whatever the program's comments say.
  const char* argv[] = {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOEPS",
                        measureMarks ? "-sDEVICE=bbox" : "-sDEVICE=nullpage",
                        "-c", prolog, "-f", sandbox->Input, "-c", epilogue, nullptr};
  return RunGhostscript(ghostscript, sandbox, argv, output);
}

RunEnd SandboxRender(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page, RunOutput* output) {
  char size[64], resolution[96], origin[160], outputFile[2 * SANDBOX_PATH_CHARS + 16];
  snprintf(size, sizeof size, "-g%dx%d", page->Width, page->Height);
  snprintf(resolution, sizeof resolution, "-r%.6fx%.6f", page->XResolution, page->YResolution);
  // The page device's Install moves the origin: it runs again whenever the
  // program sets the page device itself, which resets the matrix.
  snprintf(origin, sizeof origin, "<< /Install { %.6f %.6f translate } bind >> setpagedevice", -page->Left,
           -page->Bottom);
  if (!OutputFileArgument(outputFile, sizeof outputFile, sandbox->Output)) return RUN_NOT_STARTED;
  // The page's size and origin are ours and fixed; the showpage after the
  // program gives a page also to a program that never shows one, and only
  // the first page is written. Text and graphics are anti-aliased; images
  // keep their samples.
  const char* argv[] = {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOEPS", "-dFIXEDMEDIA",
                        "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dNOINTERPOLATE", "-dLastPage=1",
                        "-sDEVICE=ppmraw", size, resolution, outputFile, "-c", origin, "-f", sandbox->Input,
                        "-c", "showpage", nullptr};
  return RunGhostscript(ghostscript, sandbox, argv, output);
}
