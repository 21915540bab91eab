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

bool SpoolStandardInput(const InputBounds& bounds, std::string* path, std::string* error) {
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
  uint64_t copied = 0;
  for (bool first = true; ok; first = false) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    copied += got;
    if ((first && !bounds.Accepts(reinterpret_cast<const uint8_t*>(buffer.data()), got)) || copied > bounds.Limit)
      ok = false;
    if (ok && got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) ok = false;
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

namespace {
// Reads into buffer until it holds `want` bytes or the input ends; the
// count, or -1 on an error.
ssize_t ReadUpTo(int fd, char* buffer, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(fd, buffer + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

bool WriteAll(int fd, const char* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    ssize_t put = write(fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += size_t(put);
  }
  return true;
}

std::string Bytes(uint64_t count) {
  return count % (1 << 20) == 0 ? std::to_string(count >> 20) + " MiB" : std::to_string(count) + " bytes";
}

// Copies standard input into fd, its first `held` bytes already in buffer.
bool CopyRest(int fd, std::vector<char>* buffer, size_t held, const InputBounds& bounds, std::string* error) {
  uint64_t copied = 0;
  for (size_t got = held; got > 0;) {
    if (copied + got > bounds.Limit) {
      *error = "standard input holds more than " + Bytes(bounds.Limit) +
               ", the most qveps copies of it (the limit grows with --max-pixels); give the file by its name";
      return false;
    }
    if (!WriteAll(fd, buffer->data(), got)) {
      *error = "cannot copy standard input: " + SystemError();
      return false;
    }
    copied += got;
    ssize_t n = ReadUpTo(STDIN_FILENO, buffer->data(), buffer->size());
    if (n < 0) {
      *error = "cannot read standard input: " + SystemError();
      return false;
    }
    got = size_t(n);
  }
  return true;
}
}  // namespace

bool SpoolStandardInput(const InputBounds& bounds, std::string* path, std::string* error) {
  std::vector<char> buffer(size_t(1) << 20);
  ssize_t head = ReadUpTo(STDIN_FILENO, buffer.data(), 64);
  if (head < 0) {
    *error = "cannot read standard input: " + SystemError();
    return false;
  }
  // A start that is nothing qveps reads is copied alone, for the reader to
  // say what it is; the rest is not read.
  bool accepted = bounds.Accepts(reinterpret_cast<const uint8_t*>(buffer.data()), size_t(head));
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
  bool ok = accepted ? CopyRest(fd, &buffer, size_t(head), bounds, error) : WriteAll(fd, buffer.data(), size_t(head));
  if (!ok && error->empty()) *error = "cannot copy standard input: " + SystemError();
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
