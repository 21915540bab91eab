// The Windows calls of the kernel, kept in one file of their own: <windows.h>
// defines STATUS_NO_MEMORY and STATUS_INVALID_PARAMETER as macros and an
// OpenFile function, which clash with the host's status codes and the file
// layer's names. Nothing here includes either side's headers.
#ifndef KERNEL_WIN32_H
#define KERNEL_WIN32_H
#ifdef _WIN32

#include <string>

// Opens a UTF-8 path with _wopen; the C runtime's descriptor, or -1.
int Win32OpenFile(const std::string& path, int flags, int permission);

// A library by its UTF-8 path (forward slashes allowed); null on failure.
void* Win32LoadLibrary(const std::string& path);
void* Win32FindFunction(void* module, const char* name);
void Win32FreeLibrary(void* module);

// The UTF-8 directory of the module that holds address, without the
// trailing separator; "." when it cannot be told.
std::string Win32ModuleDirectory(const void* address);

#endif
#endif
