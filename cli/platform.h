// What the command-line host needs from the operating system: file names,
// temporary outputs beside their destination, the terminal. Kept apart so
// that no system header meets the host records' names.
#ifndef QVEPS_CLI_PLATFORM_H
#define QVEPS_CLI_PLATFORM_H

#include <cstdio>
#include <string>

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits);

std::string ExecutableDirectory();
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
std::FILE* OpenStdio(const std::string& path, const char* mode);

// Creates an empty file beside `destination` under a fresh name, exclusively
// (never an existing file), with the permissions a new file gets by default.
bool CreateTempBeside(const std::string& destination, std::string* temp);
// Moves `from` over `to` in one step.
bool MoveIntoPlace(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

bool StderrIsTerminal();

// From here on this process's temporary files go into a private directory
// of its own, removed at exit and, with the output's temporary name, on
// SIGINT, SIGTERM and SIGHUP, after the hook (which stops any child the
// run started) has run. Where there are no such signals, nothing is done.
void UsePrivateTempDirectory();
void SetInterruptHook(void (*hook)());
// The reason for the last failed system call, in words.
std::string SystemError();

#endif
