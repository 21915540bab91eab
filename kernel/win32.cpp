// The Windows calls of the kernel: wide file names, library loading and the
// kernel library's own location.
#ifdef _WIN32
#include "win32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {
bool Widen(const std::string& text, std::wstring* out) {
  out->clear();
  if (text.size() > 0x7FFFFFFE) return false;
  int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return false;
  out->resize(size_t(chars));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, &(*out)[0], chars) != chars) return false;
  out->resize(size_t(chars) - 1);  // the terminating zero stays implicit
  return true;
}

bool Narrow(const wchar_t* text, std::string* out) {
  out->clear();
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  out->resize(size_t(bytes));
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &(*out)[0], bytes, nullptr, nullptr) != bytes)
    return false;
  out->resize(size_t(bytes) - 1);
  return true;
}
}  // namespace

int Win32OpenFile(const std::string& path, int flags, int permission) {
  std::wstring wide;
  if (!Widen(path, &wide)) return -1;
  return ::_wopen(wide.c_str(), flags, permission);
}

void* Win32LoadLibrary(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, &wide)) return nullptr;
  // The loader takes only backslashes as separators in a full path.
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
}

void* Win32FindFunction(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Win32FreeLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::string Win32ModuleDirectory(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return ".";
  // Long paths: grow the buffer until the name fits, up to the system's limit.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD got = GetModuleFileNameW(module, &name[0], DWORD(name.size()));
    if (got == 0) return ".";
    if (got < name.size()) {
      name.resize(got);
      break;
    }
    if (name.size() >= 32768) return ".";
    name.resize(name.size() * 2);
  }
  size_t slash = name.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return ".";
  name.resize(slash == 0 || (slash == 2 && name[1] == L':') ? slash + 1 : slash);
  std::string directory;
  return Narrow(name.c_str(), &directory) ? directory : ".";
}
#endif
