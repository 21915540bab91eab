// Private temporary directories.
#include "temp_dirs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "paths.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
const int kRemovePasses = 8;
const int kRemoveDepth = 4;  // the directory itself is at 0
}  // namespace

#ifdef _WIN32
std::string TemporaryDirectory() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return ".";
  std::u16string u16(base, base + n);
  std::string dir = Utf16ToUtf8(u16.c_str(), u16.size());
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

bool MakePrivateDirectory(const char* base, const char* prefix, char* path, size_t size) {
  static unsigned serial = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    int n = std::snprintf(path, size, "%s\\%s%lu-%u", base, prefix, (unsigned long)GetCurrentProcessId(), ++serial);
    if (n <= 0 || size_t(n) >= size) return false;
    if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

namespace {
void RemoveTreeAt(const std::wstring& dir, int depth) {
  for (int pass = 0; pass < kRemovePasses; ++pass) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) break;
    bool found = false;
    do {
      if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
      found = true;
      std::wstring name = dir + L"\\" + entry.cFileName;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (depth < kRemoveDepth) RemoveTreeAt(name, depth + 1);
      } else {
        DeleteFileW(name.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    if (!found) break;
  }
  RemoveDirectoryW(dir.c_str());
}
}  // namespace

void RemoveTree(const char* path) {
  if (path != nullptr && path[0] != 0) RemoveTreeAt(WidePath(path), 0);
}
#else
std::string TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && base[0] == '/' ? base : "/tmp";
}

bool MakePrivateDirectory(const char* base, const char* prefix, char* path, size_t size) {
  int n = std::snprintf(path, size, "%s/%sXXXXXX", base, prefix);
  if (n <= 0 || size_t(n) >= size) return false;
  return mkdtemp(path) != nullptr;
}

namespace {
// One pass over the directory open at fd: each entry unlinked, or removed
// as a directory of its own. Whether the pass found any.
bool RemoveEntries(int fd, int depth);

void RemoveAt(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || depth >= kRemoveDepth) return;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    for (int pass = 0; pass < kRemovePasses && RemoveEntries(fd, depth + 1); ++pass) {
    }
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

#ifdef SYS_getdents64
bool RemoveEntries(int fd, int depth) {
  struct Entry {
    uint64_t Inode;
    int64_t Offset;
    unsigned short Length;
    unsigned char Type;
    char Name[1];
  };
  char buffer[4096];
  bool found = false;
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
      at += e->Length;
      if (std::strcmp(e->Name, ".") == 0 || std::strcmp(e->Name, "..") == 0) continue;
      found = true;
      RemoveAt(fd, e->Name, depth);
    }
  }
  return found;
}
#else
// Where the system has no raw directory reads: readdir, which is not safe
// in a signal handler.
bool RemoveEntries(int fd, int depth) {
  int copy = dup(fd);
  DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
  if (d == nullptr) {
    if (copy >= 0) close(copy);
    return false;
  }
  rewinddir(d);
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    found = true;
    RemoveAt(fd, e->d_name, depth);
  }
  closedir(d);
  return found;
}
#endif
}  // namespace

void RemoveTree(const char* path) {
  if (path != nullptr && path[0] != 0) RemoveAt(AT_FDCWD, path, 0);
}
#endif
