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
// The reason for the last failed system call, in words.
std::string SystemError();

#endif
