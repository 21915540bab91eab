// qveps's command line: the library's option table read as arguments, and
// the help text made from it (the manual page is made from the help).
#ifndef QVEPS_CLI_OPTIONS_H
#define QVEPS_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "qveps.h"

// Exit statuses.
enum ExitStatus {
  EXIT_DONE = 0,
  EXIT_FAILED = 1,  // the filter (or this host) could not do the work
  EXIT_USAGE = 2,
  EXIT_INPUT = 3,      // the input cannot be read
  EXIT_OUTPUT = 4,     // the output cannot be written
  EXIT_TOO_LARGE = 5,  // more pixels than --max-pixels allows
};

// What the arguments ask: the program's own options here, every option of
// a conversion in the request.
struct Options {
  Options();
  ~Options();
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  std::string Command;
  std::vector<std::string> Files;
  bool Help = false;
  bool Version = false;
  bool Json = false;
  bool Verbose = false;
  bool Quiet = false;
  uint32_t Jobs = 0;  // 0: one per processor
  std::string OutputDirectory;
  qveps_request* Request;
  // The request's options as given, "" where not: the few this program
  // itself looks at.
  std::string Given(const char* name) const;
};

// The usage lines and the help text, made from the option and format tables.
std::string UsageText();
std::string HelpText();

// Fills options from the arguments (args[0] is the program). Returns "" or
// the usage error in words.
std::string ParseArguments(const std::vector<std::string>& args, Options* options);

#endif
