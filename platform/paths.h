// File names as the hosts (the command-line host, libqveps) hand them to the
// system: UTF-8 text, in the system's own wide form on Windows, and the few
// questions asked of them. Kept apart so that no system header meets the
// host records' names.
#ifndef QV_PLATFORM_PATHS_H
#define QV_PLATFORM_PATHS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// UTF-8 to UTF-16; false for bytes that are not UTF-8, or that hold a zero
// (it would end the name early).
bool Utf8ToUtf16(const std::string& text, std::u16string* out);
// At most maxUnits units, or to the first zero; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits);

#ifdef _WIN32
// A UTF-8 path for the system's wide-character calls ("" when it is not UTF-8).
std::wstring WidePath(const std::string& path);
#endif

std::FILE* OpenStdio(const std::string& path, const char* mode);
bool IsDirectory(const std::string& path);
// What comes before the last separator ("." for none), and after it.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// Which file a name reaches, through any links: two names reach the same
// file when their identities are equal.
struct FileIdentity {
  uint64_t Device, Inode;
  bool operator==(const FileIdentity& other) const { return Device == other.Device && Inode == other.Inode; }
};
// False when there is no such file.
bool IdentityOf(const std::string& path, FileIdentity* identity);

// The reason for the last failed system call, in words.
std::string SystemError();

#endif
