// Private temporary directories, for the command-line host, libqveps and the
// PostScript sibling: made where the system keeps temporary files, entered
// by this user alone, and removed with all they hold, also from a signal
// handler.
#ifndef QV_PLATFORM_TEMP_DIRS_H
#define QV_PLATFORM_TEMP_DIRS_H

#include <cstddef>
#include <string>

// Where temporary files go: TMPDIR where it is an absolute name, else /tmp
// (on Windows the system's temporary directory, without its last
// separator).
std::string TemporaryDirectory();

// Makes the new directory base/prefixXXXXXX (six characters chosen to make
// it new), mode 0700, and puts its name in path (size bytes). False when it
// cannot be made or its name does not fit. No allocation on POSIX systems,
// so it may run where the stop signals are held.
bool MakePrivateDirectory(const char* base, const char* prefix, char* path, size_t size);

// Removes the directory and what it holds, to three levels of directories
// below it, pass after pass until a pass finds nothing (a process that was
// writing there may have added entries while the first pass read it).
// Symbolic links are removed, never followed. On Linux it makes system
// calls only and allocates nothing: safe in a signal handler.
void RemoveTree(const char* path);

#endif
