// The warm interpreter is started once, the first time a run could use it,
// inside bubblewrap as a run would be, and lives until this process ends
// (or every process forked from it that holds its socket): it dies with
// its parent, and its runs with it.
#include "warm_pool.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "isolation.h"
#include "sandbox.h"
#include "warm_message.h"
#include "warm_protocol.h"

#ifndef QV_GHOSTSCRIPT
#define QV_GHOSTSCRIPT "/usr/bin/gs"
#endif

namespace {

const char kWarmName[] = "qvgs-warm";
// Its private /tmp holds every run's directory at once: each run is held to
// its own budget, the whole to this.
const uint64_t kWarmTmpBytes = uint64_t(8) << 30;
const int32_t kWarmSeconds = 3600 + 1;  // above any run's limit, which each run sets lower
const double kHelloSeconds = 10;
// A run's class may have to start first (a start of Ghostscript).
const double kStartSeconds = 30;

struct Warm {
  bool Tried = false;
  bool Pending = false;  // started, its hello not yet read
  bool Usable = false;
  int Control = -1;
  Child Process;
  double HelloBy = 0;
  char Words[200] = "";
};

std::mutex g_warmLock;
Warm g_warm;

// The warm interpreter beside this library, which is where it is built and
// installed.
bool WarmPath(char* path, size_t size, char* tree, size_t treeSize) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&WarmPath), &info) == 0 || info.dli_fname == nullptr) return false;
  char resolved[SANDBOX_PATH_CHARS];
  if (realpath(info.dli_fname, resolved) == nullptr) return false;
  char* slash = strrchr(resolved, '/');
  if (slash == nullptr) return false;
  *slash = 0;
  int n = snprintf(path, size, "%s/%s", resolved, kWarmName);
  int t = snprintf(tree, treeSize, "%s", resolved);
  return n > 0 && size_t(n) < size && t > 0 && size_t(t) < treeSize && IsExecutable(path);
}

// Whether the gs program needs the library by that name (its dynamic
// section's string): the two are then the same file, as the system's
// loader finds it for both.
bool RunsLibrary(const char* program, const char* library) {
  if (library[0] == 0) return false;
  FILE* file = fopen(program, "rbe");
  if (file == nullptr) return false;
  std::string bytes(size_t(4) << 20, '\0');
  bytes.resize(fread(&bytes[0], 1, bytes.size(), file));
  fclose(file);
  std::string needed = std::string(1, '\0') + library + std::string(1, '\0');
  return bytes.find(needed) != std::string::npos;
}

