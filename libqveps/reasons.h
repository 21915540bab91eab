// Why the filter refused a file, in words a user can act on: the filter
// answers with a bare status, so the library looks at the file itself and
// asks the PostScript sibling what it met.
#ifndef QVEPS_LIB_REASONS_H
#define QVEPS_LIB_REASONS_H

#include <string>

#include "filter.h"

namespace qveps {

// What stands in the way, in the words scripts read it by (the `error_kind`
// of qveps_error_kind and the JSON lines).
enum class Cause {
  NotEps,            // "not_eps": no EPS file at all (another kind, too short)
  Damaged,           // "damaged": an EPS file whose header or data is cut short or wrong
  NeedsInterpreter,  // "needs_interpreter": only Ghostscript draws it, and skipping PostScript forbids it
  NoInterpreter,     // "missing_interpreter": only Ghostscript draws it, and it is not installed
  InterpreterError,  // "interpreter_error": Ghostscript stopped at an error in the program
  TimeLimit,         // "time_limit": Ghostscript ran past its time limit
  TooLarge,          // "too_large": more pixels than the limit allows
  SiblingMissing,    // "missing_sibling": a sibling filter is not installed
  Unreadable,        // "unreadable": the file cannot be opened or read
  NotWritten,        // "not_written": the output cannot be written whole
  NoMemory,          // "no_memory"
  Failed,            // "failed": none of these
};
const char* CauseName(Cause cause);

struct Reason {
  std::string Words;
  Cause Why = Cause::NotEps;
};

// Why the PostScript sibling did not describe what it was given, and what
// kind of trouble that is; *drawn when Ghostscript ran.
std::string PostScriptTrouble(Filter* filter, bool* drawn, Cause* cause);

// Whether the file at `path` is readable and no EPS file at all; why, in
// the words a description gives.
bool WhyNotEps(const std::string& path, Reason* why);

// After fltInfo answered STATUS_FAILURE for the file at `path`.
Reason WhyNotDescribed(const std::string& path, bool skipPostScript, Filter* filter);

// After fltLoad answered `status` (not success) for a file described as
// `info`; `detail` is what the library's own callbacks had to say, if anything.
Reason WhyNotLoaded(int32_t status, const FileInfoRecord& info, Filter* filter, const std::string& detail);

// After the PostScript sibling's PDF writer answered `status` (not success).
Reason WhyNotWritten(int32_t status, Filter* filter);

}  // namespace qveps

#endif
