// Temporary files: the directory for them, a new empty uniquely named file in
// it, and its removal. On Windows these are the system's own services; on
// other systems the directory is $TMPDIR, else /tmp.
#ifndef TEMP_FILES_H
#define TEMP_FILES_H

#include <cstdint>

enum : uint32_t { TEMP_NAME_CHARS = 264 };  // directory and file-name buffers, in UTF-16 units

// The directory, zero-terminated and ending in a separator, into the first
// size units of directory. Its length without the zero, or 0 when it cannot
// be found or does not fit; then nothing is written.
uint32_t TempDirectory(uint32_t size, char16_t* directory);

// Creates a new empty file, readable and writable by its owner only, named
// prefix and a unique tail in directory, and writes its full name, at most
// TEMP_NAME_CHARS units with the zero, into name. Non-zero on success; on
// failure no file is created and name is not written.
uint32_t CreateTempFile(const char16_t* directory, const char16_t* prefix, char16_t* name);

// Removes the file; non-zero when it was removed.
int32_t RemoveTempFile(const char16_t* name);

#endif