// Waits for one message on `socket` until `deadline`; its length, 0 when
// the socket closed, -1 when none came.
ssize_t ReceiveBy(int socket, void* into, size_t size, double deadline) {
  for (;;) {
    double left = deadline - MonotonicSeconds();
    if (left <= 0) return -1;
    struct pollfd p = {socket, POLLIN, 0};
    int ready = poll(&p, 1, int(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    ssize_t n = recv(socket, into, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void Refuse(Warm* warm, const char* words) {
  snprintf(warm->Words, sizeof warm->Words, "each run starts Ghostscript: %s", words);
  warm->Usable = warm->Pending = false;
  if (warm->Control >= 0) close(warm->Control);
  warm->Control = -1;
}

// Starts the warm interpreter; its hello is read when a run needs it
// (Settle), so that it starts while the host goes on.
void StartWarm(Warm* warm, const char* ghostscript) {
  warm->Tried = true;
  char path[SANDBOX_PATH_CHARS], tree[SANDBOX_PATH_CHARS];
  if (strcmp(ghostscript, QV_GHOSTSCRIPT) != 0) return Refuse(warm, "the host named its own interpreter");
  if (!WarmPath(path, sizeof path, tree, sizeof tree)) return Refuse(warm, "no warm interpreter is built beside qvpdf");
  if (SandboxIsolationSetting() == SANDBOX_ISOLATE_NEVER) return Refuse(warm, "isolation is turned off");
  // Started beside bubblewrap's probe, as a run is: the probe's answer is
  // read before its hello (bubblewrap that cannot run starts nothing).
  IsolationView iso = IsolationFor(ghostscript, false);
  if (!iso.Tryable) return Refuse(warm, "runs are not isolated by bubblewrap here");
  int pair[2], null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    if (null >= 0) close(null);
    return Refuse(warm, "no socket could be made");
  }
  char size[32];
  snprintf(size, sizeof size, "%llu", (unsigned long long)kWarmTmpBytes);
  const char* argv[128];
  int n = IsolatedWarmArgs(&iso, size, tree, argv);
  argv[n++] = path;
  argv[n] = nullptr;
  const char* envp[] = {"PATH=/usr/bin:/bin", "TMPDIR=/tmp", nullptr};
  ChildSetup setup = {
      argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp), nullptr, null, null, kWarmSeconds, 0};
  setup.Control = pair[1];
  bool started = StartProcess(setup, &warm->Process);
  close(pair[1]);
  close(null);
  warm->Control = pair[0];
  if (!started) return Refuse(warm, "it could not be started");
  warm->Pending = true;
  warm->HelloBy = MonotonicSeconds() + kHelloSeconds;
}

// Its hello read and checked.
void Settle(Warm* warm, const char* ghostscript) {
  warm->Pending = false;
  if (!IsolationFor(ghostscript, true).Usable) return Refuse(warm, "runs are not isolated by bubblewrap here");
  WarmHello hello;
  ssize_t got = ReceiveBy(warm->Control, &hello, sizeof hello, warm->HelloBy);
  if (got != ssize_t(sizeof hello) || hello.Magic != WARM_MAGIC) return Refuse(warm, "it did not start");
  hello.Library[sizeof hello.Library - 1] = 0;
  if (!RunsLibrary(ghostscript, hello.Library)) return Refuse(warm, "the gs program does not run its library");
  if (hello.Confinement != (WARM_OWN_DIRECTORY | WARM_NO_SIGNALS))
    return Refuse(warm, "its runs cannot be confined apart here (Landlock or seccomp is missing)");
  warm->Usable = true;
  snprintf(warm->Words, sizeof warm->Words, "each kind of run forked from one warm start");
}

// The control socket, the warm interpreter started where it was not and,
// with `settle`, known to be usable; -1 where it is not used.
int ControlFor(const char* ghostscript, bool settle) {
  std::lock_guard<std::mutex> hold(g_warmLock);
  if (!g_warm.Tried) StartWarm(&g_warm, ghostscript);
  if (g_warm.Pending && settle) Settle(&g_warm, ghostscript);
  return g_warm.Usable || g_warm.Pending ? g_warm.Control : -1;
}

// The warm interpreter has gone: no run is sent to it again.
void Lost() {
  std::lock_guard<std::mutex> hold(g_warmLock);
  if (g_warm.Usable || g_warm.Pending) Refuse(&g_warm, "the warm interpreter ended");
  g_warm.Pending = false;
}

// A message for the command: the record and its text (the class's
// arguments, the setup, the pieces before and after the program); false
// when the command is not one of flags, -c pieces and the program.
bool MakeMessage(const GhostscriptCommand& command, uint32_t kind, int32_t seconds, uint64_t fileBytes,
                 uint64_t diskBytes, std::string* message) {
  if (!command.Warm) return false;
  std::string text, before, after;
  for (int i = 0; i < command.ClassCount; ++i) text.append(command.ClassArgs[i]).push_back('\0');
  uint32_t beforeCount = 0, afterCount = 0;
  bool program = false;
  for (int i = command.ClassCount; i + 1 < command.Count; i += 2) {
    const char* flag = command.Args[i];
    const char* value = command.Args[i + 1];
    if (strcmp(flag, "-f") == 0 && value == GHOSTSCRIPT_INPUT && !program) {
      program = true;
    } else if (strcmp(flag, "-c") == 0) {
      (program ? after : before).append(value).push_back('\0');
      ++(program ? afterCount : beforeCount);
    } else {
      return false;
    }
  }
  if (!program || (command.Count - command.ClassCount) % 2 != 0 || beforeCount > WARM_MOST_PIECES ||
      afterCount > WARM_MOST_PIECES)
    return false;
  if (kind == WARM_RUN) text += std::string(command.Setup) + std::string(1, '\0') + before + after;
  if (text.size() > WARM_MOST_TEXT) return false;
  WarmRun run = {WARM_MAGIC,
                 kind,
                 uint32_t(text.size()),
                 uint32_t(command.ClassCount),
                 kind == WARM_RUN ? beforeCount : 0,
                 kind == WARM_RUN ? afterCount : 0,
                 seconds,
                 0,
                 fileBytes,
                 diskBytes};
  message->assign(reinterpret_cast<const char*>(&run), sizeof run);
  *message += text;
  return true;
}

bool Send(int control, const std::string& message, const int* fds, int count) {
  alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int) * WARM_DESCRIPTORS)] = {};
  struct iovec io = {const_cast<char*>(message.data()), message.size()};
  struct msghdr m = {};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  if (count > 0) {
    m.msg_control = space;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * size_t(count));
    struct cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * size_t(count));
    memcpy(CMSG_DATA(c), fds, sizeof(int) * size_t(count));
  }
  for (;;) {
    ssize_t n = sendmsg(control, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == ssize_t(message.size());
  }
}

