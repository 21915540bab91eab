// Ghostscript runs as a separate process, never in ours: a PostScript
// program is a program, and a hostile one must be able to cost us no more
// than the limits below and a failed load.
#include "sandbox.h"

#include <fcntl.h>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ghostscript_command.h"
#include "isolation.h"
#include "qvhost.h"
#include "temp_dirs.h"
#include "warm_pool.h"

#ifndef QV_PDF_WALL_SECONDS
#define QV_PDF_WALL_SECONDS 15
#endif
#ifndef QV_GHOSTSCRIPT
#define QV_GHOSTSCRIPT "/usr/bin/gs"
#endif

namespace {

const int32_t kDefaultSeconds = QV_PDF_WALL_SECONDS;
const int32_t kMaxSeconds = 3600;
const uint64_t kDiskMargin = uint64_t(64) << 20;  // Ghostscript's own temporary files, beyond the page
const int kPagePipeBytes = 1 << 20;
const uint64_t kPngExtraBytes = 1 << 20;  // a PNG's chunks besides its pixels (Ghostscript's colour profile)

std::atomic<int32_t> g_seconds{kDefaultSeconds};
std::atomic<int32_t> g_isolation{SANDBOX_ISOLATE_WHERE_POSSIBLE};
std::mutex g_interpreterLock;
char g_interpreter[SANDBOX_PATH_CHARS] = QV_GHOSTSCRIPT;

// Whether `text` fitted: snprintf's result is checked everywhere a path is built.
bool Format(char* out, size_t size, const char* format, const char* a, const char* b) {
  int n = snprintf(out, size, format, a, b);
  return n >= 0 && size_t(n) < size;
}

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
  // Bubblewrap's arguments (at most 64 of its own and a few more) and
  // every one of the command's have room.
  const char* argv[96 + GHOSTSCRIPT_MAX_ARGS];
  int n = 0;
  if (isolated) n = IsolatedRunArgs(iso, size, sandbox->Input, argv);
  argv[n++] = ghostscript;
  for (int i = 0; gsArgs[i] != nullptr && n < int(sizeof argv / sizeof argv[0]) - 2; ++i)
    argv[n++] = gsArgs[i] == GHOSTSCRIPT_INPUT ? (isolated ? ISOLATED_INPUT : sandbox->Input) : gsArgs[i];
  argv[n] = nullptr;
  const char* envp[] = {"PATH=/usr/bin:/bin", tmpdir, nullptr};

  int messages[2] = {-1, -1}, pages[2] = {-1, -1};
  bool ready = pipe2(messages, O_CLOEXEC) == 0 && (!page || pipe2(pages, O_CLOEXEC) == 0);
#ifdef F_SETPIPE_SZ
  // A page is megabytes: a larger pipe lets Ghostscript write it with fewer
  // waits for us (the system may give less, which only costs time).
  if (ready && page) fcntl(pages[1], F_SETPIPE_SZ, kPagePipeBytes);
#endif
  // No file it writes is larger than its whole disk budget: the kernel
  // stops one at once, between two looks at the directory too.
  // clang-format off
  ChildSetup setup = {argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp),
                      isolated ? nullptr : sandbox->Dir, page ? pages[1] : messages[1], messages[1],
                      SandboxTimeLimit(), budget};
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

// How a run that ended by itself ended, from its wait status (-1: not
// learnt).
RunEnd EndOfExit(int status, bool isolated) {
  if (status == -1) return RUN_KILLED;
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGXCPU ? RUN_TIMED_OUT : RUN_KILLED;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  // Bubblewrap passes on a signal that ended its program as 128 and the
  // signal's number.
  if (isolated && code > 128) return code - 128 == SIGXCPU ? RUN_TIMED_OUT : RUN_KILLED;
  return code == 0 ? RUN_DONE : code == 127 ? RUN_NOT_STARTED : RUN_ERROR;
}

// A run started on its own.
RunEnd RunAlone(const char* ghostscript, const Sandbox* sandbox, const char* const* gsArgs, uint64_t pageBytes,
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
  return EndOfExit(status, isolated);
}

// How a run forked from the warm interpreter ended.
RunEnd EndOfWarm(const WarmResult& warm) {
  if (warm.Pumped == PUMP_STOPPED) return RUN_STOPPED;
  if (warm.OverDisk) return RUN_OVER_BUDGET;
  if (warm.Pumped != PUMP_CLOSED) return RUN_TIMED_OUT;
  return EndOfExit(warm.Status, false);
}

