// What the command-line host needs from the operating system: file names,
// temporary files, signals, child processes, the terminal. Kept apart so
// that no system header meets the host records' names.
#ifndef QVEPS_CLI_PLATFORM_H
#define QVEPS_CLI_PLATFORM_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
// A UTF-8 path for the system's wide-character calls ("" when it is not UTF-8).
std::wstring WidePath(const std::string& path);
#endif

std::string ExecutableDirectory();
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
std::FILE* OpenStdio(const std::string& path, const char* mode);
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);

bool StderrIsTerminal();
// The reason for the last failed system call, in words.
std::string SystemError();

// From here on this process's temporary files go into a private directory
// of its own, made when PrivateTempDirectory is first called and removed at
// exit and on every stop signal that can be caught (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and the like), after the hook (which stops any child the
// run started) has run; a closed pipe on standard output is an error of the
// write, not a stop. Where there are no such signals, nothing is done.
void UsePrivateTempDirectory();
// The private directory (TMPDIR from then on); "" when it cannot be made.
std::string PrivateTempDirectory();
void SetInterruptHook(void (*hook)());

// The stop signals wait while an instance lives: a file created in that
// time is registered before a handler can look for it.
struct StopSignalsBlocked {
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  unsigned char Saved[128];
};

// The output's temporary name (and the private directory it is in, if any),
// for the signal handler to remove.
void RememberPendingOutput(const std::string& path, const std::string& directory);
void ForgetPendingOutput();

// Standard input copied once into a file of the private temporary
// directory: the filter reads files it can seek in.
bool SpoolStandardInput(std::string* path, std::string* error);

// The processors this process may run on.
unsigned ProcessorCount();

// Runs work(0) .. work(count - 1), each in a child process of its own, at
// most `jobs` at a time, and returns their exit statuses; a child ended by
// a signal has the signal's number, negated. A stop signal reaches the
// children before this process stops. Where processes cannot be forked the
// work runs here, one after another.
std::vector<int> RunEach(size_t count, unsigned jobs, const std::function<int(size_t)>& work);

#endif
