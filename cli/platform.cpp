// Operating-system services of the command-line host.
#include "platform.h"

#include "text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <vector>

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifdef _WIN32
std::wstring WidePath(const std::string& path) {
  std::u16string u16;
  if (!qveps::Utf8ToUtf16(path, &u16)) return std::wstring();
  return std::wstring(u16.begin(), u16.end());
}
#endif

#ifdef _WIN32
std::string ExecutableDirectory() {
  wchar_t buffer[4096];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  if (n == 0 || n >= 4096) return ".";
  std::u16string u16(buffer, buffer + n);
  return DirectoryOf(qveps::Utf16ToUtf8(u16.c_str(), u16.size()));
}

bool IsDirectory(const std::string& path) {
  struct _stat64 st;
  return _wstat64(WidePath(path).c_str(), &st) == 0 && (st.st_mode & _S_IFDIR);
}

bool IsRegularFile(const std::string& path) {
  struct _stat64 st;
  return _wstat64(WidePath(path).c_str(), &st) == 0 && (st.st_mode & _S_IFREG);
}

std::FILE* OpenStdio(const std::string& path, const char* mode) {
  std::wstring wmode(mode, mode + std::strlen(mode));
  std::wstring name = WidePath(path);
  return name.empty() ? nullptr : _wfopen(name.c_str(), wmode.c_str());
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {
std::wstring g_spooled;
void RemoveSpooled() {
  if (!g_spooled.empty()) _wremove(g_spooled.c_str());
}
}  // namespace

void UsePrivateTempDirectory() {}
std::string PrivateTempDirectory() { return ""; }
void SetInterruptHook(void (*)()) {}
StopSignalsBlocked::StopSignalsBlocked() : Saved() {}
StopSignalsBlocked::~StopSignalsBlocked() {}
void RememberPendingOutput(const std::string&, const std::string&) {}
void ForgetPendingOutput() {}

bool SpoolStandardInput(std::string* path, std::string* error) {
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(dir, L"qvi", 0, name) == 0) {
    *error = "cannot make a temporary copy of standard input";
    return false;
  }
  g_spooled = name;
  std::atexit(RemoveSpooled);
  std::FILE* out = _wfopen(name, L"wb");
  _setmode(_fileno(stdin), _O_BINARY);
  std::vector<char> buffer(1 << 20);
  bool ok = out != nullptr;
  while (ok) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) ok = false;
    if (got < buffer.size()) break;
  }
  if (std::ferror(stdin)) ok = false;
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) {
    *error = "cannot make a temporary copy of standard input";
    return false;
  }
  std::u16string u16(g_spooled.begin(), g_spooled.end());
  *path = qveps::Utf16ToUtf8(u16.c_str(), u16.size());
  return true;
}

unsigned ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1u;
}

std::vector<int> RunEach(size_t count, unsigned, const std::function<int(size_t)>& work) {
  std::vector<int> statuses;
  for (size_t i = 0; i < count; ++i) statuses.push_back(work(i));
  return statuses;
}
#else
std::string ExecutableDirectory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return DirectoryOf(std::string(buffer, size_t(n)));
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* OpenStdio(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

// What an interrupted run must not leave behind: the output being written
// under its temporary name, the private directory every temporary file of
// this process goes into (the filter's section copies, the PostScript
// sibling's directories, standard input's copy), and the children of a
// batch. The signal handler reads these; it is installed before any exists.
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

// Removes a directory and what it holds, two levels deep, with calls that
// are safe in a signal handler (no allocation, no stdio).
void RemoveTreeAt(int parent, const char* name, int depth) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    static char entries[3][8192];
    char* buffer = entries[depth];
    for (;;) {
      long n = syscall(SYS_getdents64, fd, buffer, sizeof entries[0]);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        struct Entry {
          uint64_t Inode;
          int64_t Offset;
          unsigned short Length;
          unsigned char Type;
          char Name[1];
        };
        const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
        at += e->Length;
        if (std::strcmp(e->Name, ".") == 0 || std::strcmp(e->Name, "..") == 0) continue;
        if (unlinkat(fd, e->Name, 0) != 0 && depth < 2) RemoveTreeAt(fd, e->Name, depth + 1);
      }
    }
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

