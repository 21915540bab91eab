// The host kernel library (qvkernel): memory, files, bitmap set-up, the
// exchange of the kernel's file callbacks, and the loader class that siblings
// are loaded with. Functions are bound by ordinal on Windows (qvkernel.def),
// by name elsewhere.
#ifndef QVKERNEL_H
#define QVKERNEL_H

#include "qvhost.h"

#if defined(_WIN32)
#if defined(QVKERNEL_BUILD)
#define QVK_API __declspec(dllexport)
#else
#define QVK_API __declspec(dllimport)
#endif
#else
#define QVK_API __attribute__((visibility("default")))
#endif

// The source tag every allocation and release carries: line and file name
// (C99 has no UTF-16 literals: the name is left out there).
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define QV_TAG __LINE__, u"" __FILE__
#else
#define QV_TAG __LINE__, (const char16_t*)0
#endif

// FileOpen modes.
// clang-format off
QV_ENUM(uint32_t) {
  FILE_OPEN_READ = 0x0,        // flags: read-only
  FILE_OPEN_READWRITE = 0x2,   // flags
  FILE_OPEN_CREATE = 0x100,    // flags: create when absent
  FILE_OPEN_TRUNCATE = 0x200,  // flags: never passed by the filter
  FILE_PERM_WRITE = 0x80,      // permission
  FILE_PERM_READ = 0x100,      // permission
  FILE_CREATE_FLAGS = FILE_OPEN_READWRITE | FILE_OPEN_CREATE,
};
// clang-format on

// clang-format off
QV_ENUM(int32_t) {
  FILE_SEEK_SET = 0,
  FILE_SEEK_CUR = 1,
  FILE_SEEK_END = 2,
  FILE_INVALID_HANDLE = -1,
};
// clang-format on

// The exchangeable file callbacks. The kernel's FileOpen, FileSeek and
// FileClose go through them; FileRead and FileWrite never do.
typedef int32_t(QV_CDECL* KernelOpenFn)(const char16_t* name, uint32_t flags, uint32_t permission, void* userData);
typedef int32_t(QV_CDECL* KernelSeekFn)(int32_t handle, int32_t distance, int32_t origin, void* userData);
typedef int32_t(QV_CDECL* KernelCloseFn)(int32_t handle, void* userData);

#ifdef __cplusplus
extern "C" {
#endif
QVK_API void* QV_CDECL MemAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* file);
QVK_API void QV_CDECL MemFree(void* pointer, int32_t line, const char16_t* file);
QVK_API void QV_CDECL MemCopy(void* destination, const void* source, uint32_t count);
QVK_API void QV_CDECL MemFill(void* destination, int32_t value, uint32_t count);

// A handle (0 or more), or -1.
QVK_API int32_t QV_CDECL FileOpen(const char16_t* name, uint32_t flags, uint32_t permission);
QVK_API int32_t QV_CDECL FileClose(int32_t handle);
// Bytes transferred; a short count means end of file or an error.
QVK_API uint32_t QV_CDECL FileRead(int32_t handle, void* buffer, uint32_t count);
QVK_API uint32_t QV_CDECL FileWrite(int32_t handle, const void* buffer, uint32_t count);
// The new position from the start, or -1.
QVK_API int32_t QV_CDECL FileSeek(int32_t handle, int32_t distance, int32_t origin);

// Sets the bitmap up for the geometry: pixel storage of Height rows of
// BytesPerLine bytes (rows padded to 4 bytes), zeroed; ColorCount 0. The
// record must be zeroed before its first use. STATUS_SUCCESS, or
// STATUS_NO_MEMORY / STATUS_INVALID_PARAMETER with no pixel storage.
QVK_API int32_t QV_CDECL BitmapInit(BitmapRecord* bitmap, uint32_t structSize, int32_t width, int32_t height,
                                    int32_t bitsPerPixel);
// Copies up to 256 entries (blue, green, red, 0) into the bitmap's palette.
QVK_API int32_t QV_CDECL BitmapSetPalette(BitmapRecord* bitmap, const void* entries, int32_t count);

// Ten addresses: open, reserved, reserved, seek, close callbacks, then their
// user data in the same order. Each non-null word is swapped with the
// kernel's current setting; the same call again restores.
QVK_API void QV_CDECL ExchangeIoCallbacks(KernelOpenFn* open, void** reserved1, void** reserved2, KernelSeekFn* seek,
                                          KernelCloseFn* close, void** openUserData, void** reserved1UserData,
                                          void** reserved2UserData, void** seekUserData, void** closeUserData);

// Extensions of this host.
// Whether BitmapInit sets a bitmap up at this depth: 1, 4, 8, 16, 24 or 32
// bits a pixel.
static inline int BitmapDepthKnown(int32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 ||
         bitsPerPixel == 32;
}
// Releases what BitmapInit set up; the record may be used again.
QVK_API void QV_CDECL BitmapFree(BitmapRecord* bitmap);
// The directory Qv_DllLoader looks in; null restores the default, the
// directory that holds the kernel library itself.
QVK_API void QV_CDECL KernelSetPluginDirectory(const char16_t* directory);
// How many closes so far could not write all a file's buffered bytes (or
// were refused by the system). A host compares the count before and after
// a call that writes a file: a higher one means that file is incomplete.
QVK_API uint32_t QV_CDECL KernelLostWrites(void);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// One library per object. Sibling names are the documented Windows names
// ("QVTIF.DLL"); elsewhere they map to lower-case ".so" files ("qvtif.so")
// in the kernel's plug-in directory.
class QVK_API Qv_DllLoader {
 public:
  Qv_DllLoader();
  ~Qv_DllLoader();
  Qv_DllLoader(const Qv_DllLoader&) = delete;
  Qv_DllLoader& operator=(const Qv_DllLoader&) = delete;

  int32_t LoadWithPath(void* module, const char16_t* fileName, const char16_t* displayName, void* reserved);
  int32_t IsLoaded();
  int32_t AddFunction(const char* name);
  int32_t IsFunctionOk(const char* name);
  void* GetFunction(const char* name);

 private:
  enum { MaxFunctions = 8, MaxName = 32 };
  struct Entry {
    char Name[MaxName];
    void* Address;
  };
  void* Module;
  int32_t Count;
  Entry Functions[MaxFunctions];
};
#endif

#endif
