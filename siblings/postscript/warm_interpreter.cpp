// qvgs-warm: Ghostscript started once for each class of runs, its runs
// forked from it. Started by the PostScript sibling inside the sandbox
// (warm_protocol.h). It reads no program; each child does, confined to a
// directory of its own and unable to reach any other process.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "iapi.h"
#include "ierrors.h"
#include "run_limits.h"
#include "temp_dirs.h"
#include "warm_confinement.h"
#include "warm_message.h"
#include "warm_protocol.h"

namespace {

const int kControl = 3;
const char kShared[] = "/tmp";
const int kWatchMilliseconds = 100;  // how often a running child's directory is measured
const size_t kMostRuns = 64;

pid_t g_self = 0;

// -- A child: one run

// The program, copied from the descriptor into the child's directory.
bool CopyProgram(int from, const char* to) {
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return false;
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  return close(out) == 0 && ok;
}

void Limit(int resource, rlim_t value, rlim_t slack = 0) {
  struct rlimit r = {value, value + slack};
  setrlimit(resource, &r);
}

// As gs runs its -c and -f arguments: the first error (or quit) ends the
// run, and what follows is not run. The exit status gs gives: 0 when it
// ended well or by quit, else 1. The interpreter is not taken down (that
// is the process's end): its devices write each page as it is shown, so
// all that is left is what its streams hold, flushed.
int RunPieces(void* gs, const WarmPieces& pieces, const char* program) {
  int exitCode = 0, code = 0;
  auto run = [&](const char* text) {
    if (code == 0 && text[0] != 0) code = gsapi_run_string(gs, text, 0, &exitCode);
  };
  run(pieces.Setup);
  for (uint32_t i = 0; i < pieces.BeforeCount; ++i) run(pieces.Before[i]);
  if (code == 0) code = gsapi_run_file(gs, program, 0, &exitCode);
  for (uint32_t i = 0; i < pieces.AfterCount; ++i) run(pieces.After[i]);
  gsapi_run_string(gs, "flush", 0, &exitCode);
  return code == 0 || code == gs_error_Quit ? 0 : 1;
}

[[noreturn]] void BeChild(void* gs, const WarmRun& run, const WarmPieces& pieces, const int* fds,
                          const char* directory) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_self) _exit(127);
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  char program[256];
  snprintf(program, sizeof program, "%s/input.ps", directory);
  if (!CopyProgram(fds[1], program)) _exit(127);
  int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0 || dup2(fds[2], 1) < 0 || dup2(fds[3], 2) < 0) _exit(127);
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (chdir(directory) != 0 || setenv("TMPDIR", directory, 1) != 0) _exit(127);
  Limit(RLIMIT_AS, kRunAddressSpace);
  // A second past the soft limit: SIGXCPU comes first and says why.
  Limit(RLIMIT_CPU, rlim_t(run.Seconds), 1);
  Limit(RLIMIT_FSIZE, run.FileBytes != 0 && run.FileBytes < kRunFileSize ? rlim_t(run.FileBytes) : kRunFileSize);
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_NOFILE, kRunOpenFiles);
  if (Confine(directory, kShared) != (WARM_OWN_DIRECTORY | WARM_NO_SIGNALS)) _exit(127);
  int status = RunPieces(gs, pieces, program);
  fflush(nullptr);
  _exit(status);
}

// -- Messages

// One message: its record, its text and its descriptors (-1 where it
// carried fewer). Receive's answer: 1 a message, 0 none yet, -1 the socket
// is closed.
struct Message {
  WarmRun Run;
  const char* Text;
  size_t Length;  // of the whole message
  int Fds[WARM_DESCRIPTORS];
};

char g_buffer[sizeof(WarmRun) + WARM_MOST_TEXT];

void TakeDescriptors(struct msghdr* message, int* fds) {
  for (uint32_t i = 0; i < WARM_DESCRIPTORS; ++i) fds[i] = -1;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    int* given = reinterpret_cast<int*>(CMSG_DATA(c));
    for (size_t i = 0; i < count; ++i) {
      if (i < WARM_DESCRIPTORS && fds[i] < 0)
        fds[i] = given[i];
      else
        close(given[i]);
    }
  }
}