// -- The page's size, looked at before any of it is passed on: a program
// that set the page device anew has a page of another size, which its own
// start of Ghostscript draws as today.

struct HeaderCheck {
  const PageSink* Sink;
  int32_t Width, Height;
  uint8_t Head[SANDBOX_PPM_HEADER_BYTES];
  uint32_t Length;
  bool Passed;   // the header was the page's: bytes go straight on
  bool Changed;  // it was another size: the run is started on its own
};

bool TakeChecked(void* context, const uint8_t* bytes, uint32_t count) {
  HeaderCheck* check = static_cast<HeaderCheck*>(context);
  if (check->Passed) return check->Sink->Take(check->Sink->Context, bytes, count);
  uint32_t room = uint32_t(sizeof check->Head) - check->Length, taken = count < room ? count : room;
  memcpy(check->Head + check->Length, bytes, taken);
  check->Length += taken;
  int64_t width = 0, height = 0;
  int read = PageHeadSize(check->Head, check->Length, sizeof check->Head, &width, &height);
  if (read == 0 && check->Length < sizeof check->Head) return true;
  if (read == 1 && (width != check->Width || height != check->Height)) {
    check->Changed = true;
    return false;
  }
  check->Passed = true;
  return check->Sink->Take(check->Sink->Context, check->Head, check->Length) &&
         (taken == count || check->Sink->Take(check->Sink->Context, bytes + taken, count - taken));
}

// A header shorter than its whole (a page cut short) still goes on.
bool FlushChecked(HeaderCheck* check) {
  if (check->Passed || check->Changed || check->Length == 0) return true;
  check->Passed = true;
  return check->Sink->Take(check->Sink->Context, check->Head, check->Length);
}

// -- A run

struct Pipes {
  int Reply = -1, Input = -1, Messages[2] = {-1, -1}, Page[2] = {-1, -1};
  ~Pipes() {
    for (int fd : {Reply, Input, Messages[0], Messages[1], Page[0], Page[1]})
      if (fd >= 0) close(fd);
  }
};

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

