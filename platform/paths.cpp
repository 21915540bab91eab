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

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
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

#else
std::FILE* OpenStdio(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#endif