// pageBytes: 0 for a run that sends no page, else at most how many bytes of
// page go to `sink`. Forked from the warm interpreter where it can be.
RunEnd RunGhostscript(const char* ghostscript, const Sandbox* sandbox, const GhostscriptCommand& command,
                      uint64_t pageBytes, const PageSink* sink, uint64_t budget, RunOutput* output) {
  WarmResult warm;
  if (g_isolation.load() != SANDBOX_ISOLATE_NEVER &&
      RunWarm(ghostscript, command, sandbox->Input, pageBytes, sink, budget, SandboxTimeLimit(), output, &warm))
    return EndOfWarm(warm);
  return RunAlone(ghostscript, sandbox, command.Args, pageBytes, sink, budget, output);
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

int32_t SandboxOpen(Sandbox* sandbox, char* why, size_t size) {
  memset(sandbox, 0, sizeof *sandbox);
  // A directory of a name too long for the arguments is not used.
  std::string base = TemporaryDirectory();
  if (base.size() > SANDBOX_PATH_CHARS / 2) base = "/tmp";
  char dir[SANDBOX_PATH_CHARS];
  if (!MakePrivateDirectory(base.c_str(), "qvpdf-", dir, sizeof dir)) {
    // The user mends TMPDIR, so the words name it and what the system said.
    int error = errno;
    const char* tmpdir = getenv("TMPDIR");
    bool named = tmpdir != nullptr && base == tmpdir;
    snprintf(why, size, "no private directory for Ghostscript can be made in %s%s%s: %s", named ? "TMPDIR (" : "",
             base.c_str(), named ? ")" : "", strerror(error));
    return STATUS_FILE_CREATE;
  }
  memcpy(sandbox->Dir, dir, sizeof dir);
  if (!Format(sandbox->Input, sizeof sandbox->Input, "%s/%s", dir, "input.ps")) {
    SandboxClose(sandbox);
    snprintf(why, size, "the private directory for Ghostscript has too long a name");
    return STATUS_FILE_CREATE;
  }
  return STATUS_SUCCESS;
}

// Ghostscript may have left files of its own beside ours, as many as it
// liked: every entry goes, pass after pass, until a pass finds none.
void SandboxClose(Sandbox* sandbox) {
  if (sandbox->Dir[0] == 0) return;
  RemoveTree(sandbox->Dir);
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

int32_t SandboxIsolationSetting() { return g_isolation.load(); }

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
  GhostscriptCommand command;
  DescribingCommand(&command, prolog, epilogue, measureMarks);
  return RunGhostscript(ghostscript, sandbox, command, 0, nullptr, inputBytes + kDiskMargin, output);
}

namespace {
// The most bytes a rendered page takes in the pipe: its header and its
// pixels; a PNG adds a byte a row and at most a little for its blocks.
uint64_t RenderedBytes(const PageGeometry* page, const PageRequest* request) {
  uint64_t pixels = uint64_t(page->Width) * uint64_t(page->Height);
  if (request->Pixels == PAGE_PIXELS_OPAQUE) return pixels * 3 + SANDBOX_PPM_HEADER_BYTES;
  uint64_t raw = pixels * 4 + uint64_t(page->Height);
  return request->Pixels == PAGE_PIXELS_CMYK ? raw + SANDBOX_PPM_HEADER_BYTES : raw + raw / 64 + kPngExtraBytes;
}
}  // namespace

uint64_t SandboxPageBytes(const PageGeometry* page, const PageRequest* request) { return RenderedBytes(page, request); }

RunEnd SandboxDescribeAndRender(const char* ghostscript, const Sandbox* sandbox, const char* prolog,
                                const char* epilogue, const PageGeometry* page, const PageRequest* request,
                                uint64_t inputBytes, RunOutput* output, const PageSink* sink) {
  GhostscriptCommand command;
  DrawingDescribingCommand(&command, prolog, epilogue, page, request);
  uint64_t pageBytes = RenderedBytes(page, request);
  return RunGhostscript(ghostscript, sandbox, command, pageBytes, sink, inputBytes + 3 * pageBytes + kDiskMargin,
                        output);
}

RunEnd SandboxRender(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page,
                     const PageRequest* request, uint64_t inputBytes, RunOutput* output, const PageSink* sink) {
  GhostscriptCommand command;
  RenderingCommand(&command, page, request);
  // A page is its header and its pixels: what comes beyond is dropped.
  uint64_t pageBytes = RenderedBytes(page, request);
  return RunGhostscript(ghostscript, sandbox, command, pageBytes, sink, inputBytes + 3 * pageBytes + kDiskMargin,
                        output);
}

RunEnd SandboxWritePdf(const char* ghostscript, const Sandbox* sandbox, const PageGeometry* page, int32_t pageNumber,
                       const PdfRequest& pdf, uint64_t inputBytes, uint64_t pdfBytes, RunOutput* output,
                       const PageSink* sink) {
  GhostscriptCommand command;
  PdfCommand(&command, page, pageNumber, pdf);
  // pdfwrite keeps the page's content in temporary files until it writes
  // the PDF: as much again as the PDF may take.
  return RunGhostscript(ghostscript, sandbox, command, pdfBytes + 1, sink, inputBytes + pdfBytes + kDiskMargin, output);
}

void SandboxPrepare(const PageRequest& request, bool loads) {
  char ghostscript[SANDBOX_PATH_CHARS];
  if (g_isolation.load() == SANDBOX_ISOLATE_NEVER || !FindGhostscript(ghostscript, sizeof ghostscript)) return;
  // A page of the usual kind: its class is what the run will share.
  PageGeometry page;
  memset(&page, 0, sizeof page);
  page.Width = page.Height = 1;
  page.XResolution = page.YResolution = 96;
  GhostscriptCommand commands[3];
  DescribingCommand(&commands[0], PAGE_DESCRIBING_PROLOG, PAGE_DESCRIBING_EPILOGUE, false);
  RenderingCommand(&commands[1], &page, &request);
  DrawingDescribingCommand(&commands[2], PAGE_DESCRIBING_PROLOG, PAGE_DRAWING_EPILOGUE, &page, &request);
  PrepareWarm(ghostscript, commands, loads ? 3 : 1);
}

bool SandboxDescribeWarm(const char** words) {
  char ghostscript[SANDBOX_PATH_CHARS];
  FindGhostscript(ghostscript, sizeof ghostscript);
  if (g_isolation.load() == SANDBOX_ISOLATE_NEVER) {
    *words = "each run starts Ghostscript: isolation is turned off";
    return false;
  }
  return WarmDescribe(ghostscript, words);
}

namespace {
// The first line the interpreter printed, printable bytes only.
void TakeVersion(const char* text, uint32_t length, char* out, size_t size) {
  size_t n = 0;
  for (uint32_t i = 0; i < length && text[i] != '\n' && n + 1 < size; ++i)
    if (text[i] >= 0x20 && text[i] < 0x7F) out[n++] = text[i];
  out[n] = 0;
}

void AskVersion(char* out, size_t size) {
  out[0] = 0;
  char ghostscript[SANDBOX_PATH_CHARS];
  int pipeFds[2];
  if (!FindGhostscript(ghostscript, sizeof ghostscript) || pipe2(pipeFds, O_CLOEXEC) != 0) return;
  const char* argv[] = {ghostscript, "--version", nullptr};
  const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
  // clang-format off
  ChildSetup setup = {ghostscript, const_cast<char* const*>(argv), const_cast<char* const*>(envp), "/",
                      pipeFds[1], pipeFds[1], 5, 0};
  // clang-format on
  Child child;
  bool started = StartProcess(setup, &child);
  close(pipeFds[1]);
  char said[128];
  RunOutput output = {said, sizeof said, 0, nullptr};
  double deadline = MonotonicSeconds() + 5;
  if (started) Pump(pipeFds[0], &output, -1, nullptr, 0, nullptr, 0, deadline);
  close(pipeFds[0]);
  bool timedOut = false;
  if (started && FinishProcess(&child, deadline, &timedOut) == 0 && !timedOut)
    TakeVersion(said, output.Length, out, size);
}

std::mutex g_versionLock;
char g_version[64];
bool g_versionAsked = false;
}  // namespace

const char* SandboxInterpreterVersion() {
  std::lock_guard<std::mutex> hold(g_versionLock);
  if (!g_versionAsked) {
    AskVersion(g_version, sizeof g_version);
    g_versionAsked = true;
  }
  return g_version;
}
