// Standard input and error of the command-line host.
#include "standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "paths.h"
#include "stop_signals.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {
std::wstring g_spooled;
void RemoveSpooled() {
  if (!g_spooled.empty()) _wremove(g_spooled.c_str());
}
}  // namespace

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
  *path = Utf16ToUtf8(u16.c_str(), u16.size());
  return true;
}
#else
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool SpoolStandardInput(std::string* path, std::string* error) {
  if (PrivateTempDirectory().empty()) {
    *error = "no private temporary directory to copy standard input into";
    return false;
  }
  std::string name = PrivateTempDirectory() + "/stdin";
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
#endif