namespace {

// Sends the run with its descriptors and waits for its child to be made:
// false when it was not (nothing of it ran).
bool Begin(int control, const std::string& message, const char* input, bool page, Pipes* p) {
  int reply[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply) != 0) return false;
  p->Reply = reply[0];
  p->Input = open(input, O_RDONLY | O_CLOEXEC);
  bool made = p->Input >= 0 && pipe2(p->Messages, O_CLOEXEC) == 0 && (!page || pipe2(p->Page, O_CLOEXEC) == 0);
#ifdef F_SETPIPE_SZ
  if (made && page) fcntl(p->Page[1], F_SETPIPE_SZ, 1 << 20);
#endif
  int fds[WARM_DESCRIPTORS] = {reply[1], p->Input, page ? p->Page[1] : p->Messages[1], p->Messages[1]};
  bool sent = made && Send(control, message, fds, WARM_DESCRIPTORS);
  close(reply[1]);
  CloseFd(&p->Input);
  CloseFd(&p->Messages[1]);
  CloseFd(&p->Page[1]);
  if (!made) return false;
  if (!sent) {
    Lost();
    return false;
  }
  WarmReply said;
  ssize_t got = ReceiveBy(p->Reply, &said, sizeof said, MonotonicSeconds() + kStartSeconds);
  if (got <= 0) Lost();
  // Not made, or its class did not start: nothing ran.
  return got == ssize_t(sizeof said) && said.Kind == WARM_STARTED;
}

// How the run's child ended, once its pipes have: what the warm
// interpreter says of it, by the deadline.
void Finish(int reply, double deadline, WarmResult* result) {
  result->OverDisk = false;
  result->Status = -1;
  if (result->Pumped != PUMP_CLOSED) return;  // closing the reply socket kills the run
  WarmReply said;
  ssize_t got = ReceiveBy(reply, &said, sizeof said, deadline);
  if (got == ssize_t(sizeof said) && said.Kind == WARM_ENDED) {
    result->OverDisk = said.Ending == WARM_OVER_DISK;
    result->Status = said.Ending == WARM_EXITED || said.Ending == WARM_OVER_DISK ? said.Status : -1;
  } else if (got < 0) {
    result->Pumped = PUMP_DEADLINE;
  }
}

}  // namespace

bool RunWarm(const char* ghostscript, const GhostscriptCommand& command, const char* input, uint64_t pageBytes,
             const PageSink* sink, uint64_t budget, int32_t seconds, RunOutput* output, WarmResult* result) {
  std::string message;
  bool page = pageBytes != 0 && sink != nullptr;
  if (!MakeMessage(command, WARM_RUN, seconds, budget, budget, &message)) return false;
  int control = ControlFor(ghostscript, true);
  Pipes p;
  if (control < 0 || !Begin(control, message, input, page, &p)) return false;
  double deadline = MonotonicSeconds() + SandboxTimeLimit();
  HeaderCheck check = {sink, command.PageWidth, command.PageHeight, {}, 0, command.PageWidth == 0, false};
  PageSink checked = {TakeChecked, &check};
  result->Pumped =
      Pump(p.Messages[0], output, page ? p.Page[0] : -1, page ? &checked : nullptr, pageBytes, nullptr, 0, deadline);
  if (check.Changed) {
    output->Length = 0;
    return false;
  }
  if (result->Pumped == PUMP_CLOSED && page && !FlushChecked(&check)) result->Pumped = PUMP_STOPPED;
  Finish(p.Reply, deadline, result);
  return true;
}

void PrepareWarm(const char* ghostscript, const GhostscriptCommand* commands, int count) {
  int control = ControlFor(ghostscript, false);
  for (int i = 0; control >= 0 && i < count; ++i) {
    std::string message;
    if (MakeMessage(commands[i], WARM_PREPARE, 0, 0, 0, &message) && !Send(control, message, nullptr, 0)) Lost();
  }
}

bool WarmDescribe(const char* ghostscript, const char** words) {
  ControlFor(ghostscript, true);
  std::lock_guard<std::mutex> hold(g_warmLock);
  *words = g_warm.Words;
  return g_warm.Usable;
}
