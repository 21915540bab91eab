// File names: UTF-8 and UTF-16 text, and stdio over UTF-8 names.
#include "paths.h"

#include <cerrno>
#include <cstring>

#include "utf16.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t code;
    if (!NextUtf8(bytes, text.size(), &i, &code) || code == 0) return false;
    char16_t units[2];
    out->append(units, EncodeUtf16(code, units));
  }
  return true;
}

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
  std::string out;
  for (size_t i = 0; i < maxUnits && text[i] != 0;) {
    uint32_t code;
    if (!NextUtf16(text, maxUnits, &i, &code)) {
      code = 0xFFFD;
      ++i;
    }
    char bytes[4];
    out.append(bytes, EncodeUtf8(code, bytes));
  }
  return out;
}

// A backslash separates names on Windows only; elsewhere it is a byte of
// the name.
const char kSeparators[] =
#ifdef _WIN32
    "/\\";
#else
    "/";
#endif

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemError() { return std::strerror(errno); }

#ifdef _WIN32
std::wstring WidePath(const std::string& path) {
  std::u16string u16;
  if (!Utf8ToUtf16(path, &u16)) return std::wstring();
  return std::wstring(u16.begin(), u16.end());
}

std::FILE* OpenStdio(const std::string& path, const char* mode) {
  std::wstring name = WidePath(path), wmode(mode, mode + std::strlen(mode));
  return name.empty() ? nullptr : _wfopen(name.c_str(), wmode.c_str());
}

bool IsDirectory(const std::string& path) {
  struct _stat64 st;
  return _wstat64(WidePath(path).c_str(), &st) == 0 && (st.st_mode & _S_IFDIR);
}

bool IdentityOf(const std::string& path, FileIdentity* identity) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (known) {
    identity->Device = info.dwVolumeSerialNumber;
    identity->Inode = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  }
  return known;
}

#else
std::FILE* OpenStdio(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IdentityOf(const std::string& path, FileIdentity* identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

#endif
