// Temporary files for the PostScript section's copy.
#include "temp_files.h"

#if defined(_WIN32)

#include <windows.h>

// wchar_t is a UTF-16 unit on Windows, so the buffers pass as they are.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

uint32_t TempDirectory(uint32_t size, char16_t* directory) {
  DWORD length = GetTempPathW(size, reinterpret_cast<wchar_t*>(directory));
  // A result of size or more is the size the buffer would have needed.
  return length < size ? uint32_t(length) : 0;
}

uint32_t CreateTempFile(const char16_t* directory, const char16_t* prefix, char16_t* name) {
  return GetTempFileNameW(reinterpret_cast<const wchar_t*>(directory), reinterpret_cast<const wchar_t*>(prefix), 0,
                          reinterpret_cast<wchar_t*>(name));
}

int32_t RemoveTempFile(const char16_t* name) { return DeleteFileW(reinterpret_cast<const wchar_t*>(name)) != 0; }

#else

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "utf16.h"

namespace {
// Every UTF-16 unit takes at most 3 bytes of UTF-8.
enum : uint32_t { UTF8_NAME_BYTES = TEMP_NAME_CHARS * 3 + 1, UNIQUE_TAIL = 6 };

// The private directory a file is made in where the temporary directory is
// not safe for it ("qveps-" and a unique tail, 13 characters and a slash).
const char kPrivatePrefix[] = "qveps-";
enum : uint32_t { PRIVATE_DIR_CHARS = 14 };

// Others may write to the directory and its sticky bit is clear: they could
// swap a file of ours for a link between its creation and its reopening by
// name, so the file goes into a directory of its own, closed to them.
bool SharedWithoutSticky(const char* directory) {
  struct stat s;
  return stat(directory, &s) == 0 && (s.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (s.st_mode & S_ISVTX) == 0;
}

uint32_t Utf16Length(const char16_t* text, uint32_t limit) {
  uint32_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

// False for a lone surrogate or an output that does not fit.
bool ToUtf8(const char16_t* text, char* out, uint32_t size) {
  uint32_t at = 0;
  for (size_t i = 0; text[i] != 0 && i < TEMP_NAME_CHARS;) {
    uint32_t code;
    if (!NextUtf16(text, SIZE_MAX, &i, &code)) return false;
    char bytes[4];
    uint32_t count = EncodeUtf8(code, bytes);
    if (at + count >= size) return false;
    memcpy(out + at, bytes, count);
    at += count;
  }
  out[at] = 0;
  return true;
}

// False for malformed UTF-8 or an output of more than size - 1 units.
bool ToUtf16(const char* text, char16_t* out, uint32_t size) {
  uint32_t at = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = strlen(text);
  for (size_t i = 0; i < length;) {
    uint32_t code;
    if (!NextUtf8(bytes, length, &i, &code)) return false;
    char16_t units[2];
    uint32_t count = EncodeUtf16(code, units);
    if (at + count >= size) return false;
    for (uint32_t k = 0; k < count; ++k) out[at++] = units[k];
  }
  out[at] = 0;
  return true;
}
}  // namespace

uint32_t TempDirectory(uint32_t size, char16_t* directory) {
  const char* tmp = getenv("TMPDIR");
  if (tmp == nullptr || *tmp == 0) tmp = "/tmp";
  char16_t found[TEMP_NAME_CHARS + 1];
  if (!ToUtf16(tmp, found, TEMP_NAME_CHARS)) return 0;
  uint32_t length = Utf16Length(found, TEMP_NAME_CHARS);
  if (found[length - 1] != u'/') found[length++] = u'/';
  if (length + 1 > size) return 0;
  for (uint32_t i = 0; i < length; ++i) directory[i] = found[i];
  directory[length] = 0;
  return length;
}

uint32_t CreateTempFile(const char16_t* directory, const char16_t* prefix, char16_t* name) {
  char path[UTF8_NAME_BYTES + PRIVATE_DIR_CHARS + UNIQUE_TAIL + 16];
  char tail[UTF8_NAME_BYTES];
  if (!ToUtf8(directory, path, UTF8_NAME_BYTES) || !ToUtf8(prefix, tail, UTF8_NAME_BYTES)) return 0;
  bool nested = SharedWithoutSticky(path);
  // mkdtemp's and mkstemp's tails are ASCII, so the name's length in UTF-16
  // is known before anything exists.
  uint32_t length = Utf16Length(directory, TEMP_NAME_CHARS) + Utf16Length(prefix, TEMP_NAME_CHARS) + UNIQUE_TAIL +
                    (nested ? uint32_t(PRIVATE_DIR_CHARS) : 0u);
  if (length + 1 > TEMP_NAME_CHARS) return 0;
  uint32_t at = 0;
  while (path[at] != 0) ++at;
  if (nested) {
    memcpy(path + at, kPrivatePrefix, sizeof kPrivatePrefix - 1);
    at += sizeof kPrivatePrefix - 1;
    for (uint32_t i = 0; i < UNIQUE_TAIL; ++i) path[at++] = 'X';
    path[at] = 0;
    // mode 0700: no one else may add, remove or rename anything in it.
    if (mkdtemp(path) == nullptr) return 0;
    path[at++] = '/';
  }
  uint32_t fileStart = at;
  for (uint32_t i = 0; tail[i] != 0; ++i) path[at++] = tail[i];
  for (uint32_t i = 0; i < UNIQUE_TAIL; ++i) path[at++] = 'X';
  path[at] = 0;
  // mkstemp creates the file with O_CREAT | O_EXCL and mode 0600: the name
  // is ours alone from the moment it exists.
  int descriptor = mkstemp(path);
  if (descriptor >= 0) close(descriptor);
  char16_t created[TEMP_NAME_CHARS];
  if (descriptor < 0 || !ToUtf16(path, created, TEMP_NAME_CHARS)) {
    if (descriptor >= 0) unlink(path);
    if (nested) {
      path[fileStart - 1] = 0;
      rmdir(path);
    }
    return 0;
  }
  for (uint32_t i = 0; i < TEMP_NAME_CHARS; ++i)
    if ((name[i] = created[i]) == 0) break;
  return 1;
}

// A file made in a private directory takes the directory with it.
int32_t RemoveTempFile(const char16_t* name) {
  char path[UTF8_NAME_BYTES];
  if (!ToUtf8(name, path, UTF8_NAME_BYTES)) return 0;
  int32_t removed = unlink(path) == 0;
  char* slash = strrchr(path, '/');
  if (slash != nullptr) {
    *slash = 0;
    const char* parent = strrchr(path, '/');
    parent = parent != nullptr ? parent + 1 : path;
    if (strncmp(parent, kPrivatePrefix, sizeof kPrivatePrefix - 1) == 0 &&
        strlen(parent) == sizeof kPrivatePrefix - 1 + UNIQUE_TAIL)
      rmdir(path);
  }
  return removed;
}

#endif
