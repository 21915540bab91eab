// Children are started with vfork and exec, supervised by their deadline
// and their disk budget, and killed with everything they started: a child
// may be running a hostile program, and it must be able to cost us no more
// than its limits.
#include "process.h"

#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <mutex>

#include "run_limits.h"

namespace {

const int kWatchMilliseconds = 100;  // how often the disk budget is looked at

// The children running now, for AbortChildren to stop from a signal handler.
std::atomic<pid_t> g_running[16];
std::atomic<uint32_t> g_aborts{0};  // how many times AbortChildren has run

void Limit(int resource, rlim_t value, rlim_t slack = 0) {
  struct rlimit r = {value, value + slack};
  setrlimit(resource, &r);
}

// In the child between vfork and exec, on the host's memory: only system
// calls, and nothing written but this function's own stack. Every
// descriptor but its standard ones is closed, and no signal of the host's
// is blocked or ignored.
[[noreturn]] void StartChild(const ChildSetup& c, int highestFd, pid_t parent) {
  // A session of its own: a group that everything it starts stays in, to be
  // killed whole, and no controlling terminal to read or write.
  setsid();
#ifdef __linux__
  // It dies with the host, even one killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
#else
  (void)parent;
#endif
  Limit(RLIMIT_AS, kRunAddressSpace);
  // A second past the soft limit, so that SIGXCPU (which ends the program
  // by default) arrives before the hard limit's SIGKILL and tells them apart.
  Limit(RLIMIT_CPU, rlim_t(c.Seconds), 1);
  Limit(RLIMIT_FSIZE, c.FileBytes != 0 && c.FileBytes < kRunFileSize ? rlim_t(c.FileBytes) : kRunFileSize);
  Limit(RLIMIT_CORE, 0);
  struct sigaction standard;
  memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0 || dup2(c.Out, 1) < 0 || dup2(c.Err, 2) < 0) _exit(127);
  if (c.Control == 3 ? fcntl(3, F_SETFD, 0) < 0 : c.Control >= 0 && dup2(c.Control, 3) < 0) _exit(127);
  if (c.Directory != nullptr && chdir(c.Directory) != 0) _exit(127);
  unsigned kept = c.Control >= 0 ? 4 : 3;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, kept, ~0u, 0u) != 0)
#endif
    for (int fd = int(kept); fd <= highestFd; ++fd) close(fd);
  Limit(RLIMIT_NOFILE, kRunOpenFiles);
  execve(c.Program, c.Argv, c.Envp);
  _exit(127);
}

// Kills the child's process group and reaps the child. A process the group
// was making at that moment (bubblewrap forks the namespace's init as it
// starts) would outlive one kill, parentless, so the group is killed until
// it is empty. Safe in a signal handler. The wait status, or -1.
int KillGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  struct timespec pause = {0, 1000000L};
  for (int tries = 0; tries < 1000 && kill(-pid, SIGKILL) == 0; ++tries) nanosleep(&pause, nullptr);
  return status;
}

// A host that ignores SIGCHLD would have our children reaped unseen, so
// while any of them lives (a probe and a run may overlap, and so may two
// hosts' threads) it is at its default: the first start saves the host's
// disposition and the last finish puts it back.
std::mutex g_childSignalLock;
int g_liveChildren = 0;
bool g_restoreChildSignal = false;
struct sigaction g_hostChildSignal;

void HoldChildSignal() {
  std::lock_guard<std::mutex> hold(g_childSignalLock);
  if (g_liveChildren++ > 0) return;
  g_restoreChildSignal = sigaction(SIGCHLD, nullptr, &g_hostChildSignal) == 0 &&
                         (((g_hostChildSignal.sa_flags & SA_SIGINFO) == 0 && g_hostChildSignal.sa_handler == SIG_IGN) ||
                          (g_hostChildSignal.sa_flags & SA_NOCLDWAIT) != 0);
  if (g_restoreChildSignal) {
    struct sigaction standard;
    memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &standard, nullptr);
  }
}

