// Ghostscript runs as a separate process, never in ours: a PostScript
// program is a program, and a hostile one must be able to cost us no more
// than the limits below and a failed load.
#include "sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qvhost.h"

#ifndef QV_PDF_WALL_SECONDS
#define QV_PDF_WALL_SECONDS 60
#endif

namespace {

const int kWallSeconds = QV_PDF_WALL_SECONDS;
const rlim_t kCpuSeconds = QV_PDF_WALL_SECONDS;
const rlim_t kAddressSpace = rlim_t(1) << 30;  // ample for a banded page, far from the machine's
const rlim_t kFileSize = rlim_t(1) << 30;      // the one page of at most 64 M pixels fits
const rlim_t kOpenFiles = 64;
const int kPollMilliseconds = 10;
const int kMaxEntries = 4096;  // what a private directory may hold before it is given up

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

void Limit(int resource, rlim_t value) {
  struct rlimit r = {value, value};
  setrlimit(resource, &r);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* program, char* const* argv, char* const* envp, int highestFd) {
  setpgid(0, 0);
  Limit(RLIMIT_AS, kAddressSpace);
  Limit(RLIMIT_CPU, kCpuSeconds);
  Limit(RLIMIT_FSIZE, kFileSize);
  Limit(RLIMIT_NOFILE, kOpenFiles);
  Limit(RLIMIT_CORE, 0);
  int null = open("/dev/null", O_RDWR);
  if (null < 0) _exit(127);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  for (int fd = 3; fd <= highestFd; ++fd) close(fd);
  execve(program, argv, envp);
  _exit(127);
}

// Waits for the child until the wall-clock limit, then kills it. Its exit
// status, or -1 when it was killed or ended by a signal.
int WaitOrKill(pid_t pid) {
  double deadline = Now() + kWallSeconds;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (Now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    struct timespec pause = {0, kPollMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

void SandboxClose(Sandbox* sandbox) {
  if (sandbox->Dir[0] == 0) return;
  // Ghostscript may have left temporary files of its own beside ours.
  if (DIR* d = opendir(sandbox->Dir)) {
    int entries = 0;
    while (dirent* e = readdir(d)) {
      if (++entries > kMaxEntries) break;
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      char path[2 * SANDBOX_PATH_CHARS];
      if (Format(path, sizeof path, "%s/%s", sandbox->Dir, e->d_name)) unlink(path);
    }
    closedir(d);
  }
  rmdir(sandbox->Dir);
  sandbox->Dir[0] = 0;
}

int32_t SandboxRender(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page) {
  // The box fills the page exactly: a resolution per axis of Width pixels
  // over WidthPoints, which at the nominal 96 pixels per inch differs only by
  // the rounding of the described size.
  double xResolution = page->Width * 72.0 / page->WidthPoints;
  double yResolution = page->Height * 72.0 / page->HeightPoints;
  char resolution[96], width[64], height[64], output[SANDBOX_PATH_CHARS + 16], origin[128];
  char tmpdir[SANDBOX_PATH_CHARS + 16];
  snprintf(resolution, sizeof resolution, "-r%.6fx%.6f", xResolution, yResolution);
  snprintf(width, sizeof width, "-dDEVICEWIDTHPOINTS=%.6f", page->WidthPoints);
  snprintf(height, sizeof height, "-dDEVICEHEIGHTPOINTS=%.6f", page->HeightPoints);
  snprintf(origin, sizeof origin, "%.6f %.6f translate", -page->Left, -page->Bottom);
  if (!Format(output, sizeof output, "%s%s", "-sOutputFile=", sandbox->Output) ||
      !Format(tmpdir, sizeof tmpdir, "%s%s", "TMPDIR=", sandbox->Dir))
    return STATUS_FAILURE;
  // No special EPS handling: the page size and origin come from the box we
  // described, and the showpage after the program gives a page also to a
  // program that never shows one; only the first page is written.
  const char* argv[] = {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dNOEPS", "-dFIXEDMEDIA",
                        "-dLastPage=1", "-sDEVICE=ppmraw", resolution, width, height, output,
                        "-c", origin, "-f", sandbox->Input, "-c", "showpage", nullptr};
  const char* envp[] = {"PATH=/usr/bin:/bin", tmpdir, nullptr};
  struct rlimit files;
  int highestFd = 1023;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536)
    highestFd = int(files.rlim_cur) - 1;
  pid_t pid = fork();
  if (pid < 0) return STATUS_FAILURE;
  if (pid == 0) StartChild(ghostscript, const_cast<char* const*>(argv), const_cast<char* const*>(envp), highestFd);
  setpgid(pid, pid);
  int status = WaitOrKill(pid);
  if (status == 0) return STATUS_SUCCESS;
  return status > 0 && status != 127 ? STATUS_FILE_FORMAT : STATUS_FAILURE;
}