void RemovePrivateTemp() {
  if (g_privateTemp[0] != 0) RemoveTreeAt(AT_FDCWD, g_privateTemp, 0);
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

// Every temporary file of this process, the filter's and its siblings'
// included (they follow TMPDIR), goes in it from then on.
bool MakePrivateDirectory() {
  char pattern[sizeof g_privateTemp];
  int n = std::snprintf(pattern, sizeof pattern, "%s/qveps-XXXXXX", g_tempBase.c_str());
  if (n <= 0 || size_t(n) >= sizeof pattern || mkdtemp(pattern) == nullptr) return false;
  std::memcpy(g_privateTemp, pattern, size_t(n) + 1);
  setenv("TMPDIR", g_privateTemp, 1);
  return true;
}

// A batch's child: no children of its own yet, and a private directory of
// its own beside its parent's, removed when it ends.
void BecomeChild() {
  for (int i = 0; i < kMaxChildren; ++i) g_children[i] = 0;
  g_privateTemp[0] = 0;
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
  const char* base = getenv("TMPDIR");
  g_tempBase = base != nullptr && base[0] == '/' ? base : "/tmp";
  std::atexit(RemovePrivateTemp);
}

// Made when first asked for: a run that needs no temporary file (a picture
// saved as EPS) leaves nothing anywhere, even when killed outright.
std::string PrivateTempDirectory() {
  if (g_privateTemp[0] == 0 && !g_tempBase.empty()) {
    StopSignalsBlocked blocked;
    MakePrivateDirectory();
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

bool SpoolStandardInput(std::string* path, std::string* error) {
  if (PrivateTempDirectory().empty()) {
    *error = "no private temporary directory to copy standard input into";
    return false;
  }
  std::string name = std::string(g_privateTemp) + "/stdin";
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot copy standard input: " + SystemError();
    return false;
  }
  std::vector<char> buffer(size_t(1) << 20);
  bool ok = true;
  while (ok) {
    ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) *error = "cannot read standard input: " + SystemError();
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = write(fd, buffer.data() + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = "cannot copy standard input: " + SystemError();
        ok = false;
      } else {
        done += put;
      }
    }
  }
  if (close(fd) != 0 && ok) {
    *error = "cannot copy standard input: " + SystemError();
    ok = false;
  }
  if (!ok) {
    unlink(name.c_str());
    return false;
  }
  *path = name;
  return true;
}

unsigned ProcessorCount() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1u;
}

std::vector<int> RunEach(size_t count, unsigned jobs, const std::function<int(size_t)>& work) {
  std::vector<int> statuses(count, 0);
  std::vector<pid_t> pids(count, 0);
  if (jobs == 0) jobs = 1;
  if (jobs > unsigned(kMaxChildren)) jobs = kMaxChildren;
  size_t next = 0;
  unsigned running = 0;
  while (next < count || running > 0) {
    while (running < jobs && next < count) {
      std::fflush(nullptr);
      pid_t pid = -1;
      {
        // The slot is taken before a stop signal could look for the child.
        StopSignalsBlocked blocked;
        pid = fork();
        int slot = pid > 0 ? ChildSlot(0) : -1;
        if (slot >= 0) g_children[slot] = pid;
      }
      if (pid == 0) {
        BecomeChild();
        int status = work(next);
        std::exit(status);
      }
      if (pid < 0) {
        if (running > 0) break;  // wait for a child to end, then try again
        statuses[next] = work(next);
      } else {
        pids[next] = pid;
        ++running;
      }
      ++next;
    }
    if (running == 0) continue;
    int status = 0;
    pid_t done = wait(&status);
    if (done < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size_t index = 0;
    while (index < count && pids[index] != done) ++index;
    if (index == count) continue;
    {
      StopSignalsBlocked blocked;
      int slot = ChildSlot(done);
      if (slot >= 0) g_children[slot] = 0;
    }
    --running;
    statuses[index] = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  }
  return statuses;
}
#endif

std::string SystemError() { return std::strerror(errno); }