void CloseAll(const int* fds) {
  for (uint32_t i = 0; i < WARM_DESCRIPTORS; ++i)
    if (fds[i] >= 0) close(fds[i]);
}

int Receive(int socket, Message* m) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * WARM_DESCRIPTORS)];
  struct iovec io = {g_buffer, sizeof g_buffer};
  struct msghdr message = {};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
  if (n == 0) return -1;
  TakeDescriptors(&message, m->Fds);
  m->Length = size_t(n);
  m->Text = g_buffer + sizeof m->Run;
  memset(&m->Run, 0, sizeof m->Run);
  bool whole = size_t(n) >= sizeof m->Run && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  if (whole) memcpy(&m->Run, g_buffer, sizeof m->Run);
  if (!whole || m->Run.Magic != WARM_MAGIC || m->Run.TextBytes != size_t(n) - sizeof m->Run) m->Run.Magic = 0;
  return 1;
}

void Forward(int socket, const Message& m) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * WARM_DESCRIPTORS)] = {};
  int fds[WARM_DESCRIPTORS];
  uint32_t count = 0;
  for (int fd : m.Fds)
    if (fd >= 0) fds[count++] = fd;
  struct iovec io = {g_buffer, m.Length};
  struct msghdr message = {};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (count > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  (void)!sendmsg(socket, &message, MSG_NOSIGNAL);
}

void Say(int reply, uint32_t kind, uint32_t ending, int32_t status) {
  WarmReply r = {kind, ending, status};
  (void)!send(reply, &r, sizeof r, MSG_NOSIGNAL);
}

// A message that cannot be run is answered on its reply socket, if it
// has one.
void Refuse(const Message& m, uint32_t ending, int32_t status) {
  if (m.Run.Kind == WARM_RUN && m.Fds[0] >= 0) Say(m.Fds[0], WARM_ENDED, ending, status);
  CloseAll(m.Fds);
}

// -- A class's server: its interpreter, started once, and its runs

struct Run {
  pid_t Pid = -1;
  int Reply = -1;
  uint64_t DiskBytes = 0;
  bool OverDisk = false;
  bool Killed = false;  // and to be waited for
  char Directory[64];
};

void* g_gs = nullptr;
int g_started = -1;  // gsapi_init_with_args's code
std::vector<Run> g_runs;
uint64_t g_made = 0;

void EndRun(size_t index, uint32_t ending, int32_t status) {
  Run& run = g_runs[index];
  Say(run.Reply, WARM_ENDED, ending, status);
  close(run.Reply);
  RemoveTree(run.Directory);
  g_runs.erase(g_runs.begin() + long(index));
}

void StartRun(const Message& m) {
  WarmPieces pieces;
  bool runnable = m.Run.Magic == WARM_MAGIC && m.Run.Kind == WARM_RUN && SplitWarmPieces(m.Run, m.Text, &pieces);
  for (int fd : m.Fds) runnable = runnable && fd >= 0;
  if (!runnable || g_started != 0 || g_runs.size() >= kMostRuns) {
    Refuse(m, runnable && g_started != 0 ? WARM_NO_CLASS : WARM_NOT_MADE, g_started);
    return;
  }
  Run r;
  r.Reply = m.Fds[0];
  r.DiskBytes = m.Run.DiskBytes;
  snprintf(r.Directory, sizeof r.Directory, "%s/run%d-%llu", kShared, int(g_self), (unsigned long long)++g_made);
  r.Pid = mkdir(r.Directory, 0700) == 0 ? fork() : -1;
  if (r.Pid == 0) BeChild(g_gs, m.Run, pieces, m.Fds, r.Directory);
  for (uint32_t i = 1; i < WARM_DESCRIPTORS; ++i) close(m.Fds[i]);
  if (r.Pid < 0) {
    Say(r.Reply, WARM_ENDED, WARM_NOT_MADE, 0);
    close(r.Reply);
    rmdir(r.Directory);
    return;
  }
  Say(r.Reply, WARM_STARTED, 0, 0);
  g_runs.push_back(r);
}

