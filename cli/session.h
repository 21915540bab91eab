// What the commands of qveps share: its messages, the library's context set
// up with the user's options, the inputs as they are opened, standard
// output's last word, and the warnings of a file.
#ifndef QVEPS_CLI_SESSION_H
#define QVEPS_CLI_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "qveps.h"

// "qveps: MESSAGE; see qveps --help", and the usage status.
int UsageError(const std::string& message);
// "qveps: SHOWN: MESSAGE", and the code. The last failure's words and kind
// are kept for the JSON lines (LastFailure).
int Fail(int code, const std::string& shown, const std::string& message);
// The same for a failure of the library, whose kind it tells.
int FailOfLibrary(int code, const std::string& shown, const std::string& message, qveps_ctx* ctx);
struct Failure {
  std::string Words;
  std::string Kind;  // the library's error kind, or one of the exit status
};
const Failure& LastFailure();
void ForgetFailure();

// The name a file goes by in messages.
std::string ShownInput(const std::string& name);
std::string ShownOutput(const std::string& name);

// A context of the library, set up with the user's options; this program
// puts outputs in place itself (output_files.h).
struct Library {
  explicit Library(const Options& options);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  qveps_ctx* Ctx;
};

// Before a batch's children are forked: the filter and the PostScript
// sibling loaded, and how Ghostscript runs here (bubblewrap's probe)
// settled, once in this process, so that each child has them as they are
// in memory rather than loading them and probing for its one file.
void ReadyForBatch(const Options& options);

// The exit status for a failure of the library.
int ExitFor(int status);
// The library's words, its settings named by the options that set them.
std::string InOptionTerms(std::string words);
// Why the library failed, in words; with --verbose the filter's status code.
std::string Why(const Options& options, qveps_ctx* ctx);
// The filter's status behind a failure, for the JSON lines.
int32_t FilterStatusOf(qveps_ctx* ctx, int status);

// A file to read, as the user named it and as it is opened.
struct Input {
  std::string Name;   // as given ("-" for standard input)
  std::string Shown;  // in messages
  std::string Path;   // what is opened: the file, or standard input's copy
};
// EXIT_DONE with the input ready; standard input is copied (once).
int PrepareInput(const Options& options, const std::string& name, Input* input, std::string* error);

// Whatever went to standard output reached it: a write that failed there
// (a full disk, a closed pipe) fails the run as an output not written.
int FinishStandardOutput(int result);

// What a file's run did that was not quite what was asked.
struct FileWarning {
  std::string Kind;   // the library's kinds: "preview_drawn", "made_grey", ...
  std::string Shown;  // the file it is said of
  std::string Words;
};

// The library's warnings since the context's open, each said of the input
// or the output as the library says, in this program's terms.
std::vector<FileWarning> WarningsOf(qveps_ctx* ctx, const std::string& shownIn, const std::string& shownOut);
// Says each warning on standard error, unless -q.
void SayWarnings(const Options& options, const std::vector<FileWarning>& warnings);

int RunInfo(const Options& options);
int RunConvert(const Options& options);

#endif