void ReleaseChildSignal() {
  std::lock_guard<std::mutex> hold(g_childSignalLock);
  if (--g_liveChildren == 0 && g_restoreChildSignal) sigaction(SIGCHLD, &g_hostChildSignal, nullptr);
}

// The highest descriptor the child closes where close_range is missing.
int HighestDescriptor() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536)
    return int(files.rlim_cur) - 1;
  return 1023;
}

}  // namespace

double MonotonicSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool IsExecutable(const char* path) {
  struct stat s;
  return stat(path, &s) == 0 && S_ISREG(s.st_mode) && access(path, X_OK) == 0;
}

bool StartProcess(const ChildSetup& setup, Child* child) {
  const int highestFd = HighestDescriptor();
  HoldChildSignal();
  pid_t parent = getpid();
  // Until the child has put every signal back to its default, a signal for
  // the host must not run the host's handler in the child (and, say, remove
  // the host's files there): signals wait across the vfork. vfork, not fork:
  // a large host does not copy its address space's tables for a child that
  // only sets itself up and execs, and it is suspended until then.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &previous);
  child->Pid = vfork();
  if (child->Pid == 0) StartChild(setup, highestFd, parent);
  if (child->Pid > 0) {
    // Known to AbortChildren before a host's stop signal may run: the
    // handler then stops it too. (vfork returns once it has made its
    // session, whose group has its number.)
    for (std::atomic<pid_t>& slot : g_running) {
      pid_t empty = 0;
      if (slot.compare_exchange_strong(empty, child->Pid)) break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (child->Pid < 0) {
    ReleaseChildSignal();
    return false;
  }
  return true;
}

int FinishProcess(Child* child, double deadline, bool* timedOut) {
  int status = 0;
  *timedOut = true;
  while (MonotonicSeconds() < deadline) {
    pid_t done = waitpid(child->Pid, &status, WNOHANG);
    if (done == child->Pid) {
      *timedOut = false;
      break;
    }
    if (done < 0 && errno != EINTR) {
      *timedOut = false;
      status = -1;
      break;
    }
    struct timespec pause = {0, 1000000L};
    nanosleep(&pause, nullptr);
  }
  if (*timedOut) status = KillGroup(child->Pid);
  for (std::atomic<pid_t>& slot : g_running) {
    pid_t mine = child->Pid;
    if (slot.compare_exchange_strong(mine, 0)) break;
  }
  ReleaseChildSignal();
  return status;
}

namespace {

const double kWatchSeconds = kWatchMilliseconds / 1000.0;

// The pipes a run is read from, -1 once closed, and where their bytes go.
struct Pipes {
  int Messages;
  int Page;
  RunOutput* Output;
  const PageSink* Sink;
  uint64_t PageLimit;
  uint64_t Paged;  // page bytes handed to the sink so far
};

// The watched directory's disk budget, looked at every kWatchMilliseconds;
// nothing is watched when Directory is null.
struct DiskWatch {
  const char* Directory;
  uint64_t Budget;
  double Next;  // when it is next looked at
};

bool OverBudget(const DiskWatch& watch) {
  return watch.Directory != nullptr && DirectoryBytes(watch.Directory) > watch.Budget;
}

// Whether the directory is over its budget, when it is time to look.
bool LookedOverBudget(DiskWatch* watch, double now) {
  if (watch->Directory == nullptr || now < watch->Next) return false;
  if (OverBudget(*watch)) return true;
  watch->Next = now + kWatchSeconds;
  return false;
}

// The pipes still open, into fds; how many.
nfds_t OpenPipes(const Pipes& pipes, struct pollfd* fds) {
  nfds_t count = 0;
  if (pipes.Messages >= 0) fds[count++] = {pipes.Messages, POLLIN, 0};
  if (pipes.Page >= 0) fds[count++] = {pipes.Page, POLLIN, 0};
  return count;
}

// The page's bytes up to its limit go to the sink, the rest is dropped;
// false when the sink wants no more.
bool TakePage(Pipes* pipes, const char* bytes, ssize_t n) {
  uint64_t keep = pipes->Paged < pipes->PageLimit ? pipes->PageLimit - pipes->Paged : 0;
  if (uint64_t(n) < keep) keep = uint64_t(n);
  if (keep > 0 && !pipes->Sink->Take(pipes->Sink->Context, reinterpret_cast<const uint8_t*>(bytes), uint32_t(keep)))
    return false;
  pipes->Paged += keep;
  return true;
}

// Every line, to whoever watches them.
void WatchLines(RunLines* lines, const char* bytes, ssize_t n) {
  for (ssize_t i = 0; i < n; ++i) {
    if (bytes[i] == '\n') {
      uint32_t length = lines->Length < RUN_LINE_CHARS ? lines->Length : uint32_t(RUN_LINE_CHARS);
      lines->Take(lines->Context, lines->Pending, length);
      lines->Length = 0;
    } else {
      if (lines->Length < RUN_LINE_CHARS) lines->Pending[lines->Length] = bytes[i];
      if (lines->Length < UINT32_MAX) ++lines->Length;
    }
  }
}

// The messages are kept while the output has room, the rest is dropped.
void KeepMessages(RunOutput* output, const char* bytes, ssize_t n) {
  if (output != nullptr && output->Lines != nullptr) WatchLines(output->Lines, bytes, n);
  if (output == nullptr || output->Length >= output->Capacity) return;
  uint32_t keep = output->Capacity - output->Length;
  if (uint32_t(n) < keep) keep = uint32_t(n);
  memcpy(output->Text + output->Length, bytes, keep);
  output->Length += keep;
}

// One read of a pipe poll found ready; a pipe that ends is closed to the
// pump. False when the sink wants no more.
bool ReadPipe(Pipes* pipes, int fd, char* buffer, size_t size) {
  bool isPage = fd == pipes->Page;
  ssize_t n = read(fd, buffer, size);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    (isPage ? pipes->Page : pipes->Messages) = -1;
    return true;
  }
  if (isPage) return TakePage(pipes, buffer, n);
  KeepMessages(pipes->Output, buffer, n);
  return true;
}

}  // namespace

PumpEnd Pump(int messages, RunOutput* output, int page, const PageSink* sink, uint64_t pageLimit, const char* watched,
             uint64_t budget, double deadline) {
  char buffer[65536];
  Pipes pipes = {messages, page, output, sink, pageLimit, 0};
  DiskWatch watch = {watched, budget, MonotonicSeconds() + kWatchSeconds};
  while (pipes.Messages >= 0 || pipes.Page >= 0) {
    double now = MonotonicSeconds();
    if (now >= deadline) return PUMP_DEADLINE;
    if (LookedOverBudget(&watch, now)) return PUMP_OVER_BUDGET;
    struct pollfd fds[2];
    nfds_t count = OpenPipes(pipes, fds);
    // poll wakes in time for the next look at a watched directory.
    double wait = deadline - now;
    if (watched != nullptr && wait > kWatchSeconds) wait = kWatchSeconds;
    int ready = poll(fds, count, int(wait * 1000) + 1);
    if (ready < 0 && errno != EINTR) return PUMP_DEADLINE;
    for (nfds_t i = 0; ready > 0 && i < count; ++i)
      if (fds[i].revents != 0 && !ReadPipe(&pipes, fds[i].fd, buffer, sizeof buffer)) return PUMP_STOPPED;
  }
  // A program quick enough to fill its disk and end between two looks is
  // over its budget all the same: what it wrote is still there.
  if (OverBudget(watch)) return PUMP_OVER_BUDGET;
  return PUMP_CLOSED;
}

void AbortChildren() {
  g_aborts.fetch_add(1);
  for (std::atomic<pid_t>& slot : g_running) {
    pid_t pid = slot.exchange(0);
    if (pid > 0) KillGroup(pid);
  }
}

uint32_t ChildAborts() { return g_aborts.load(); }