void Reap() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
    for (size_t i = 0; i < g_runs.size(); ++i)
      if (g_runs[i].Pid == pid) {
        EndRun(i, g_runs[i].OverDisk ? WARM_OVER_DISK : WARM_EXITED, status);
        break;
      }
}

void Kill(Run* run) {
  kill(-run->Pid, SIGKILL);
  kill(run->Pid, SIGKILL);
  run->Killed = true;
}

void WatchDisks() {
  for (Run& run : g_runs)
    if (!run.OverDisk && DirectoryBytes(run.Directory) > run.DiskBytes) {
      run.OverDisk = true;
      Kill(&run);
    }
}

// SIGCHLD, blocked and read from a descriptor.
int ChildSignals() {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, nullptr);
  return signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC);
}

void DrainSignals(int signals) {
  struct signalfd_siginfo info;
  while (read(signals, &info, sizeof info) == sizeof info) {
  }
}

// A reply socket that is closed or spoken on stops its run. `fds` from 2
// are the runs' reply sockets.
void StopAbandoned(const std::vector<struct pollfd>& fds) {
  for (size_t i = 2; i < fds.size(); ++i)
    if (fds[i].revents != 0)
      for (Run& run : g_runs)
        if (run.Reply == fds[i].fd) Kill(&run);
}

// Every run killed and waited for.
void StopAll() {
  for (Run& run : g_runs) Kill(&run);
  while (!g_runs.empty()) {
    int status = 0;
    if (waitpid(g_runs.back().Pid, &status, 0) < 0 && errno == EINTR) continue;
    EndRun(g_runs.size() - 1, WARM_EXITED, status);
  }
}

[[noreturn]] void ServeClass(int socket, const WarmPieces& pieces) {
  g_self = getpid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int signals = ChildSignals();
  if (signals >= 0 && gsapi_new_instance(&g_gs, nullptr) >= 0) {
    gsapi_set_arg_encoding(g_gs, GS_ARG_ENCODING_UTF8);
    g_started = gsapi_init_with_args(g_gs, int(pieces.ArgCount), const_cast<char**>(pieces.Args));
  }
  std::vector<struct pollfd> fds;
  for (;;) {
    fds.assign({{socket, POLLIN, 0}, {signals, POLLIN, 0}});
    for (const Run& run : g_runs)
      if (!run.Killed) fds.push_back({run.Reply, POLLIN, 0});
    if (poll(fds.data(), fds.size(), g_runs.empty() ? -1 : kWatchMilliseconds) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) DrainSignals(signals);
    Reap();
    StopAbandoned(fds);
    WatchDisks();
    Message m;
    int got = fds[0].revents != 0 ? Receive(socket, &m) : 0;
    if (got < 0) break;
    if (got > 0) StartRun(m);
  }
  StopAll();
  _exit(0);
}

// -- The first process: a server for each class, made when it is first
// asked for, each a fork of this process, which has started no
// interpreter (Ghostscript's state is not alike once another class's has
// started in the same process).

struct Class {
  std::string Key;  // its arguments, each ended by a NUL
  int Socket;
  pid_t Pid;
};
std::vector<Class> g_classes;
const size_t kMostClasses = 16;

std::string KeyOf(const WarmPieces& pieces) {
  std::string key;
  for (uint32_t i = 1; i < pieces.ArgCount; ++i) key.append(pieces.Args[i]).push_back('\0');
  return key;
}

