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

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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
  for (uint32_t i = 0; text[i] != 0 && i < TEMP_NAME_CHARS; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00) {
      uint32_t low = text[i + 1];
      if (low < 0xDC00 || low >= 0xE000) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (code >= 0xDC00 && code < 0xE000) {
      return false;
    }
    uint32_t bytes = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (at + bytes >= size) return false;
    if (bytes == 1) {
      out[at++] = char(code);
      continue;
    }
    static const uint8_t lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out[at++] = char(lead[bytes] | (code >> (6 * (bytes - 1))));
    for (uint32_t k = bytes - 1; k > 0; --k) out[at++] = char(0x80 | ((code >> (6 * (k - 1))) & 0x3F));
  }
  out[at] = 0;
  return true;
}

// False for malformed UTF-8 or an output of more than size - 1 units.
bool ToUtf16(const char* text, char16_t* out, uint32_t size) {
  uint32_t at = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t c = *p++;
    uint32_t extra = c < 0x80                ? 0
                     : c >= 0xC2 && c < 0xE0 ? 1
                     : c >= 0xE0 && c < 0xF0 ? 2
                     : c >= 0xF0 && c < 0xF5 ? 3
                                             : 4;
    if (extra == 4) return false;
    uint32_t code = extra == 0 ? c : c & (0x3Fu >> extra);
    for (uint32_t k = 0; k < extra; ++k, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = code << 6 | (*p & 0x3Fu);
    }
    static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
    uint32_t units = code >= 0x10000 ? 2 : 1;
    if (at + units >= size) return false;
    if (units == 2) {
      out[at++] = char16_t(0xD800 + ((code - 0x10000) >> 10));
      out[at++] = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out[at++] = char16_t(code);
    }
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
