// Files of the library: stdio over UTF-8 names, and each context's private
// temporary directory.
#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text.h"

namespace qveps {

std::string SystemError() { return std::strerror(errno); }

#ifdef _WIN32
namespace {
std::wstring Wide(const std::string& path) {
  std::u16string u16;
  if (!Utf8ToUtf16(path, &u16)) return std::wstring();
  return std::wstring(u16.begin(), u16.end());
}
}  // namespace

std::FILE* OpenStdio(const std::string& path, const char* mode) {
  std::wstring name = Wide(path), wmode(mode, mode + std::strlen(mode));
  return name.empty() ? nullptr : _wfopen(name.c_str(), wmode.c_str());
}

bool IsDirectory(const std::string& path) {
  struct _stat64 st;
  return _wstat64(Wide(path).c_str(), &st) == 0 && (st.st_mode & _S_IFDIR);
}

bool PrivateFiles::Ready(std::string* error) {
  if (!directory_.empty()) return true;
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  for (unsigned attempt = 0; n > 0 && n <= MAX_PATH && attempt < 100; ++attempt) {
    std::u16string u16(base, base + n);
    std::string dir = Utf16ToUtf8(u16.c_str(), u16.size()) + "qveps-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + std::to_string(attempt);
    if (CreateDirectoryW(Wide(dir).c_str(), nullptr)) {
      directory_ = dir;
      return true;
    }
  }
  *error = "no temporary directory to hold a copy in";
  return false;
}

bool PrivateFiles::LinkTo(const std::string&, std::string*) { return false; }

void PrivateFiles::Clear() {
  if (directory_.empty()) return;
  for (unsigned i = 1; i <= made_; ++i) _wremove(Wide(directory_ + "\\file-" + std::to_string(i)).c_str());
  RemoveDirectoryW(Wide(directory_).c_str());
  directory_.clear();
  made_ = 0;
}

bool PrivateFiles::Hold(const void* data, size_t size, std::string* path, std::string* error) {
  if (!Ready(error)) return false;
  std::string name = directory_ + "\\file-" + std::to_string(++made_);
  std::FILE* file = OpenStdio(name, "wb");
  bool ok = file != nullptr && std::fwrite(data, 1, size, file) == size;
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) {
    *error = "cannot copy the bytes into a temporary file: " + SystemError();
    return false;
  }
  *path = name;
  return true;
}
#else
std::FILE* OpenStdio(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PrivateFiles::Ready(std::string* error) {
  if (!directory_.empty()) return true;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/qveps-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    *error = "cannot make a temporary directory: " + SystemError();
    return false;
  }
  directory_ = pattern;
  return true;
}

bool PrivateFiles::Hold(const void* data, size_t size, std::string* path, std::string* error) {
  if (!Ready(error)) return false;
  std::string name = directory_ + "/file-" + std::to_string(++made_);
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; ok && done < size;) {
    ssize_t put = write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += size_t(put);
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    *error = "cannot copy the bytes into a temporary file: " + SystemError();
    unlink(name.c_str());
    return false;
  }
  *path = name;
  return true;
}

bool PrivateFiles::LinkTo(const std::string& path, std::string* link) {
  std::string error;
  if (!Ready(&error)) return false;
  std::string target = path;
  if (target.empty() || target[0] != '/') {
    std::vector<char> here(4096);
    if (getcwd(here.data(), here.size()) == nullptr) return false;
    target = std::string(here.data()) + "/" + path;
  }
  std::string name = directory_ + "/file-" + std::to_string(++made_);
  if (symlink(target.c_str(), name.c_str()) != 0) return false;
  *link = name;
  return true;
}

// Everything the directory holds is the library's own (the filter's copies
// go elsewhere), one level deep.
void PrivateFiles::Clear() {
  if (directory_.empty()) return;
  if (DIR* d = opendir(directory_.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
  }
  rmdir(directory_.c_str());
  directory_.clear();
  made_ = 0;
}
#endif

}  // namespace qveps