// `held`: the descriptors of the message being routed, which the new
// server must not keep (a pipe it held open would never end).
Class* ClassFor(const WarmPieces& pieces, const int* held) {
  std::string key = KeyOf(pieces);
  for (Class& c : g_classes)
    if (c.Key == key) return &c;
  int pair[2];
  if (g_classes.size() >= kMostClasses || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return nullptr;
  pid_t pid = fork();
  if (pid == 0) {
    close(kControl);
    close(pair[0]);
    CloseAll(held);
    for (const Class& c : g_classes) close(c.Socket);
    ServeClass(pair[1], pieces);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return nullptr;
  }
  g_classes.push_back({key, pair[0], pid});
  return &g_classes.back();
}

void Route(const Message& m) {
  WarmPieces pieces;
  Class* c = m.Run.Magic == WARM_MAGIC && SplitWarmPieces(m.Run, m.Text, &pieces) ? ClassFor(pieces, m.Fds) : nullptr;
  if (c == nullptr) {
    Refuse(m, WARM_NOT_MADE, 0);
    return;
  }
  Forward(c->Socket, m);
  CloseAll(m.Fds);
}

// A class's server that ended (it should not) is forgotten; the next run
// of its class makes another.
void ForgetEnded(const std::vector<struct pollfd>& fds) {
  for (size_t i = 2; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    for (size_t k = 0; k < g_classes.size(); ++k)
      if (g_classes[k].Socket == fds[i].fd) {
        close(g_classes[k].Socket);
        kill(g_classes[k].Pid, SIGKILL);
        g_classes.erase(g_classes.begin() + long(k));
        break;
      }
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void ServeClasses(int signals) {
  std::vector<struct pollfd> fds;
  for (;;) {
    fds.assign({{kControl, POLLIN, 0}, {signals, POLLIN, 0}});
    for (const Class& c : g_classes) fds.push_back({c.Socket, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) DrainSignals(signals);
    ForgetEnded(fds);
    Message m;
    if (fds[0].revents != 0) {
      int got = Receive(kControl, &m);
      if (got < 0) break;
      if (got > 0) Route(m);
    }
  }
  // The sibling has gone: each class's server sees its socket closed and
  // stops its runs.
  for (const Class& c : g_classes) close(c.Socket);
  for (const Class& c : g_classes)
    while (waitpid(c.Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The messages already waiting, routed without waiting for more.
void RouteWaiting() {
  // Bounded by what the socket holds.
  for (;;) {
    struct pollfd p = {kControl, POLLIN, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return;
    Message m;
    if (Receive(kControl, &m) <= 0) return;
    Route(m);
  }
}

// Whether a child could be confined here: tried once in a child of our own.
uint32_t ConfinementHere() {
  char directory[64];
  snprintf(directory, sizeof directory, "%s/probe", kShared);
  if (mkdir(directory, 0700) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) _exit(int(Confine(directory, kShared)));
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  rmdir(directory);
  return pid > 0 && WIFEXITED(status) ? uint32_t(WEXITSTATUS(status)) : 0;
}

}  // namespace

int main() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_DUMPABLE, 0);
  int signals = ChildSignals();
  fcntl(kControl, F_SETFD, FD_CLOEXEC);
  WarmHello hello = {WARM_MAGIC, 0, {0}, {0}};
  Dl_info library;
  if (dladdr(reinterpret_cast<void*>(&gsapi_revision), &library) != 0 && library.dli_fname != nullptr) {
    const char* slash = strrchr(library.dli_fname, '/');
    snprintf(hello.Library, sizeof hello.Library, "%s", slash != nullptr ? slash + 1 : library.dli_fname);
  }
  gsapi_revision_t revision;
  if (gsapi_revision(&revision, sizeof revision) == 0)
    snprintf(hello.Revision, sizeof hello.Revision, "%ld.%02ld.%ld", revision.revision / 1000,
             revision.revision / 10 % 100, revision.revision % 10);
  // The classes asked for ahead start first, while the rest is done here.
  RouteWaiting();
  if (signals >= 0) hello.Confinement = ConfinementHere();
  (void)!send(kControl, &hello, sizeof hello, MSG_NOSIGNAL);
  if (signals < 0) return 1;
  ServeClasses(signals);
  return 0;
}
