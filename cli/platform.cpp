// Operating-system services of the command-line host.
#include "platform.h"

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
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#endif

bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    if (c < 0x80) code = c;
    else if (c >= 0xC2 && c <= 0xDF) { code = c & 0x1F; extra = 1; }
    else if (c >= 0xE0 && c <= 0xEF) { code = c & 0x0F; extra = 2; }
    else if (c >= 0xF0 && c <= 0xF4) { code = c & 0x07; extra = 3; }
    else return false;
    if (extra > n - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF) || code == 0)
      return false;
    if (code >= 0x10000) {
      code -= 0x10000;
      out->push_back(char16_t(0xD800 + (code >> 10)));
      out->push_back(char16_t(0xDC00 + (code & 0x3FF)));
    } else {
      out->push_back(char16_t(code));
    }
    i += extra + 1;
  }
  return true;
}

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
  std::string out;
  for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(char(code));
    } else if (code < 0x800) {
      out.push_back(char(0xC0 | (code >> 6)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(char(0xE0 | (code >> 12)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (code >> 18)));
      out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

namespace {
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
std::wstring Wide(const std::string& path) {
  std::u16string u16;
  if (!Utf8ToUtf16(path, &u16)) return std::wstring();
  return std::wstring(u16.begin(), u16.end());
}
#endif
}  // namespace

#ifdef _WIN32
std::string ExecutableDirectory() {
  wchar_t buffer[4096];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  if (n == 0 || n >= 4096) return ".";
  std::u16string u16(buffer, buffer + n);
  return DirectoryOf(Utf16ToUtf8(u16.c_str(), u16.size()));
}

bool IsDirectory(const std::string& path) {
  struct _stat64 st;
  return _wstat64(Wide(path).c_str(), &st) == 0 && (st.st_mode & _S_IFDIR);
}

bool IsRegularFile(const std::string& path) {
  struct _stat64 st;
  return _wstat64(Wide(path).c_str(), &st) == 0 && (st.st_mode & _S_IFREG);
}

std::FILE* OpenStdio(const std::string& path, const char* mode) {
  std::wstring wmode(mode, mode + std::strlen(mode));
  std::wstring name = Wide(path);
  return name.empty() ? nullptr : _wfopen(name.c_str(), wmode.c_str());
}

bool CreateTempBeside(const std::string& destination, std::string* temp) {
  std::string stem = DirectoryOf(destination) + "\\." + BaseName(destination) + ".qveps-";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    int fd = _wopen(Wide(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
      *temp = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const std::string& path) { _wremove(Wide(path).c_str()); }

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void UsePrivateTempDirectory() {}
void SetInterruptHook(void (*)()) {}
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

// What an interrupted run must not leave behind: the output being written
// under its temporary name, and the private directory every temporary file
// of this process goes into (the filter's section copies, the PostScript
// sibling's directories). The signal handler reads these; it is installed
// before either exists.
static char g_pendingTemp[4096];
static char g_pendingDir[4096];  // the private directory the temporary name is in, if any
static char g_privateTemp[4096];
static void (*volatile g_interruptHook)() = nullptr;

// Removes a directory and what it holds, two levels deep, with calls that
// are safe in a signal handler (no allocation, no stdio).
static void RemoveTreeAt(int parent, const char* name, int depth) {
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

static void RemovePrivateTemp() {
  if (g_privateTemp[0] != 0) RemoveTreeAt(AT_FDCWD, g_privateTemp, 0);
}

static void CleanUpAndStop(int signalNumber) {
  if (g_interruptHook != nullptr) g_interruptHook();
  if (g_pendingTemp[0] != 0) unlink(g_pendingTemp);
  if (g_pendingDir[0] != 0) rmdir(g_pendingDir);
  RemovePrivateTemp();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void UsePrivateTempDirectory() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, CleanUpAndStop);
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/qveps-XXXXXX";
  if (pattern.size() >= sizeof g_privateTemp || mkdtemp(&pattern[0]) == nullptr) return;
  std::memcpy(g_privateTemp, pattern.c_str(), pattern.size() + 1);
  setenv("TMPDIR", g_privateTemp, 1);
  std::atexit(RemovePrivateTemp);
}

void SetInterruptHook(void (*hook)()) { g_interruptHook = hook; }

static void RememberPending(const std::string& path, const std::string& directory) {
  if (path.size() >= sizeof g_pendingTemp || directory.size() >= sizeof g_pendingDir) return;
  std::memcpy(g_pendingTemp, path.c_str(), path.size() + 1);
  std::memcpy(g_pendingDir, directory.c_str(), directory.size() + 1);
}

static void ForgetPending() {
  if (g_pendingDir[0] != 0) rmdir(g_pendingDir);
  g_pendingTemp[0] = 0;
  g_pendingDir[0] = 0;
}

// Others may write to the directory and its sticky bit is clear: they could
// swap the temporary file for a link before the filter reopens it by name.
static bool SharedWithoutSticky(const std::string& directory) {
  struct stat st;
  return stat(directory.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

bool CreateTempBeside(const std::string& destination, std::string* temp) {
  std::string directory = DirectoryOf(destination), hidden = "/." + BaseName(destination) + ".qveps-XXXXXX";
  std::string pattern = directory + hidden, privateDir;
  // A signal between the file's creation and its registration would leave
  // it behind: the signals wait until the handler can find it.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signalNumber);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  int fd = -1;
  if (!SharedWithoutSticky(directory)) {
    fd = mkstemp(&pattern[0]);
  } else if (mkdtemp(&pattern[0]) != nullptr) {
    // In a private directory beside OUT (mode 0700), on its file system.
    privateDir = pattern;
    pattern += "/output";
    fd = open(pattern.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) rmdir(privateDir.c_str());
  }
  if (fd >= 0) RememberPending(pattern, privateDir);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return false;
  // mkstemp makes the file private; the finished output gets the mode any
  // new file of this user would get.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  *temp = pattern;
  return true;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
  bool moved = rename(from.c_str(), to.c_str()) == 0;
  if (moved) ForgetPending();
  return moved;
}

void RemoveFile(const std::string& path) {
  unlink(path.c_str());
  ForgetPending();
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

std::string SystemError() { return std::strerror(errno); }
